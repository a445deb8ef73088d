#include "desktop/transfer_stop.h"

#include <sys/socket.h>
#include <unistd.h>

namespace gw::desktop {

void TTransferStop::Stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool TTransferStop::Stopped() const
{
    const std::lock_guard lock(mutex_);
    return stopped_;
}

TRequestWatch::TRequestWatch(TTransferStop& stop, std::chrono::steady_clock::time_point deadline)
    : stop_(stop), deadline_(deadline), thread_([this] { Run(); })
{
}

TRequestWatch::~TRequestWatch()
{
    {
        const std::lock_guard lock(stop_.mutex_);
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
    socket_ = ::dup(socket);
    if (end_ != TEnd::None)
        ShutDown();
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
    const bool woken = stop_.changed_.wait_until(lock, deadline_, [this] { return done_ || stop_.stopped_; });
    if (done_)
        return;
    end_ = woken ? TEnd::Stopped : TEnd::Deadline;
    ShutDown();
}

void TRequestWatch::ShutDown()
{
    // Wakes the client's thread wherever it waits on the socket: the
    // connect, a send or a receive.
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

} // namespace gw::desktop
