#pragma once
// The room an answer is made in: its share of the web server's memory
// budget. The claim taken for the answer before it is begun (its estimate)
// is used first; what the answer's buffers need past it is taken from the
// budget as they grow, or not at all: the budget is never passed, and an
// answer that cannot grow is refused for now (503). Once made, the claim is
// settled at what the answer holds.

#include "core/memoryroom.h"
#include "webserver/httpmemorybudget.h"

#include <cstddef>

namespace gw {

class THttpClaimRoom final : public TMemoryRoom {
public:
    explicit THttpClaimRoom(THttpMemoryClaim& claim) : claim_(claim) {}

    bool TryTake(std::size_t bytes) override;
    void Give(std::size_t bytes) override;

private:
    THttpMemoryClaim& claim_;
    std::size_t used_ = 0; // of the claim
};

// A response whose answer draws on a room as it is made.
class TRoomGivingResponse {
public:
    virtual TMemoryRoom& Room() = 0;

protected:
    ~TRoomGivingResponse() = default;
};

} // namespace gw
