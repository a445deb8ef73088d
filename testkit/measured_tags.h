#pragma once
// The tag lists the receive-path benchmarks store into (up to the 60 000 tags
// of a full gateway): one tag for each object address 1..count of one
// station, a measured value or a point.

#include "core/tags.h"

#include <string>

namespace gw::test {

// The same with a point tag (published on/off) at each address where
// point(ioa) says the station sends a single or double point: an object
// stores only into a tag of its kind.
template <class IsPoint>
void AddStationTags(TTagSignalList& tags, const TTagCategoryList& cats, int ca, int count, const std::string& ip,
                    int port, IsPoint point)
{
    TTagSignal t;
    for (int ioa = 1; ioa <= count; ++ioa) {
        const TagCategName kind = point(ioa) ? TagCategName::tcn_TS : TagCategName::tcn_TIT;
        t.Init("tag", ca, ioa, ip, port, cats.GetPtc(kind), 0, 0, 0, 0);
        tags.AddTag(t);
    }
}

inline void AddMeasuredTags(TTagSignalList& tags, const TTagCategoryList& cats, int ca, int count,
                            const std::string& ip, int port)
{
    AddStationTags(tags, cats, ca, count, ip, port, [](int) { return false; });
}

} // namespace gw::test
