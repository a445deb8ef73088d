#pragma once
// The memory the web server may hold for its clients at once: answers being
// made, answers waiting to be taken and request bodies being received all
// draw on one budget, so no mix of clients makes the service grow past it.
// A claim that would pass the limit is refused (TryTake) or waits (Take),
// except when nothing else is claimed: one answer larger than the whole
// budget is still made, alone.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace gw {

class THttpMemoryBudget {
public:
    explicit THttpMemoryBudget(std::size_t limitBytes);
    THttpMemoryBudget(const THttpMemoryBudget&) = delete;
    THttpMemoryBudget& operator=(const THttpMemoryBudget&) = delete;

    std::size_t Limit() const { return limit_; }
    std::size_t InUse() const;

    // Whether a claim of bytes would fit now.
    bool HasRoomFor(std::size_t bytes) const;
    // Claims bytes when they fit (or nothing else is claimed); never waits.
    bool TryTake(std::size_t bytes);
    // Claims bytes when they fit below the limit, even when nothing else is
    // claimed; never waits.
    bool TryTakeWithin(std::size_t bytes);
    // Waits until the bytes fit; false once Stop was called.
    bool Take(std::size_t bytes);
    // Claims bytes already spent, past the limit if need be; never waits.
    void TakeAnyway(std::size_t bytes);
    // Gives back what a claim took; wakes the waiting claims.
    void Give(std::size_t bytes);
    // Ends every wait, now and later: Take answers false from then on.
    void Stop();

    // The least that a claim refused for now waits to take (0: none waits).
    // While it does not fit, the budget is short: whoever holds memory that
    // can be let go is told through onShort, and learns it from Short.
    void Want(std::size_t bytes);
    bool Short() const;
    // Called without the budget's lock: onShort when Want finds it short,
    // onGiven after every Give. Set before the claims begin, or cleared
    // once they have ended.
    void OnShort(std::function<void()> onShort);
    void OnGiven(std::function<void()> onGiven);

private:
    bool Fits(std::size_t bytes) const { return inUse_ == 0 || (inUse_ <= limit_ && bytes <= limit_ - inUse_); }

    // Once nothing is claimed after answers of this much in all, the
    // allocator gives its free pages back: what their rows and snapshots
    // left scattered in its heaps would otherwise stay resident.
    static constexpr std::size_t TrimAfterBytes = 4 * 1024 * 1024;

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t inUse_ = 0;
    std::size_t givenSinceTrim_ = 0;
    std::size_t wanted_ = 0;
    bool stopped_ = false;
    std::function<void()> onShort_;
    std::function<void()> onGiven_;
};

// Bytes claimed from a budget, given back as the claim ends (or moves on
// with what it pays for).
class THttpMemoryClaim {
public:
    THttpMemoryClaim() = default;
    // A claim of bytes the budget had room for; none when it had not.
    static THttpMemoryClaim TryTake(std::shared_ptr<THttpMemoryBudget> budget, std::size_t bytes);
    ~THttpMemoryClaim() { Release(); }
    THttpMemoryClaim(THttpMemoryClaim&& other) noexcept;
    THttpMemoryClaim& operator=(THttpMemoryClaim&& other) noexcept;

    explicit operator bool() const { return budget_ != nullptr; }
    std::size_t Bytes() const { return bytes_; }
    // Claims bytes more when they fit; never waits, never passes the limit.
    bool TryGrow(std::size_t bytes);
    // Settles the claim at what was really spent, without waiting.
    void Resize(std::size_t bytes);

private:
    THttpMemoryClaim(std::shared_ptr<THttpMemoryBudget> budget, std::size_t bytes);
    void Release();

    std::shared_ptr<THttpMemoryBudget> budget_;
    std::size_t bytes_ = 0;
};

} // namespace gw
