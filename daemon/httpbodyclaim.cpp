/*
 * Tracks how many bytes one request body holds from a shared budget, taking only growth and giving
 * everything back on release or destruction.
 */
#include "daemon/httpbodyclaim.h"

namespace gw {

THttpBodyClaim::THttpBodyClaim(std::shared_ptr<THttpMemoryBudget> budget) : budget_(std::move(budget)) {}

THttpBodyClaim::~THttpBodyClaim() { Release(); }

bool THttpBodyClaim::GrowTo(std::size_t bytes)
{
    if (bytes <= held_)
        return true;
    // Only the difference is asked for: holding 100 and growing to 250 takes 150; on refusal held_
    // stays 100.
    if (!budget_->TryTake(bytes - held_))
        return false;
    held_ = bytes;
    return true;
}

void THttpBodyClaim::Release()
{
    budget_->Give(held_);
    held_ = 0;
}

} // namespace gw
