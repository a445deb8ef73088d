#pragma once
// The web server of fieldgate and opcstation alike, and what it asks of the
// handler that answers its requests. The server owns the sockets, the
// deadlines, the turns of client addresses and the memory budget; the
// handler only turns one request, read whole, into one answer.

#include "core/clock.h"
#include "core/filesource.h"
#include "webserver/httpgate.h"
#include "webserver/httpmemorybudget.h"

#include <Poco/Net/HTTPServerParams.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Poco::Net {
class HTTPRequest;
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Poco::Net

namespace gw {

// What answers the requests of a TWebServer. Called on its handler threads,
// several at a time.
class TWebRequestHandler {
public:
    virtual ~TWebRequestHandler() = default;

    // Answers one request, read whole. Never throws.
    virtual void HTTPCommandGet(Poco::Net::HTTPServerRequest& request,
                                Poco::Net::HTTPServerResponse& response) const = 0;

    // The memory that answering method and uri takes at most as a rule,
    // told before the answer is made (a body is held already).
    virtual std::size_t AnswerEstimate(const std::string& method, const std::string& uri) const = 0;

    // Whether the request whose head this is will read its body. Any other
    // body is left unread, the answer given after the head and the
    // connection closed.
    virtual bool WantsBody(const Poco::Net::HTTPRequest& head) const = 0;
};

// A response that takes a body over instead of copying it: a page of many
// megabytes is then held once, as the answer that is sent, and a file is
// sent from disk, one chunk of it held at a time.
class TBodyTakingResponse {
public:
    // Sends the head, then body; body's spare capacity holds the head when
    // it can (WebAnswerHeadRoom).
    virtual void SendTaken(std::string body) = 0;
    // Sends the head with the file's length, then the file as the client
    // takes it (to a HEAD request, the head alone: nothing is read). Throws
    // TNoRoom, nothing sent, when the budget has no room for a chunk of it.
    virtual void SendFile(std::unique_ptr<TFileSource> file) = 0;

protected:
    ~TBodyTakingResponse() = default;
};

// A request whose client the server watches while its answer is made: a
// handler making a long answer stops once ClientGone is set, as nobody will
// take it (whatever it makes then is dropped).
class TWatchedRequest {
public:
    virtual const std::atomic<bool>& ClientGone() const = 0;

protected:
    ~TWatchedRequest() = default;
};

// The flag of a watched request, or none (a request of another server).
const std::atomic<bool>* ClientGoneFlag(const Poco::Net::HTTPServerRequest& request);

// A request whose body the server holds whole already, its length checked:
// an upload is read in place, not copied once more on the handler thread.
class TBodyHoldingRequest {
public:
    virtual std::string_view HeldBody() const = 0;

protected:
    ~TBodyHoldingRequest() = default;
};

// The handler threads of the web server.
inline constexpr unsigned HttpHandlerThreads = 16;

// The web server of both programs: the gate reads each request whole, a fixed
// set of handler threads makes the answers, the gate writes them.
//
// Memory: an answer is made only once the memory budget (MaxHeldAnswerBytes)
// has room for what it will cost (its snapshot, its text, its head, as told
// before it is made); that claim is settled at the answer's size once made
// and goes with the answer to the gate, which gives it back when the client
// has taken the answer or the answer is cut. The bodies the gate receives
// draw on the same budget until their answers are made (see THttpGate).
//
// Turns: requests wait in one queue per client address. The threads serve
// the addresses in turn, the oldest request of each first, passing an
// address that has MaxBusyPerAddress threads already or whose next answer
// does not fit in the budget for now. A client so waits for about one
// answer of each other address with requests ahead of it, however many
// each has queued. Stop joins every thread.
//
// Presence: a request waits for its turn only while its client is there.
// One whose client has closed its connection is dropped from the queues,
// its place freed; an answer being made for it is abandoned (see
// TWatchedRequest) and never sent.
class TWebServer {
public:
    // Listens on address:port (port 0: one the system picks).
    TWebServer(const TWebRequestHandler& handler, std::size_t maxBodyBytes, const THttpLimits& limits,
               const std::string& address, std::uint16_t port, const TClock& clock);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    std::uint16_t Port() const { return port_; }
    void Stop();

private:
    struct TQueued {
        std::unique_ptr<THttpConnection> connection;
        std::size_t estimate = 0; // AnswerEstimate of its request
    };
    struct TServable {
        std::unique_ptr<THttpConnection> connection;
        THttpMemoryClaim claim;
    };

    void Dispatch(std::unique_ptr<THttpConnection> connection);
    void DropGone();
    void Work();
    void Serve(TServable next);
    // The oldest request of the first address in turn that has a thread to
    // spare and room in the budget for its answer, with its claim; that
    // address's turn then comes last. Tells the budget the least answer
    // left waiting for memory. Under mutex_.
    std::optional<TServable> NextServable();
    bool TakeTurn(TQueued& first, std::optional<TServable>& next);
    void EndTurn(std::deque<std::string>::iterator turn);
    void GivenBack();

    const TWebRequestHandler& handler_;
    const std::size_t maxBusyPerAddress_;
    Poco::Net::HTTPServerParams::Ptr params_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<std::string, std::deque<TQueued>> queued_; // per address, oldest first
    std::deque<std::string> turns_;                     // addresses with queued requests, next first
    std::map<std::string, std::size_t> busy_;           // handler threads per address
    bool waitingForRoom_ = false;                       // a request waits for memory
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    // Answers being made and answers held by the gate draw on it alike.
    std::shared_ptr<THttpMemoryBudget> budget_;
    std::unique_ptr<THttpGate> gate_;
};

} // namespace gw
