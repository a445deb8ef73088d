#include "desktop/http_transfer.h"

#include "core/cp1251.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <cstdint>
#include <sstream>

namespace gw::desktop {

using Poco::Net::HTTPClientSession;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

std::string BasicAuthorization(const std::string& password)
{
    std::ostringstream encoded;
    Poco::Base64Encoder encoder(encoded);
    encoder << ":" << Utf8ToCp1251(password);
    encoder.close();
    // The encoder breaks long output into lines; a header value is one line.
    std::string value = encoded.str();
    std::erase(value, '\r');
    std::erase(value, '\n');
    return "Basic " + value;
}

std::string TPocoHttpTransfer::Get(const std::string& host, int port, const std::string& file,
                                   const std::string& password, TTransferStop& stop)
{
    return Request({HTTPRequest::HTTP_GET, host, port, file, nullptr, password, "application/octet-stream"}, stop);
}

void TPocoHttpTransfer::Post(const std::string& host, int port, const std::string& file, const std::string& body,
                             const std::string& password, TTransferStop& stop)
{
    Request({HTTPRequest::HTTP_POST, host, port, file, &body, password, ""}, stop);
}

namespace {

// The client's stream ends quietly where the connection did: a body shorter
// than its announced length is a transfer cut short, not a smaller file.
void CheckWhole(const HTTPResponse& response, const std::string& answer)
{
    if (!response.hasContentLength())
        return;
    const auto announced = static_cast<std::uint64_t>(response.getContentLength64());
    if (answer.size() != announced)
        throw TTransferError("the answer was cut short: " + std::to_string(answer.size()) + " of "
                             + std::to_string(announced) + " bytes");
}

// A device sends its files as files; a page of whatever else answers at that
// address is not one.
void CheckType(const HTTPResponse& response, const std::string& wanted)
{
    if (wanted.empty())
        return;
    const std::string type = response.getContentType();
    if (!Poco::Net::MediaType(type).matches(Poco::Net::MediaType(wanted)))
        throw TTransferError("the answer is no configuration file: " + (type.empty() ? "no type" : type));
}

// A session whose socket exists before it connects, so that the watch can
// shut it down while it does.
class TWatchedSession final : public HTTPClientSession {
public:
    TWatchedSession(const std::string& host, Poco::UInt16 port, TRequestWatch& watch)
        : HTTPClientSession(host, port), watch_(watch)
    {
    }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        const Poco::Net::StreamSocket socket(address.family());
        watch_.Watch(socket.impl()->sockfd());
        attachSocket(socket);
        HTTPClientSession::connect(address);
    }

private:
    TRequestWatch& watch_;
};

} // namespace

std::string TPocoHttpTransfer::Request(const TRequest& r, TTransferStop& stop)
{
    if (stop.Stopped())
        throw TTransferStopped("stopped by the user");
    if (r.port < 1 || r.port > 65535)
        throw TTransferError("port " + std::to_string(r.port) + " is no TCP port");
    TRequestWatch watch(stop, std::chrono::steady_clock::now() + timeout_);
    bool perhapsDone = false;
    try {
        TWatchedSession session(r.host, static_cast<Poco::UInt16>(r.port), watch);
        session.setTimeout(Poco::Timespan(std::chrono::microseconds(timeout_).count()));
        HTTPRequest request(r.method, "/" + r.file, HTTPRequest::HTTP_1_1);
        request.set("Authorization", BasicAuthorization(r.password));
        request.setContentType("text/html; charset=ISO-8859-1");
        if (r.body)
            request.setContentLength(static_cast<std::streamsize>(r.body->size()));
        std::ostream& out = session.sendRequest(request);
        if (r.body)
            out.write(r.body->data(), static_cast<std::streamsize>(r.body->size()));
        perhapsDone = static_cast<bool>(out.flush());
        HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        const bool refused = response.getStatus() < 200 || response.getStatus() > 299;
        perhapsDone = perhapsDone && !refused;
        std::string answer;
        Poco::StreamCopier::copyToString(in, answer);
        // A connection shut down by the watch ends the answer quietly.
        watch.ThrowIfEnded(perhapsDone);
        if (refused)
            throw TTransferError("HTTP/1.1 " + std::to_string(response.getStatus()) + " " + response.getReason());
        CheckWhole(response, answer);
        CheckType(response, r.fileType);
        return answer;
    } catch (const Poco::Exception& e) {
        watch.ThrowIfEnded(perhapsDone);
        throw TTransferError(e.displayText(), perhapsDone);
    }
}

} // namespace gw::desktop
