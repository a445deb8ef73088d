#pragma once
// What either program's handler needs to make its answers within the room
// the server gives them: the room itself, a file read into the answer as
// the room allows, and the refusal of an answer that found no room.

#include "core/memoryroom.h"

#include <optional>
#include <string>

namespace Poco::Net {
class HTTPServerResponse;
}

namespace gw {

// The room the answer's buffers grow in; none (not counted) outside the web server.
TMemoryRoom* RoomOf(Poco::Net::HTTPServerResponse& response);

// The bytes of the regular file at path, read in chunks straight into the
// string that becomes the answer (with room for its head), growing within
// room (TNoRoom when it cannot); none when it cannot be read.
std::optional<std::string> ReadAnswerFile(const std::string& path, TMemoryRoom* room);

// 503 with "Retry-After": the answer would pass the memory budget now, and
// the client asks again later. Nothing when the response has left already.
void SendNoRoom(Poco::Net::HTTPServerResponse& response, const std::string& reason);

} // namespace gw
