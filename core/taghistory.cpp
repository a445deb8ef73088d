/*
 * Keeps a bounded queue per tag of the values it replaced before they were taken; Take hands them
 * over and removes the entry.
 */
#include "core/taghistory.h"

#include <utility>

namespace gw {

void TTagHistory::Keep(int tag, const TValue1& value)
{
    TEarlierValues& earlier = byTag_[tag];
    // At 32 values the oldest is removed and counted in dropped.
    if (earlier.values.size() >= MaxEarlierValues) {
        earlier.values.erase(earlier.values.begin());
        ++earlier.dropped;
    }
    earlier.values.push_back(value);
}

bool TTagHistory::Take(int tag, TEarlierValues& out)
{
    const auto it = byTag_.find(tag);
    if (it == byTag_.end())
        return false;
    out = std::move(it->second);
    byTag_.erase(it);
    return true;
}

} // namespace gw
