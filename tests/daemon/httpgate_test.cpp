// The web server against clients that misbehave on the wire: cut uploads,
// lengths that hide a second request, slow and silent connections, many
// connections from one address. Raw sockets on loopback; the server's
// deadlines run on a fake clock.

#include "daemon/httphandler.h"
#include "webserver/httpprogress.h"

#include "support/fake_clock.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace gw {
namespace {

namespace fs = std::filesystem;

constexpr const char* Password = "s3cret";
const std::string Cnf = "[UseWebServer]\nUseWebServer=1\n[pwd]\npwd=s3cret\n";
const std::string Cfg = "KP,Sever,10.0.0.1,2404\r\n";

std::string AuthLine(const std::string& password = Password)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << ":" << password;
    encoder.close();
    return "Authorization: Basic " + out.str() + "\r\n";
}

// A "cnf.ini" of more than 8 KiB whose password comes last, as a cut after
// 8 KiB would lose it.
std::string LongCnf()
{
    std::string text = "[UseWebServer]\nUseWebServer=1\n";
    for (int i = 0; text.size() < 9000; ++i)
        text += "; comment line " + std::to_string(i) + "\n";
    return text + "[pwd]\npwd=s3cret\n";
}

std::string Chunked(std::string_view body)
{
    std::ostringstream out;
    out << std::hex << body.size() << "\r\n" << body << "\r\n";
    return out.str();
}

void SendQuietly(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    // The server may have closed the connection already; that is what some tests wait for.
    (void)::send(socket.impl()->sockfd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A generous wait of the plain build, as long as this build needs: only a
// failing server reaches it.
Poco::Timespan Within(std::chrono::milliseconds wait)
{
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(test::Scaled(wait).count()) * 1000);
}

int WithinMs(std::chrono::milliseconds wait) { return static_cast<int>(test::Scaled(wait).count()); }

struct TReceived {
    std::string bytes;
    bool closed = false; // the server ended the connection (else the wait ran out)
};

TReceived ReadToEnd(Poco::Net::StreamSocket& socket, int timeoutMs = 10'000)
{
    socket.setReceiveTimeout(Within(std::chrono::milliseconds(timeoutMs)));
    TReceived r;
    char buffer[4096];
    try {
        for (;;) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) {
                r.closed = true;
                return r;
            }
            r.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const Poco::TimeoutException&) {
        return r;
    } catch (const Poco::Exception&) {
        r.closed = true; // reset
        return r;
    }
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// One request on a client session (with the transfer password when asked),
// answered: its status and body.
std::pair<int, std::string> Exchange(Poco::Net::HTTPClientSession& session, const std::string& method,
                                     const std::string& uri, bool authorised = false, const std::string& body = "")
{
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    if (authorised)
        Poco::Net::HTTPBasicCredentials("opcstation", Password).authenticate(request);
    if (method == Poco::Net::HTTPRequest::HTTP_POST)
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string received;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), received);
    return {response.getStatus(), received};
}

// The client's part of the device's life through the web server: pages, the
// password probe, a download and an upload, each answered in turn.
void ExpectPagesAndTransfer(Poco::Net::HTTPClientSession& session, const fs::path& storedCfg)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Exchange(session, "GET", "/css/style.css").first, 200);
    EXPECT_EQ(Exchange(session, "GET", "/test.cfg", true).first, 200);
    EXPECT_EQ(Exchange(session, "GET", "/cnf.ini", true), std::make_pair(200, Cnf));
    const std::string cfg = "KP,2,1,Yug,10.0.0.2\r\n";
    EXPECT_EQ(Exchange(session, "POST", "/iec104.cfg", true, cfg).first, 200);
    std::ifstream in(storedCfg, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cfg);
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class HttpGate : public ::testing::Test {
protected:
    static THttpLimits Limits()
    {
        THttpLimits limits;
        limits.HeadTimeoutMs = 10'000;
        limits.BodyTimeoutMs = 60'000;
        limits.IdleTimeoutMs = 5'000;
        limits.AnswerTimeoutMs = 60'000;
        limits.MaxPerAddress = 4;
        limits.MaxConnections = 256;
        limits.MaxWaiting = 200;
        return limits;
    }

    HttpGate()
    {
        fs::create_directories(root.File("svc/web/css"));
        root.Write("svc/iec104.cfg", Cfg);
        root.Write("svc/cnf.ini", Cnf);
        ::chmod(root.File("svc/cnf.ini").c_str(), 0644);
        root.Write("svc/web/css/style.css", "td {}");
        Restart(Limits());
    }

    void Restart(
        const THttpLimits& limits, TWebPages::TSnapshotSource snapshot = [] { return TWebSnapshot{}; },
        std::size_t maxUpload = 64 * 1024)
    {
        server.reset();
        server = std::make_unique<TFieldgateWeb>(THttpSettings{root.File("svc/"), Password, maxUpload},
                                                 std::move(snapshot), reconfigure, "127.0.0.1", 0, limits, clock);
    }

    // A connection from the given loopback address.
    Poco::Net::StreamSocket Connect(const std::string& from = "127.0.0.1") const
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
        socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
        return socket;
    }

    // A connection from the given address whose client takes its answer
    // through a narrow window: the system cannot take the answer off the
    // server's hands instead.
    Poco::Net::StreamSocket ConnectNarrow(const std::string& from) const
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
        socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
        socket.setReceiveBufferSize(4096);
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
        return socket;
    }

    // A page of about size bytes, BigPage, by a server that holds answers of
    // heldAnswerBytes at most; the page as a client reads it. A page is held
    // whole until its client has taken it (a file is read as it is taken).
    std::string ServeBigPage(std::size_t size, std::size_t heldAnswerBytes)
    {
        THttpLimits limits = Limits();
        limits.MaxHeldAnswerBytes = heldAnswerBytes;
        Restart(limits, LongNamedValues(size));
        Poco::Net::StreamSocket reader = Connect("127.0.9.99");
        SendQuietly(reader, std::string("GET ") + BigPage + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const std::string answer = ReadToEnd(reader).bytes;
        return answer.substr(answer.find("\r\n\r\n") + 4);
    }

    static constexpr const char* BigPage = "/titek.php?p_ti=all";

    // One station's measured values, named long enough that their page is
    // about size bytes.
    static TWebPages::TSnapshotSource LongNamedValues(std::size_t size)
    {
        constexpr std::size_t NameBytes = 40;
        constexpr std::size_t RowBytes = NameBytes + 150; // the name and its row's cells
        return [size] {
            static const std::string name(NameBytes, 'x');
            TWebSnapshot snap;
            TWebStation station;
            station.NameKP = "Sever";
            station.Connected = true;
            snap.Stations = {station};
            for (std::size_t i = 0; i < size / RowBytes; ++i) {
                TWebTag tag;
                tag.FName = name;
                tag.FsstID = 1001;
                tag.Kind = TWebSignalKind::TIT;
                tag.FAsduAddress = 1;
                tag.FObjAddress = static_cast<std::int32_t>(i + 1);
                tag.Stamp = 46'000.5;
                snap.Tags.push_back(tag);
            }
            return snap;
        };
    }

    // A page on a new connection of its own, answered. The server reads all
    // connections on one thread in turn, so whatever was sent or closed
    // before has been seen when this answer comes.
    std::string Barrier() const
    {
        Poco::Net::StreamSocket socket = Connect("127.0.0.99");
        SendQuietly(socket, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return StatusLine(ReadToEnd(socket).bytes);
    }

    // Whether the client has bytes of its answer to read, within a generous
    // wait. The clock moves on meanwhile: an answer that waits for memory
    // held by answers no longer taken is made once they can be cut.
    bool AwaitAnswerMade(const Poco::Net::StreamSocket& socket)
    {
        pollfd p{socket.impl()->sockfd(), POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
        while (std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 100) == 1)
                return true;
            clock.Advance(Limits().StalledAnswerMs);
        }
        return false;
    }

    // Byte for byte; a failure names the file rather than printing it.
    void ExpectFilesUntouched() const
    {
        EXPECT_TRUE(root.Read("svc/cnf.ini") == Cnf) << "cnf.ini was changed";
        EXPECT_TRUE(root.Read("svc/iec104.cfg") == Cfg) << "iec104.cfg was changed";
        EXPECT_FALSE(reconfigure.Get());
    }

    test::TempDir root;
    test::FakeClock clock;
    TShared<bool> reconfigure;
    std::unique_ptr<TFieldgateWeb> server;
};

TEST_F(HttpGate, UploadCutShortIsNotStored)
{
    const std::string cnf = LongCnf();
    const std::string head = "POST /cnf.ini HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + AuthLine();
    const std::string byLength =
        head + "Content-Length: " + std::to_string(cnf.size()) + "\r\n\r\n" + cnf.substr(0, 8192);
    const std::string byChunks = head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(cnf.substr(0, 8192))
                                 + Chunked(cnf.substr(8192)); // the zero chunk never comes
    struct Case {
        const char* what;
        const std::string& bytes;
        bool stall; // else the client closes its sending side
        const char* status;
    } cases[] = {
        {"length, closed", byLength, false, "HTTP/1.1 400 Bad Request"},
        {"length, stalled", byLength, true, "HTTP/1.1 408 Request Time-out"},
        {"chunks, closed", byChunks, false, "HTTP/1.1 400 Bad Request"},
        {"chunks, stalled", byChunks, true, "HTTP/1.1 408 Request Time-out"},
    };
    for (const auto& c : cases) {
        Poco::Net::StreamSocket client = Connect();
        SendQuietly(client, c.bytes);
        if (c.stall) {
            ASSERT_EQ(Barrier(), "HTTP/1.1 200 OK");
            clock.Advance(Limits().BodyTimeoutMs);
        } else {
            client.shutdownSend();
        }
        const TReceived answer = ReadToEnd(client);
        EXPECT_EQ(StatusLine(answer.bytes), c.status) << c.what;
        EXPECT_TRUE(answer.closed) << c.what;
        ExpectFilesUntouched();
    }
    // The whole file is taken.
    Poco::Net::StreamSocket client = Connect();
    SendQuietly(client, byChunks + "0\r\n\r\n");
    EXPECT_EQ(StatusLine(ReadToEnd(client).bytes), "HTTP/1.1 200 OK");
    EXPECT_TRUE(root.Read("svc/cnf.ini") == cnf);
}

// The bytes after a length that does not parse are not a request: they are
// never answered, and the connection ends after the refusal. (With the
// password: a body that will not be used is not read at all.)
TEST_F(HttpGate, FramingThatDoesNotParseEndsTheConnection)
{
    const std::string hidden = "GET /iec104.cfg HTTP/1.1\r\nHost: x\r\n" + AuthLine() + "\r\n";
    const std::string post = "POST /cnf.ini HTTP/1.1\r\nHost: x\r\n" + AuthLine();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"negative length", post + "Content-Length: -" + std::to_string(hidden.size()) + "\r\n\r\n" + hidden},
        {"length with a sign", post + "Content-Length: +4\r\n\r\nabcd" + hidden},
        {"two lengths", post + "Content-Length: 0\r\nContent-Length: 4\r\n\r\nabcd" + hidden},
        {"length beside chunks", post + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + hidden},
        {"chunk size with junk", post + "Transfer-Encoding: chunked\r\n\r\n0 x\r\n\r\n" + hidden},
    };
    for (const auto& c : cases) {
        Poco::Net::StreamSocket client = Connect();
        SendQuietly(client, c.bytes);
        const TReceived answer = ReadToEnd(client);
        EXPECT_EQ(StatusLine(answer.bytes), "HTTP/1.1 400 Bad Request") << c.what;
        EXPECT_EQ(Count(answer.bytes, "HTTP/1.1 "), 1u) << c.what << ": " << answer.bytes;
        EXPECT_EQ(answer.bytes.find(Cfg), std::string::npos) << c.what;
        EXPECT_TRUE(answer.closed) << c.what;
        ExpectFilesUntouched();
    }
}

// The head has one deadline for all of it: a byte now and then does not
// keep a connection.
TEST_F(HttpGate, SlowOrSilentHeadIsCutOff)
{
    Poco::Net::StreamSocket slow = Connect();
    Poco::Net::StreamSocket silent = Connect();
    SendQuietly(slow, "GET /css/style.css HTTP/1.1\r\n");
    ASSERT_EQ(Barrier(), "HTTP/1.1 200 OK");
    for (int i = 0; i < 4; ++i) {
        clock.Advance(Limits().HeadTimeoutMs / 3);
        SendQuietly(slow, "X-Slow: " + std::to_string(i) + "\r\n");
    }
    for (auto* client : {&slow, &silent}) {
        const TReceived answer = ReadToEnd(*client);
        EXPECT_EQ(StatusLine(answer.bytes), "HTTP/1.1 408 Request Time-out");
        EXPECT_TRUE(answer.closed);
    }
}

TEST_F(HttpGate, IdleKeptAliveConnectionIsClosed)
{
    Poco::Net::StreamSocket client = Connect();
    SendQuietly(client, "GET /css/style.css HTTP/1.1\r\nHost: x\r\n\r\n");
    const TReceived page = ReadToEnd(client, 200);
    ASSERT_EQ(StatusLine(page.bytes), "HTTP/1.1 200 OK");
    ASSERT_FALSE(page.closed);
    // The connection goes back to waiting just after its answer; until the
    // server has it, the clock moves on without it.
    TReceived rest;
    for (int i = 0; i < 50 && !rest.closed; ++i) {
        clock.Advance(Limits().IdleTimeoutMs);
        rest = ReadToEnd(client, 100);
    }
    EXPECT_TRUE(rest.closed);
    EXPECT_EQ(rest.bytes, ""); // closed without a word: no request was begun
}

// Slow and silent clients, more of them than there are handler threads, hold
// no thread: a good client gets its pages and its upload.
TEST_F(HttpGate, SlowClientsLeaveTheServerToOthers)
{
    std::vector<Poco::Net::StreamSocket> slow;
    for (int i = 0; i < 48; ++i) {
        slow.push_back(Connect("127.0.1." + std::to_string(i + 1)));
        if (i % 3 == 0)
            SendQuietly(slow.back(), "GET /css/style.css HTTP/1.1\r\nX-Slow: ");
        else if (i % 3 == 1)
            SendQuietly(slow.back(), "POST /cnf.ini HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n[pwd]\n");
    }
    Poco::Net::HTTPClientSession session("127.0.0.1", server->Port());
    session.setTimeout(Within(std::chrono::seconds(5)));
    session.setKeepAlive(true);
    ExpectPagesAndTransfer(session, root.File("svc/iec104.cfg"));
}

// Whether the client has bytes of its answer to read, within a generous wait.
bool AwaitReadable(const Poco::Net::StreamSocket& socket)
{
    pollfd p{socket.impl()->sockfd(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(test::Scaled(std::chrono::seconds(30)).count())) == 1;
}

// The most of an answer the system may take off the server's hands: a send
// buffer grown to its largest, and a margin for the client's small window.
std::size_t SystemTakes()
{
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, start = 0, most = 4 * 1024 * 1024;
    limits >> least >> start >> most;
    return most + 1024 * 1024;
}

// Sixteen clients from one address, as many as the handler threads, ask for
// a large file and never read their answers: they hold their sockets, not
// the threads, and a good client still gets its pages and its transfer.
TEST_F(HttpGate, ClientsThatDoNotReadTheirAnswersHoldNoHandlerThread)
{
    // The shares of the real server, and memory to hold every answer: each
    // is larger than the system takes off the server's hands.
    const std::size_t size = 2 * SystemTakes();
    THttpLimits limits;
    // each with its head, and room beside them for the good client's answers
    limits.MaxHeldAnswerBytes = HttpHandlerThreads * (size + WebAnswerHeadRoom + 1024);
    Restart(limits);
    root.Write("svc/web/big.png", std::string(size, 'x'));
    std::vector<Poco::Net::StreamSocket> nonReaders;
    for (unsigned i = 0; i < HttpHandlerThreads; ++i) {
        Poco::Net::StreamSocket socket = ConnectNarrow("127.0.6.1");
        SendQuietly(socket, "GET /big.png HTTP/1.1\r\nHost: x\r\n\r\n");
        nonReaders.push_back(socket);
    }
    for (const auto& socket : nonReaders)
        ASSERT_TRUE(AwaitReadable(socket)) << "no answer was begun";

    Poco::Net::HTTPClientSession session("127.0.0.1", server->Port());
    session.setTimeout(Within(std::chrono::seconds(20)));
    session.setKeepAlive(true);
    ExpectPagesAndTransfer(session, root.File("svc/iec104.cfg"));
}

// The answer ended with its connection, its body whole.
void ExpectWhole(const TReceived& answer, const std::string& body)
{
    EXPECT_GT(answer.bytes.size(), body.size()) << "the answer was cut";
    EXPECT_TRUE(answer.bytes.ends_with(body)) << "the body differs";
    EXPECT_TRUE(answer.closed);
}

// Answers not yet taken hold a bounded memory: an answer that would pass it
// waits until the oldest, no longer taken, is cut for it, and goes out whole.
TEST_F(HttpGate, AnswersNotTakenHoldBoundedMemory)
{
    // Each answer leaves more than three in four of its bytes to the server,
    // which holds one of them but not two.
    const std::size_t unit = SystemTakes();
    const std::string big = ServeBigPage(unit * 38 / 10, 5 * unit);
    std::vector<Poco::Net::StreamSocket> readers;
    for (const char* from : {"127.0.9.1", "127.0.9.2"}) {
        Poco::Net::StreamSocket socket = ConnectNarrow(from);
        SendQuietly(socket, std::string("GET ") + BigPage + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(AwaitAnswerMade(socket)) << from;
        readers.push_back(socket);
    }
    const TReceived older = ReadToEnd(readers[0]);
    EXPECT_EQ(StatusLine(older.bytes), "HTTP/1.1 200 OK");
    EXPECT_LT(older.bytes.size(), big.size()) << "the older answer was not cut";
    EXPECT_TRUE(older.closed);
    ExpectWhole(ReadToEnd(readers[1]), big);
}

// An answer holds its memory until it is all taken, however much of it its
// client has read: two answers of four units each, one half read, are more
// than a budget of seven, and the older is cut.
TEST_F(HttpGate, AnswerPartlyTakenStillCountsWhole)
{
    const std::size_t unit = SystemTakes();
    const std::string big = ServeBigPage(unit * 38 / 10, 7 * unit);
    const std::string request = std::string("GET ") + BigPage + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<Poco::Net::StreamSocket> readers{ConnectNarrow("127.0.9.3"), ConnectNarrow("127.0.9.4")};
    SendQuietly(readers[0], request);
    // Half its answer taken: what is left of it, sent or not, is less than two units.
    std::string older;
    readers[0].setReceiveTimeout(Within(std::chrono::seconds(30)));
    std::vector<char> buffer(64 * 1024);
    while (older.size() < 2 * unit) {
        const int n = readers[0].receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GT(n, 0) << "the answer ended after " << older.size() << " bytes";
        older.append(buffer.data(), static_cast<std::size_t>(n));
    }
    SendQuietly(readers[1], request);
    ASSERT_TRUE(AwaitAnswerMade(readers[1]));

    const TReceived rest = ReadToEnd(readers[0]);
    older += rest.bytes;
    EXPECT_EQ(StatusLine(older), "HTTP/1.1 200 OK");
    EXPECT_LT(older.size(), big.size()) << "the older answer was not cut";
    EXPECT_TRUE(rest.closed);
    ExpectWhole(ReadToEnd(readers[1]), big);
}

// Non-reading clients of one address that take the memory budget cut their
// own answers, not the older answer of a client elsewhere. The answers held
// are all made before the clock moves, so they are stalled alike when the
// one that waits for memory needs a cut; and one cut is all it needs.
TEST_F(HttpGate, AnswersOverTheBudgetAreCutAtTheAddressHoldingMost)
{
    const std::size_t unit = SystemTakes();
    const std::string big = ServeBigPage(unit * 16 / 10, 7 * unit); // three answers fit, not four
    const auto ask = [&](const char* from) {
        Poco::Net::StreamSocket socket = ConnectNarrow(from);
        SendQuietly(socket, std::string("GET ") + BigPage + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return socket;
    };
    Poco::Net::StreamSocket elsewhere = ask("127.0.9.5");
    ASSERT_TRUE(AwaitReadable(elsewhere)) << "an answer that fits was not made";
    std::vector<Poco::Net::StreamSocket> crowd;
    for (int i = 0; i < 2; ++i) {
        crowd.push_back(ask("127.0.9.6"));
        ASSERT_TRUE(AwaitReadable(crowd.back())) << "an answer that fits was not made";
    }
    clock.Advance(Limits().StalledAnswerMs);
    crowd.push_back(ask("127.0.9.6"));
    ASSERT_TRUE(AwaitReadable(crowd.back())) << "the answer that waits for memory was not made";

    ExpectWhole(ReadToEnd(elsewhere), big);
    const TReceived cut = ReadToEnd(crowd.front());
    EXPECT_LT(cut.bytes.size(), big.size()) << "the oldest of the crowd was not cut";
    EXPECT_TRUE(cut.closed);
    ExpectWhole(ReadToEnd(crowd[1]), big);
}

// A snapshot source that holds every page being made until released, as a
// page of many stations takes long to make. It releases them at the latest
// as it ends, also when an assertion ends the test early.
class THeldPages {
public:
    THeldPages() = default;
    THeldPages(const THeldPages&) = delete;
    THeldPages& operator=(const THeldPages&) = delete;
    ~THeldPages() { Release(); }

    TWebPages::TSnapshotSource Source()
    {
        return [this] {
            std::unique_lock lock(mutex_);
            ++making_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return release_; });
            return TWebSnapshot{};
        };
    }
    // Whether count pages are being made, within a generous wait.
    bool AwaitMaking(unsigned count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::Scaled(std::chrono::seconds(30)), [&] { return making_ >= count; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        release_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned making_ = 0;
    bool release_ = false;
};

// Requests of one address whose answers take long to make (a page of many
// stations) keep half the handler threads at most: another address is
// answered meanwhile, and the held ones are answered after.
TEST_F(HttpGate, OneAddressNeverHoldsEveryHandlerThread)
{
    THeldPages held;
    THttpLimits limits = Limits();
    limits.MaxPerAddress = 2 * HttpHandlerThreads;
    Restart(limits, held.Source());

    std::vector<Poco::Net::StreamSocket> pages;
    for (unsigned i = 0; i < HttpHandlerThreads; ++i) {
        pages.push_back(Connect("127.0.7.1"));
        SendQuietly(pages.back(), "GET /titek.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }
    ASSERT_TRUE(held.AwaitMaking(static_cast<unsigned>(limits.MaxBusyPerAddress)));
    Poco::Net::StreamSocket other = Connect("127.0.7.2");
    SendQuietly(other, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(ReadToEnd(other, 30'000).bytes), "HTTP/1.1 200 OK");

    held.Release();
    for (auto& page : pages)
        EXPECT_EQ(StatusLine(ReadToEnd(page).bytes), "HTTP/1.1 200 OK");
}

// One answer with its Content-Length body, the connection left open.
std::string ReadOneAnswer(Poco::Net::StreamSocket& socket)
{
    socket.setReceiveTimeout(Within(std::chrono::seconds(10)));
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto headEnd = answer.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const auto at = answer.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(answer.substr(at + 16));
            if (answer.size() >= headEnd + 4 + length)
                return answer;
        }
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0)
            return answer;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

// Many clients at once, each opening a connection for its request and
// keeping it open, as browsers do: every one gets its answer, though none of
// them closes; from many addresses, and from one (a host with parallel
// clients, or a NAT), whose connections past its share wait their turn.
TEST_F(HttpGate, BurstOfClientsIsAnsweredWhole)
{
    constexpr int Clients = 200;
    for (const bool oneAddress : {false, true}) {
        SCOPED_TRACE(oneAddress ? "one address" : "many addresses");
        std::latch start(Clients);
        std::latch done(Clients);
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < Clients; ++i) {
            const int group = oneAddress ? 0 : i / static_cast<int>(Limits().MaxPerAddress);
            const std::string from = "127.0." + std::string(oneAddress ? "8" : "4") + "." + std::to_string(group + 1);
            clients.emplace_back([&, from] {
                start.arrive_and_wait();
                try {
                    Poco::Net::StreamSocket socket = Connect(from);
                    SendQuietly(socket, "GET /css/style.css HTTP/1.1\r\nHost: x\r\n\r\n");
                    if (StatusLine(ReadOneAnswer(socket)) == "HTTP/1.1 200 OK")
                        ++answered;
                    done.arrive_and_wait();
                } catch (const std::exception&) {
                    done.count_down(); // counted as not answered
                }
            });
        }
        for (auto& client : clients)
            client.join();
        EXPECT_EQ(answered.load(), Clients);
    }
}

// A client that takes its answer slowly from a narrow window: a small
// receive buffer and small segments, so the server's send buffer stays small
// too and its writing lasts as long as this reader takes. Reads a little at
// a time, often enough that every single send makes progress, until told to
// drain; then reads the rest at once.
class TSlowReader {
public:
    TSlowReader(Poco::Net::StreamSocket socket, std::latch& begun)
        : socket_(std::move(socket)), thread_([this, &begun] { Read(begun); })
    {
    }
    ~TSlowReader() { Drain(); }
    TSlowReader(const TSlowReader&) = delete;
    TSlowReader& operator=(const TSlowReader&) = delete;

    static void Narrow(Poco::Net::StreamSocket& socket)
    {
        socket.setReceiveBufferSize(4096);
        socket.setOption(IPPROTO_TCP, TCP_MAXSEG, 536);
    }

    // Reads the rest and ends with the connection (or the wait).
    void Drain()
    {
        drain_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // After Drain.
    const TReceived& Received() const { return received_; }

private:
    void Read(std::latch& begun)
    {
        socket_.setReceiveTimeout(Within(std::chrono::seconds(30)));
        bool counted = false;
        std::vector<char> buffer(64 * 1024);
        try {
            for (;;) {
                const int want = drain_ ? static_cast<int>(buffer.size()) : 512;
                const int n = socket_.receiveBytes(buffer.data(), want);
                if (n <= 0) {
                    received_.closed = true;
                    break;
                }
                received_.bytes.append(buffer.data(), static_cast<std::size_t>(n));
                if (!std::exchange(counted, true))
                    begun.count_down();
                if (!drain_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the client's own pace
            }
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Exception&) {
            received_.closed = true; // reset
        }
        if (!counted)
            begun.count_down();
    }

    Poco::Net::StreamSocket socket_;
    std::atomic<bool> drain_{false};
    TReceived received_;
    std::thread thread_;
};

// Slow readers of large answers, as many as the handler threads: each answer
// ends at its deadline, cut and its connection closed, and others are
// answered after.
TEST_F(HttpGate, SlowReadersDoNotKeepTheHandlerThreads)
{
    const std::string big(2 * 1024 * 1024, 'x'); // at the readers' pace, minutes of writing
    root.Write("svc/web/big.png", big);
    std::latch begun(HttpHandlerThreads);
    std::vector<std::unique_ptr<TSlowReader>> readers;
    for (unsigned i = 0; i < HttpHandlerThreads; ++i) {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
        socket.impl()->bind(Poco::Net::SocketAddress("127.0.5." + std::to_string(i / Limits().MaxPerAddress + 1), 0));
        TSlowReader::Narrow(socket);
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
        SendQuietly(socket, "GET /big.png HTTP/1.1\r\nHost: x\r\n\r\n");
        readers.push_back(std::make_unique<TSlowReader>(socket, begun));
    }
    begun.wait(); // every handler thread is writing its answer
    clock.Advance(Limits().AnswerTimeoutMs);

    Poco::Net::StreamSocket other = Connect();
    SendQuietly(other, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const TReceived page = ReadToEnd(other, 30'000);
    EXPECT_EQ(StatusLine(page.bytes), "HTTP/1.1 200 OK");
    EXPECT_TRUE(page.closed);

    for (auto& reader : readers) {
        reader->Drain();
        const TReceived& answer = reader->Received();
        EXPECT_EQ(StatusLine(answer.bytes), "HTTP/1.1 200 OK");
        EXPECT_LT(answer.bytes.size(), big.size()) << "the answer was not cut";
        EXPECT_TRUE(answer.closed);
    }
}

// A stop does not wait out the deadline of an answer its client is slow to
// take: the answer is cut, the stop ends, the client sees the end.
TEST_F(HttpGate, StopCutsAnAnswerWaitingForItsClient)
{
    root.Write("svc/web/big.png", std::string(2 * 1024 * 1024, 'x'));
    std::latch begun(1);
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    TSlowReader::Narrow(socket);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
    SendQuietly(socket, "GET /big.png HTTP/1.1\r\nHost: x\r\n\r\n");
    TSlowReader reader(socket, begun);
    begun.wait(); // its answer is being written

    auto stopped = std::async(std::launch::async, [this] { server->Stop(); });
    const bool inTime = stopped.wait_for(test::Scaled(std::chrono::seconds(30))) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the stop waits for the slow client";
    if (!inTime)
        clock.Advance(Limits().AnswerTimeoutMs); // lets the stop end, so the test does
    stopped.get();
    reader.Drain();
    EXPECT_EQ(StatusLine(reader.Received().bytes), "HTTP/1.1 200 OK");
    EXPECT_TRUE(reader.Received().closed);
}

// A stop that begins while an answer is being made (the upload of "cnf.ini"
// asks for one just then) waits for that answer and sends it: the client
// learns how its request ended.
TEST_F(HttpGate, StopSendsTheAnswerBeingMade)
{
    THeldPages held;
    Restart(Limits(), held.Source());

    Poco::Net::StreamSocket page = Connect();
    SendQuietly(page, "GET /titek.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(held.AwaitMaking(1));
    auto stopped = std::async(std::launch::async, [this] { server->Stop(); });
    // The stop is under way once a new request is no longer answered.
    const auto until = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
    bool served = true;
    while (served && std::chrono::steady_clock::now() < until) {
        try {
            Poco::Net::StreamSocket probe = Connect("127.0.0.98");
            SendQuietly(probe, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            served = StatusLine(ReadToEnd(probe).bytes) == "HTTP/1.1 200 OK";
        } catch (const Poco::Exception&) {
            served = false; // no longer listening
        }
    }
    ASSERT_FALSE(served) << "the stop did not begin";
    held.Release();
    ASSERT_EQ(stopped.wait_for(test::Scaled(std::chrono::seconds(30))), std::future_status::ready);
    const TReceived answer = ReadToEnd(page);
    EXPECT_EQ(StatusLine(answer.bytes), "HTTP/1.1 200 OK");
    EXPECT_TRUE(answer.closed);
}

// Connections of one address past its share wait their turn: they take the
// place of one that ends, or of one idle between requests, which is closed
// for them. Only when the waiting room is full is a connection refused,
// with the time to wait before trying again.
TEST_F(HttpGate, ConnectionsPastTheShareOfTheirAddressWaitTheirTurn)
{
    const std::string page = "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<Poco::Net::StreamSocket> silent;
    for (std::size_t i = 0; i < Limits().MaxPerAddress; ++i)
        silent.push_back(Connect("127.0.2.1"));
    Poco::Net::StreamSocket waiting = Connect("127.0.2.1");
    SendQuietly(waiting, page);
    Poco::Net::StreamSocket other = Connect("127.0.2.2");
    SendQuietly(other, page);
    EXPECT_EQ(StatusLine(ReadToEnd(other).bytes), "HTTP/1.1 200 OK");
    silent.front().close(); // its place goes to the one waiting
    EXPECT_EQ(StatusLine(ReadToEnd(waiting).bytes), "HTTP/1.1 200 OK");

    // Kept-alive connections between requests make room.
    std::vector<Poco::Net::StreamSocket> idle;
    for (std::size_t i = 0; i < Limits().MaxPerAddress; ++i) {
        idle.push_back(Connect("127.0.2.3"));
        SendQuietly(idle.back(), "GET /css/style.css HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(StatusLine(ReadOneAnswer(idle.back())), "HTTP/1.1 200 OK");
    }
    Poco::Net::StreamSocket newcomer = Connect("127.0.2.3");
    SendQuietly(newcomer, page);
    EXPECT_EQ(StatusLine(ReadToEnd(newcomer).bytes), "HTTP/1.1 200 OK");
    std::vector<pollfd> fds;
    for (const auto& socket : idle)
        fds.push_back({socket.impl()->sockfd(), POLLIN, 0});
    ASSERT_GE(::poll(fds.data(), fds.size(), WithinMs(std::chrono::seconds(30))), 1) << "no idle connection was closed";

    // The first address's share is still taken (three silent, one closing):
    // its next connections fill the waiting room, and the one after is refused.
    std::vector<Poco::Net::StreamSocket> crowd;
    for (std::size_t i = 0; i < Limits().MaxWaiting; ++i)
        crowd.push_back(Connect("127.0.2.1"));
    Poco::Net::StreamSocket over = Connect("127.0.2.1");
    const TReceived refused = ReadToEnd(over);
    EXPECT_EQ(StatusLine(refused.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.bytes.find("\r\nRetry-After: 2\r\n"), std::string::npos) << refused.bytes;
    EXPECT_TRUE(refused.closed);
    // Another address has its own share.
    Poco::Net::StreamSocket beside = Connect("127.0.2.5");
    SendQuietly(beside, page);
    EXPECT_EQ(StatusLine(ReadToEnd(beside).bytes), "HTTP/1.1 200 OK");
}

// One address that fills the waiting room does not keep another out of it:
// the other's connection takes the place of the newest of the crowd, which
// is refused in its stead.
TEST_F(HttpGate, OneAddressDoesNotFillTheWaitingRoomForOthers)
{
    std::vector<Poco::Net::StreamSocket> silent;
    for (const char* from : {"127.0.10.1", "127.0.10.2"})
        for (std::size_t i = 0; i < Limits().MaxPerAddress; ++i)
            silent.push_back(Connect(from));
    std::vector<Poco::Net::StreamSocket> crowd;
    for (std::size_t i = 0; i < Limits().MaxWaiting; ++i)
        crowd.push_back(Connect("127.0.10.1"));
    ASSERT_EQ(Barrier(), "HTTP/1.1 200 OK");

    Poco::Net::StreamSocket waiting = Connect("127.0.10.2");
    SendQuietly(waiting, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const TReceived refused = ReadToEnd(crowd.back());
    EXPECT_EQ(StatusLine(refused.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.bytes.find("\r\nRetry-After: 2\r\n"), std::string::npos) << refused.bytes;
    silent.back().close(); // a place of the second address
    EXPECT_EQ(StatusLine(ReadToEnd(waiting).bytes), "HTTP/1.1 200 OK");
}

// A crowd of silent connections from many addresses, as many as the server
// holds, does not lock a newcomer out: the longest waiting makes room.
TEST_F(HttpGate, NewcomerTakesThePlaceOfTheLongestWaiting)
{
    std::vector<Poco::Net::StreamSocket> crowd;
    for (std::size_t i = 0; i < Limits().MaxConnections; ++i)
        crowd.push_back(Connect("127.0.3." + std::to_string(i / Limits().MaxPerAddress + 1)));
    Poco::Net::StreamSocket newcomer = Connect();
    SendQuietly(newcomer, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(ReadToEnd(newcomer).bytes), "HTTP/1.1 200 OK");
    const TReceived first = ReadToEnd(crowd.front());
    EXPECT_EQ(StatusLine(first.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(first.closed);
}

TEST_F(HttpGate, ErrorAnswersCarryTheirOwnReasonPhrase)
{
    const std::string auth = AuthLine();
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /missing.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"BREW /titek.php HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"POST /../x_cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1\r\n\r\nx", "HTTP/1.1 403 Forbidden"},
        {"GET /cnf.ini HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"GET /missing_cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "HTTP/1.1 500 Internal Server Error"},
        {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 100000000\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
        // The protocol's own answers.
        {"GET /css/style.css HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /css/style.css HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /css/style.css HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /css/style.css HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET /css/style.css HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET /css/style.css HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        std::string request = c.request;
        request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
        Poco::Net::StreamSocket client = Connect();
        SendQuietly(client, request);
        const TReceived answer = ReadToEnd(client);
        EXPECT_EQ(StatusLine(answer.bytes), c.status) << c.request;
        EXPECT_TRUE(answer.closed) << c.request;
    }
}

// Requests whose heads show they will be refused (no or a wrong password, a
// method that takes no body), each announcing a body of 32 MiB within the
// upload limit: each is answered after its head, before its client sends
// the body, and nothing of the bodies they go on sending is held.
TEST_F(HttpGate, BodyOfARequestRefusedAtItsHeadIsNeverHeld)
{
    constexpr std::size_t Declared = 32 * 1024 * 1024;
    constexpr int Clients = 32;
    Restart(
        Limits(), [] { return TWebSnapshot{}; }, Declared);
    const std::string length = "Content-Length: " + std::to_string(Declared) + "\r\n\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n2000000\r\n";
    const char* unauthorized = "HTTP/1.1 401 Unauthorized";
    struct Case {
        std::string head; // with the start of the body
        const char* status;
    } cases[] = {
        {"POST /cnf.ini HTTP/1.1\r\nHost: x\r\n" + length, unauthorized},
        {"POST /iec104.cfg HTTP/1.1\r\nHost: x\r\n" + AuthLine("wrong") + length, unauthorized},
        {"POST /iec104.cfg HTTP/1.1\r\nHost: x\r\n" + chunked, unauthorized},
        {"GET /cnf.ini HTTP/1.1\r\nHost: x\r\n" + length, unauthorized},
        {"BREW /cnf.ini HTTP/1.1\r\nHost: x\r\n" + length, "HTTP/1.1 405 Method Not Allowed"},
    };
    const double idle = test::ResidentMiB();
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(Connect("127.0.4." + std::to_string(i / Limits().MaxPerAddress + 1)));
        SendQuietly(clients.back(), cases[i % std::size(cases)].head + "x");
    }
    for (int i = 0; i < Clients; ++i) {
        const Case& c = cases[i % std::size(cases)];
        const TReceived answer = ReadToEnd(clients[i]);
        ASSERT_EQ(StatusLine(answer.bytes), c.status) << c.head;
        EXPECT_TRUE(answer.closed) << c.head;
        if (c.status == unauthorized) {
            EXPECT_NE(answer.bytes.find("WWW-Authenticate: Basic realm="), std::string::npos) << answer.bytes;
        }
    }
    // The clients send on regardless, then end their side; the server reads
    // and drops it all, and closes each connection once it has read its last
    // byte (its linger never ends on this clock). The most memory it held
    // meanwhile is what is measured.
    const bool peakMeasured = test::ResetPeakResident();
    const std::string more(4 * 1024 * 1024, 'x');
    for (auto& client : clients) {
        SendQuietly(client, more);
        (void)::shutdown(client.impl()->sockfd(), SHUT_WR);
    }
    for (auto& client : clients)
        EXPECT_TRUE(ReadToEnd(client, 30'000).closed) << "the server did not read to the end";
    ExpectFilesUntouched();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps what is freed: resident memory says nothing";
#endif
    if (!peakMeasured)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_LT(test::PeakResidentMiB() - idle, 16) << "idle " << idle << " MiB";
}

// Bodies being received draw on the memory budget as they arrive, half of
// it at most, so that their answers always find room: one that does not fit
// beside those already held is refused, its client told to try again; the
// room comes back as a body ends, with its answer or with its connection.
TEST_F(HttpGate, BodyThatDoesNotFitTheBudgetIsRefused)
{
    THttpLimits limits = Limits();
    limits.MaxHeldAnswerBytes = 192 * 1024; // bodies: 96 KiB
    Restart(limits);
    const std::string body(60'000, 'x');
    const auto upload = [&](const std::string& name) {
        return "POST /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + AuthLine()
               + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    };
    Poco::Net::StreamSocket held = Connect();
    SendQuietly(held, upload("held.txt") + body.substr(0, body.size() - 1));
    ASSERT_EQ(Barrier(), "HTTP/1.1 200 OK");

    Poco::Net::StreamSocket over = Connect();
    SendQuietly(over, upload("over.txt") + body);
    const TReceived refused = ReadToEnd(over);
    EXPECT_EQ(StatusLine(refused.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.bytes.find("\r\nRetry-After: 2\r\n"), std::string::npos) << refused.bytes;
    EXPECT_TRUE(refused.closed);
    EXPECT_FALSE(fs::exists(root.File("svc/over.txt")));

    held.shutdownSend(); // cut short: its room comes back as its connection ends
    EXPECT_EQ(StatusLine(ReadToEnd(held).bytes), "HTTP/1.1 400 Bad Request");
    // The first's room comes back with its answer, its connection still open.
    std::vector<Poco::Net::StreamSocket> clients;
    for (const char* name : {"first.txt", "second.txt"}) {
        clients.push_back(Connect());
        SendQuietly(clients.back(), upload(name) + body);
        EXPECT_EQ(StatusLine(ReadOneAnswer(clients.back())), "HTTP/1.1 200 OK") << name;
        EXPECT_EQ(root.Read(std::string("svc/") + name), body) << name;
    }
}

// Bodies and answers draw on one budget: an upload that would fit in the
// bodies' half is refused while an answer held for a client that does not
// read takes the room, and is stored once that answer has gone. The refused
// upload gives its room back at once, though its client keeps its connection.
TEST_F(HttpGate, BodiesAndAnswersHeldShareOneBudget)
{
    const std::size_t unit = SystemTakes();
    THttpLimits limits = Limits();
    limits.MaxHeldAnswerBytes = 5 * unit; // bodies: 2.5 units
    Restart(limits, LongNamedValues(unit * 38 / 10), 4 * unit);
    Poco::Net::StreamSocket nonReader = ConnectNarrow("127.0.8.1");
    SendQuietly(nonReader, std::string("GET ") + BigPage + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(AwaitReadable(nonReader)) << "no answer was begun";

    const std::string body(2 * unit, 'x');
    const std::string upload = "POST /upload.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + AuthLine()
                               + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Poco::Net::StreamSocket refused = Connect();
    SendQuietly(refused, upload);
    const TReceived answer = ReadToEnd(refused);
    EXPECT_EQ(StatusLine(answer.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answer.bytes.find("\r\nRetry-After: 2\r\n"), std::string::npos) << answer.bytes;
    EXPECT_FALSE(fs::exists(root.File("svc/upload.bin")));

    nonReader.close(); // its answer, and the room it held, go with its connection
    ASSERT_EQ(Barrier(), "HTTP/1.1 200 OK");
    Poco::Net::StreamSocket stored = Connect();
    SendQuietly(stored, upload);
    EXPECT_EQ(StatusLine(ReadOneAnswer(stored)), "HTTP/1.1 200 OK");
    EXPECT_TRUE(root.Read("svc/upload.bin") == body) << "the upload was not stored whole";
}

// An upload is held once while it is checked and stored: the handler reads
// the body where the server received it, not a copy of it. The client's own
// body is resident in this process before the peak is taken.
TEST_F(HttpGate, UploadIsHeldOnceWhileItIsStored)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed memory: resident memory says nothing here";
#endif
    constexpr std::size_t Size = 32 * 1024 * 1024;
    Restart(
        Limits(), [] { return TWebSnapshot{}; }, Size);
    const std::string body(Size, 'x');
    Poco::Net::StreamSocket client = Connect();
    const double before = test::ResidentMiB();
    if (!test::ResetPeakResident())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    SendQuietly(client, "POST /upload.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + AuthLine()
                            + "Content-Length: " + std::to_string(Size) + "\r\n\r\n");
    SendQuietly(client, body);
    EXPECT_EQ(StatusLine(ReadOneAnswer(client)), "HTTP/1.1 200 OK");
    const double peak = test::PeakResidentMiB();
    EXPECT_TRUE(root.Read("svc/upload.bin") == body) << "the upload was not stored whole";
    EXPECT_LT(peak - before, static_cast<double>(Size >> 20) + 16) << "before " << before << " MiB, peak " << peak;
}

// A crowd of uploads from many addresses, as many as the server holds, each
// sending its body slower than a useful rate, does not lock a newcomer out:
// the longest waiting makes room for it. One that sends at a useful rate
// keeps its place, and its upload is stored.
TEST_F(HttpGate, SlowBodiesDoNotLockANewcomerOut)
{
    THttpLimits limits = Limits();
    limits.MaxPerAddress = 16;
    limits.MaxConnections = 512;
    Restart(limits);
    const std::string body(60'000, 'x');
    std::vector<Poco::Net::StreamSocket> crowd;
    for (std::size_t i = 0; i < limits.MaxConnections; ++i) {
        crowd.push_back(Connect("127.0.5." + std::to_string(i / limits.MaxPerAddress + 1)));
        SendQuietly(crowd.back(), "POST /slow" + std::to_string(i) + ".txt HTTP/1.1\r\nHost: x\r\n" + AuthLine()
                                      + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size())
                                      + "\r\n\r\n");
    }
    // Each is sending its body once it is told to go on.
    const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    for (auto& client : crowd) {
        std::string received(goOn.size(), '\0');
        client.setReceiveTimeout(Within(std::chrono::seconds(30)));
        ASSERT_EQ(client.receiveBytes(received.data(), static_cast<int>(received.size()), MSG_WAITALL),
                  static_cast<int>(goOn.size()));
        ASSERT_EQ(received, goOn);
        SendQuietly(client, body.substr(0, 1));
    }
    clock.Advance(THttpProgress::WindowMs + 1000);
    // The one that keeps up; its bytes leave at once, not held back for the
    // acknowledgement of its last, so the server has them before the newcomer.
    crowd[0].setNoDelay(true);
    SendQuietly(crowd[0], body.substr(1, 2 * THttpProgress::StepBytes));

    Poco::Net::StreamSocket newcomer = Connect();
    SendQuietly(newcomer, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(ReadToEnd(newcomer).bytes), "HTTP/1.1 200 OK");
    const TReceived evicted = ReadToEnd(crowd[1]);
    EXPECT_EQ(StatusLine(evicted.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(evicted.closed);

    SendQuietly(crowd[0], body.substr(1 + 2 * THttpProgress::StepBytes));
    EXPECT_EQ(StatusLine(ReadOneAnswer(crowd[0])), "HTTP/1.1 200 OK");
    EXPECT_EQ(root.Read("svc/slow0.txt"), body);
}

// Clients that stopped taking their large answers, as many as the server
// holds, do not lock a newcomer out either: the answer that has waited
// longest is cut for it.
TEST_F(HttpGate, AnswersNotTakenDoNotLockANewcomerOut)
{
    const std::size_t size = 2 * SystemTakes();
    THttpLimits limits = Limits();
    limits.MaxConnections = limits.MaxPerAddress;
    limits.MaxHeldAnswerBytes = limits.MaxConnections * (size + WebAnswerHeadRoom); // each with its head
    Restart(limits);
    root.Write("svc/web/big.png", std::string(size, 'x'));
    std::vector<Poco::Net::StreamSocket> nonReaders;
    for (std::size_t i = 0; i < limits.MaxConnections; ++i) {
        nonReaders.push_back(ConnectNarrow("127.0.7.1"));
        SendQuietly(nonReaders.back(), "GET /big.png HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(AwaitReadable(nonReaders.back())) << "no answer was begun";
    }
    clock.Advance(THttpProgress::WindowMs + 1000);

    Poco::Net::StreamSocket newcomer = Connect();
    SendQuietly(newcomer, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(ReadToEnd(newcomer).bytes), "HTTP/1.1 200 OK");
    const TReceived cut = ReadToEnd(nonReaders.front(), 30'000);
    EXPECT_TRUE(cut.closed);
    EXPECT_LT(cut.bytes.size(), size) << "the answer was not cut";
}

// A header line is counted without its line end: 8 KiB of it are taken,
// one byte more is refused, whichever line end the client uses.
TEST_F(HttpGate, HeaderLineOfEightKiBIsTakenOneByteMoreIsNot)
{
    const auto line = [](std::size_t length) { return "X-Big: " + std::string(length - 7, 'a'); };
    struct Case {
        std::size_t length;
        const char* end;
        const char* status;
    } cases[] = {
        {8192, "\r\n", "HTTP/1.1 200 OK"},
        {8193, "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {8192, "\n", "HTTP/1.1 200 OK"},
        {8193, "\n", "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        const std::string end = c.end;
        Poco::Net::StreamSocket client = Connect();
        SendQuietly(client, "GET /css/style.css HTTP/1.1" + end + "Host: x" + end + "Connection: close" + end
                                + line(c.length) + end + end);
        EXPECT_EQ(StatusLine(ReadToEnd(client).bytes), c.status) << c.length << (end == "\n" ? " LF" : " CRLF");
    }
}

// The password of "cnf.ini" is in clear text: the stored file is the
// owner's alone, whatever mode the one it replaces had.
TEST_F(HttpGate, StoredCnfIniIsPrivate)
{
    Poco::Net::StreamSocket client = Connect();
    const std::string cnf = "[pwd]\npwd=next\n";
    SendQuietly(client, "POST /cnf.ini HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + AuthLine()
                            + "Content-Length: " + std::to_string(cnf.size()) + "\r\n\r\n" + cnf);
    EXPECT_EQ(StatusLine(ReadToEnd(client, 2000).bytes), "HTTP/1.1 200 OK");
    struct stat st {};
    ASSERT_EQ(::stat(root.File("svc/cnf.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(root.Read("svc/cnf.ini"), cnf);
}

// The value of a header of an answer's head, "-" when it has none.
std::string HeaderOf(const std::string& answer, const std::string& name)
{
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "-";
    const auto from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

// A HEAD is answered as its GET would be, status and headers alike, and
// without the body: a refused download stays refused, a missing document
// missing, and a page tells its real length.
TEST_F(HttpGate, HeadIsAnsweredAsGetWithoutItsBody)
{
    struct Case {
        const char* uri;
        bool authorised;
        const char* status;
    } cases[] = {
        {"/cnf.ini", false, "HTTP/1.1 401 Unauthorized"}, {"/cnf.ini", true, "HTTP/1.1 200 OK"},
        {"/nope.html", false, "HTTP/1.1 404 Not Found"},  {"/titek.php", false, "HTTP/1.1 200 OK"},
        {"/css/style.css", false, "HTTP/1.1 200 OK"},
    };
    const auto ask = [&](const std::string& method, const Case& c) {
        Poco::Net::StreamSocket client = Connect();
        SendQuietly(client, method + " " + c.uri + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                + (c.authorised ? AuthLine() : "") + "\r\n");
        const TReceived answer = ReadToEnd(client);
        EXPECT_TRUE(answer.closed) << method << " " << c.uri;
        return answer.bytes;
    };
    for (const Case& c : cases) {
        const std::string get = ask("GET", c);
        const std::string head = ask("HEAD", c);
        EXPECT_EQ(StatusLine(get), c.status) << c.uri;
        EXPECT_EQ(StatusLine(head), c.status) << c.uri;
        for (const char* name : {"Content-Length", "Content-Type", "Cache-Control", "WWW-Authenticate"})
            EXPECT_EQ(HeaderOf(head, name), HeaderOf(get, name)) << c.uri << " " << name;
        EXPECT_TRUE(head.ends_with("\r\n\r\n")) << c.uri << ": a body follows the head";
        if (std::string(c.status) == "HTTP/1.1 200 OK") {
            EXPECT_NE(HeaderOf(head, "Content-Length"), "0") << c.uri;
        }
    }
}

// "100 Continue" is a promise: it is given only while the budget has room
// for the whole body now, and that room is kept for it. Else the client is
// told after its head to try again later, and sends nothing in vain.
TEST_F(HttpGate, ContinueIsPromisedOnlyForABodyThatFitsNow)
{
    THttpLimits limits = Limits();
    limits.MaxHeldAnswerBytes = 192 * 1024; // bodies: 96 KiB
    Restart(limits);
    const std::string body(60'000, 'x');
    const auto upload = [&](const std::string& name, bool expectContinue) {
        return "POST /" + name + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + AuthLine()
               + (expectContinue ? "Expect: 100-continue\r\n" : "") + "Content-Length: " + std::to_string(body.size())
               + "\r\n\r\n";
    };
    Poco::Net::StreamSocket held = Connect();
    SendQuietly(held, upload("held.txt", false) + body.substr(0, body.size() - 1));
    ASSERT_EQ(Barrier(), "HTTP/1.1 200 OK");

    Poco::Net::StreamSocket refused = Connect();
    SendQuietly(refused, upload("refused.txt", true));
    const TReceived answer = ReadToEnd(refused);
    EXPECT_EQ(StatusLine(answer.bytes), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answer.bytes.find("\r\nRetry-After: 2\r\n"), std::string::npos) << answer.bytes;
    EXPECT_TRUE(answer.closed);

    SendQuietly(held, body.substr(body.size() - 1));
    EXPECT_EQ(StatusLine(ReadToEnd(held).bytes), "HTTP/1.1 200 OK");
    // Room again: promised, and kept for the body while it comes, so that
    // an upload beside it that would not fit with it is refused.
    Poco::Net::StreamSocket promised = Connect();
    SendQuietly(promised, upload("promised.txt", true));
    const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string received(goOn.size(), '\0');
    promised.setReceiveTimeout(Within(std::chrono::seconds(30)));
    ASSERT_EQ(promised.receiveBytes(received.data(), static_cast<int>(received.size()), MSG_WAITALL),
              static_cast<int>(goOn.size()));
    EXPECT_EQ(received, goOn);
    Poco::Net::StreamSocket beside = Connect();
    SendQuietly(beside, upload("beside.txt", false) + body);
    EXPECT_EQ(StatusLine(ReadToEnd(beside).bytes), "HTTP/1.1 503 Service Unavailable");
    SendQuietly(promised, body);
    EXPECT_EQ(StatusLine(ReadToEnd(promised).bytes), "HTTP/1.1 200 OK");
    EXPECT_EQ(root.Read("svc/promised.txt"), body);
    EXPECT_FALSE(fs::exists(root.File("svc/refused.txt")));
}

// The CPU time this process has used, in milliseconds.
double ProcessCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Out of descriptors, the connections waiting to be accepted stay where
// they are a while: the gate does not spin on a listener it cannot take
// them from. Once descriptors come back they are served.
TEST_F(HttpGate, OutOfDescriptorsTheGateDoesNotSpin)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors: out of them, they fail first";
#endif
    // Clients made first: their connections need no descriptor of their own.
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back(Poco::Net::SocketAddress::IPv4);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const struct TRestore {
        rlimit limit;
        ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    {
        // No descriptor can be had: the limit is the lowest free one.
        const int lowestFree = ::dup(0);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    for (auto& client : clients)
        client.connect(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
    // The gate is meanwhile told of them, and cannot take them.
    const auto wait = test::Scaled(std::chrono::milliseconds(500));
    const double before = ProcessCpuMs();
    pollfd answered{clients.back().impl()->sockfd(), POLLIN, 0};
    EXPECT_EQ(::poll(&answered, 1, static_cast<int>(wait.count())), 0) << "answered without a descriptor";
    const double used = ProcessCpuMs() - before;
    EXPECT_LT(used, static_cast<double>(wait.count()) / 10) << "CPU time spent while out of descriptors";

    ::setrlimit(RLIMIT_NOFILE, &saved);
    clock.Advance(1000);
    for (auto& client : clients) {
        SendQuietly(client, "GET /css/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(StatusLine(ReadToEnd(client).bytes), "HTTP/1.1 200 OK");
    }
}

// A handler that makes "/slow" until it is told that its client has gone,
// or the test lets it go; any other document at once.
class TWaitingForTheClient final : public TWebRequestHandler {
public:
    void HTTPCommandGet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const override
    {
        if (request.getURI() == "/slow")
            WaitForTheClient(ClientGoneFlag(request));
        response.setContentLength(2);
        response.send() << "ok";
    }
    std::size_t AnswerEstimate(const std::string&, const std::string&) const override { return WebAnswerHeadRoom; }
    bool WantsBody(const Poco::Net::HTTPRequest&) const override { return false; }

    bool AwaitBegun() const
    {
        return Await([&] { return begun_ > 0; });
    }
    bool AwaitToldGone() const
    {
        return Await([&] { return toldGone_ > 0; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // The flag is set without a word to this handler: it looks now and then.
    void WaitForTheClient(const std::atomic<bool>* gone) const
    {
        std::unique_lock lock(mutex_);
        ++begun_;
        changed_.notify_all();
        const auto until = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
        while (!released_ && !(gone && *gone) && std::chrono::steady_clock::now() < until)
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        toldGone_ += gone && *gone ? 1 : 0;
        changed_.notify_all();
    }
    template <class F>
    bool Await(F done) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::Scaled(std::chrono::seconds(30)), done);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int begun_ = 0;
    mutable int toldGone_ = 0;
    bool released_ = false;
};

// Two places, both held by one address: one request being made, one
// queued behind it. The queued one's client closes: its place is free at
// once for a newcomer. The other's closes: the handler making its answer is
// told.
TEST(WebServerPresence, AClientGoneFreesItsPlaceAndStopsItsAnswer)
{
    TWaitingForTheClient handler;
    THttpLimits limits;
    limits.MaxBusyPerAddress = 1;
    limits.MaxPerAddress = 2;
    limits.MaxConnections = 2;
    test::FakeClock clock;
    TWebServer server(handler, 0, limits, "127.0.0.1", 0, clock);
    const struct TReleased {
        TWaitingForTheClient& handler;
        ~TReleased() { handler.Release(); }
    } released{handler};
    const auto ask = [&](const char* from, const char* document) {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
        socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", server.Port()));
        SendQuietly(socket, std::string("GET ") + document + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return socket;
    };
    Poco::Net::StreamSocket made = ask("127.0.19.1", "/slow");
    ASSERT_TRUE(handler.AwaitBegun());
    Poco::Net::StreamSocket queued = ask("127.0.19.1", "/slow"); // its address has no thread to spare
    queued.close();
    Poco::Net::StreamSocket newcomer = ask("127.0.19.2", "/quick");
    EXPECT_EQ(StatusLine(ReadToEnd(newcomer).bytes), "HTTP/1.1 200 OK");

    made.close();
    EXPECT_TRUE(handler.AwaitToldGone()) << "the handler was not told its client had gone";
}

} // namespace
} // namespace gw
