/*
 * Implements the budget's claims under one mutex: TryTake and Take add to inUse_ only when Fits
 * allows, Give subtracts and wakes the waiting claims, and Stop releases every waiting Take.
 */
#include "daemon/httpmemorybudget.h"

namespace gw {

THttpMemoryBudget::THttpMemoryBudget(std::size_t limitBytes) : limit_(limitBytes) {}

std::size_t THttpMemoryBudget::InUse() const
{
    std::lock_guard lock(mutex_);
    return inUse_;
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
    room_.wait(lock, [&] { return stopped_ || Fits(bytes); });
    if (stopped_)
        return false;
    inUse_ += bytes;
    return true;
}

void THttpMemoryBudget::Give(std::size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        // Never goes below zero: giving 300 bytes while 200 are in use leaves 0.
        inUse_ -= bytes < inUse_ ? bytes : inUse_;
    }
    room_.notify_all();
}

void THttpMemoryBudget::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    room_.notify_all();
}

} // namespace gw
