#pragma once
// The memory the web server may hold for its clients at once: answers being
// made, answers waiting to be taken and request bodies being received all
// draw on one budget, so no mix of clients makes the service grow past it.
// A claim that would pass the limit is refused (TryTake) or waits (Take),
// except when nothing else is claimed: one answer larger than the whole
// budget is still made, alone.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace gw {

class THttpMemoryBudget {
public:
    explicit THttpMemoryBudget(std::size_t limitBytes);
    THttpMemoryBudget(const THttpMemoryBudget&) = delete;
    THttpMemoryBudget& operator=(const THttpMemoryBudget&) = delete;

    std::size_t Limit() const { return limit_; }
    std::size_t InUse() const;

    // Claims bytes when they fit (or nothing else is claimed); never waits.
    bool TryTake(std::size_t bytes);
    // Waits until the bytes fit; false once Stop was called.
    bool Take(std::size_t bytes);
    // Gives back what a claim took; wakes the waiting claims.
    void Give(std::size_t bytes);
    // Ends every wait, now and later: Take answers false from then on.
    void Stop();

private:
    bool Fits(std::size_t bytes) const { return inUse_ == 0 || (inUse_ <= limit_ && bytes <= limit_ - inUse_); }

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t inUse_ = 0;
    bool stopped_ = false;
};

} // namespace gw
