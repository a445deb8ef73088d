// What the web server holds for a client is bounded by what it counts, not by
// what it guesses: empty lines before a head, heads of many fields, static
// files, uploads checked before they are stored, pages of long names, small
// pages beside large ones. Raw sockets on loopback against fieldgate's
// handler.

#include "daemon/httphandler.h"

#include "support/fake_clock.h"
#include "support/web_memory.h"
#include "testkit/large_web_service.h"
#include "testkit/one_station.h"
#include "testkit/raw_http.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gw {
namespace {

namespace fs = std::filesystem;

constexpr const char* Password = "s3cret";

double MiB(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The most the server's resident memory grew over its size before while act
// ran; skips the test where it cannot be told.
double PeakGrowth(const std::function<void()>& act)
{
    const double before = test::ResidentMiB();
    if (!test::ResetPeakResident())
        return -1;
    act();
    return test::PeakResidentMiB() - before;
}

// count clients at once, client i from the address from(i), each asking
// request and reading its answer whole.
std::vector<test::TFetched> AtOnce(int count, const std::function<std::string(int)>& from, std::uint16_t port,
                                   const std::string& request, bool keepBody = false)
{
    std::vector<test::TFetched> fetched(static_cast<std::size_t>(count));
    std::latch start(count);
    std::vector<std::jthread> clients;
    for (int i = 0; i < count; ++i)
        clients.emplace_back([&, i] {
            start.arrive_and_wait();
            fetched[static_cast<std::size_t>(i)] = test::Fetch(from(i), port, request, keepBody);
        });
    clients.clear();
    return fetched;
}

class WebServerBounds : public ::testing::Test {
protected:
    WebServerBounds()
    {
        fs::create_directories(root.File("svc/web/css"));
        root.Write("svc/iec104.cfg", "KP,Sever,10.0.0.1,2404\r\n");
        root.Write("svc/cnf.ini", "[pwd]\npwd=s3cret\n");
        root.Write("svc/web/css/style.css", "td {}");
        server = std::make_unique<TFieldgateWeb>(
            THttpSettings{root.File("svc/"), Password}, [] { return TWebSnapshot{}; }, reconfigure, "127.0.0.1", 0);
    }

    std::uint16_t Port() const { return server->Port(); }

    test::TFetched Ask(const std::string& request, bool keepBody = false) const
    {
        return test::Fetch("127.0.0.1", Port(), request, keepBody);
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
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    std::string lines;
    for (int i = 0; i < 512 * 1024; ++i)
        lines += "\r\n";
    ASSERT_EQ(Ask(test::GetRequest("/css/style.css")).status, "HTTP/1.1 200 OK");
    test::TFetched answer;
    const double growth = PeakGrowth([&] {
        Poco::Net::StreamSocket client = test::ConnectFrom("127.0.0.1", Port());
        for (int i = 0; i < 64; ++i)
            test::SendAll(client, lines);
        test::SendAll(client, test::GetRequest("/css/style.css"));
        answer = test::ReadAnswer(client, true);
    });
    if (growth < 0)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.body, "td {}\n");
    EXPECT_LT(growth, test::WebAllowanceMiB);
}

// The bytes the system has received for the server's socket of a client and
// the server has not read yet (the receive queue of /proc/net/tcp); -1 when
// there is no such socket.
long UnreadBytes(std::uint16_t serverPort, std::uint16_t clientPort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto port = [](const std::string& address) {
            return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
        };
        if (port(local) == serverPort && port(remote) == clientPort)
            return static_cast<long>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

// What a client sends behind a request waits with the system while the
// request is answered: the server takes in what one head may hold at most,
// not all that a receive could bring. The answer, a large file, is left
// unread, so that the request stays unanswered.
TEST_F(WebServerBounds, BytesBehindARequestWaitWithTheSystem)
{
    root.Write("svc/web/big.html", std::string(16 * 1024 * 1024, 'b'));
    constexpr std::size_t HeadLimit = 16 * 1024;
    const std::string sent = test::GetRequest("/big.html") + std::string(60'000, 'x');
    Poco::Net::StreamSocket client = test::ConnectFrom("127.0.0.1", Port());
    ASSERT_TRUE(test::SendAll(client, sent));
    const std::uint16_t clientPort = client.address().port();
    long unread = -1;
    EXPECT_TRUE(test::Eventually(
        [&] {
            unread = UnreadBytes(Port(), clientPort);
            return unread >= static_cast<long>(sent.size() - (HeadLimit + 1));
        },
        std::chrono::seconds(30)))
        << unread << " bytes of " << sent.size() << " left unread by the server";
}

// A head of 100 fields is read; one of 101 is refused as too large, as the
// README states, not as malformed.
TEST_F(WebServerBounds, HeadOfMoreThanAHundredFieldsIsTooLarge)
{
    const auto head = [](int fields) {
        std::string text; // Host and Connection are two
        for (int i = 2; i < fields; ++i)
            text += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        return test::GetRequest("/css/style.css", text);
    };
    EXPECT_EQ(Ask(head(100)).status, "HTTP/1.1 200 OK");
    EXPECT_EQ(Ask(head(101)).status, "HTTP/1.1 431 Request Header Fields Too Large");
}

// A text file is sent as its bytes with each line end made the service's
// own: nothing else changes. Eight clients reading a file of a million line
// ends at once cost about eight copies of it, not its lines.
TEST_F(WebServerBounds, StaticTextFilesCostTheirBytes)
{
    root.Write("svc/web/css/ends.css", "p {}\r\nq {}\rr {}\n\ns {}");
    EXPECT_EQ(Ask(test::GetRequest("/css/ends.css"), true).body, "p {}\nq {}\nr {}\n\ns {}\n");

    constexpr int Readers = 8;
    const std::string lines(1'000'000, '\n');
    root.Write("svc/web/e.css", lines);
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    std::vector<test::TFetched> fetched;
    const double growth = PeakGrowth([&] {
        fetched = AtOnce(
            Readers, [](int i) { return "127.0.21." + std::to_string(i + 1); }, Port(), test::GetRequest("/e.css"));
    });
    if (growth < 0)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    for (const auto& f : fetched) {
        EXPECT_EQ(f.status, "HTTP/1.1 200 OK");
        EXPECT_EQ(f.bodyBytes, lines.size());
    }
    EXPECT_LT(growth, Readers * MiB(lines.size()) + test::WebAllowanceMiB);
}

// An upload is checked where the server holds it, a line at a time: a body
// of 8 MiB of empty lines (no station: refused) and a valid "iec104.cfg" of
// some 4 MB (stored) each cost the server about their body, not a list of
// their lines.
TEST_F(WebServerBounds, UploadsAreCheckedInPlace)
{
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    std::string emptyLines;
    for (int i = 0; i < 4 * 1024 * 1024; ++i)
        emptyLines += "\r\n";
    test::TOneStation station;
    for (int ioa = 1; ioa <= 50'000; ++ioa)
        station.values.push_back({ioa, "Value " + std::to_string(ioa)});
    const std::string valid = test::OneStationCfg(station);
    ASSERT_GT(valid.size(), 2'000'000u);
    struct Case {
        const char* what;
        const std::string& body;
        const char* status;
    } cases[] = {
        {"empty lines", emptyLines, "HTTP/1.1 400 Bad Request"},
        {"a valid iec104.cfg", valid, "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        const std::string request = "POST /iec104.cfg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                    + test::BasicAuthLine(Password) + "Content-Length: " + std::to_string(c.body.size())
                                    + "\r\n\r\n" + c.body;
        test::TFetched answer;
        const double growth = PeakGrowth([&] { answer = Ask(request); });
        if (growth < 0)
            GTEST_SKIP() << "the peak of resident memory cannot be reset here";
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_LT(growth, MiB(c.body.size()) + test::WebAllowanceMiB) << c.what;
    }
    EXPECT_TRUE(root.Read("svc/iec104.cfg") == valid) << "the valid file was not stored";
}

// The service of 199 stations x 300 values, its names long.
class LargeWebServerBounds : public ::testing::Test {
protected:
    explicit LargeWebServerBounds(int nameLetters = 80) : service(nameLetters)
    {
        fs::create_directories(root.File("svc/web"));
    }

    void Start(const THttpLimits& limits, const TClock& clock = SystemClock())
    {
        server = std::make_unique<TFieldgateWeb>(THttpSettings{root.File("svc/"), Password}, service.Snapshot(),
                                                 reconfigure, "127.0.0.1", 0, limits, clock, service.TagCount());
    }

    std::uint16_t Port() const { return server->Port(); }

    test::TLargeWebService service;
    test::TempDir root;
    TShared<bool> reconfigure;
    test::FakeClock fakeClock; // for a server whose deadlines never come
    std::unique_ptr<TFieldgateWeb> server;
};

// Sixteen clients of sixteen addresses read the largest page of a
// configuration whose names are 80 letters longer (some 18 MB a page): each
// gets it whole, and the server stays within its budget and allowance.
TEST_F(LargeWebServerBounds, PagesOfLongNamesStayWithinTheBudget)
{
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    Start(THttpLimits());
    ASSERT_EQ(test::Fetch("127.0.0.1", Port(), test::GetRequest("/titek.php?p_ti=all")).status, "HTTP/1.1 200 OK");
    constexpr int Readers = 16;
    std::vector<test::TFetched> fetched;
    const double growth = PeakGrowth([&] {
        fetched = AtOnce(
            Readers, [](int i) { return "127.0.22." + std::to_string(i + 1); }, Port(),
            test::GetRequest("/titek.php?p_ti=all"));
    });
    if (growth < 0)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    for (const auto& f : fetched) {
        EXPECT_EQ(f.status, "HTTP/1.1 200 OK");
        EXPECT_GT(f.length, 15'000'000u) << "not the page of long names";
        EXPECT_EQ(f.bodyBytes, f.length) << "the page was cut";
    }
    EXPECT_LT(growth, MiB(THttpLimits().MaxHeldAnswerBytes) + test::WebAllowanceMiB);
}

// Once the readers of the largest page are gone, the server gives back what
// its pages took, the names of their snapshots included, which lie scattered
// in the allocator's heaps: its memory comes back near where it was.
TEST_F(LargeWebServerBounds, MemoryComesBackOnceTheReadersAreGone)
{
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    Start(THttpLimits());
    ASSERT_EQ(test::Fetch("127.0.0.1", Port(), test::GetRequest("/titek.php?p_ti=all")).status, "HTTP/1.1 200 OK");
    const double idle = test::ResidentMiB();
    const auto fetched = AtOnce(
        16, [](int i) { return "127.0.24." + std::to_string(i + 1); }, Port(), test::GetRequest("/titek.php?p_ti=all"));
    for (const auto& f : fetched)
        ASSERT_EQ(f.bodyBytes, f.length);
    // The last answer's memory is given back as its client's connection
    // ends, a moment after the client has read it.
    const auto until = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
    while (test::ResidentMiB() > idle + 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(test::ResidentMiB(), idle + 4) << "idle " << idle << " MiB";
}

// A page larger than the whole budget is refused for now, its client told
// when to ask again: it is never made past the budget. Small pages are still
// served.
TEST_F(LargeWebServerBounds, PageLargerThanTheBudgetIsRefusedForNow)
{
    THttpLimits limits;
    limits.MaxHeldAnswerBytes = 8 * 1024 * 1024;
    Start(limits);
    const test::TFetched refused = test::Fetch("127.0.25.1", Port(), test::GetRequest("/titek.php?p_ti=all"), true);
    EXPECT_EQ(refused.status, "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.head.find("\r\nRetry-After: 2\r\n"), std::string::npos) << refused.head;
    EXPECT_EQ(test::Fetch("127.0.25.1", Port(), test::GetRequest("/titek.php")).status, "HTTP/1.1 200 OK");
}

// Clients that do not read hold two whole measurement pages; the rest of
// the budget has no room for another, which waits. The pages of one station
// and of the single points, small, are made at once beside them: they are
// told by the rows they show, not by every tag of the configuration.
TEST_F(LargeWebServerBounds, SmallPagesDoNotWaitForTheRoomOfTheWholePage)
{
    Start(THttpLimits(), fakeClock); // the answers not taken are never cut for the page
    // Once one page is made, the next ones are sized as it was.
    ASSERT_EQ(test::Fetch("127.0.23.9", Port(), test::GetRequest("/titek.php?p_ti=all")).status, "HTTP/1.1 200 OK");
    std::vector<Poco::Net::StreamSocket> nonReaders;
    for (const char* from : {"127.0.23.1", "127.0.23.4"}) {
        nonReaders.push_back(test::ConnectFrom(from, Port(), true));
        test::SendAll(nonReaders.back(), test::GetRequest("/titek.php?p_ti=all"));
        pollfd begun{nonReaders.back().impl()->sockfd(), POLLIN, 0};
        ASSERT_EQ(::poll(&begun, 1, static_cast<int>(test::Scaled(std::chrono::seconds(30)).count())), 1);
    }

    Poco::Net::StreamSocket whole = test::ConnectFrom("127.0.23.2", Port());
    test::SendAll(whole, test::GetRequest("/titek.php?p_ti=all"));
    std::string station17 = "/titek.php?p_ti=%CF%EE%E4%F1%F2%E0%ED%F6%E8%FF%20"; // Windows-1251, as a browser sends it
    for (int i = 0; i < 80; ++i)
        station17 += "%C6";
    station17 += "17";
    for (const std::string& target : {std::string("/tstek.php?p_ti=all"), station17}) {
        const test::TFetched page = test::Fetch("127.0.23.3", Port(), test::GetRequest(target), false, 30);
        EXPECT_EQ(page.status, "HTTP/1.1 200 OK") << target;
        EXPECT_EQ(page.bodyBytes, page.length) << target;
    }
    pollfd waiting{whole.impl()->sockfd(), POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the whole page was made: nothing showed it waiting";
}

} // namespace
} // namespace gw
