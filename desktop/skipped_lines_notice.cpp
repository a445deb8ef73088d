/*
 * Builds the start-up notice from the "iec104.cfg" lines the reader did not take as written: their
 * count, the first one with its line number and text, and how many were filled in with a default.
 */
#include "desktop/skipped_lines_notice.h"

#include "desktop/texts.h"
#include "service/cfgfile.h"
#include "service/tables.h"

#include <algorithm>

namespace gw::desktop {

std::optional<std::string> SkippedLinesNotice(const TStationTables& t, const TOpcUaSettings& opcUa)
{
    const std::vector<const TKeptCfgLine*> unread = UnreadCfgLines(t, opcUa);
    if (unread.empty())
        return std::nullopt;
    const TKeptCfgLine& first = *unread.front();
    std::string notice = texts::SkippedLinesHead + std::to_string(unread.size()) + texts::SkippedLinesFirst
                         + std::to_string(first.lineNo) + ": " + first.text + texts::SkippedLinesTail;
    // The defaulted part is appended only when at least one line was defaulted, so otherwise the
    // notice ends at the skipped-lines tail.
    const auto defaulted =
        std::count_if(unread.begin(), unread.end(), [](const TKeptCfgLine* line) { return line->defaulted; });
    if (defaulted > 0)
        notice += texts::DefaultedLinesHead + std::to_string(defaulted) + texts::DefaultedLinesTail;
    return notice;
}

} // namespace gw::desktop
