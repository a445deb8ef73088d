#pragma once
// One request that the gate has read whole, put to the handler: the request
// comes from memory, and the answer goes to memory, for the gate to write.

#include "webserver/httpgate.h"

#include <Poco/Net/HTTPServerParams.h>

#include <cstddef>

namespace gw {

class TWebRequestHandler;

// What answering the connection's complete request will cost, told by the
// handler from its method and target before anything is made.
std::size_t AnswerEstimate(const TWebRequestHandler& handler, const THttpConnection& connection);

// Answers the connection's complete request, the answer's buffers growing
// within claim (see THttpClaimRoom). Never throws.
THttpAnswer ServeRequest(const TWebRequestHandler& handler, THttpConnection& connection,
                         const Poco::Net::HTTPServerParams::Ptr& params, THttpMemoryClaim& claim);

} // namespace gw
