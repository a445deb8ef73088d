/*
 * Plain HTTP/1.1 test clients built on raw sockets. ConnectFrom binds a chosen source address
 * before connecting, SendAll writes bytes exactly as given, and ReadAnswer splits what comes back
 * into head and body, counting the body and keeping it only on request. Fetch chains the three for
 * one request per connection, and GetRequest and BasicAuthLine build the bytes to send. ReadAnswer
 * reads until the server closes, so the requests built here all ask for "Connection: close".
 */
#include "testkit/raw_http.h"

#include "testkit/time_scale.h"

#include <Poco/Base64Encoder.h>

#include <chrono>
#include <sstream>
#include <sys/socket.h>
#include <vector>

namespace gw::test {

// Binding to port 0 picks an ephemeral source port on the given address, and it has to happen
// before connect so that address is the one the server sees. The receive buffer is also set before
// connect, while the TCP window is still being negotiated.
Poco::Net::StreamSocket ConnectFrom(const std::string& from, std::uint16_t port, bool narrow)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
    if (narrow)
        socket.setReceiveBufferSize(4096);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port));
    return socket;
}

// send may write only part of what it is given, so the loop sends the remainder until nothing is
// left. MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE.
bool SendAll(Poco::Net::StreamSocket& socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket.impl()->sockfd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

TFetched ReadAnswer(Poco::Net::StreamSocket& socket, bool keepBody, int timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    // A silence this long is a failure on any build: it grows with the build's slowness.
    const auto silence = Scaled(std::chrono::seconds(timeoutSeconds));
    // The timeout applies to each receive, not to the whole answer: a steady but slow answer never
    // hits it, while a gap of that length ends the loop through the Poco exception.
    socket.setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(silence).count()));
    TFetched fetched;
    std::vector<char> buffer(64 * 1024);
    bool inBody = false;
    try {
        for (;;) {
            const int n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
            std::string_view got(buffer.data(), static_cast<std::size_t>(n));
            if (!inBody) {
                const std::size_t before = fetched.head.size();
                fetched.head.append(got);
                const std::size_t end = fetched.head.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                // The blank line can straddle two reads. For example, with 10 head bytes held
                // before and the terminator found at 8, the first 8 + 4 - 10 = 2 bytes of this
                // read still belong to the head and the rest is body.
                got.remove_prefix(end + 4 - before);
                fetched.head.resize(end + 4);
                inBody = true;
            }
            fetched.bodyBytes += got.size();
            if (keepBody)
                fetched.body.append(got);
        }
    } catch (const Poco::Exception&) {
        // a reset or the wait ran out: what came is what is checked
    }
    fetched.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fetched.status = fetched.head.substr(0, fetched.head.find("\r\n"));
    const std::size_t at = fetched.head.find("Content-Length: ");
    if (at != std::string::npos)
        fetched.length = std::stoul(fetched.head.substr(at + 16));
    return fetched;
}

TFetched Fetch(const std::string& from, std::uint16_t port, std::string_view request, bool keepBody, int timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    Poco::Net::StreamSocket socket = ConnectFrom(from, port);
    SendAll(socket, request);
    TFetched fetched = ReadAnswer(socket, keepBody, timeoutSeconds);
    // This overwrites the time ReadAnswer measured, so seconds also covers connecting and sending.
    fetched.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return fetched;
}

std::string GetRequest(const std::string& target, const std::string& extraHeaders)
{
    // Each line in extraHeaders must end in CRLF; the final CRLF here closes the head.
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

std::string BasicAuthLine(const std::string& password)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << ":" << password;
    // close flushes the encoder's last group and padding into out; reading out before it would
    // lose them.
    encoder.close();
    return "Authorization: Basic " + out.str() + "\r\n";
}

} // namespace gw::test
