/*
 * Everything the session would write to the socket is kept in answer_ instead, for the gate to
 * send later.
 */
#include "webserver/httpanswersession.h"

namespace gw {

THttpAnswerSession::THttpAnswerSession(const Poco::Net::StreamSocket& socket,
                                       const Poco::Net::HTTPServerParams::Ptr& params)
    : Poco::Net::HTTPServerSession(socket, params)
{
}

int THttpAnswerSession::write(const char* buffer, std::streamsize length)
{
    // Every byte counts as written, so Poco's streams never see a short write.
    answer_.append(buffer, static_cast<std::size_t>(length));
    return static_cast<int>(length);
}

} // namespace gw
