#pragma once
// The end of a transfer's requests: each by its deadline, counted from its
// start whatever the device does meanwhile (a device that trickles its
// answer a byte at a time included), and all of them at once when the user
// leaves the transfer from the window's thread. Either shuts the request's
// connection down, which wakes the thread blocked on it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace gw::desktop {

struct TTransferError : std::runtime_error {
    explicit TTransferError(const std::string& what, bool perhapsDone = false)
        : std::runtime_error(what), PerhapsDone(perhapsDone)
    {
    }
    // The device may have done what the request asked: it had gone out whole
    // and no answer refused it.
    bool PerhapsDone;
};

// The user left the transfer.
struct TTransferStopped : TTransferError {
    using TTransferError::TTransferError;
};

// Shared by the window's thread, which stops, and the transfer's, whose
// requests it ends: the one in progress and every later one.
class TTransferStop {
public:
    void Stop();
    bool Stopped() const;

private:
    friend class TRequestWatch;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

// A host name into the address to connect to ("10.0.0.5"), or a
// TTransferError saying why not. It may take as long as the system's
// resolver does.
using TResolve = std::function<std::string(const std::string& name)>;

// One request's watch, on a thread of its own: when the deadline passes or
// the transfer is stopped before the request is done, it shuts the
// request's socket down, or leaves the resolution of its host name that is
// still running. It keeps a duplicate of the socket's descriptor, so
// that the shutdown never meets a descriptor the client has closed and the
// system has given to something else.
class TRequestWatch {
public:
    TRequestWatch(TTransferStop& stop, std::chrono::steady_clock::time_point deadline);
    ~TRequestWatch();
    TRequestWatch(const TRequestWatch&) = delete;
    TRequestWatch& operator=(const TRequestWatch&) = delete;

    // The request's socket, once it has one; shut down at once when the
    // watch has already ended the request.
    void Watch(int socket);
    // name resolved on a thread of its own, waited for until it answers, the
    // deadline passes or the transfer is stopped, whichever comes first: the
    // system's resolver cannot be woken, so a resolution the watch ends is
    // left to finish by itself, its answer dropped. Throws as ThrowIfEnded
    // or as resolve.
    std::string Resolve(const std::string& name, const TResolve& resolve);
    // Throws what ended the request, if the watch did: TTransferStopped, or
    // a TTransferError "Timeout". perhapsDone: as the request's failure has it.
    void ThrowIfEnded(bool perhapsDone) const;

private:
    enum class TEnd { None, Deadline, Stopped };
    struct TResolution;
    void Run();
    void ShutDown(); // under the stop's lock

    TTransferStop& stop_;
    const std::chrono::steady_clock::time_point deadline_;
    int socket_ = -1;                         // the duplicate
    std::shared_ptr<TResolution> resolution_; // while one is waited for
    bool done_ = false;
    TEnd end_ = TEnd::None;
    std::thread thread_;
};

} // namespace gw::desktop
