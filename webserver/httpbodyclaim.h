#pragma once
// The share of the web server's memory budget that one request body holds
// while it is received and answered: claimed as the body arrives, given
// back when the body is let go (its answer made, its request refused, or its
// connection ended).
// A claim the budget has no room for is not made.
//
// Bodies together hold at most their own part of the budget (half of it):
// a body is let go only once its answer is made, and the answer needs room
// too, so bodies must never fill the budget alone.

#include "webserver/httpmemorybudget.h"

#include <cstddef>
#include <memory>

namespace gw {

class THttpBodyClaim {
public:
    // budget is shared with the answers; bodies is the part of it that
    // bodies together may hold.
    THttpBodyClaim(std::shared_ptr<THttpMemoryBudget> budget, std::shared_ptr<THttpMemoryBudget> bodies);
    ~THttpBodyClaim();
    THttpBodyClaim(const THttpBodyClaim&) = delete;
    THttpBodyClaim& operator=(const THttpBodyClaim&) = delete;

    // Holds bytes in all from now on; false, and the claim as it was, when
    // the budget has no room for the growth.
    bool GrowTo(std::size_t bytes);
    void Release();

private:
    std::shared_ptr<THttpMemoryBudget> budget_;
    std::shared_ptr<THttpMemoryBudget> bodies_;
    std::size_t held_ = 0;
};

} // namespace gw
