#pragma once
// How many tags a run has of each signal type and station, counted once as
// its lists are made. The lists do not change while it runs, so whoever
// needs such a count (the web server ordering its work, for every request
// it queues) reads it here instead of walking every tag under the tag
// list's lock, which the receiving channels take for every value.

#include "core/signals.h"

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

namespace gw {

class TTagSignalList;

class TTagCensus {
public:
    TTagCensus() = default;
    // Counts the tags of tags by the records of arms they refer to.
    TTagCensus(const TTagSignalList& tags, const TArmSignals& arms);

    // The tags whose record is of type st and of station sstID; nullopt
    // matches any. A tag without a record is counted only when both are
    // nullopt.
    std::size_t Count(std::optional<SignalType> st, std::optional<int> sstID) const;

private:
    std::map<std::pair<int, SignalType>, std::size_t> counts_; // by station ID and type
    std::size_t withoutRecord_ = 0;
};

} // namespace gw
