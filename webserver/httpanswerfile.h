#pragma once
// What either program's handler needs to make its answers within the room
// the server gives them: the room itself, a file sent from disk as its
// client takes it, and the refusal of an answer that found no room.

#include "core/filesource.h"
#include "core/memoryroom.h"

#include <memory>
#include <string>

namespace Poco::Net {
class HTTPServerResponse;
}

namespace gw {

// The room the answer's buffers grow in; none (not counted) outside the web server.
TMemoryRoom* RoomOf(Poco::Net::HTTPServerResponse& response);

// Sends the file with the response's status and headers: from disk, a chunk
// at a time as the client takes it (TBodyTakingResponse); read whole where
// the response cannot take it over. TNoRoom when a chunk has no room.
void SendAnswerFile(Poco::Net::HTTPServerResponse& response, std::unique_ptr<TFileSource> file);

// 503 with "Retry-After": the answer would pass the memory budget now, and
// the client asks again later. Nothing when the response has left already.
void SendNoRoom(Poco::Net::HTTPServerResponse& response, const std::string& reason);

} // namespace gw
