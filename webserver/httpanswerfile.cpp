/*
 * Lets a handler find its answer's room, send a file, or refuse for want of memory, whatever
 * response it was given. Each helper checks by dynamic_cast whether the response is one of the web
 * server's own, and falls back to plain Poco calls otherwise.
 */
#include "webserver/httpanswerfile.h"

#include "webserver/httpanswerroom.h"
#include "webserver/webserver.h"

#include <Poco/Net/HTTPServerResponse.h>

namespace gw {

namespace {

// What a client refused for want of memory is told to wait before it asks again.
constexpr const char* NoRoomRetryAfterSeconds = "2";

} // namespace

TMemoryRoom* RoomOf(Poco::Net::HTTPServerResponse& response)
{
    auto* giving = dynamic_cast<TRoomGivingResponse*>(&response);
    return giving ? &giving->Room() : nullptr;
}

void SendAnswerFile(Poco::Net::HTTPServerResponse& response, std::unique_ptr<TFileSource> file)
{
    if (auto* taking = dynamic_cast<TBodyTakingResponse*>(&response)) {
        taking->SendFile(std::move(file));
        return;
    }
    // Any other response gets the whole file read into one plain string first and sent in a single
    // buffer, counted by no room.
    std::string bytes;
    char chunk[4096];
    while (const std::size_t n = file->Read(chunk, sizeof chunk))
        bytes.append(chunk, n);
    response.sendBuffer(bytes.data(), bytes.size());
}

void SendNoRoom(Poco::Net::HTTPServerResponse& response, const std::string& reason)
{
    // Once the head has gone, a 503 can no longer replace it.
    if (response.sent())
        return;
    response.setKeepAlive(false);
    response.set("Retry-After", NoRoomRetryAfterSeconds);
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
    response.setContentType("text/plain");
    response.sendBuffer(reason.data(), reason.size());
}

} // namespace gw
