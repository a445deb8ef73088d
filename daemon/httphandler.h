#pragma once
// The HTTP handler of fieldgate: the web pages, and the download and upload
// of "iec104.cfg" and "cnf.ini" behind Basic authentication against the
// transfer password of "cnf.ini" (sent in Windows-1251 or UTF-8). An
// uploaded "cnf.ini" asks the service to stop, so that its watcher restarts
// it with the new files.
//
// The transfer as a client sees it:
//   GET of a configuration document    401 unless the password is right;
//                                      200 and no body for "test.cfg";
//                                      else 200 with the file's bytes
//   POST of any document               401 unless the password is right;
//                                      200 and nothing stored for "test.cfg";
//                                      else the body is stored, 200
//   GET of any other document          the pages and files of the web folder
//   HEAD of any document               200, no body
// Documents with "..", a NUL byte or no leading "/" are refused (404, 403
// for uploads) before any file is opened.

#include "core/clock.h"
#include "core/shared_value.h"
#include "daemon/httpgate.h"
#include "daemon/httpmemorybudget.h"
#include "web/webpages.h"

#include <Poco/Net/HTTPServerParams.h>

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

struct THttpSettings {
    std::string ServiceDir;       // with its trailing "/"
    std::string TransferPassword; // "pwd" of "cnf.ini", UTF-8; empty refuses every transfer
    std::size_t MaxUploadBytes = 32 * 1024 * 1024;
};

// The realm of the Basic challenge, its trailing blank included.
inline constexpr const char* TransferRealm = "Varmoskat. Enter your password ";

class TSubj104Serv_ext {
public:
    // ReconfigureRequested is set once an uploaded "cnf.ini" has been stored
    // and answered; the main loop reads it.
    TSubj104Serv_ext(const TWebPages& pages, THttpSettings settings, TShared<bool>& ReconfigureRequested);

    // One GET, POST or HEAD request; any other method gets 405, a request
    // whose path cannot be decoded 400. Never throws.
    void HTTPCommandGet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const;

    // The memory that answering method and uri takes at most as a rule,
    // told before the answer is made (an upload's body is held already).
    std::size_t AnswerEstimate(const std::string& method, const std::string& uri) const;

    // Whether the request whose head this is will read its body: an upload
    // with the password. Any other body is left unread, the answer given
    // after the head (401, 405) and the connection closed.
    bool WantsBody(const Poco::Net::HTTPRequest& head) const;

    // Stores body as the file named by document below the service directory,
    // replacing it whole and keeping its mode; "" or the error's text.
    std::string ReceiveUploadedFile(std::string_view body, std::string_view document) const;

private:
    void Get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
             const std::string& contentType, const std::string& cacheControl, std::string content) const;
    void Post(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              const std::string& document) const;
    bool Authorised(const Poco::Net::HTTPRequest& request) const;

    const TWebPages& pages_;
    THttpSettings settings_;
    TShared<bool>& reconfigureRequested_;
};

// A response that takes a body over instead of copying it: a page of many
// megabytes is then held once, as the answer that is sent.
class TBodyTakingResponse {
public:
    // Sends the head, then body; body's spare capacity holds the head when
    // it can (WebAnswerHeadRoom).
    virtual void SendTaken(std::string body) = 0;

protected:
    ~TBodyTakingResponse() = default;
};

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

// The web server of fieldgate: the gate reads each request whole, a fixed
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
class TWebServer {
public:
    // Listens on address:port (port 0: one the system picks).
    TWebServer(const TSubj104Serv_ext& handler, const THttpSettings& settings, const THttpLimits& limits,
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

    const TSubj104Serv_ext& handler_;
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

// The web side of fieldgate as the service start creates it: the pages of
// the service directory's web folder, the handler and its server. Stop (or
// the end of the object) joins every thread of the server.
class TFieldgateWeb {
public:
    // tagCount tells the cost of a page before its snapshot is taken (see TWebPages).
    TFieldgateWeb(THttpSettings settings, TWebPages::TSnapshotSource snapshot, TShared<bool>& ReconfigureRequested,
                  const std::string& address, std::uint16_t port, const THttpLimits& limits = THttpLimits(),
                  const TClock& clock = SystemClock(), TWebPages::TCountSource tagCount = {});

    const TWebPages& Pages() const { return pages_; }
    std::uint16_t Port() const { return server_.Port(); }
    void Stop() { server_.Stop(); }

private:
    TWebPages pages_;
    TSubj104Serv_ext handler_;
    TWebServer server_;
};

} // namespace gw
