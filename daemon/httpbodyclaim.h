#pragma once
// The share of the web server's memory budget that one request body holds
// while it is received and answered: claimed as the body arrives, given
// back when the body is let go (its answer made, or its connection ended).
// A claim the budget has no room for is not made.

#include "daemon/httpmemorybudget.h"

#include <cstddef>
#include <memory>

namespace gw {

class THttpBodyClaim {
public:
    explicit THttpBodyClaim(std::shared_ptr<THttpMemoryBudget> budget);
    ~THttpBodyClaim();
    THttpBodyClaim(const THttpBodyClaim&) = delete;
    THttpBodyClaim& operator=(const THttpBodyClaim&) = delete;

    // Holds bytes in all from now on; false, and the claim as it was, when
    // the budget has no room for the growth.
    bool GrowTo(std::size_t bytes);
    void Release();

private:
    std::shared_ptr<THttpMemoryBudget> budget_;
    std::size_t held_ = 0;
};

} // namespace gw
