/*
 * Moves the calling thread into a network namespace of its own and brings that namespace's
 * loopback up; Cut takes it down again. The thread's original namespace is kept open as a
 * descriptor so the destructor can return to it with setns.
 */
#include "support/private_loopback.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace gw::test {

PrivateLoopback::PrivateLoopback()
{
    // This descriptor is the only way back once the namespace has been unshared.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        why_ = std::string("no network namespace to come back to: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        why_ = std::string("no network namespace of its own: ") + std::strerror(errno);
        return;
    }
    entered_ = true;
    // A new namespace has its loopback down.
    if (!SetUp(true))
        why_ = std::string("the loopback does not come up: ") + std::strerror(errno);
}

PrivateLoopback::~PrivateLoopback()
{
    // Returns only after a successful unshare; otherwise the thread never left.
    if (entered_)
        ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        ::close(home_);
}

void PrivateLoopback::Cut()
{
    if (!SetUp(false))
        throw std::runtime_error(std::string("the loopback does not go down: ") + std::strerror(errno));
}

// Reads the flags of "lo", sets or clears IFF_UP and writes them back. errno is saved across close
// so that callers report the ioctl's failure.
bool PrivateLoopback::SetUp(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up)
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        else
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
}

} // namespace gw::test
