// The web server of a large configuration (199 stations of 300 values, a
// measurement page of about 9 MB) under many clients at once, through real
// sockets from many loopback addresses: what it costs in memory, and how
// long a client of another address waits.

#include "daemon/httphandler.h"

#include "support/web_memory.h"

#include "testkit/large_web_service.h"
#include "testkit/raw_http.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace gw {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Password = "s3cret";
const std::string LargestPage = "/titek.php?p_ti=all";

constexpr double BudgetMiB = 64;

// One whole answer on a connection of its own, the body counted, not kept,
// so the client's memory does not hide the server's.
test::TFetched Fetch(const std::string& from, std::uint16_t port, const std::string& request)
{
    return test::Fetch(from, port, request);
}

class WebServerLoad : public ::testing::Test {
protected:
    WebServerLoad()
    {
        std::filesystem::create_directories(root.File("svc/web/css"));
        root.Write("svc/iec104.cfg", "KP,Sever,10.0.0.1,2404\r\n");
        root.Write("svc/cnf.ini", "[pwd]\npwd=s3cret\n");
        root.Write("svc/web/css/style.css", "td {}");
        server =
            std::make_unique<TFieldgateWeb>(THttpSettings{root.File("svc/"), Password}, service.Snapshot(), reconfigure,
                                            "127.0.0.1", 0, THttpLimits(), SystemClock(), service.TagCount());
    }

    std::uint16_t Port() const { return server->Port(); }

    test::TLargeWebService service;
    test::TempDir root;
    TShared<bool> reconfigure;
    std::unique_ptr<TFieldgateWeb> server;
};

// Sixteen clients of sixteen addresses read the largest page at once: each
// gets it whole, the server's memory stays within its budget and a small
// allowance, and goes back near where it was once they are done.
TEST_F(WebServerLoad, ReadersOfTheLargestPageStayWithinTheMemoryBudget)
{
    if (!test::ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    ASSERT_EQ(Fetch("127.0.0.1", Port(), test::GetRequest("/reg.php")).status, "HTTP/1.1 200 OK");
    const double idle = test::ResidentMiB();
    if (!test::ResetPeakResident())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";

    constexpr int Readers = 16;
    std::vector<test::TFetched> fetched(Readers);
    {
        std::latch start(Readers);
        std::vector<std::jthread> readers;
        for (int i = 0; i < Readers; ++i)
            readers.emplace_back([&, i] {
                start.arrive_and_wait();
                fetched[i] = Fetch("127.0.11." + std::to_string(i + 1), Port(), test::GetRequest(LargestPage));
            });
    }
    const double peak = test::PeakResidentMiB();
    for (const test::TFetched& page : fetched) {
        EXPECT_EQ(page.status, "HTTP/1.1 200 OK");
        EXPECT_GT(page.length, 8'000'000u) << "not the largest page";
        EXPECT_EQ(page.bodyBytes, page.length) << "the page was cut";
    }
    // Every page counted as it is made, the answers held stay within the
    // budget; a page made twice over would pass it.
    EXPECT_LT(peak - idle, BudgetMiB) << "idle " << idle << " MiB, peak " << peak << " MiB";
    EXPECT_TRUE(test::AwaitResidentAtMost(idle + 16))
        << "idle " << idle << " MiB, now " << test::ResidentMiB() << " MiB";
}

// fieldgate's handler, telling when a request for one document has reached
// the server's queues (the server asks for its estimate as it queues it)
// and when its answer begins; whenQueued and whenBegun are called then.
class TQueueWatch final : public TWebRequestHandler {
public:
    TQueueWatch(const TWebRequestHandler& handler, std::string uri, std::function<void()> whenQueued = {},
                std::function<void()> whenBegun = {})
        : handler_(handler), uri_(std::move(uri)), whenQueued_(std::move(whenQueued)), whenBegun_(std::move(whenBegun))
    {
    }

    void HTTPCommandGet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const override
    {
        if (request.getURI() == uri_ && whenBegun_)
            whenBegun_();
        handler_.HTTPCommandGet(request, response);
    }
    std::size_t AnswerEstimate(const std::string& method, const std::string& uri) const override
    {
        const std::size_t estimate = handler_.AnswerEstimate(method, uri);
        if (uri == uri_) {
            std::lock_guard lock(mutex_);
            if (whenQueued_)
                whenQueued_();
            queued_ = true;
            changed_.notify_all();
        }
        return estimate;
    }
    bool WantsBody(const Poco::Net::HTTPRequest& head) const override { return handler_.WantsBody(head); }

    bool AwaitQueued() const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::Scaled(std::chrono::seconds(30)), [&] { return queued_; });
    }

private:
    const TWebRequestHandler& handler_;
    const std::string uri_;
    const std::function<void()> whenQueued_;
    const std::function<void()> whenBegun_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool queued_ = false;
};

// 256 clients of 16 addresses ask for the largest page and never read it.
// A client of another address asking for the largest page too, which
// passes none of theirs for its size, has its turn after about one page of
// each address, not after every page they have queued; one asking for a
// page, the first page or a download gets it within about one build of the
// largest page for each address ahead of it.
TEST_F(WebServerLoad, NonReadersOfManyAddressesDoNotStallAnother)
{
    constexpr int Addresses = 16;
    constexpr int PerAddress = 16;
    // The other reader asks for the largest page by its other name, so that
    // its request is told from theirs.
    const std::string ReadersPage = "/?p_ti=all";
    std::atomic<int> begun{0}; // pages with a snapshot taken
    std::atomic<int> begunAsQueued{-1};
    std::atomic<int> begunAsAnswered{-1};
    TWebPages pages(
        root.File("svc/"),
        [&, source = service.Snapshot()](const TWebScope& scope) {
            ++begun;
            return source(scope);
        },
        "\n", service.TagCount());
    TSubj104Serv_ext handler(pages, THttpSettings{root.File("svc/"), Password}, reconfigure);
    TQueueWatch watch(
        handler, ReadersPage, [&] { begunAsQueued = begun.load(); }, [&] { begunAsAnswered = begun.load(); });
    TWebServer web(watch, 0, THttpLimits(), "127.0.0.1", 0, SystemClock());

    // One build of the largest page, alone, on this machine now.
    const test::TFetched alone = Fetch("127.0.13.1", web.Port(), test::GetRequest(LargestPage));
    ASSERT_EQ(alone.bodyBytes, alone.length);
    const double bound = Addresses * alone.seconds;

    std::vector<Poco::Net::StreamSocket> nonReaders;
    for (int a = 0; a < Addresses; ++a)
        for (int i = 0; i < PerAddress; ++i) {
            nonReaders.push_back(test::ConnectFrom("127.0.12." + std::to_string(a + 1), web.Port(), true));
            const std::string request = test::GetRequest(LargestPage);
            nonReaders.back().sendBytes(request.data(), static_cast<int>(request.size()));
        }
    // The attack is under way once answers to it are being sent.
    pollfd first{nonReaders.front().impl()->sockfd(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, static_cast<int>(test::Scaled(std::chrono::seconds(60)).count())), 1)
        << "no answer to a non-reader was made";

    const test::TFetched own = Fetch("127.0.13.3", web.Port(), test::GetRequest(ReadersPage));
    EXPECT_EQ(own.status, "HTTP/1.1 200 OK");
    EXPECT_GT(own.length, 8'000'000u) << "not the largest page";
    ASSERT_GE(begunAsQueued, 0) << "the other reader's request was never queued";
    ASSERT_GE(begunAsAnswered, 0) << "the other reader's page was never begun";
    // Counted from the moment its request waits in the server's queues, so
    // that however slowly a loaded machine reads it, the pages begun before
    // its own are those under way as it came (one per thread at most) and
    // one of each address ahead. Without turns across addresses it would
    // wait for every page queued: 256.
    EXPECT_LE(begunAsAnswered - begunAsQueued, Addresses + static_cast<int>(HttpHandlerThreads))
        << "pages begun before the other reader's";

    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"/reg.php", test::GetRequest("/reg.php")},
        {"/", test::GetRequest("/")},
        {"iec104.cfg", test::GetRequest("/iec104.cfg", test::BasicAuthLine(Password))},
    };
    for (const auto& c : cases) {
        const test::TFetched page = Fetch("127.0.13.2", web.Port(), c.request);
        EXPECT_EQ(page.status, "HTTP/1.1 200 OK") << c.what;
        EXPECT_EQ(page.bodyBytes, page.length) << c.what;
        EXPECT_LT(page.seconds, bound) << c.what << ": one build alone takes " << alone.seconds << " s";
    }
}

// A snapshot source that lets pages be made one at a time, as the test
// releases them: what is served in between shows the order of the turns.
class TGatedPages {
public:
    TWebPages::TSnapshotSource Source()
    {
        return [this] {
            std::unique_lock lock(mutex_);
            ++begun_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return permits_ > 0; });
            --permits_;
            return TWebSnapshot{};
        };
    }
    void Release(int pages)
    {
        std::lock_guard lock(mutex_);
        permits_ += pages;
        changed_.notify_all();
    }
    // Whether count pages have begun, within a generous wait.
    bool AwaitBegun(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::Scaled(std::chrono::seconds(30)), [&] { return begun_ >= count; });
    }
    int Begun()
    {
        std::lock_guard lock(mutex_);
        return begun_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int begun_ = 0;
    int permits_ = 0;
};

// Sixteen addresses with sixteen slow pages queued each hold every handler
// thread; a client of another address is served after about one page of
// each address ahead of it, not after all of them (first come, first
// served, it would wait for some 240).
TEST(WebServerTurns, AddressesAreServedInTurn)
{
    constexpr int Addresses = 16;
    constexpr int PerAddress = 16;
    test::TempDir root;
    std::filesystem::create_directories(root.File("svc/web/css"));
    root.Write("svc/web/css/style.css", "td {}");
    TShared<bool> reconfigure;
    TGatedPages gated;
    TWebPages pages(root.File("svc/"), gated.Source());
    TSubj104Serv_ext handler(pages, THttpSettings{root.File("svc/"), Password}, reconfigure);
    TQueueWatch watch(handler, "/css/style.css");
    TWebServer server(watch, 0, THttpLimits(), "127.0.0.1", 0, SystemClock());
    // Every page goes on before the server stops, which waits for them.
    const struct TReleaseAll {
        TGatedPages& pages;
        ~TReleaseAll() { pages.Release(Addresses * PerAddress); }
    } releaseAll{gated};

    std::vector<Poco::Net::StreamSocket> crowd;
    for (int i = 0; i < PerAddress; ++i)
        for (int a = 0; a < Addresses; ++a) {
            crowd.push_back(test::ConnectFrom("127.0.15." + std::to_string(a + 1), server.Port()));
            const std::string request = test::GetRequest("/titek.php");
            crowd.back().sendBytes(request.data(), static_cast<int>(request.size()));
        }
    ASSERT_TRUE(gated.AwaitBegun(static_cast<int>(HttpHandlerThreads)));
    Poco::Net::StreamSocket other = test::ConnectFrom("127.0.16.1", server.Port());
    const std::string request = test::GetRequest("/css/style.css");
    other.sendBytes(request.data(), static_cast<int>(request.size()));
    // Its turn is counted from the moment it waits in the server's queues,
    // however long a loaded machine takes to bring it there.
    ASSERT_TRUE(watch.AwaitQueued());

    // One page at a time: the thread it frees begins the next page, or
    // answers the other client.
    pollfd answered{other.impl()->sockfd(), POLLIN, 0};
    int released = 0;
    while (::poll(&answered, 1, 0) == 0 && released < Addresses * PerAddress) {
        const int begun = gated.Begun();
        gated.Release(1);
        ++released;
        const auto until = Clock::now() + test::Scaled(std::chrono::seconds(30));
        while (gated.Begun() == begun && ::poll(&answered, 1, 10) == 0 && Clock::now() < until) {
        }
    }
    EXPECT_LE(released, 2 * Addresses) << "pages made before the other client's turn";
}

// fieldgate's handler, counting the pages it has made whole.
class TCountingHandler final : public TWebRequestHandler {
public:
    explicit TCountingHandler(const TWebRequestHandler& handler) : handler_(handler) {}

    void HTTPCommandGet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const override
    {
        handler_.HTTPCommandGet(request, response);
        if (request.getURI() == LargestPage && response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
            ++made_;
    }
    std::size_t AnswerEstimate(const std::string& method, const std::string& uri) const override
    {
        return handler_.AnswerEstimate(method, uri);
    }
    bool WantsBody(const Poco::Net::HTTPRequest& head) const override { return handler_.WantsBody(head); }

    int Made() const { return made_; }

private:
    const TWebRequestHandler& handler_;
    mutable std::atomic<int> made_{0};
};

// The server's sockets on port whose clients have closed and that the
// server has not closed yet.
int ClosingWaitSockets(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "08")
            ++count;
    }
    return count;
}

// Rounds of clients over many addresses that ask for the largest page and
// close at once, more of them than the server has places for: the places
// of those gone come back, so a client of another address asking between
// the rounds is never refused; the server closes their sockets, and makes
// no page for nobody.
TEST_F(WebServerLoad, ClientsThatAskAndCloseHoldNoPlace)
{
    constexpr int Rounds = 4;
    constexpr int Addresses = 8;
    constexpr int PerAddress = 10; // past the share of each: some wait their turn
    THttpLimits limits;
    limits.MaxPerAddress = 8;
    limits.MaxConnections = Addresses * limits.MaxPerAddress;
    limits.MaxWaiting = 16;
    TWebPages pages(root.File("svc/"), service.Snapshot(), "\n", service.TagCount());
    TSubj104Serv_ext handler(pages, THttpSettings{root.File("svc/"), Password}, reconfigure);
    TCountingHandler counting(handler);
    TWebServer web(counting, 0, limits, "127.0.0.1", 0, SystemClock());

    for (int round = 0; round < Rounds; ++round) {
        for (int a = 0; a < Addresses; ++a)
            for (int i = 0; i < PerAddress; ++i) {
                Poco::Net::StreamSocket socket = test::ConnectFrom("127.0.17." + std::to_string(a + 1), web.Port());
                const std::string request = test::GetRequest(LargestPage);
                socket.sendBytes(request.data(), static_cast<int>(request.size()));
                socket.close();
            }
        const test::TFetched page = Fetch("127.0.18.1", web.Port(), test::GetRequest("/reg.php"));
        EXPECT_EQ(page.status, "HTTP/1.1 200 OK") << "round " << round;
    }
    const auto until = Clock::now() + test::Scaled(std::chrono::seconds(30));
    while (ClosingWaitSockets(web.Port()) > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ClosingWaitSockets(web.Port()), 0) << "sockets of clients gone left open";
    // A page begun before its client was seen gone stops between its rows.
    EXPECT_LE(counting.Made(), static_cast<int>(HttpHandlerThreads))
        << "pages made for " << Rounds * Addresses * PerAddress << " clients gone";
}

} // namespace
} // namespace gw
