#include "webserver/httpanswerroom.h"

#include <algorithm>

namespace gw {

bool THttpClaimRoom::TryTake(std::size_t bytes)
{
    const std::size_t wanted = used_ + bytes;
    if (wanted > claim_.Bytes() && !claim_.TryGrow(wanted - claim_.Bytes()))
        return false;
    used_ = wanted;
    return true;
}

// The claim stays as it is until the answer is made: what was freed is then
// given back as the claim is settled.
void THttpClaimRoom::Give(std::size_t bytes) { used_ -= std::min(bytes, used_); }

} // namespace gw
