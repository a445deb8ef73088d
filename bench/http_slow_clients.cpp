// The web server under slow clients: pages answered per second for one
// well-behaved client while 100 others, each from its own address, hold a
// connection open and send their request head one byte a second; while 16
// others, all from one address, have each asked for a large file and never
// read their answer; while 512 others over 32 addresses each send an upload's
// body a byte a second (without the password, and with it); and while 32
// others without the password each send a body of 32 MiB as fast as the
// server takes it and stall before its last byte. The attackers open again
// every connection the server closes. rss_MiB is this process's VmRSS at the
// end, the attack still on.
//
// Then the same against a service of 199 stations of 300 values, whose
// measurement page is about 10 MB: the first page per second for a client
// while 256 others over 16 addresses have asked for the measurement page and
// never read it, and while rounds of 512 over 32 addresses ask for it and
// close at once (PagesOfTheLargeServiceWhile takes any such attack); and the
// peak of resident memory over idle for N clients reading the measurement
// page at once, per client.

#include "daemon/httphandler.h"
#include "testkit/large_web_service.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gw;

constexpr int SlowClients = 100;
constexpr int NonReaders = 16;
constexpr std::size_t LargeFileBytes = 4 * 1024 * 1024;

// The slow clients: connected, the start of a request sent, then one more
// byte of a header that never ends each second until the end.
class TSlowClients {
public:
    explicit TSlowClients(std::uint16_t port)
    {
        for (int i = 0; i < SlowClients; ++i) {
            auto socket = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress::IPv4);
            socket->impl()->bind(Poco::Net::SocketAddress("127.0.1." + std::to_string(i + 1), 0));
            socket->connect(Poco::Net::SocketAddress("127.0.0.1", port));
            const std::string start = "GET /css/style.css HTTP/1.1\r\nX-Slow: ";
            socket->sendBytes(start.data(), static_cast<int>(start.size()));
            sockets_.push_back(std::move(socket));
        }
        feeder_ = std::thread([this] { Feed(); });
    }
    ~TSlowClients()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        feeder_.join();
    }

private:
    void Feed()
    {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
            for (auto& socket : sockets_) {
                try {
                    socket->sendBytes("a", 1);
                } catch (const Poco::Exception&) {
                    // a server that dropped the connection is what it should do
                }
            }
        }
    }

    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread feeder_;
};

// Clients that each hold a connection with an upload whose body they send
// perTick bytes at a time, every tick, and stop one byte short of its end.
// A connection the server ends is opened again at the next tick.
class TBodyAttack {
public:
    struct TPlan {
        int Connections = 0;
        int Addresses = 0;
        std::string Head; // up to and with the empty line
        std::size_t Declared = 0;
        std::size_t PerTick = 0;
        std::chrono::milliseconds Tick{0};
    };

    TBodyAttack(std::uint16_t port, TPlan plan) : port_(port), plan_(std::move(plan)), clients_(plan_.Connections)
    {
        feeder_ = std::thread([this] { Run(); });
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return started_; }); // every connection opened once
    }
    ~TBodyAttack()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        feeder_.join();
    }

private:
    struct TClient {
        std::unique_ptr<Poco::Net::StreamSocket> socket;
        std::size_t sent = 0;
    };

    void Run()
    {
        const std::string bytes(std::min<std::size_t>(plan_.PerTick, 1 << 20), 'x');
        std::unique_lock lock(mutex_);
        do {
            for (std::size_t i = 0; i < clients_.size(); ++i)
                Feed(clients_[i], i, bytes);
            started_ = true;
            wake_.notify_all();
        } while (!wake_.wait_for(lock, plan_.Tick, [this] { return stop_; }));
    }

    void Feed(TClient& client, std::size_t index, const std::string& bytes)
    {
        if (client.socket && Ended(*client.socket))
            client.socket.reset();
        try {
            if (!client.socket) {
                client.socket = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress::IPv4);
                const int address = static_cast<int>(index) % plan_.Addresses + 1;
                client.socket->impl()->bind(Poco::Net::SocketAddress("127.0.3." + std::to_string(address), 0));
                client.socket->connect(Poco::Net::SocketAddress("127.0.0.1", port_));
                client.socket->setNoDelay(true);
                client.socket->sendBytes(plan_.Head.data(), static_cast<int>(plan_.Head.size()));
                client.sent = 0;
            }
            const std::size_t size = std::min(bytes.size(), plan_.Declared - 1 - client.sent);
            const ssize_t n = ::send(client.socket->impl()->sockfd(), bytes.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                client.sent += static_cast<std::size_t>(n);
        } catch (const Poco::Exception&) {
            client.socket.reset(); // refused for want of room: tried again next tick
        }
    }

    // The server ended the connection; what it answered is read and dropped.
    static bool Ended(Poco::Net::StreamSocket& socket)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(socket.impl()->sockfd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

    const std::uint16_t port_;
    const TPlan plan_;
    std::vector<TClient> clients_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool started_ = false;
    std::thread feeder_;
};

std::string AuthLine(const std::string& password)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << ":" << password;
    encoder.close();
    return "Authorization: Basic " + out.str() + "\r\n";
}

// One page on the good client's connection; false when no answer came in
// two seconds (the session then starts over on a new connection).
bool FetchPage(Poco::Net::HTTPClientSession& session, const std::string& target = "/css/style.css")
{
    try {
        Poco::Net::HTTPRequest request("GET", target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        const bool whole = target != "/css/style.css" || body.find("td {}") == 0;
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK && whole;
    } catch (const Poco::Exception&) {
        session.reset();
        return false;
    }
}

// Clients from one address, each of which asks for the large file on a
// connection with a small receive window and then reads nothing.
std::vector<std::unique_ptr<Poco::Net::StreamSocket>> StartNonReaders(std::uint16_t port)
{
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets;
    for (int i = 0; i < NonReaders; ++i) {
        auto socket = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress::IPv4);
        socket->impl()->bind(Poco::Net::SocketAddress("127.0.2.1", 0));
        socket->setReceiveBufferSize(4096);
        socket->connect(Poco::Net::SocketAddress("127.0.0.1", port));
        const std::string request = "GET /big.png HTTP/1.1\r\nHost: x\r\n\r\n";
        socket->sendBytes(request.data(), static_cast<int>(request.size()));
        sockets.push_back(std::move(socket));
    }
    return sockets;
}

// The good client's pages, as a rate, and those that got no answer in time.
void FetchPages(benchmark::State& state, std::uint16_t port, const std::string& target = "/css/style.css")
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(2, 0));
    session.setKeepAlive(true);
    std::int64_t answered = 0;
    for (auto _ : state) {
        if (FetchPage(session, target))
            ++answered;
    }
    state.counters["pages"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
    state.counters["unanswered"] = static_cast<double>(state.iterations() - answered);
}

struct TWebFolder {
    TWebFolder()
    {
        std::filesystem::create_directories(root.File("svc/web/css"));
        root.Write("svc/web/css/style.css", "td {}");
        root.Write("svc/web/big.png", std::string(LargeFileBytes, 'x'));
    }
    test::TempDir root;
    TShared<bool> reconfigure;
};

void BM_PagesWhileSlowClientsHoldConnections(benchmark::State& state)
{
    TWebFolder folder;
    TFieldgateWeb web(
        THttpSettings{folder.root.File("svc/"), "pw", 4096}, [] { return TWebSnapshot{}; }, folder.reconfigure,
        "127.0.0.1", 0);
    TSlowClients slow(web.Port());
    FetchPages(state, web.Port());
    web.Stop();
}
BENCHMARK(BM_PagesWhileSlowClientsHoldConnections)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(4.0);

void BM_PagesWhileNonReadersHoldLargeAnswers(benchmark::State& state)
{
    TWebFolder folder;
    TFieldgateWeb web(
        THttpSettings{folder.root.File("svc/"), "pw", 4096}, [] { return TWebSnapshot{}; }, folder.reconfigure,
        "127.0.0.1", 0);
    const auto nonReaders = StartNonReaders(web.Port());
    FetchPages(state, web.Port());
    web.Stop();
}
BENCHMARK(BM_PagesWhileNonReadersHoldLargeAnswers)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(4.0);

const std::string LargestPage = "/titek.php?p_ti=all";

// The service of many stations and its web server.
struct TLargeService {
    TLargeService()
        : web(THttpSettings{folder.root.File("svc/"), "pw", 4096}, service.Snapshot(), folder.reconfigure, "127.0.0.1",
              0, THttpLimits(), SystemClock(), service.TagCount())
    {
    }
    test::TLargeWebService service;
    TWebFolder folder;
    TFieldgateWeb web;
};

// An attack on the server at port, under way until what it gives ends (its
// sockets, threads that feed them).
using TAttack = std::function<std::shared_ptr<void>(std::uint16_t port)>;

// The first page ("/", 719 rows) per second for a client of its own address
// while the attack goes on.
void PagesOfTheLargeServiceWhile(benchmark::State& state, const TAttack& attack)
{
    TLargeService large;
    const auto attackers = attack(large.web.Port());
    FetchPages(state, large.web.Port(), "/");
    large.web.Stop();
}

// 256 clients over 16 addresses that ask for the measurement page on a
// narrow window and never read it.
std::vector<std::unique_ptr<Poco::Net::StreamSocket>> NonReadersOfManyAddresses(std::uint16_t port)
{
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> sockets;
    for (int a = 0; a < 16; ++a)
        for (int i = 0; i < 16; ++i) {
            auto socket = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress::IPv4);
            socket->impl()->bind(Poco::Net::SocketAddress("127.0.3." + std::to_string(a + 1), 0));
            socket->setReceiveBufferSize(4096);
            socket->connect(Poco::Net::SocketAddress("127.0.0.1", port));
            const std::string request = "GET " + LargestPage + " HTTP/1.1\r\nHost: x\r\n\r\n";
            socket->sendBytes(request.data(), static_cast<int>(request.size()));
            sockets.push_back(std::move(socket));
        }
    return sockets;
}

void BM_FirstPageWhileNonReadersOfManyAddressesHoldTheLargestPage(benchmark::State& state)
{
    PagesOfTheLargeServiceWhile(state, [](std::uint16_t port) {
        return std::make_shared<std::vector<std::unique_ptr<Poco::Net::StreamSocket>>>(NonReadersOfManyAddresses(port));
    });
}
BENCHMARK(BM_FirstPageWhileNonReadersOfManyAddressesHoldTheLargestPage)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

// Rounds of 512 clients over 32 addresses that each ask for the measurement
// page and close at once, one round after another until the end.
class TAskAndClose {
public:
    explicit TAskAndClose(std::uint16_t port) : port_(port), thread_([this] { Run(); }) {}
    ~TAskAndClose()
    {
        stop_ = true;
        thread_.join();
    }
    TAskAndClose(const TAskAndClose&) = delete;
    TAskAndClose& operator=(const TAskAndClose&) = delete;

private:
    void Run()
    {
        const std::string request = "GET " + LargestPage + " HTTP/1.1\r\nHost: x\r\n\r\n";
        while (!stop_) {
            for (int i = 0; i < 512 && !stop_; ++i) {
                try {
                    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
                    socket.impl()->bind(Poco::Net::SocketAddress("127.0.5." + std::to_string(i % 32 + 1), 0));
                    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port_));
                    socket.sendBytes(request.data(), static_cast<int>(request.size()));
                } catch (const Poco::Exception&) {
                    // the listen queue is full for now: the next one tries
                }
            }
        }
    }

    const std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_FirstPageWhileClientsAskForTheLargestPageAndClose(benchmark::State& state)
{
    PagesOfTheLargeServiceWhile(state, [](std::uint16_t port) { return std::make_shared<TAskAndClose>(port); });
}
BENCHMARK(BM_FirstPageWhileClientsAskForTheLargestPageAndClose)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

// The measurement page, read whole on a connection from the given address;
// its bytes counted, not kept.
std::size_t ReadLargestPage(const std::string& from, std::uint16_t port)
{
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", port));
    socket.setReceiveTimeout(Poco::Timespan(120, 0));
    const std::string request = "GET " + LargestPage + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    for (int n; (n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
        total += static_cast<std::size_t>(n);
    return total;
}

// N clients of N addresses read the measurement page at once: the peak of
// resident memory over idle, in all and per client.
void BM_PeakMemoryOfConcurrentLargestPages(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    TLargeService large;
    ReadLargestPage("127.0.4.1", large.web.Port()); // what a first answer leaves behind is idle
    const double idle = test::ResidentMiB();
    double peak = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (!test::ResetPeakResident()) {
            state.SkipWithError("the peak of resident memory cannot be reset here");
            break;
        }
        std::latch start(clients);
        std::vector<std::jthread> readers;
        std::vector<std::size_t> read(static_cast<std::size_t>(clients));
        for (int i = 0; i < clients; ++i)
            readers.emplace_back([&, i] {
                start.arrive_and_wait();
                read[static_cast<std::size_t>(i)] =
                    ReadLargestPage("127.0.4." + std::to_string(i + 1), large.web.Port());
            });
        readers.clear();
        peak = std::max(peak, test::PeakResidentMiB());
        for (const std::size_t n : read)
            bytes += n;
    }
    state.counters["peakOverIdleMiB"] = peak - idle;
    state.counters["perClientMiB"] = (peak - idle) / clients;
    state.counters["afterMiB"] = test::ResidentMiB() - idle;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    large.web.Stop();
}
BENCHMARK(BM_PeakMemoryOfConcurrentLargestPages)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 512 uploads over 32 addresses, a byte of body a second each.
void SlowBodies(benchmark::State& state, const std::string& authorization)
{
    TWebFolder folder;
    TFieldgateWeb web(
        THttpSettings{folder.root.File("svc/"), "pw"}, [] { return TWebSnapshot{}; }, folder.reconfigure, "127.0.0.1",
        0);
    TBodyAttack attack(
        web.Port(), {512, 32, "POST /cnf.ini HTTP/1.1\r\nHost: x\r\n" + authorization + "Content-Length: 1000\r\n\r\n",
                     1000, 1, std::chrono::milliseconds(1000)});
    FetchPages(state, web.Port());
    state.counters["rss_MiB"] = test::ResidentMiB();
    web.Stop();
}

void BM_PagesWhileSlowBodiesWithoutPassword(benchmark::State& state) { SlowBodies(state, ""); }
BENCHMARK(BM_PagesWhileSlowBodiesWithoutPassword)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(8.0);

void BM_PagesWhileSlowBodiesWithPassword(benchmark::State& state) { SlowBodies(state, AuthLine("pw")); }
BENCHMARK(BM_PagesWhileSlowBodiesWithPassword)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(8.0);

// 32 uploads without the password over 2 addresses, each a body of 32 MiB
// sent as fast as the server takes it, but for its last byte.
void BM_PagesWhileLargeBodiesWithoutPassword(benchmark::State& state)
{
    constexpr std::size_t Declared = 32 * 1024 * 1024;
    TWebFolder folder;
    TFieldgateWeb web(
        THttpSettings{folder.root.File("svc/"), "pw", Declared}, [] { return TWebSnapshot{}; }, folder.reconfigure,
        "127.0.0.1", 0);
    TBodyAttack attack(web.Port(),
                       {32, 2,
                        "POST /cnf.ini HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(Declared) + "\r\n\r\n",
                        Declared, 256 * 1024, std::chrono::milliseconds(5)});
    FetchPages(state, web.Port());
    state.counters["rss_MiB"] = test::ResidentMiB();
    web.Stop();
}
BENCHMARK(BM_PagesWhileLargeBodiesWithoutPassword)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(8.0);

} // namespace
