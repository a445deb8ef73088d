#include "webserver/webserver.h"

#include "core/memoryroom.h"
#include "webserver/httpexchange.h"
#include "webserver/largebuffers.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/ServerSocket.h>

#include <algorithm>

namespace gw {

const std::atomic<bool>* ClientGoneFlag(const Poco::Net::HTTPServerRequest& request)
{
    const auto* watched = dynamic_cast<const TWatchedRequest*>(&request);
    return watched ? &watched->ClientGone() : nullptr;
}

TWebServer::TWebServer(const TWebRequestHandler& handler, std::size_t maxBodyBytes, const THttpLimits& limits,
                       const std::string& address, std::uint16_t port, const TClock& clock)
    : handler_(handler), maxBusyPerAddress_(limits.MaxBusyPerAddress), params_(new Poco::Net::HTTPServerParams),
      budget_(std::make_shared<THttpMemoryBudget>(limits.MaxHeldAnswerBytes))
{
    ReturnLargeBuffersToTheSystem();
    // The address may be reused at once after a restart, but the port is not
    // shared: POCO's short form also sets SO_REUSEPORT, with which a second
    // service would bind the same port and take part of the requests.
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress(address, port), true, false);
    socket.listen(256); // a burst of connections waits in the queue rather than being dropped
    port_ = socket.address().port();
    budget_->OnGiven([this] { GivenBack(); });
    gate_ = std::make_unique<THttpGate>(
        socket, limits, maxBodyBytes, budget_, clock,
        [this](std::unique_ptr<THttpConnection> c) { Dispatch(std::move(c)); },
        [&handler](const Poco::Net::HTTPRequest& head) { return handler.WantsBody(head); }, [this] { DropGone(); });
    for (unsigned i = 0; i < HttpHandlerThreads; ++i)
        workers_.emplace_back([this] { Work(); });
}

TWebServer::~TWebServer() { Stop(); }

void TWebServer::Dispatch(std::unique_ptr<THttpConnection> connection)
{
    const std::size_t estimate = AnswerEstimate(handler_, *connection);
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        auto& queue = queued_[connection->Host];
        if (queue.empty())
            turns_.push_back(connection->Host);
        queue.push_back({std::move(connection), estimate});
    }
    ready_.notify_one();
}

// On the gate's thread: the queued requests whose clients have gone are
// closed, outside the lock, as their bodies' room goes back through it.
void TWebServer::DropGone()
{
    std::vector<std::unique_ptr<THttpConnection>> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto queue = queued_.begin(); queue != queued_.end();) {
            auto& requests = queue->second;
            for (auto it = requests.begin(); it != requests.end();) {
                if (!it->connection->ClientGone())
                    ++it;
                else {
                    gone.push_back(std::move(it->connection));
                    it = requests.erase(it);
                }
            }
            if (!requests.empty()) {
                ++queue;
                continue;
            }
            turns_.erase(std::find(turns_.begin(), turns_.end(), queue->first));
            queue = queued_.erase(queue);
        }
    }
    if (!gone.empty())
        ready_.notify_all(); // what waits for room may fit now, or wait no more
}

// Memory given back may be what a queued request waits for. The lock orders
// the wake-up after a thread's look at the queue, so none is lost.
void TWebServer::GivenBack()
{
    {
        std::lock_guard lock(mutex_);
        if (!waitingForRoom_)
            return;
    }
    ready_.notify_all();
}

std::optional<TWebServer::TServable> TWebServer::NextServable()
{
    std::optional<TServable> next;
    auto taken = turns_.end();
    std::size_t wanted = 0; // the least answer that waits for memory, to be told to the budget
    // What was wanted may be taken in this pass: told again below. Were it
    // left standing meanwhile, the gate would see the budget short by the
    // claim that was waiting, and cut an answer for it once more.
    budget_->Want(0);
    for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
        const auto busy = busy_.find(*turn);
        if (busy != busy_.end() && busy->second >= maxBusyPerAddress_)
            continue;
        TQueued& first = queued_.find(*turn)->second.front();
        if (!next && TakeTurn(first, next))
            taken = turn;
        else if (!budget_->HasRoomFor(first.estimate))
            wanted = wanted == 0 ? first.estimate : std::min(wanted, first.estimate);
    }
    waitingForRoom_ = wanted != 0;
    budget_->Want(wanted);
    if (next)
        EndTurn(taken);
    return next;
}

// The request and its claim, when the budget has room for its answer.
bool TWebServer::TakeTurn(TQueued& first, std::optional<TServable>& next)
{
    // Alone, an answer expected to be larger than the budget is begun with
    // all of it, and refused if it grows past it: the budget is never passed.
    THttpMemoryClaim claim = THttpMemoryClaim::TryTake(budget_, std::min(first.estimate, budget_->Limit()));
    if (!claim)
        return false;
    next = TServable{std::move(first.connection), std::move(claim)};
    return true;
}

// The address that was served has its turn again after every other.
void TWebServer::EndTurn(std::deque<std::string>::iterator turn)
{
    const std::string host = *turn;
    turns_.erase(turn);
    auto queue = queued_.find(host);
    queue->second.pop_front();
    if (queue->second.empty())
        queued_.erase(queue);
    else
        turns_.push_back(host);
}

void TWebServer::Work()
{
    for (;;) {
        std::optional<TServable> next;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || (next = NextServable()).has_value(); });
            if (stopping_)
                return; // a request taken just now goes with its claim
            ++busy_[next->connection->Host];
        }
        Serve(std::move(*next));
    }
}

void TWebServer::Serve(TServable next)
{
    THttpConnection& connection = *next.connection;
    THttpAnswer answer = ServeRequest(handler_, connection, params_, next.claim);
    // What was made, its snapshot freed by now, is what the answer holds:
    // of a file, the chunk its buffer has room for and the file's reader.
    next.claim.Resize(HeldBytesOf(answer.Bytes) + (answer.File ? sizeof(TFileSource) : 0));
    answer.Claim = std::move(next.claim);
    {
        std::lock_guard lock(mutex_);
        if (--busy_[connection.Host] == 0)
            busy_.erase(connection.Host);
    }
    ready_.notify_one(); // a request of this address may wait for the thread it gave back
    if (connection.ClientGone())
        return; // nobody takes the answer: it goes, with the connection
    gate_->Return(std::move(next.connection), std::move(answer));
}

// The handler threads end first, each after the answer it is making (the
// answer to an upload that asked for this very stop among them), which the
// gate still writes; a request no thread has begun is dropped. The gate then
// stops: what its sockets take at once is sent, answers still waiting for
// their clients are cut.
void TWebServer::Stop()
{
    if (!gate_)
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
    gate_->Stop();
    queued_.clear();
    turns_.clear();
    gate_.reset();
    budget_->OnGiven(nullptr);
}

} // namespace gw
