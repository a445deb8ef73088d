#pragma once
// The keys of one section of a small INI file of the program's own
// ("conf_dev.ini"), set in place: every other line stays as it stood. The
// file is read as its reader reads it: lines trimmed, "[Name]" opens a
// section, and of several lines of a key in the section the last one counts.

#include <string>
#include <vector>

namespace gw::desktop {

struct TIniKey {
    std::string name;
    std::string value;
    // The file already reads as value: the key's line, if it has one, stays
    // as it stands, even one its reader could not use and took the default for.
    bool unchanged = false;
};

// Writes path with keys set in section, whole or not at all; a missing file
// or section is made, a missing key goes after the section's last line. False
// when the file cannot be read or written, or a value holds a character the
// file's encoding lacks.
bool WriteIniSection(const std::string& path, const std::string& section, const std::vector<TIniKey>& keys);

} // namespace gw::desktop
