#pragma once
// What the window tells the user at start when "iec104.cfg" held lines its
// reader did not take as written: how many, the first of them, and where
// they are all named; and how many of them it took with a default in place
// of a field, which the station dialog shows and a change of the station
// writes.

#include <optional>
#include <string>

namespace gw {
struct TStationTables;
struct TOpcUaSettings;
} // namespace gw

namespace gw::desktop {

// Nothing when every line was read as written.
std::optional<std::string> SkippedLinesNotice(const TStationTables& t, const TOpcUaSettings& opcUa);

} // namespace gw::desktop
