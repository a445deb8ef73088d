// What the web server holds for a client is bounded by what it counts, not by
// what it guesses: empty lines before a head, heads of many fields, static
// files, uploads checked before they are stored, pages of long names. Raw
// sockets on loopback against fieldgate's handler.

#include "daemon/httphandler.h"

#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"

#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>

namespace gw {
namespace {

namespace fs = std::filesystem;

constexpr const char* Password = "s3cret";

bool ResidentMemoryIsMeasured()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false; // freed memory stays in the sanitizer's quarantine or shadow
#else
    return true;
#endif
}

void SendAll(Poco::Net::StreamSocket& socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket.impl()->sockfd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return; // the server closed: what it answered is what is checked
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The whole answer, up to the server's close.
std::string ReadToEnd(Poco::Net::StreamSocket& socket)
{
    socket.setReceiveTimeout(Poco::Timespan(120, 0));
    std::string bytes;
    char buffer[64 * 1024];
    try {
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(n));
    } catch (const Poco::Exception&) {
        // a reset or the wait ran out: what came is what is checked
    }
    return bytes;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string BodyOf(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

class WebServerBounds : public ::testing::Test {
protected:
    WebServerBounds()
    {
        fs::create_directories(root.File("svc/web/css"));
        root.Write("svc/iec104.cfg", "KP,Sever,10.0.0.1,2404\r\n");
        root.Write("svc/cnf.ini", "[pwd]\npwd=s3cret\n");
        root.Write("svc/web/css/style.css", "td {}");
        Start(THttpLimits());
    }

    void Start(const THttpLimits& limits, std::size_t maxUpload = 32 * 1024 * 1024)
    {
        server.reset();
        server = std::make_unique<TFieldgateWeb>(
            THttpSettings{root.File("svc/"), Password, maxUpload}, [] { return TWebSnapshot{}; }, reconfigure,
            "127.0.0.1", 0, limits);
    }

    Poco::Net::StreamSocket Connect() const
    {
        return Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
    }

    // One request on a connection of its own, answered whole.
    std::string Ask(const std::string& request) const
    {
        Poco::Net::StreamSocket socket = Connect();
        SendAll(socket, request);
        return ReadToEnd(socket);
    }

    test::TempDir root;
    TShared<bool> reconfigure;
    std::unique_ptr<TFieldgateWeb> server;
};

// A client sends 64 MiB of empty lines before its request: they are dropped
// as they arrive, the request is answered, and the server's memory does not
// grow with them. The answer comes after the server has read every line.
TEST_F(WebServerBounds, EmptyLinesBeforeARequestAreNotHeld)
{
    if (!ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    std::string lines;
    for (int i = 0; i < 512 * 1024; ++i)
        lines += "\r\n";
    ASSERT_EQ(StatusLine(Ask("GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
    const double before = test::ResidentMiB();
    if (!test::ResetPeakResident())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    Poco::Net::StreamSocket client = Connect();
    for (int i = 0; i < 64; ++i)
        SendAll(client, lines);
    SendAll(client, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = ReadToEnd(client);
    const double peak = test::PeakResidentMiB();
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(answer), "td {}\n");
    EXPECT_LT(peak - before, 16) << "before " << before << " MiB, peak " << peak << " MiB";
}

// A head of 100 fields is read; one of 101 is refused as too large, as the
// README states, not as malformed.
TEST_F(WebServerBounds, HeadOfMoreThanAHundredFieldsIsTooLarge)
{
    const auto head = [](int fields) {
        std::string text = "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
        for (int i = 2; i < fields; ++i)
            text += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        return text + "\r\n";
    };
    EXPECT_EQ(StatusLine(Ask(head(100))), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Ask(head(101))), "HTTP/1.1 431 Request Header Fields Too Large");
}

} // namespace
} // namespace gw
