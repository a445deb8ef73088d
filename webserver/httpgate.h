#pragma once
// The door of the web server: accepts connections, reads each request whole
// before a handler thread sees it, and writes the answer the handler made as
// the client takes it, all on one thread that waits on every connection at
// once. A slow, silent or non-reading client so holds a descriptor, never a
// handler thread, and only for as long as its deadline:
//   - the whole head within HeadTimeoutMs (of the connection, or of the
//     first byte of a kept-alive connection's next request),
//   - the whole body within BodyTimeoutMs of the end of the head,
//   - the whole answer taken within AnswerTimeoutMs of its making,
//   - a kept-alive connection's next request begun within IdleTimeoutMs.
// A request past its deadline is answered 408 and its connection closed; an
// answer past its deadline is cut and its connection closed.
// A body is read only when the head shows it will be used (bodyWanted):
// any other request is handed on with its head alone, answered, and its
// connection closed, its body never held. A body that is read draws on the
// memory budget as it arrives, until its answer is made or its request is
// refused (bodies together on half of it at most); one the budget has no
// room for is answered 503 and its connection closed, not held while it
// waits. A client that waits for "100 Continue" is told to go on only when
// the budget has room for its whole body now, which is then claimed for it;
// else it gets the 503 after its head.
// One client address is served on at most MaxPerAddress connections at once;
// its connections past that wait their turn, unread, in the waiting room
// (MaxWaiting for all addresses), and take the place of the first of its
// connections to end or to fall idle between requests. Only a connection
// that finds the waiting room full is answered 503, or rather the newest of
// an address that holds more of the room than the newcomer's does, whose
// place the newcomer takes. When all addresses together hold
// MaxConnections, the connection that has waited longest for its request
// makes room for the new one: idle, still sending its head, or sending its
// body or taking its answer slower than a useful rate (THttpProgress). A
// newcomer is not locked out by a crowd of slow clients. Answers still to
// be taken hold their bytes in the memory budget they share with the
// answers being made and the bodies being received; while an answer to be
// made waits for room there, answers whose clients have not taken a step
// of THttpProgress for StalledAnswerMs are cut for it, the oldest of the
// address that holds the most first.

#include "core/clock.h"
#include "core/filesource.h"
#include "webserver/httpbodyclaim.h"
#include "webserver/httpmemorybudget.h"
#include "webserver/httpprogress.h"
#include "webserver/httprequestreader.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pollfd;

namespace gw {

struct THttpLimits {
    std::int64_t HeadTimeoutMs = 10'000;
    std::int64_t BodyTimeoutMs = 60'000;
    std::int64_t IdleTimeoutMs = 5'000;
    // The whole answer, head and body, is taken by the client within this of
    // its making, else it is cut and the connection closed.
    std::int64_t AnswerTimeoutMs = 60'000;
    // How long a closing connection's late bytes are read and dropped, so
    // that its answer is not lost to a reset.
    std::int64_t LingerMs = 2'000;
    std::size_t MaxPerAddress = 16;
    std::size_t MaxConnections = 512;
    std::size_t MaxWaiting = 256;
    // Handler threads one address holds at once: half of them.
    std::size_t MaxBusyPerAddress = 8;
    // The memory budget of answers being made, answers held for their
    // clients and bodies being received, together.
    std::size_t MaxHeldAnswerBytes = 64 * 1024 * 1024;
    // An answer whose client has not taken a step of it (THttpProgress) for
    // this long may be cut when an answer to be made waits for its memory.
    std::int64_t StalledAnswerMs = 1'000;
};

// An answer as the handler made it, to be written by the gate.
struct THttpAnswer {
    // What the answer holds of the memory budget; given back after Bytes is freed.
    THttpMemoryClaim Claim;
    // The answer, or its head alone when File follows it; then its capacity
    // holds one chunk of the file, which takes its place as it is sent.
    std::string Bytes;
    // Sent from disk a chunk at a time as the client takes it, FileBytes in
    // all (its Content-Length): no more, and the connection closed when the
    // file gives fewer.
    std::unique_ptr<TFileSource> File;
    std::size_t FileBytes = 0;
    bool KeepAlive = false; // the connection carries the next request after it
};

// The connections of each client address, shared by the gate and every
// connection, which gives its place back when it is destroyed.
class THttpAddressCount {
public:
    THttpAddressCount(std::size_t maxPerAddress, std::size_t maxConnections);
    enum class TAdd { Added, AddressFull, AllFull };
    TAdd TryAdd(const std::string& host);
    void Remove(const std::string& host);

private:
    std::mutex mutex_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t total_ = 0;
    const std::size_t maxPerAddress_;
    const std::size_t maxConnections_;
};

// Whether the client of a request handed on is still there: set by the
// gate, which watches the request's socket until the request comes back
// with its answer or its connection is closed.
class THttpClientWatch {
public:
    explicit THttpClientWatch(int fd) : fd_(fd) {}
    const std::atomic<bool>& Gone() const { return gone_; }

private:
    friend class THttpGate;
    friend class THttpConnection;
    const int fd_;
    std::atomic<bool> gone_{false};
    // No longer watched: the gate has the connection back, or it is closed
    // (set before its descriptor goes, which may then be another's).
    std::atomic<bool> ended_{false};
};

// A client's connection and its request as far as it has arrived.
class THttpConnection {
public:
    THttpConnection(Poco::Net::StreamSocket socket, Poco::Net::SocketAddress peer, std::size_t maxBody,
                    THttpRequestReader::TBodyWanted bodyWanted, std::shared_ptr<THttpAddressCount> count,
                    std::shared_ptr<THttpMemoryBudget> budget, std::shared_ptr<THttpMemoryBudget> bodies);
    ~THttpConnection();
    THttpConnection(const THttpConnection&) = delete;
    THttpConnection& operator=(const THttpConnection&) = delete;

    Poco::Net::StreamSocket Socket;
    const Poco::Net::SocketAddress Peer;
    const std::string Host; // Peer's address alone: what the shares are counted by
    THttpRequestReader Reader;

    // Of a request handed on: its client has closed its connection since,
    // and nothing done for it will be taken. Set on the gate's thread.
    const std::atomic<bool>& ClientGone() const;

private:
    friend class THttpGate;
    enum class TPhase { Idle, Head, Body, Writing, Closing };
    // The request's body is no longer needed: its bytes and its room go.
    void ReleaseBody();
    TPhase phase_ = TPhase::Head;
    std::int64_t deadlineMs_ = 0;
    THttpAnswer answer_; // while Writing
    std::size_t answerSent_ = 0;
    THttpProgress progress_; // of the body while Body, of the answer while Writing
    std::shared_ptr<THttpAddressCount> count_;
    THttpBodyClaim bodyClaim_;
    std::shared_ptr<THttpClientWatch> watch_; // while handed on
};

class THttpGate {
public:
    // Called on the gate's thread with each complete request; the callee
    // hands the connection back through Return.
    using TDispatch = std::function<void(std::unique_ptr<THttpConnection>)>;
    // Called on the gate's thread when clients of requests handed on are
    // found gone (THttpConnection::ClientGone): their requests may be dropped.
    using TGone = std::function<void()>;

    // listener is bound and listening; the gate takes it over. Bodies longer
    // than maxBody, or not wanted (bodyWanted), are left unread. budget is
    // shared with whoever makes the answers: the answers the gate holds for
    // its clients draw on it too, and so do the bodies it reads, on half of
    // it at most.
    THttpGate(Poco::Net::ServerSocket listener, const THttpLimits& limits, std::size_t maxBody,
              std::shared_ptr<THttpMemoryBudget> budget, const TClock& clock, TDispatch dispatch,
              THttpRequestReader::TBodyWanted bodyWanted = {}, TGone gone = {});
    ~THttpGate();
    THttpGate(const THttpGate&) = delete;
    THttpGate& operator=(const THttpGate&) = delete;

    // A connection with its answer, which the gate writes as the client takes
    // it; then the connection waits for its next request when the answer
    // keeps it alive, else it is closed. Any thread; after Stop it is closed.
    void Return(std::unique_ptr<THttpConnection> connection, THttpAnswer answer);
    // Closes the listener and every connection the gate holds, after writing
    // what their sockets take at once of the answers returned by now; joins
    // its thread.
    void Stop();

private:
    using TConnections = std::vector<std::unique_ptr<THttpConnection>>;
    // Accepted, not yet read: its address is served on all its share.
    struct TWaitingTurn {
        Poco::Net::StreamSocket socket;
        Poco::Net::SocketAddress peer;
        std::string host;
    };

    void Run();
    void Wake();
    void HandOn(std::unique_ptr<THttpConnection>& connection);
    void ForgetEndedWatches();
    bool MarkGone(const std::vector<pollfd>& fds, std::size_t first);
    bool FindGoneNow();
    void DropGoneWaiting(const std::vector<pollfd>& fds, std::size_t first);
    void Accept();
    void AdmitWaiting();
    bool HasWaitingTurn(const std::string& host) const;
    bool MakeRoomToWait(const std::string& host);
    THttpAddressCount::TAdd AddConnection(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& peer,
                                          const std::string& host);
    bool CloseIdleOf(const std::string& host);
    bool EvictLongestWaiting();
    bool MovesUsefully(const THttpConnection& connection, std::int64_t now) const;
    std::int64_t WaitingSince(const THttpConnection& connection) const;
    bool Serve(std::unique_ptr<THttpConnection>& connection, short events, std::int64_t now);
    bool Receive(THttpConnection& connection);
    bool Settle(std::unique_ptr<THttpConnection>& connection);
    bool WriteAnswer(std::unique_ptr<THttpConnection>& connection);
    bool NextFileChunk(THttpConnection& connection);
    bool AnswerWritten(std::unique_ptr<THttpConnection>& connection);
    void CutStalledAnswers();
    bool Expired(THttpConnection& connection, std::int64_t now);
    void StartClosing(THttpConnection& connection);
    void Refuse(THttpConnection& connection, int status, const std::string& text);
    void TakeReturned();
    int PollTimeoutMs() const;
    bool AcceptPaused() const;

    Poco::Net::ServerSocket listener_;
    const THttpLimits limits_;
    const std::size_t maxBody_;
    std::shared_ptr<THttpMemoryBudget> budget_;
    const TClock& clock_;
    TDispatch dispatch_;
    const THttpRequestReader::TBodyWanted bodyWanted_;
    TGone gone_;
    std::shared_ptr<THttpMemoryBudget> bodies_; // the part of budget_ that bodies may hold
    std::shared_ptr<THttpAddressCount> count_;
    int wakeFd_ = -1;
    // The gate thread's own: the connections it reads or writes, and those
    // waiting their turn, oldest first.
    TConnections waiting_;
    std::deque<TWaitingTurn> waitingRoom_;
    // The requests handed on, watched until they come back or are closed.
    std::vector<std::shared_ptr<THttpClientWatch>> handedOn_;
    // Out of descriptors: the listener is not polled before this.
    std::int64_t acceptPausedUntilMs_ = 0;

    std::mutex mutex_;
    std::vector<std::pair<std::unique_ptr<THttpConnection>, THttpAnswer>> returned_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace gw
