/*
 * Builds the stop flag and each request's watch on TTransferStop's one mutex and condition
 * variable: Stop sets the flag and wakes every waiting watch. Each TRequestWatch thread waits
 * there until its destructor marks it done, the flag is set or the deadline passes. Ending a
 * request, the watch records why in end_ and shuts the duplicated socket down or releases the
 * waiting Resolve; the request's thread learns the reason from ThrowIfEnded.
 */
#include "desktop/transfer_stop.h"

#include <exception>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace gw::desktop {

void TTransferStop::Stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // Notified after unlocking; watches recheck stopped_ in their wait predicate, so none misses
    // the flag.
    changed_.notify_all();
}

bool TTransferStop::Stopped() const
{
    const std::lock_guard lock(mutex_);
    return stopped_;
}

// A resolution shared by its own thread, which may outlive the request, and
// the request's, which waits for it.
struct TRequestWatch::TResolution {
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool left = false; // the request no longer waits
    std::string address;
    std::exception_ptr failure;

    void Leave()
    {
        {
            const std::lock_guard lock(mutex);
            left = true;
        }
        changed.notify_all();
    }
};

// thread_ is declared last, so Run starts only after stop_, deadline_ and the other members are
// initialised.
TRequestWatch::TRequestWatch(TTransferStop& stop, std::chrono::steady_clock::time_point deadline)
    : stop_(stop), deadline_(deadline), thread_([this] { Run(); })
{
}

TRequestWatch::~TRequestWatch()
{
    {
        const std::lock_guard lock(stop_.mutex_);
        // Set under the lock Run's predicate reads, so Run returns without ending the request;
        // this is the only place the duplicate is closed.
        done_ = true;
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
    }
    stop_.changed_.notify_all();
    thread_.join();
}

void TRequestWatch::Watch(int socket)
{
    const std::lock_guard lock(stop_.mutex_);
    // If the deadline or stop came before the socket existed, the connect would otherwise block
    // unwatched, so it is shut down here at once.
    socket_ = ::dup(socket);
    if (end_ != TEnd::None)
        ShutDown();
}

std::string TRequestWatch::Resolve(const std::string& name, const TResolve& resolve)
{
    // Shared with the detached thread, which may write into it after this call has returned.
    auto resolution = std::make_shared<TResolution>();
    {
        const std::lock_guard lock(stop_.mutex_);
        // When the request has already ended, no thread starts and the wait below returns at once,
        // leaving ThrowIfEnded to throw.
        resolution->left = end_ != TEnd::None;
        resolution_ = resolution;
    }
    if (!resolution->left)
        std::thread([resolution, name, resolve] {
            std::string address;
            std::exception_ptr failure;
            try {
                address = resolve(name);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(resolution->mutex);
                resolution->answered = true;
                resolution->address = std::move(address);
                resolution->failure = failure;
            }
            resolution->changed.notify_all();
        }).detach();
    std::string address;
    std::exception_ptr failure;
    {
        std::unique_lock lock(resolution->mutex);
        resolution->changed.wait(lock, [&] { return resolution->answered || resolution->left; });
        address = resolution->address;
        failure = resolution->failure;
    }
    {
        const std::lock_guard lock(stop_.mutex_);
        resolution_.reset();
    }
    // Checked before the resolver's failure, so an end by deadline or stop wins over whatever the
    // resolution returned or threw.
    ThrowIfEnded(false);
    if (failure)
        std::rethrow_exception(failure);
    return address;
}

void TRequestWatch::ThrowIfEnded(bool perhapsDone) const
{
    const std::lock_guard lock(stop_.mutex_);
    if (end_ == TEnd::Stopped)
        throw TTransferStopped("stopped by the user", perhapsDone);
    if (end_ == TEnd::Deadline)
        throw TTransferError("Timeout", perhapsDone);
}

void TRequestWatch::Run()
{
    std::unique_lock lock(stop_.mutex_);
    // wait_until returns the predicate: true when woken by done_ or the stop, false when the
    // deadline passed with neither; a stop seen at the deadline counts as Stopped.
    const bool woken = stop_.changed_.wait_until(lock, deadline_, [this] { return done_ || stop_.stopped_; });
    if (done_)
        return;
    end_ = woken ? TEnd::Stopped : TEnd::Deadline;
    ShutDown();
}

void TRequestWatch::ShutDown()
{
    // Wakes the client's thread wherever it waits: the resolution of the
    // host name, or on the socket in the connect, a send or a receive.
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
    if (resolution_)
        resolution_->Leave();
}

} // namespace gw::desktop
