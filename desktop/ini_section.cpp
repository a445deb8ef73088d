#include "desktop/ini_section.h"

#include "core/files.h"
#include "service/cfgtext.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace gw::desktop {

namespace {

bool IsSection(std::string_view line) { return !line.empty() && line.front() == '['; }

std::string_view KeyName(std::string_view line)
{
    const std::size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(0, eq));
}

// Where a key stands in the file: of the lines of that name in the section
// the last, which its reader takes; and where a new one would go, past the
// last non-blank line of the section's last appearance.
struct TKeyPlace {
    std::optional<std::size_t> key;
    std::optional<std::size_t> end;
};

TKeyPlace FindKey(const TTextFile& file, const std::string& section, const std::string& key)
{
    TKeyPlace place;
    bool inside = false;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const std::string_view line = TrimBlanks(file.lines[i].text);
        if (IsSection(line)) {
            inside = line == "[" + section + "]";
            if (inside)
                place.end = i + 1;
            continue;
        }
        if (!inside || line.empty())
            continue;
        place.end = i + 1;
        if (KeyName(line) == key)
            place.key = i;
    }
    return place;
}

// The line end the file uses, for the lines added to it.
std::string LineEnd(const TTextFile& file)
{
    for (const TTextLine& line : file.lines)
        if (!line.eol.empty())
            return line.eol;
    return "\r\n";
}

void SetKey(TTextFile& file, const std::string& section, const TIniKey& key)
{
    const TKeyPlace place = FindKey(file, section, key.name);
    if (place.key && key.unchanged)
        return;
    const std::string text = key.name + "=" + key.value;
    if (place.key) {
        file.lines[*place.key].text = text;
        return;
    }
    const std::string eol = LineEnd(file);
    if (!file.lines.empty() && file.lines.back().eol.empty())
        file.lines.back().eol = eol;
    if (!place.end) {
        file.lines.push_back({"[" + section + "]", eol});
        file.lines.push_back({text, eol});
        return;
    }
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(*place.end), {text, eol});
}

} // namespace

bool WriteIniSection(const std::string& path, const std::string& section, const std::vector<TIniKey>& keys)
{
    TTextFile file;
    try {
        LoadTextFile(path, file);
    } catch (const TConfigError&) {
        return false;
    }
    for (const TIniKey& key : keys)
        SetKey(file, section, key);
    std::string bytes;
    return EncodeTextFile(file, bytes) && ReplaceWholeFile(path, bytes);
}

} // namespace gw::desktop
