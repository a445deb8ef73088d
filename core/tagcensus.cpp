/*
 * Walks a tag list once and counts the tags by the station ID and signal type of their records, so
 * later queries need neither the walk nor the list's lock.
 */
#include "core/tagcensus.h"

#include "core/tags.h"

namespace gw {

TTagCensus::TTagCensus(const TTagSignalList& tags, const TArmSignals& arms)
{
    // Held for the whole walk, so the counts match one state of the list.
    const auto lock = tags.Lock();
    for (int ind = 0; ind < tags.Count(); ++ind) {
        const TArmRec* rec = arms.GetRec(tags.GetTag(ind)->IndArm());
        if (rec)
            ++counts_[{rec->sstID(), rec->st()}];
        else
            ++withoutRecord_;
    }
}

std::size_t TTagCensus::Count(std::optional<SignalType> st, std::optional<int> sstID) const
{
    // Example: Count(nullopt, 5) sums every type of station 5; Count(nullopt, nullopt) also adds
    // the tags without a record.
    std::size_t count = !st && !sstID ? withoutRecord_ : 0;
    for (const auto& [key, tags] : counts_)
        if ((!sstID || key.first == *sstID) && (!st || key.second == *st))
            count += tags;
    return count;
}

} // namespace gw
