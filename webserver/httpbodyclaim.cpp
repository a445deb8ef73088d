/*
 * One body's share is held in both budgets at once: its part for bodies and the whole.
 */
#include "webserver/httpbodyclaim.h"

namespace gw {

THttpBodyClaim::THttpBodyClaim(std::shared_ptr<THttpMemoryBudget> budget, std::shared_ptr<THttpMemoryBudget> bodies)
    : budget_(std::move(budget)), bodies_(std::move(bodies))
{
}

THttpBodyClaim::~THttpBodyClaim() { Release(); }

bool THttpBodyClaim::GrowTo(std::size_t bytes)
{
    // A smaller size gives nothing back; held_ stays at its highest until Release.
    if (bytes <= held_)
        return true;
    const std::size_t growth = bytes - held_;
    if (!bodies_->TryTake(growth))
        return false;
    if (!budget_->TryTake(growth)) {
        // The body part's growth is given back too, so a failed call leaves both budgets as they
        // were.
        bodies_->Give(growth);
        return false;
    }
    held_ = bytes;
    return true;
}

void THttpBodyClaim::Release()
{
    budget_->Give(held_);
    bodies_->Give(held_);
    held_ = 0;
}

} // namespace gw
