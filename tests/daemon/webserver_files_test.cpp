// Static files are sent from disk as their clients take them: a client gets
// the bytes it always got (a text with its line ends made the service's own,
// an image and a configuration file as they are), a client that does not
// read holds one chunk of the file, not the file, and a file that changes
// while it is sent ends at the length its head announced. Raw sockets on
// loopback against fieldgate's handler.

#include "daemon/httphandler.h"

#include "support/web_memory.h"
#include "testkit/raw_http.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace gw {
namespace {

namespace fs = std::filesystem;

constexpr const char* Password = "s3cret";

// A text as the service sent it before it streamed files: its lines, ended
// by CR, LF or CR LF, each joined by LF, a last line without an end given one.
std::string LinesJoined(const std::string& text)
{
    std::string out;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            open = true;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        out += line + "\n";
        line.clear();
        open = false;
    }
    if (open)
        out += line + "\n";
    return out;
}

// Every byte value, and line ends of every kind where the chunks of the
// reading meet (4 KiB and 64 KiB): some 300 KiB.
std::string MixedText()
{
    std::string text;
    for (int i = 0; text.size() < 300 * 1024; ++i) {
        text += "p" + std::to_string(i) + " {}";
        text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n";
        if (i % 7 == 0)
            text += "\r\r\n\n";
    }
    for (const std::size_t at : {4095u, 4096u, 65535u, 65536u, 131071u})
        text.replace(at, 2, "\r\n");
    return text + "last line without an end";
}

std::string Binary(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class WebServerFiles : public ::testing::Test {
protected:
    WebServerFiles()
    {
        fs::create_directories(root.File("svc/web/css"));
        root.Write("svc/cnf.ini", "[pwd]\npwd=s3cret\n");
        server = std::make_unique<TFieldgateWeb>(
            THttpSettings{root.File("svc/"), Password}, [] { return TWebSnapshot{}; }, reconfigure, "127.0.0.1", 0);
    }

    std::uint16_t Port() const { return server->Port(); }

    test::TempDir root;
    TShared<bool> reconfigure;
    std::unique_ptr<TFieldgateWeb> server;
};

// The bytes a client gets, and the head a HEAD gets without them.
TEST_F(WebServerFiles, ClientsGetTheBytesTheyAlwaysGot)
{
    const std::string text = MixedText();
    const std::string image = Binary(200 * 1024 + 17);
    const std::string cfg = "KP,Sever,10.0.0.1,2404\r\n" + Binary(70 * 1024) + "\r\nend\r";
    root.Write("svc/web/css/mixed.css", text);
    root.Write("svc/web/logo.png", image);
    root.Write("svc/iec104.cfg", cfg);
    struct Case {
        const char* target;
        std::string body;
        const char* type;
    } cases[] = {
        {"/css/mixed.css", LinesJoined(text), "text/css"},
        {"/logo.png", image, "image/png"},
        {"/iec104.cfg", cfg, "application/octet-stream"},
    };
    const std::string auth = test::BasicAuthLine(Password);
    for (const Case& c : cases) {
        const test::TFetched got = test::Fetch("127.0.31.1", Port(), test::GetRequest(c.target, auth), true);
        EXPECT_EQ(got.status, "HTTP/1.1 200 OK") << c.target;
        EXPECT_NE(got.head.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << got.head;
        EXPECT_EQ(got.length, c.body.size()) << c.target;
        EXPECT_TRUE(got.body == c.body) << c.target << ": the bytes differ";

        const std::string head =
            "HEAD " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + auth + "\r\n";
        const test::TFetched headOnly = test::Fetch("127.0.31.1", Port(), head, true);
        EXPECT_EQ(headOnly.status, "HTTP/1.1 200 OK") << c.target;
        EXPECT_EQ(headOnly.length, c.body.size()) << c.target;
        EXPECT_EQ(headOnly.bodyBytes, 0u) << c.target;
    }
}

// Sixteen clients of sixteen addresses ask for a file of 10 MB and do not
// read: each holds about a chunk of it in the server, not the file.
TEST_F(WebServerFiles, ClientsThatDoNotReadHoldAChunkNotTheFile)
{
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    constexpr int Clients = 16;
    constexpr std::size_t Size = 10 * 1000 * 1000;
    root.Write("svc/web/big.png", Binary(Size));
    root.Write("svc/web/big.css", MixedText() + std::string(Size, 'x'));
    for (const char* target : {"/big.png", "/big.css"}) {
        SCOPED_TRACE(target);
        const double before = test::ResidentMiB();
        std::vector<Poco::Net::StreamSocket> nonReaders;
        for (int i = 0; i < Clients; ++i) {
            nonReaders.push_back(test::ConnectFrom("127.0.32." + std::to_string(i + 1), Port(), true));
            test::SendAll(nonReaders.back(), test::GetRequest(target));
        }
        for (auto& socket : nonReaders) {
            pollfd begun{socket.impl()->sockfd(), POLLIN, 0};
            ASSERT_EQ(::poll(&begun, 1, static_cast<int>(test::Scaled(std::chrono::seconds(30)).count())), 1);
        }
        const double growth = test::ResidentMiB() - before;
        EXPECT_LT(growth, test::WebAllowanceMiB) << "16 files would be " << Clients * Size / (1024 * 1024) << " MiB";
        // A reader beside them gets the file whole.
        const test::TFetched whole = test::Fetch("127.0.32.99", Port(), test::GetRequest(target));
        EXPECT_EQ(whole.bodyBytes, whole.length);
        EXPECT_GE(whole.length, Size);
    }
}

// A file that grows while it is sent ends at the length its head announced,
// the connection carrying the next request; one that shrinks ends short, its
// connection closed, so the client knows it was cut.
TEST_F(WebServerFiles, FileThatChangesWhileSentEndsAtItsLength)
{
    constexpr std::size_t Size = 10 * 1000 * 1000; // more than the system takes off the server's hands
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "shrinks");
        root.Write("svc/web/moving.png", std::string(Size, 'a'));
        Poco::Net::StreamSocket client = test::ConnectFrom("127.0.33.1", Port(), true);
        test::SendAll(client, "GET /moving.png HTTP/1.1\r\nHost: x\r\n\r\n");
        pollfd begun{client.impl()->sockfd(), POLLIN, 0};
        ASSERT_EQ(::poll(&begun, 1, static_cast<int>(test::Scaled(std::chrono::seconds(30)).count())), 1);
        if (grows)
            std::ofstream(root.File("svc/web/moving.png"), std::ios::binary | std::ios::app) << std::string(Size, 'b');
        else
            fs::resize_file(root.File("svc/web/moving.png"), Size / 4);
        if (grows)
            test::SendAll(client, test::GetRequest("/web-missing.png"));
        const test::TFetched got = test::ReadAnswer(client, true);
        EXPECT_EQ(got.status, "HTTP/1.1 200 OK");
        EXPECT_EQ(got.length, Size);
        if (grows) {
            // The next answer follows right after the announced length.
            EXPECT_NE(got.body.find("HTTP/1.1 404 Not Found"), std::string::npos) << "no next answer";
            EXPECT_EQ(got.body.find("HTTP/1.1 404 Not Found"), Size) << "the file was not ended at its length";
        } else {
            EXPECT_LT(got.bodyBytes, Size) << "a short file was padded";
        }
    }
}

} // namespace
} // namespace gw
