#pragma once
// Raw HTTP clients of a local web server, for tests that act as many
// clients at once: from a loopback address of their choice, sending bytes as
// they are, and counting what comes back without keeping it, so that the
// clients' memory does not hide the server's.

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw::test {

// A connection from the given loopback address (127.0.0.x); narrow: the
// client asks for a small receive window, so the system takes little of its
// answer off the server's hands.
Poco::Net::StreamSocket ConnectFrom(const std::string& from, std::uint16_t port, bool narrow = false);

// Sends all of bytes; false when the server closed first.
bool SendAll(Poco::Net::StreamSocket& socket, std::string_view bytes);

struct TFetched {
    std::string status;        // the status line; "" when none came
    std::string head;          // the whole head
    std::size_t length = 0;    // its Content-Length
    std::size_t bodyBytes = 0; // of the body, as received
    std::string body;          // the body itself, when kept
    double seconds = 0;        // from the connection to the last byte
};

// Reads one answer to the server's close (the request asks for
// "Connection: close"); the body is counted, and kept when keepBody. A
// silence of timeoutSeconds, scaled with the build, ends it.
TFetched ReadAnswer(Poco::Net::StreamSocket& socket, bool keepBody = false, int timeoutSeconds = 120);

// One request on a connection of its own, answered whole.
TFetched Fetch(const std::string& from, std::uint16_t port, std::string_view request, bool keepBody = false,
               int timeoutSeconds = 120);

// "GET target" asking for the connection's close, with extra header lines.
std::string GetRequest(const std::string& target, const std::string& extraHeaders = "");

// The Authorization line of Basic credentials with an empty user name.
std::string BasicAuthLine(const std::string& password);

} // namespace gw::test
