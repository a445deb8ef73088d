/*
 * Runs the whole server on one thread. A Loop owns the Services and a list of client connections.
 * Each turn of Run does the following in order: it retries the listening socket while that socket
 * is down; polls the wake eventfd, the listener and every client socket; lets Services run its
 * timers; closes idle connections; flushes output; hands each channel one more buffered request;
 * and reaps the dead. A connection that fails is only marked dead during a pass and is closed and
 * erased later, so no loop over the list loses its place. Reading stops while a channel holds an
 * unread request or too much unsent output, so answers cannot pile up for a slow client.
 */
#include "server.h"

#include "admission.h"
#include "clock.h"
#include "ids.h"
#include "log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

namespace tagserve {

namespace {

// ReadFrom's stack buffer. With at most 16 rounds, one connection reads at most 16 × 65536 bytes,
// 1 MiB, per poll.
constexpr size_t kReadChunk = 65536;

// Gives a first channel id from 1000 to 1000000999. For example, a random 4000000000 gives
// 4000000000 % 1000000000 + 1000 = 1000.
uint32_t RandomChannelStart()
{
    std::string b = RandomBytes(4);
    Reader r(b);
    // Far from 0 and 1, so a restarted server does not reuse the ids of the last run.
    return (r.UInt32() % 1000000000u) + 1000;
}

class Loop {
public:
    Loop(Model& model, const ServerConfig& config, const std::atomic<bool>& stop, int wakeFd, Services::Clock clock)
        : services_(model, config, clock), config_(config), stop_(stop), wakeFd_(wakeFd), clock_(clock),
          nextChannelId_(RandomChannelStart())
    {
    }
    // Detaches every channel from services_ before that member is destroyed. Members are destroyed
    // after this body runs, and services_, declared first, goes last.
    ~Loop()
    {
        for (auto& c : connections_)
            CloseConnection(*c);
        if (listenFd_ >= 0)
            ::close(listenFd_);
    }

    void Run()
    {
        // Starts at 0 so that the first turn binds at once.
        int64_t nextBind = 0;
        while (!stop_.load()) {
            int64_t now = clock_();
            // After a failure at now = 12000, the next attempt is made at 17000. Meanwhile the
            // loop keeps serving existing connections.
            if (listenFd_ < 0 && now >= nextBind && !Bind())
                nextBind = now + kBindRetryMs;
            try {
                PollOnce();
                // Read again because poll may have blocked for up to kPollTimeoutMs.
                services_.Tick(clock_());
            } catch (const std::exception& e) {
                // The caller relies on this call blocking until the stop: log and go on.
                Log(LogKind::Internal, "server loop: %s", e.what());
            }
            // Runs outside the try block, so the idle check, flush and reap still happen after an
            // exception.
            CloseIdle(clock_());
            for (auto& c : connections_) {
                Flush(*c);
                // The next of the requests already received, one per client and turn.
                if (!c->dead && Waiting(*c) && !stop_.load())
                    c->channel->Receive(nullptr, 0, clock_());
            }
            // Last in the turn, so nothing above holds an iterator to an erased connection.
            Reap();
        }
    }

private:
    // Owns the socket, which CloseConnection closes, and the channel, whose address services_
    // keeps until DetachChannel.
    struct Connection {
        int fd;
        std::unique_ptr<SecureChannel> channel;
        bool dead = false;
        int64_t lastInUseMs = 0; // the last time it was still opening or had a session
    };

    // Sockets that never open a channel, channels whose token expired, and
    // channels that carry no session: none of them may hold a slot for long.
    void CloseIdle(int64_t now)
    {
        // While a channel is still opening, it counts as in use, so only Expired can close it
        // then. An open channel is marked dead once more than kSessionlessChannelMs, 10000, passes
        // after it last had a session. For example, a session seen last at 5000 gets its channel
        // closed on the first turn after 15000.
        for (auto& c : connections_) {
            // Closed channels are left to Flush, which marks them dead once their output has gone
            // out.
            if (c->dead || c->channel->Closed())
                continue;
            bool inUse = !c->channel->IsOpen() || services_.UseOf(c->channel->Id()) != Services::ChannelUse::None;
            if (inUse)
                c->lastInUseMs = now;
            if (c->channel->Expired(now) || now - c->lastInUseMs > kSessionlessChannelMs) {
                Log(LogKind::Network, "closing an idle or expired connection");
                c->dead = true;
            }
        }
    }

    // A session that is created but not activated counts as Sessionless here, although CloseIdle
    // treats it as in use.
    Standing StandingOf(const Connection& c) const
    {
        if (!c.channel->IsOpen())
            return Standing::Opening;
        bool activated = services_.UseOf(c.channel->Id()) == Services::ChannelUse::Activated;
        return activated ? Standing::InSession : Standing::Sessionless;
    }

    // Closes the connection a newcomer takes the place of; false when every one is in use.
    bool Displace()
    {
        // One standing per connection in list order, so the index returned is a position in
        // connections_. Dead or closed entries are reported as Opening.
        std::vector<Standing> standings;
        for (auto& c : connections_)
            standings.push_back(c->dead || c->channel->Closed() ? Standing::Opening : StandingOf(*c));
        int index = DisplacedConnection(standings);
        if (index < 0)
            return false;
        auto it = std::next(connections_.begin(), index);
        Connection& c = **it;
        // A connection that is already dead is closed without a message.
        if (!c.dead) {
            c.channel->Fail(status::BadTcpServerTooBusy, "displaced by a new connection");
            // Tries to send the fault before the socket closes. If the send would block, the fault
            // is lost.
            Flush(c);
            Log(LogKind::Network, "connection limit reached: a new connection takes the place of an unused one");
        }
        CloseConnection(c);
        // Erased at once rather than marked dead, so that the newcomer fits under kMaxConnections.
        // Accept runs only after PollOnce has finished walking the list.
        connections_.erase(it);
        return true;
    }

    // A received request that can be taken now.
    static bool Waiting(const Connection& c)
    {
        // The output bound keeps a client that does not read from making the server build answers
        // without limit.
        return c.channel->HasUnreadInput() && c.channel->Output().size() < kMaxPendingOutput;
    }

    bool Bind()
    {
        // Non-blocking, so the accept4 loop ends when the queue is empty instead of waiting.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(config_.port);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
            Log(LogKind::Network, "cannot listen on port %u: %s; retrying every 5 s", config_.port,
                std::strerror(errno));
            ::close(fd);
            return false;
        }
        listenFd_ = fd;
        return true;
    }

    void PollOnce()
    {
        std::vector<pollfd> fds;
        // fds[0] is always the wake eventfd, and fds[1] is the listener when there is one. The
        // clients follow from first, in connections_ order, so the loop after poll walks both in
        // step. Accept appends only after that loop.
        fds.push_back({wakeFd_, POLLIN, 0});
        if (listenFd_ >= 0)
            fds.push_back({listenFd_, POLLIN, 0});
        size_t first = fds.size();
        int timeout = kPollTimeoutMs;
        for (auto& c : connections_) {
            // Nothing more is read while received requests wait for their turn or answers wait for the client.
            bool backlog = c->channel->Output().size() >= kMaxPendingOutput || c->channel->HasUnreadInput();
            // poll still reports POLLHUP and POLLERR on a socket that asks for no events.
            short events = c->channel->Closed() || backlog ? 0 : POLLIN;
            if (!c->channel->Output().empty())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
            // A request is already waiting, so poll must not sleep for 50 ms.
            if (Waiting(*c))
                timeout = 0;
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n <= 0)
            return;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading the 8-byte counter resets the eventfd, so it does not wake every later poll.
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
        }
        size_t i = first;
        for (auto& c : connections_) {
            short ev = fds[i++].revents;
            // Input is read before a hangup is handled, so data sent just before the close is
            // still taken. ReadFrom then sees recv return 0 and marks the connection dead.
            if (ev & POLLIN)
                ReadFrom(*c);
            else if (ev & (POLLHUP | POLLERR))
                c->dead = true;
            if (ev & POLLOUT)
                Flush(*c);
        }
        if (listenFd_ >= 0 && (fds[1].revents & POLLIN))
            Accept();
    }

    void Accept()
    {
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            WatchForVanishedPeer(fd, config_.deadPeer);
            if (connections_.size() >= kMaxConnections && !Displace()) {
                std::string err = BuildError(status::BadTcpServerTooBusy, "too many connections");
                // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. The result is ignored
                // because the socket is closed right after.
                [[maybe_unused]] ssize_t w = ::send(fd, err.data(), err.size(), MSG_NOSIGNAL);
                ::close(fd);
                Log(LogKind::Network, "refused a connection: %zu already open", kMaxConnections);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->channel = std::make_unique<SecureChannel>(nextChannelId_++, services_, clock_());
            c->channel->SetLocalUrl(LocalUrl(fd));
            c->lastInUseMs = clock_();
            // Attached before it is kept, so services_ can find the channel by its id for any
            // answer.
            services_.AttachChannel(*c->channel);
            connections_.push_back(std::move(c));
        }
    }

    // Gives the address the client reached, with the configured port. If getsockname fails, the
    // address is 127.0.0.1.
    std::string LocalUrl(int fd) const
    {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        char host[INET_ADDRSTRLEN] = "127.0.0.1";
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            ::inet_ntop(AF_INET, &local.sin_addr, host, sizeof host);
        return "opc.tcp://" + std::string(host) + ":" + std::to_string(config_.port);
    }

    void ReadFrom(Connection& c)
    {
        char buf[kReadChunk];
        // Stops once the channel holds a complete unread request, leaving further bytes in the
        // kernel buffer until that request's turn comes.
        for (int rounds = 0; rounds < 16 && !c.channel->Closed() && !c.channel->HasUnreadInput(); ++rounds) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.channel->Receive(buf, static_cast<size_t>(n), clock_());
                continue;
            }
            // Zero is an orderly close by the peer. EAGAIN, EWOULDBLOCK or EINTR only mean the
            // socket has no more data for now.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                c.dead = true;
            return;
        }
    }

    void Flush(Connection& c)
    {
        std::string& out = c.channel->Output();
        while (!out.empty() && !c.dead) {
            // A partial send erases only what was sent. The rest waits for POLLOUT.
            ssize_t n = ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                out.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            c.dead = true;
        }
        // A channel that closed itself is reaped once everything it queued has been sent.
        if (out.empty() && c.channel->Closed())
            c.dead = true;
    }

    void CloseConnection(Connection& c)
    {
        // Detached first, so that services_ never sends on a descriptor that is already closed.
        services_.DetachChannel(c.channel->Id());
        ::close(c.fd);
    }

    void Reap()
    {
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->dead) {
                CloseConnection(**it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    Services services_;
    const ServerConfig& config_;
    // Owned by the caller, which must keep it alive until RunServer returns.
    const std::atomic<bool>& stop_;
    int wakeFd_;
    Services::Clock clock_;
    int listenFd_ = -1;
    uint32_t nextChannelId_;
    // Unique pointers in a list keep every Connection and SecureChannel at a fixed address while
    // other entries come and go.
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace

// With the default budget, 20 + 5 × 4 = 40 s, so the user timeout is 40000 ms.
void WatchForVanishedPeer(int fd, const DeadPeerBudget& budget)
{
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &budget.idleS, sizeof budget.idleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &budget.intervalS, sizeof budget.intervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &budget.probes, sizeof budget.probes);
    // Data left unacknowledged is given up after the same total. Linux then
    // ends unanswered keep-alive probes by this time-out too: at the same total.
    const unsigned int userTimeoutMs = static_cast<unsigned int>(budget.TotalMs());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// Blocks in Run until stop is set, and destroys the Loop before it returns.
int RunServer(Model& model, const ServerConfig& config, const std::atomic<bool>& stop, int wakeFd,
              Services::Clock clock)
{
    Loop loop(model, config, stop, wakeFd, clock);
    loop.Run();
    return 0;
}

} // namespace tagserve
