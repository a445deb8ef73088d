#include "desktop/http_transfer.h"

#include "core/cp1251.h"
#include "service/ipv4.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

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

std::vector<std::string> Labels(const std::string& text)
{
    std::vector<std::string> labels(1);
    for (const char c : text) {
        if (c == '.')
            labels.emplace_back();
        else
            labels.back() += c;
    }
    return labels;
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A dotted-decimal IPv4 address, normalised (no leading zeros, which the
// system would read as octal); nothing for other text.
std::optional<std::string> Ipv4(const std::string& text)
{
    const std::optional<TIPv4> ip = ParseIPv4(text);
    if (!ip)
        return std::nullopt;
    return Poco::Net::IPAddress(ip->data(), sizeof(TIPv4)).toString();
}

bool IsHostName(const std::string& text)
{
    constexpr std::size_t MaxName = 253, MaxLabel = 63;
    if (text.empty() || text.size() > MaxName)
        return false;
    const std::vector<std::string> labels = Labels(text);
    for (const std::string& label : labels)
        if (label.empty() || label.size() > MaxLabel || label.front() == '-' || label.back() == '-'
            || !std::all_of(label.begin(), label.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
            return false;
    // A name all of digits and dots is an IPv4 address, or nothing.
    return !AllDigits(labels.back());
}

// The device's own reason for refusing a request: the first line of an
// answer in plain text, as it would read in a log.
std::string DeviceReason(const HTTPResponse& response, const std::string& answer)
{
    if (!Poco::Net::MediaType(response.getContentType()).matches("text", "plain"))
        return {};
    constexpr std::size_t MaxReason = 200;
    std::string line = Cp1251ToUtf8(answer.substr(0, answer.find_first_of("\r\n")));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return line.size() > MaxReason ? line.substr(0, MaxReason) + "..." : line;
}

// A refused request in the user's words: a wrong password is said so, a
// refused file with the device's reason.
std::string Refusal(const HTTPResponse& response, const std::string& file, const std::string& answer)
{
    const std::string status =
        "HTTP " + std::to_string(static_cast<int>(response.getStatus())) + " " + response.getReason();
    if (response.getStatus() == HTTPResponse::HTTP_UNAUTHORIZED)
        return "wrong password: the device did not accept it (" + status + ")";
    if (response.getStatus() == HTTPResponse::HTTP_NOT_FOUND)
        return "the device has no " + file + " (" + status + ")";
    const std::string reason = DeviceReason(response, answer);
    return "the device refused " + file + (reason.empty() ? "" : ": " + reason) + " (" + status + ")";
}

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

// A session to an address already resolved, whose socket exists before it
// connects, so that the watch can shut it down while it does. A connection
// that fails names the device's address and port.
class TWatchedSession final : public HTTPClientSession {
public:
    TWatchedSession(const std::string& address, Poco::UInt16 port, std::string shown, TRequestWatch& watch)
        : HTTPClientSession(address, port), shown_(std::move(shown)), watch_(watch)
    {
    }

protected:
    void connect(const Poco::Net::SocketAddress& address) override
    {
        const Poco::Net::StreamSocket socket(address.family());
        watch_.Watch(socket.impl()->sockfd());
        attachSocket(socket);
        try {
            HTTPClientSession::connect(address);
        } catch (const Poco::Exception& e) {
            watch_.ThrowIfEnded(false);
            throw TTransferError(shown_ + " cannot be reached: " + e.displayText());
        }
    }

private:
    std::string shown_; // "host:port", as the user typed the host
    TRequestWatch& watch_;
};

} // namespace

std::string TPocoHttpTransfer::Request(const TRequest& r, TTransferStop& stop)
{
    if (stop.Stopped())
        throw TTransferStopped("stopped by the user");
    if (r.port < 1 || r.port > 65535)
        throw TTransferError("port " + std::to_string(r.port) + " is no TCP port");
    if (!IsDeviceAddress(r.host))
        throw TTransferError("\"" + r.host + "\" is neither an IPv4 address nor a host name");
    TRequestWatch watch(stop, std::chrono::steady_clock::now() + timeout_);
    bool perhapsDone = false;
    try {
        const auto ipv4 = Ipv4(r.host);
        const std::string address = ipv4 ? *ipv4 : watch.Resolve(r.host, resolve_);
        TWatchedSession session(address, static_cast<Poco::UInt16>(r.port), r.host + ":" + std::to_string(r.port),
                                watch);
        session.setTimeout(Poco::Timespan(std::chrono::microseconds(timeout_).count()));
        HTTPRequest request(r.method, "/" + r.file, HTTPRequest::HTTP_1_1);
        request.setHost(r.host, static_cast<Poco::UInt16>(r.port));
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
            throw TTransferError(Refusal(response, r.file, answer));
        CheckWhole(response, answer);
        CheckType(response, r.fileType);
        return answer;
    } catch (const Poco::Exception& e) {
        watch.ThrowIfEnded(perhapsDone);
        throw TTransferError(e.displayText(), perhapsDone);
    }
}

bool IsDeviceAddress(const std::string& text) { return Ipv4(text) || IsHostName(text); }

std::string SystemResolve(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0 || !found)
        throw TTransferError("the name " + name + " cannot be resolved: " + ::gai_strerror(error));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

} // namespace gw::desktop
