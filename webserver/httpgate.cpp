#include "webserver/httpgate.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gw {

namespace {

// Without a wake-up a fake clock's deadlines are seen this late at most.
constexpr int PollCapMs = 50;
constexpr std::size_t ReceiveChunk = 64 * 1024;
constexpr int MaxAcceptsPerRound = 64;
// Out of descriptors, the listener is left alone this long: the connections
// wait in its queue rather than the gate spinning on them.
constexpr std::int64_t AcceptPauseMs = 100;
// What a client refused for want of room is told to wait before it tries again.
constexpr const char* RetryAfterSeconds = "2";

// Best effort and without waiting: the answer is a few hundred bytes, which
// a fresh socket buffer always takes.
void SendNow(const Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    (void)::send(socket.impl()->sockfd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string ErrorAnswer(int status, const std::string& text, const std::string& extraHeaders = "")
{
    using Poco::Net::HTTPResponse;
    const std::string& reason = HTTPResponse::getReasonForStatus(static_cast<HTTPResponse::HTTPStatus>(status));
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders
           + "Content-Type: text/plain\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size())
           + "\r\n\r\n" + text;
}

std::string NoRoomAnswer(const std::string& text = "Too many connections")
{
    return ErrorAnswer(503, text, std::string("Retry-After: ") + RetryAfterSeconds + "\r\n");
}

// An idle connection whose client has sent nothing since its last answer:
// it can be closed without losing a request. One whose client has closed
// counts too.
bool NothingPending(const Poco::Net::StreamSocket& socket)
{
    char byte = 0;
    return ::recv(socket.impl()->sockfd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

} // namespace

THttpAddressCount::THttpAddressCount(std::size_t maxPerAddress, std::size_t maxConnections)
    : maxPerAddress_(maxPerAddress), maxConnections_(maxConnections)
{
}

THttpAddressCount::TAdd THttpAddressCount::TryAdd(const std::string& host)
{
    std::lock_guard lock(mutex_);
    std::size_t& count = perAddress_[host];
    const TAdd result = count >= maxPerAddress_     ? TAdd::AddressFull
                        : total_ >= maxConnections_ ? TAdd::AllFull
                                                    : TAdd::Added;
    if (result != TAdd::Added) {
        if (count == 0)
            perAddress_.erase(host);
        return result;
    }
    ++count;
    ++total_;
    return result;
}

void THttpAddressCount::Remove(const std::string& host)
{
    std::lock_guard lock(mutex_);
    const auto it = perAddress_.find(host);
    if (it == perAddress_.end())
        return;
    --total_;
    if (--it->second == 0)
        perAddress_.erase(it);
}

THttpConnection::THttpConnection(Poco::Net::StreamSocket socket, Poco::Net::SocketAddress peer, std::size_t maxBody,
                                 THttpRequestReader::TBodyWanted bodyWanted, std::shared_ptr<THttpAddressCount> count,
                                 std::shared_ptr<THttpMemoryBudget> budget, std::shared_ptr<THttpMemoryBudget> bodies)
    : Socket(std::move(socket)), Peer(std::move(peer)), Host(Peer.host().toString()),
      Reader(maxBody, std::move(bodyWanted)), count_(std::move(count)), bodyClaim_(std::move(budget), std::move(bodies))
{
}

void THttpConnection::ReleaseBody()
{
    Reader.ReleaseBody();
    bodyClaim_.Release();
}

const std::atomic<bool>& THttpConnection::ClientGone() const
{
    static const std::atomic<bool> never{false};
    return watch_ ? watch_->Gone() : never;
}

THttpConnection::~THttpConnection()
{
    if (watch_)
        watch_->ended_ = true;
    try {
        Socket.close();
    } catch (const Poco::Exception&) {
        // already gone; the descriptor is released all the same
    }
    count_->Remove(Host);
}

THttpGate::THttpGate(Poco::Net::ServerSocket listener, const THttpLimits& limits, std::size_t maxBody,
                     std::shared_ptr<THttpMemoryBudget> budget, const TClock& clock, TDispatch dispatch,
                     THttpRequestReader::TBodyWanted bodyWanted, TGone gone)
    : listener_(std::move(listener)), limits_(limits), maxBody_(maxBody), budget_(std::move(budget)), clock_(clock),
      dispatch_(std::move(dispatch)), bodyWanted_(std::move(bodyWanted)), gone_(std::move(gone)),
      bodies_(std::make_shared<THttpMemoryBudget>(budget_->Limit() / 2)),
      count_(std::make_shared<THttpAddressCount>(limits.MaxPerAddress, limits.MaxConnections))
{
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        throw std::runtime_error("eventfd for the web server");
    listener_.setBlocking(false);
    budget_->OnShort([this] { Wake(); });
    thread_ = std::thread([this] { Run(); });
}

THttpGate::~THttpGate()
{
    Stop();
    ::close(wakeFd_);
}

void THttpGate::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    returned_.clear();
    budget_->OnShort(nullptr);
}

void THttpGate::Return(std::unique_ptr<THttpConnection> connection, THttpAnswer answer)
{
    connection->ReleaseBody(); // the answer is made
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // closed as it goes out of scope
        returned_.emplace_back(std::move(connection), std::move(answer));
    }
    Wake();
}

void THttpGate::Wake()
{
    const std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
}

void THttpGate::Run()
{
    // Client sockets are asked for input while the gate reads them, for room
    // while it writes; those of connections waiting their turn and of
    // requests handed on only for their client's end.
    constexpr short Ended = POLLRDHUP;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        TakeReturned();
        CutStalledAnswers();
        AdmitWaiting();
        ForgetEndedWatches();
        const int listener = AcceptPaused() ? -1 : listener_.impl()->sockfd(); // poll passes over -1
        fds.assign({{wakeFd_, POLLIN, 0}, {listener, POLLIN, 0}});
        for (const auto& c : waiting_) {
            const short events = c->phase_ == THttpConnection::TPhase::Writing ? POLLOUT : POLLIN;
            fds.push_back({c->Socket.impl()->sockfd(), events, 0});
        }
        const std::size_t roomAt = fds.size();
        for (const auto& turn : waitingRoom_)
            fds.push_back({turn.socket.impl()->sockfd(), Ended, 0});
        const std::size_t handedOnAt = fds.size();
        for (const auto& watch : handedOn_)
            fds.push_back({watch->fd_, Ended, 0});
        if (::poll(fds.data(), fds.size(), PollTimeoutMs()) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)::read(wakeFd_, &count, sizeof count);
        }
        if (MarkGone(fds, handedOnAt) && gone_)
            gone_();
        // Only the connections polled; those accepted now are looked at next round.
        const std::int64_t now = clock_.MonotonicMs();
        for (std::size_t i = 2; i < roomAt; ++i) {
            auto& c = waiting_[i - 2];
            if (!Serve(c, fds[i].revents, now))
                c.reset();
        }
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), nullptr), waiting_.end());
        DropGoneWaiting(fds, roomAt);
        if (fds[1].revents != 0)
            Accept();
    }
    // The answers made by now go out as far as their sockets take them at once.
    TakeReturned();
    waiting_.clear();
    waitingRoom_.clear();
    handedOn_.clear();
    listener_.close();
}

int THttpGate::PollTimeoutMs() const
{
    return waiting_.empty() && waitingRoom_.empty() && !AcceptPaused() ? -1 : PollCapMs;
}

bool THttpGate::AcceptPaused() const { return clock_.MonotonicMs() < acceptPausedUntilMs_; }

// The request goes to the server; its socket stays watched for its client's end.
void THttpGate::HandOn(std::unique_ptr<THttpConnection>& c)
{
    c->watch_ = std::make_shared<THttpClientWatch>(c->Socket.impl()->sockfd());
    handedOn_.push_back(c->watch_);
    dispatch_(std::move(c));
}

void THttpGate::ForgetEndedWatches()
{
    handedOn_.erase(
        std::remove_if(handedOn_.begin(), handedOn_.end(), [](const auto& watch) { return watch->ended_.load(); }),
        handedOn_.end());
}

// Marks the clients of requests handed on that have closed (their watches
// polled from fds[first] on); true when one was found. A watch ended during
// the poll may have had its descriptor taken by another: it is left alone.
bool THttpGate::MarkGone(const std::vector<pollfd>& fds, std::size_t first)
{
    bool found = false;
    for (std::size_t i = first; i < fds.size(); ++i) {
        THttpClientWatch& watch = *handedOn_[i - first];
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0 || watch.ended_)
            continue;
        watch.gone_ = true;
        found = true;
    }
    return found;
}

// Looks at once whether clients of requests handed on have gone, and has
// their requests dropped: true when some were found.
bool THttpGate::FindGoneNow()
{
    ForgetEndedWatches();
    std::vector<pollfd> fds;
    for (const auto& watch : handedOn_)
        fds.push_back({watch->fd_, POLLRDHUP, 0});
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0 || !MarkGone(fds, 0))
        return false;
    if (gone_)
        gone_();
    return true;
}

// Connections of the waiting room whose clients have closed (polled from
// fds[first] on) go.
void THttpGate::DropGoneWaiting(const std::vector<pollfd>& fds, std::size_t first)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waitingRoom_.size(); ++i) {
        const bool gone = first + i < fds.size() && (fds[first + i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (gone)
            waitingRoom_[i].socket.close();
        else if (kept++ != i)
            waitingRoom_[kept - 1] = std::move(waitingRoom_[i]);
    }
    waitingRoom_.resize(kept);
}

// False when the connection has left the gate's hands (or is gone).
bool THttpGate::Serve(std::unique_ptr<THttpConnection>& c, short events, std::int64_t now)
{
    if (events != 0) {
        const bool here = c->phase_ == THttpConnection::TPhase::Writing ? WriteAnswer(c) : Receive(*c) && Settle(c);
        if (!here)
            return false;
    }
    return !Expired(*c, now);
}

void THttpGate::TakeReturned()
{
    std::vector<std::pair<std::unique_ptr<THttpConnection>, THttpAnswer>> returned;
    {
        std::lock_guard lock(mutex_);
        returned.swap(returned_);
    }
    for (auto& [c, answer] : returned) {
        if (c->watch_)
            c->watch_->ended_ = true; // the gate reads and writes it again itself
        c->watch_.reset();
        const std::int64_t now = clock_.MonotonicMs();
        c->phase_ = THttpConnection::TPhase::Writing;
        c->deadlineMs_ = now + limits_.AnswerTimeoutMs;
        c->progress_.Start(now);
        c->answer_ = std::move(answer);
        c->answerSent_ = 0;
        if (!WriteAnswer(c))
            continue;
        waiting_.push_back(std::move(c));
    }
}

// As much of the answer as the socket takes now, its file read a chunk at a
// time as the socket takes the last. False when the connection has left the
// gate's hands: broken, handed on with its next request, or its file came
// up short of what its head announced.
bool THttpGate::WriteAnswer(std::unique_ptr<THttpConnection>& c)
{
    std::string& bytes = c->answer_.Bytes;
    for (;;) {
        if (c->answerSent_ == bytes.size()) {
            if (c->answer_.FileBytes == 0)
                break;
            if (!NextFileChunk(*c))
                return false;
        }
        const ssize_t n = ::send(c->Socket.impl()->sockfd(), bytes.data() + c->answerSent_,
                                 bytes.size() - c->answerSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            c->answerSent_ += static_cast<std::size_t>(n);
            c->progress_.Moved(static_cast<std::size_t>(n), clock_.MonotonicMs());
        } else if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        else if (errno != EINTR)
            return false;
    }
    return AnswerWritten(c);
}

// The next chunk of the answer's file in place of what was sent, within the
// capacity the answer holds; false when the file has no more to give.
bool THttpGate::NextFileChunk(THttpConnection& c)
{
    THttpAnswer& answer = c.answer_;
    const std::size_t wanted = std::min({answer.FileBytes, answer.Bytes.capacity(), FileChunkBytes});
    answer.Bytes.resize(wanted); // within its capacity: nothing more is held
    const std::size_t got = answer.File->Read(answer.Bytes.data(), wanted);
    answer.Bytes.resize(got);
    answer.FileBytes -= got;
    c.answerSent_ = 0;
    return got > 0;
}

bool THttpGate::AnswerWritten(std::unique_ptr<THttpConnection>& c)
{
    const bool keepAlive = c->answer_.KeepAlive;
    {
        const THttpAnswer done = std::move(c->answer_); // its bytes freed, then its claim given back
        c->answer_ = THttpAnswer{};
    }
    if (!keepAlive) {
        StartClosing(*c);
        return true;
    }
    c->phase_ = THttpConnection::TPhase::Idle;
    c->deadlineMs_ = clock_.MonotonicMs() + limits_.IdleTimeoutMs;
    c->Reader.Next(); // a request sent behind the last one is read on
    return Settle(c);
}

// While an answer to be made waits for memory, answers whose clients have
// stopped taking them (no step for StalledAnswerMs) are cut for it: clients
// that do not read must not take the memory. The oldest of the address that holds the most goes
// first, so clients of one address that do not read cut their own answers,
// not another's. An answer holds all its bytes until its client has taken
// the last of them; one still being taken is left to end.
void THttpGate::CutStalledAnswers()
{
    using TPhase = THttpConnection::TPhase;
    const std::int64_t now = clock_.MonotonicMs();
    while (budget_->Short()) {
        std::map<std::string, std::size_t> heldBy;
        for (const auto& c : waiting_)
            if (c->phase_ == TPhase::Writing)
                heldBy[c->Host] += c->answer_.Bytes.size();
        auto cut = waiting_.end();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const THttpConnection& c = **it;
            if (c.phase_ != TPhase::Writing || now - c.progress_.SinceMs() < limits_.StalledAnswerMs)
                continue;
            const THttpConnection* chosen = cut == waiting_.end() ? nullptr : cut->get();
            if (!chosen || heldBy[c.Host] > heldBy[chosen->Host]
                || (heldBy[c.Host] == heldBy[chosen->Host] && c.deadlineMs_ < chosen->deadlineMs_))
                cut = it;
        }
        if (cut == waiting_.end())
            return;          // the answers held are being taken: they end by themselves
        waiting_.erase(cut); // its claim is given back as it is destroyed
    }
}

void THttpGate::Accept()
{
    for (int i = 0; i < MaxAcceptsPerRound; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listener_.impl()->sockfd(), reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntilMs_ = clock_.MonotonicMs() + AcceptPauseMs;
            return; // else nothing more waiting, or a connection that went away before it was taken
        }
        Poco::Net::StreamSocket socket(new Poco::Net::StreamSocketImpl(fd));
        const Poco::Net::SocketAddress peer(reinterpret_cast<const sockaddr*>(&address), length);
        std::string host = peer.host().toString();
        // A connection does not pass those of its address that wait already.
        using TAdd = THttpAddressCount::TAdd;
        const TAdd added = HasWaitingTurn(host) ? TAdd::AddressFull : AddConnection(socket, peer, host);
        if (added == TAdd::Added)
            continue;
        if (added == TAdd::AddressFull && (waitingRoom_.size() < limits_.MaxWaiting || MakeRoomToWait(host))) {
            waitingRoom_.push_back({socket, peer, std::move(host)});
            continue;
        }
        SendNow(socket, NoRoomAnswer());
        socket.close();
    }
}

bool THttpGate::HasWaitingTurn(const std::string& host) const
{
    return std::any_of(waitingRoom_.begin(), waitingRoom_.end(),
                       [&](const TWaitingTurn& turn) { return turn.host == host; });
}

// A full waiting room makes room for an address that has fewer connections
// in it than another: that one's newest is refused instead, so one address
// cannot keep every other out of the room.
bool THttpGate::MakeRoomToWait(const std::string& host)
{
    std::map<std::string, std::size_t> waitingOf;
    for (const auto& turn : waitingRoom_)
        ++waitingOf[turn.host];
    const std::size_t own = waitingOf[host];
    const auto most = std::max_element(waitingOf.begin(), waitingOf.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most->second <= own + 1)
        return false;
    const auto newest = std::find_if(waitingRoom_.rbegin(), waitingRoom_.rend(),
                                     [&](const TWaitingTurn& turn) { return turn.host == most->first; });
    SendNow(newest->socket, NoRoomAnswer());
    newest->socket.close();
    waitingRoom_.erase(std::next(newest).base());
    return true;
}

// The connections in the waiting room take their turn, oldest first, as
// their address has room: a place given back, or one of its connections
// idle between requests, closed for it.
void THttpGate::AdmitWaiting()
{
    using TAdd = THttpAddressCount::TAdd;
    std::vector<std::string> full; // addresses that have no room this round
    for (auto it = waitingRoom_.begin(); it != waitingRoom_.end();) {
        if (std::find(full.begin(), full.end(), it->host) != full.end()) {
            ++it;
            continue;
        }
        TAdd added = AddConnection(it->socket, it->peer, it->host);
        if (added == TAdd::AddressFull && CloseIdleOf(it->host))
            added = AddConnection(it->socket, it->peer, it->host);
        if (added != TAdd::Added) {
            full.push_back(it->host);
            ++it;
            continue;
        }
        it = waitingRoom_.erase(it);
    }
}

THttpAddressCount::TAdd THttpGate::AddConnection(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& peer,
                                                 const std::string& host)
{
    using TAdd = THttpAddressCount::TAdd;
    TAdd added = count_->TryAdd(host);
    // Places held for clients that have gone come back first.
    if (added == TAdd::AllFull && FindGoneNow())
        added = count_->TryAdd(host);
    if (added == TAdd::AllFull && EvictLongestWaiting())
        added = count_->TryAdd(host);
    if (added != TAdd::Added)
        return added;
    socket.setNoDelay(true); // answers are written whole; nothing is gained by waiting
    auto c = std::make_unique<THttpConnection>(socket, peer, maxBody_, bodyWanted_, count_, budget_, bodies_);
    c->deadlineMs_ = clock_.MonotonicMs() + limits_.HeadTimeoutMs;
    waiting_.push_back(std::move(c));
    return added;
}

// Of the address's connections, one idle between requests with nothing sent
// since its last answer goes; its client opens another when it needs one.
bool THttpGate::CloseIdleOf(const std::string& host)
{
    const auto idle = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& c) {
        return c->Host == host && c->phase_ == THttpConnection::TPhase::Idle && NothingPending(c->Socket);
    });
    if (idle == waiting_.end())
        return false;
    waiting_.erase(idle); // its place is given back as it is destroyed
    return true;
}

// Of the connections that wait for their request (idle, sending their head,
// closing) or move their body or answer slower than a useful rate, the one
// that has waited longest goes. A body or answer that keeps up keeps its
// place.
bool THttpGate::EvictLongestWaiting()
{
    using TPhase = THttpConnection::TPhase;
    const std::int64_t now = clock_.MonotonicMs();
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (!MovesUsefully(**it, now) && (oldest == waiting_.end() || WaitingSince(**it) < WaitingSince(**oldest)))
            oldest = it;
    }
    if (oldest == waiting_.end())
        return false;
    const TPhase phase = (*oldest)->phase_;
    if (phase == TPhase::Head || phase == TPhase::Body)
        SendNow((*oldest)->Socket, NoRoomAnswer());
    waiting_.erase(oldest); // its place is given back as it is destroyed
    return true;
}

bool THttpGate::MovesUsefully(const THttpConnection& c, std::int64_t now) const
{
    using TPhase = THttpConnection::TPhase;
    return (c.phase_ == TPhase::Body || c.phase_ == TPhase::Writing) && c.progress_.Useful(now);
}

// When the connection last got anywhere: the start of its phase (its
// deadline less the phase's time); for a body or an answer, its last step of
// THttpProgress::StepBytes, or its start.
std::int64_t THttpGate::WaitingSince(const THttpConnection& c) const
{
    using TPhase = THttpConnection::TPhase;
    switch (c.phase_) {
    case TPhase::Idle: return c.deadlineMs_ - limits_.IdleTimeoutMs;
    case TPhase::Head: return c.deadlineMs_ - limits_.HeadTimeoutMs;
    case TPhase::Closing: return c.deadlineMs_ - limits_.LingerMs;
    case TPhase::Body:
    case TPhase::Writing: break;
    }
    return c.progress_.SinceMs();
}

// False when the connection is done with: closed by the client, or broken.
bool THttpGate::Receive(THttpConnection& c)
{
    char buffer[ReceiveChunk];
    const ssize_t n = ::recv(c.Socket.impl()->sockfd(), buffer, c.Reader.ReceiveLimit(sizeof buffer), MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.phase_ == THttpConnection::TPhase::Closing)
        return n > 0; // late bytes of a refused request are dropped
    if (n == 0) {
        // A request cut short is never handed on; a client that only shut
        // its sending side still learns why.
        if (c.Reader.State() != THttpRequestReader::TState::Idle)
            SendNow(c.Socket, ErrorAnswer(400, "Incomplete request"));
        return false;
    }
    c.Reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (c.phase_ == THttpConnection::TPhase::Body)
        c.progress_.Moved(static_cast<std::size_t>(n), clock_.MonotonicMs());
    return true;
}

// Acts on the reader's state: hands a complete request on, answers a refused
// one, starts the deadline of the part that now arrives. False when the
// connection has left the gate's hands (or is gone).
bool THttpGate::Settle(std::unique_ptr<THttpConnection>& c)
{
    using TState = THttpRequestReader::TState;
    using TPhase = THttpConnection::TPhase;
    if (c->phase_ == TPhase::Closing)
        return true;
    if (!c->bodyClaim_.GrowTo(c->Reader.HeldBytes())) {
        SendNow(c->Socket, NoRoomAnswer("No memory for the body now"));
        StartClosing(*c);
        return true;
    }
    const TState state = c->Reader.State();
    if (state == TState::Complete) {
        HandOn(c);
        return false;
    }
    if (state == TState::Refused) {
        Refuse(*c, c->Reader.RefusalStatus(), c->Reader.RefusalText());
        return true;
    }
    const std::int64_t now = clock_.MonotonicMs();
    if (state == TState::Head && c->phase_ == TPhase::Idle) {
        c->phase_ = TPhase::Head;
        c->deadlineMs_ = now + limits_.HeadTimeoutMs;
    } else if (state == TState::Body && c->phase_ != TPhase::Body) {
        c->phase_ = TPhase::Body;
        c->deadlineMs_ = now + limits_.BodyTimeoutMs;
        c->progress_.Start(now);
    }
    // The client is told to send its body only when the budget has room for
    // all of it now, which is then kept for it; else it learns at once to
    // try again later, and sends nothing.
    if (c->Reader.TakeContinue()) {
        if (!c->bodyClaim_.GrowTo(c->Reader.AnnouncedBodyBytes())) {
            SendNow(c->Socket, NoRoomAnswer("No memory for the body now"));
            StartClosing(*c);
            return true;
        }
        SendNow(c->Socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
}

// True when the connection is to go now; a request past its deadline is
// answered first.
bool THttpGate::Expired(THttpConnection& c, std::int64_t now)
{
    if (now < c.deadlineMs_)
        return false;
    using TPhase = THttpConnection::TPhase;
    if (c.phase_ == TPhase::Head || c.phase_ == TPhase::Body)
        SendNow(c.Socket, ErrorAnswer(408, "Request not received in time"));
    return true;
}

void THttpGate::Refuse(THttpConnection& c, int status, const std::string& text)
{
    SendNow(c.Socket, ErrorAnswer(status, text));
    StartClosing(c);
}

// Ends the sending side, so the client sees the end of the answer, and reads
// on for a while: closing with unread bytes would reset the connection and
// could take the answer with it.
void THttpGate::StartClosing(THttpConnection& c)
{
    c.ReleaseBody(); // nothing more of the request is used: not held through the linger
    c.phase_ = THttpConnection::TPhase::Closing;
    c.deadlineMs_ = clock_.MonotonicMs() + limits_.LingerMs;
    (void)::shutdown(c.Socket.impl()->sockfd(), SHUT_WR);
}

} // namespace gw
