#include "webserver/httpexchange.h"

#include "webserver/httpanswerroom.h"
#include "webserver/httpanswerfile.h"
#include "webserver/httpanswersession.h"
#include "webserver/webserver.h"
#include "web/webpages.h"

#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace gw {

namespace {

// A request whose head and body are already in memory.
class TReadRequest final : public Poco::Net::HTTPServerRequest, public TBodyHoldingRequest, public TWatchedRequest {
public:
    TReadRequest(const THttpConnection& connection, const Poco::Net::HTTPServerParams::Ptr& params,
                 Poco::Net::HTTPServerResponse& response)
        : held_(connection.Reader.Body()), body_(held_.data(), held_.size()), client_(connection.Peer),
          server_(connection.Socket.address()), params_(params), response_(response), gone_(connection.ClientGone())
    {
        std::istringstream head(connection.Reader.Head());
        read(head);
    }

    std::string_view HeldBody() const override { return held_; }
    const std::atomic<bool>& ClientGone() const override { return gone_; }
    std::istream& stream() override { return body_; }
    const Poco::Net::SocketAddress& clientAddress() const override { return client_; }
    const Poco::Net::SocketAddress& serverAddress() const override { return server_; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *params_; }
    Poco::Net::HTTPServerResponse& response() const override { return response_; }
    bool secure() const override { return false; }

private:
    const std::string_view held_;  // the reader's body itself, not a copy
    Poco::MemoryInputStream body_; // reads held_
    const Poco::Net::SocketAddress client_;
    const Poco::Net::SocketAddress server_;
    Poco::Net::HTTPServerParams::Ptr params_;
    Poco::Net::HTTPServerResponse& response_;
    const std::atomic<bool>& gone_;
};

// An answer written to the client's connection; to a HEAD request without
// its body. The answer's buffers grow within its room.
class TWriteResponse final : public Poco::Net::HTTPServerResponse,
                             public TBodyTakingResponse,
                             public TRoomGivingResponse {
public:
    TWriteResponse(THttpAnswerSession& session, THttpMemoryClaim& claim) : session_(session), room_(claim) {}

    TMemoryRoom& Room() override { return room_; }

    void SetHeadOnly(bool headOnly) { headOnly_ = headOnly; }

    void sendContinue() override
    {
        Poco::Net::HTTPHeaderOutputStream out(session_);
        out << getVersion() << " 100 Continue\r\n\r\n";
    }

    std::ostream& send() override
    {
        const bool untilClose = !headOnly_ && !getChunkedTransferEncoding() && !hasContentLength();
        if (untilClose)
            setKeepAlive(false); // the end of the body is the end of the connection
        WriteHead();
        if (headOnly_)
            stream_ = std::make_unique<Poco::Net::HTTPHeaderOutputStream>(session_);
        else if (getChunkedTransferEncoding())
            stream_ = std::make_unique<Poco::Net::HTTPChunkedOutputStream>(session_);
        else if (hasContentLength())
            stream_ = std::make_unique<Poco::Net::HTTPFixedLengthOutputStream>(session_, getContentLength64());
        else
            stream_ = std::make_unique<Poco::Net::HTTPOutputStream>(session_);
        return *stream_;
    }

    // Head and body leave in one write: two small writes would wait for the
    // client's delayed acknowledgement of the first.
    void sendBuffer(const void* buffer, std::size_t length) override
    {
        setContentLength64(static_cast<Poco::UInt64>(length));
        setChunkedTransferEncoding(false);
        stream_ = std::make_unique<Poco::Net::HTTPHeaderOutputStream>(session_);
        write(*stream_);
        if (!headOnly_)
            stream_->write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
        stream_->flush();
    }

    // The head goes in front of the body in the body's own buffer: a page of
    // many megabytes is not copied once more.
    void SendTaken(std::string body) override
    {
        setContentLength64(static_cast<Poco::UInt64>(body.size()));
        setChunkedTransferEncoding(false);
        stream_ = std::make_unique<Poco::Net::HTTPHeaderOutputStream>(session_);
        write(*stream_);
        stream_->flush();
        if (headOnly_)
            return;
        std::string& answer = session_.Answer();
        body.insert(0, answer);
        answer.swap(body);
    }

    void sendFile(const std::string& path, const std::string& mediaType) override
    {
        auto file = TFileSource::Open(path);
        if (!file)
            throw Poco::FileNotFoundException(path);
        setContentType(mediaType);
        SendFile(std::move(file));
    }

    // The answer's buffer takes room for the head and a chunk of the file
    // before anything is sent; the gate reads the chunks into it.
    void SendFile(std::unique_ptr<TFileSource> file) override
    {
        const std::size_t bytes = file->Bytes();
        std::string& answer = session_.Answer();
        if (!headOnly_)
            GrowWithin(answer, std::min(bytes, FileChunkBytes) + WebAnswerHeadRoom, &room_);
        setContentLength64(static_cast<Poco::UInt64>(bytes));
        setChunkedTransferEncoding(false);
        stream_ = std::make_unique<Poco::Net::HTTPHeaderOutputStream>(session_);
        write(*stream_);
        stream_->flush();
        if (headOnly_ || bytes == 0)
            return;
        session_.File() = std::move(file);
    }

    void redirect(const std::string& uri, HTTPStatus status) override
    {
        setContentLength(0);
        setChunkedTransferEncoding(false);
        setStatusAndReason(status);
        set("Location", uri);
        send();
    }

    void requireAuthentication(const std::string& realm) override
    {
        set("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
        setStatusAndReason(HTTP_UNAUTHORIZED);
    }

    bool sent() const override { return stream_ != nullptr; }

private:
    void WriteHead()
    {
        Poco::Net::HTTPHeaderOutputStream head(session_);
        write(head); // sent as the stream ends
    }

    THttpAnswerSession& session_;
    THttpClaimRoom room_;
    bool headOnly_ = false;
    std::unique_ptr<std::ostream> stream_;
};

bool Answer(const TWebRequestHandler& handler, THttpConnection& connection,
            const Poco::Net::HTTPServerParams::Ptr& params, THttpAnswerSession& session, THttpMemoryClaim& claim)
{
    TWriteResponse response(session, claim);
    TReadRequest request(connection, params, response);
    response.SetHeadOnly(request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD);
    response.setDate(Poco::Timestamp());
    response.setVersion(request.getVersion());
    const bool keepAlive = request.getKeepAlive() && !connection.Reader.BodyLeftUnread();
    response.setKeepAlive(keepAlive);
    handler.HTTPCommandGet(request, response);
    return keepAlive && response.getKeepAlive() && response.sent();
}

} // namespace

std::size_t AnswerEstimate(const TWebRequestHandler& handler, const THttpConnection& connection)
{
    // The request line as the reader has taken it: method, target, version.
    const std::string& head = connection.Reader.Head();
    const std::size_t methodEnd = head.find(' ');
    const std::size_t targetEnd = head.find(' ', methodEnd + 1);
    if (methodEnd == std::string::npos || targetEnd == std::string::npos)
        return WebAnswerHeadRoom;
    return handler.AnswerEstimate(head.substr(0, methodEnd), head.substr(methodEnd + 1, targetEnd - methodEnd - 1));
}

THttpAnswer ServeRequest(const TWebRequestHandler& handler, THttpConnection& connection,
                         const Poco::Net::HTTPServerParams::Ptr& params, THttpMemoryClaim& claim)
{
    THttpAnswerSession session(connection.Socket, params);
    THttpAnswer answer;
    try {
        answer.KeepAlive = Answer(handler, connection, params, session, claim);
    } catch (const std::exception&) {
        answer.KeepAlive = false; // its head did not parse the second time: what was made is sent, then the end
    }
    answer.Bytes = std::move(session.Answer());
    answer.File = std::move(session.File());
    answer.FileBytes = answer.File ? answer.File->Bytes() : 0;
    connection.Socket = session.detachSocket();
    return answer;
}

} // namespace gw
