#pragma once
// The changes a tag went through since the publication last took it, besides
// the value it holds now: a station may switch a point on and off again
// between two passes, and an OPC UA subscriber must see both changes, each
// with its own time. A tag's own slot holds only its current value (the tag
// is two cache lines, one per signal); the values it held before are kept
// here, by tag index, and only for tags that changed more than once since
// they were last taken. Guarded by the tag list's lock, as the tags are.

#include "core/tags.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace gw {

struct TEarlierValues {
    std::vector<TValue1> values; // oldest first
    std::uint32_t dropped = 0;   // older ones that did not fit, since the last take
};

class TTagHistory {
public:
    // Earlier values kept per tag between two takes; one more change drops
    // the oldest. With the current value, a pass publishes this many plus one.
    static constexpr std::size_t MaxEarlierValues = 32;

    // The value tag held before a store changed it again, untaken.
    void Keep(int tag, const TValue1& value);
    // Moves tag's earlier values into out; false (out untouched) when none.
    bool Take(int tag, TEarlierValues& out);
    void Forget(int tag) { byTag_.erase(tag); }
    void Clear() { byTag_.clear(); }

private:
    std::unordered_map<int, TEarlierValues> byTag_;
};

} // namespace gw
