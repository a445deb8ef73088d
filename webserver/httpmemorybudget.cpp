/*
 * Keeps one count of claimed bytes against a fixed limit, guarded by a mutex, and THttpMemoryClaim
 * ties a share of that count to an object's lifetime. Bytes are taken by TryTake, Take,
 * TryTakeWithin or TakeAnyway and come back through Give, which wakes every waiting Take and runs
 * the OnGiven callback. Want records what a refused claim needs and runs OnShort at once when that
 * does not fit. Callbacks are copied under the lock and run after it is released, so they may call
 * back into the budget without deadlocking.
 */
#include "webserver/httpmemorybudget.h"

#include "webserver/largebuffers.h"

#include <utility>

namespace gw {

THttpMemoryBudget::THttpMemoryBudget(std::size_t limitBytes) : limit_(limitBytes) {}

std::size_t THttpMemoryBudget::InUse() const
{
    std::lock_guard lock(mutex_);
    return inUse_;
}

bool THttpMemoryBudget::HasRoomFor(std::size_t bytes) const
{
    std::lock_guard lock(mutex_);
    return Fits(bytes);
}

bool THttpMemoryBudget::TryTake(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    if (!Fits(bytes))
        return false;
    inUse_ += bytes;
    return true;
}

bool THttpMemoryBudget::Take(std::size_t bytes)
{
    std::unique_lock lock(mutex_);
    // Woken by each Give and by Stop; a claim larger than the whole limit still passes once the
    // count drops to zero, since Fits accepts anything then.
    room_.wait(lock, [&] { return stopped_ || Fits(bytes); });
    if (stopped_)
        return false;
    inUse_ += bytes;
    return true;
}

bool THttpMemoryBudget::TryTakeWithin(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    // Unlike Fits, an empty budget gets no pass: with limit 100 and nothing in use, 150 is
    // refused. The first test keeps limit_ - inUse_ from wrapping after TakeAnyway has pushed the
    // count past the limit.
    if (inUse_ > limit_ || bytes > limit_ - inUse_)
        return false;
    inUse_ += bytes;
    return true;
}

void THttpMemoryBudget::TakeAnyway(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    inUse_ += bytes;
}

void THttpMemoryBudget::Give(std::size_t bytes)
{
    std::function<void()> onGiven;
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        // Clamped so that giving too much leaves 0 rather than wrapping: with 100 in use, giving
        // 150 leaves 0.
        inUse_ -= bytes < inUse_ ? bytes : inUse_;
        givenSinceTrim_ += bytes;
        // Trims only when the count is back at zero and at least TrimAfterBytes have been given
        // since the last trim.
        trim = inUse_ == 0 && givenSinceTrim_ >= TrimAfterBytes;
        if (trim)
            givenSinceTrim_ = 0;
        onGiven = onGiven_;
    }
    room_.notify_all();
    if (onGiven)
        onGiven();
    if (trim)
        GiveFreedMemoryBack();
}

void THttpMemoryBudget::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    room_.notify_all();
}

void THttpMemoryBudget::Want(std::size_t bytes)
{
    std::function<void()> onShort;
    {
        std::lock_guard lock(mutex_);
        wanted_ = bytes;
        if (wanted_ != 0 && !Fits(wanted_))
            onShort = onShort_;
    }
    if (onShort)
        onShort();
}

bool THttpMemoryBudget::Short() const
{
    std::lock_guard lock(mutex_);
    return wanted_ != 0 && !Fits(wanted_);
}

void THttpMemoryBudget::OnShort(std::function<void()> onShort)
{
    std::lock_guard lock(mutex_);
    onShort_ = std::move(onShort);
}

void THttpMemoryBudget::OnGiven(std::function<void()> onGiven)
{
    std::lock_guard lock(mutex_);
    onGiven_ = std::move(onGiven);
}

THttpMemoryClaim::THttpMemoryClaim(std::shared_ptr<THttpMemoryBudget> budget, std::size_t bytes)
    : budget_(std::move(budget)), bytes_(bytes)
{
}

THttpMemoryClaim THttpMemoryClaim::TryTake(std::shared_ptr<THttpMemoryBudget> budget, std::size_t bytes)
{
    if (!budget->TryTake(bytes))
        return {};
    return THttpMemoryClaim(std::move(budget), bytes);
}

// The moved-from claim keeps no budget and 0 bytes, so its destructor gives nothing back.
THttpMemoryClaim::THttpMemoryClaim(THttpMemoryClaim&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0))
{
}

THttpMemoryClaim& THttpMemoryClaim::operator=(THttpMemoryClaim&& other) noexcept
{
    if (this != &other) {
        Release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool THttpMemoryClaim::TryGrow(std::size_t bytes)
{
    if (!budget_ || !budget_->TryTakeWithin(bytes))
        return false;
    bytes_ += bytes;
    return true;
}

void THttpMemoryClaim::Resize(std::size_t bytes)
{
    if (!budget_ || bytes == bytes_)
        return;
    // Growth uses TakeAnyway because the bytes are already spent, so unlike TryGrow it may pass
    // the limit.
    if (bytes > bytes_)
        budget_->TakeAnyway(bytes - bytes_);
    else
        budget_->Give(bytes_ - bytes);
    bytes_ = bytes;
}

void THttpMemoryClaim::Release()
{
    if (budget_)
        budget_->Give(bytes_);
    // With the budget cleared, a second Release, as from the destructor, gives nothing.
    budget_.reset();
    bytes_ = 0;
}

} // namespace gw
