#include "webserver/httpanswerfile.h"

#include "web/webpages.h"
#include "webserver/httpanswerroom.h"

#include <Poco/Net/HTTPServerResponse.h>

#include <fstream>
#include <sys/stat.h>
#include <vector>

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

std::optional<std::string> ReadAnswerFile(const std::string& path, TMemoryRoom* room)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    GrowWithin(bytes, static_cast<std::size_t>(st.st_size) + WebAnswerHeadRoom, room);
    std::vector<char> chunk(64 * 1024);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        GrowWithin(bytes, got + WebAnswerHeadRoom, room); // a file that grew as it was read
        bytes.append(chunk.data(), got);
    }
    if (in.bad())
        return std::nullopt;
    return bytes;
}

void SendNoRoom(Poco::Net::HTTPServerResponse& response, const std::string& reason)
{
    if (response.sent())
        return;
    response.setKeepAlive(false);
    response.set("Retry-After", NoRoomRetryAfterSeconds);
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
    response.setContentType("text/plain");
    response.sendBuffer(reason.data(), reason.size());
}

} // namespace gw
