// The web server of a large configuration (199 stations of 300 values, a
// measurement page of about 9 MB) under many clients at once, through real
// sockets from many loopback addresses: what it costs in memory, and how
// long a client of another address waits.

#include "daemon/httphandler.h"

#include "testkit/large_web_service.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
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

// What the server holds beside the budget of its answers, as the README
// states it: threads, a snapshot's station rows, buffers of a row.
constexpr double AllowanceMiB = 16;
constexpr double BudgetMiB = 64;

bool ResidentMemoryIsMeasured()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false; // freed memory stays in the sanitizer's quarantine or shadow
#else
    return true;
#endif
}

struct TFetched {
    std::string status;        // the status line
    std::size_t length = 0;    // its Content-Length
    std::size_t bodyBytes = 0; // of the body, as received
    double seconds = 0;        // from the connection to the last byte
};

std::string Request(const std::string& target, const std::string& extraHeaders = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

std::string AuthLine()
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << ":" << Password;
    encoder.close();
    return "Authorization: Basic " + out.str() + "\r\n";
}

// A connection from the given loopback address; a non-reading client asks
// for a small window, so the system takes little of its answer off the
// server's hands.
Poco::Net::StreamSocket Connect(const std::string& from, std::uint16_t port, bool narrow = false)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
    if (narrow)
        socket.setReceiveBufferSize(4096);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port));
    return socket;
}

// One whole answer on a connection of its own; the body is counted, not
// kept, so the client's memory does not hide the server's.
TFetched Fetch(const std::string& from, std::uint16_t port, const std::string& request)
{
    const auto start = Clock::now();
    Poco::Net::StreamSocket socket = Connect(from, port);
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    socket.setReceiveTimeout(Poco::Timespan(120, 0));
    TFetched fetched;
    std::string head;
    std::vector<char> buffer(64 * 1024);
    try {
        for (;;) {
            const int n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
            std::size_t bodyAt = 0;
            if (head.find("\r\n\r\n") == std::string::npos) {
                const std::size_t before = head.size();
                head.append(buffer.data(), static_cast<std::size_t>(n));
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                bodyAt = end + 4 - before;
                head.resize(end + 4);
            }
            fetched.bodyBytes += static_cast<std::size_t>(n) - bodyAt;
        }
    } catch (const Poco::Exception&) {
        // a reset or the wait ran out: what came is what is checked
    }
    fetched.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fetched.status = head.substr(0, head.find("\r\n"));
    const std::size_t at = head.find("Content-Length: ");
    if (at != std::string::npos)
        fetched.length = std::stoul(head.substr(at + 16));
    return fetched;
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

// Whether the resident memory comes down to at most mib within a generous wait.
bool AwaitResidentAtMost(double mib)
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (test::ResidentMiB() > mib) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sixteen clients of sixteen addresses read the largest page at once: each
// gets it whole, the server's memory stays within its budget and a small
// allowance, and goes back near where it was once they are done.
TEST_F(WebServerLoad, ReadersOfTheLargestPageStayWithinTheMemoryBudget)
{
    if (!ResidentMemoryIsMeasured())
        GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
    ASSERT_EQ(Fetch("127.0.0.1", Port(), Request("/reg.php")).status, "HTTP/1.1 200 OK");
    const double idle = test::ResidentMiB();
    if (!test::ResetPeakResident())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";

    constexpr int Readers = 16;
    std::vector<TFetched> fetched(Readers);
    {
        std::latch start(Readers);
        std::vector<std::jthread> readers;
        for (int i = 0; i < Readers; ++i)
            readers.emplace_back([&, i] {
                start.arrive_and_wait();
                fetched[i] = Fetch("127.0.11." + std::to_string(i + 1), Port(), Request(LargestPage));
            });
    }
    const double peak = test::PeakResidentMiB();
    for (const TFetched& page : fetched) {
        EXPECT_EQ(page.status, "HTTP/1.1 200 OK");
        EXPECT_GT(page.length, 8'000'000u) << "not the largest page";
        EXPECT_EQ(page.bodyBytes, page.length) << "the page was cut";
    }
    // Every page counted as it is made, the answers held stay within the
    // budget; a page made twice over would pass it.
    EXPECT_LT(peak - idle, BudgetMiB) << "idle " << idle << " MiB, peak " << peak << " MiB";
    EXPECT_TRUE(AwaitResidentAtMost(idle + 16)) << "idle " << idle << " MiB, now " << test::ResidentMiB() << " MiB";
}

// 256 clients of 16 addresses ask for the largest page and never read it;
// a client of another address still gets a page, the first page and a
// download, each within about one build of the largest page for each
// address ahead of it.
TEST_F(WebServerLoad, NonReadersOfManyAddressesDoNotStallAnother)
{
    constexpr int Addresses = 16;
    constexpr int PerAddress = 16;
    // One build of the largest page, alone, on this machine now.
    const TFetched alone = Fetch("127.0.13.1", Port(), Request(LargestPage));
    ASSERT_EQ(alone.bodyBytes, alone.length);
    const double bound = Addresses * alone.seconds;

    std::vector<Poco::Net::StreamSocket> nonReaders;
    for (int a = 0; a < Addresses; ++a)
        for (int i = 0; i < PerAddress; ++i) {
            nonReaders.push_back(Connect("127.0.12." + std::to_string(a + 1), Port(), true));
            const std::string request = Request(LargestPage);
            nonReaders.back().sendBytes(request.data(), static_cast<int>(request.size()));
        }
    // The attack is under way once answers to it are being sent.
    pollfd first{nonReaders.front().impl()->sockfd(), POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 60'000), 1) << "no answer to a non-reader was made";

    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"/reg.php", Request("/reg.php")},
        {"/", Request("/")},
        {"iec104.cfg", Request("/iec104.cfg", AuthLine())},
    };
    for (const auto& c : cases) {
        const TFetched page = Fetch("127.0.13.2", Port(), c.request);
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
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return begun_ >= count; });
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
    TGatedPages pages;
    TFieldgateWeb server(THttpSettings{root.File("svc/"), Password}, pages.Source(), reconfigure, "127.0.0.1", 0);
    // Every page goes on before the server stops, which waits for them.
    const struct TReleaseAll {
        TGatedPages& pages;
        ~TReleaseAll() { pages.Release(Addresses * PerAddress); }
    } releaseAll{pages};

    std::vector<Poco::Net::StreamSocket> crowd;
    for (int i = 0; i < PerAddress; ++i)
        for (int a = 0; a < Addresses; ++a) {
            crowd.push_back(Connect("127.0.15." + std::to_string(a + 1), server.Port()));
            const std::string request = Request("/titek.php");
            crowd.back().sendBytes(request.data(), static_cast<int>(request.size()));
        }
    ASSERT_TRUE(pages.AwaitBegun(static_cast<int>(HttpHandlerThreads)));
    Poco::Net::StreamSocket other = Connect("127.0.16.1", server.Port());
    const std::string request = Request("/css/style.css");
    other.sendBytes(request.data(), static_cast<int>(request.size()));

    // One page at a time: the thread it frees begins the next page, or
    // answers the other client.
    pollfd answered{other.impl()->sockfd(), POLLIN, 0};
    int released = 0;
    while (::poll(&answered, 1, 0) == 0 && released < Addresses * PerAddress) {
        const int begun = pages.Begun();
        pages.Release(1);
        ++released;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (pages.Begun() == begun && ::poll(&answered, 1, 10) == 0 && Clock::now() < until) {
        }
    }
    EXPECT_LE(released, 2 * Addresses) << "pages made before the other client's turn";
}

} // namespace
} // namespace gw
