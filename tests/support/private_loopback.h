#pragma once
// A network namespace of the calling thread's own, whose loopback a test can
// take down, as a cable is cut, without touching the machine's loopback and
// the programs on it. The threads the calling thread starts while inside,
// and the sockets made there, belong to it; the namespace goes with its last
// socket, so nothing is left behind however the test ends.
//
//   gw::test::PrivateLoopback net;
//   if (!net.Ready())
//       GTEST_SKIP() << net.Why();
//   ... a server and its clients on 127.0.0.1 ...
//   net.Cut(); // from now on nothing sent on it arrives

#include <string>

namespace gw::test {

class PrivateLoopback {
public:
    PrivateLoopback();
    // The calling thread goes back to the namespace it came from.
    ~PrivateLoopback();
    PrivateLoopback(const PrivateLoopback&) = delete;
    PrivateLoopback& operator=(const PrivateLoopback&) = delete;

    // False when the process may not have a namespace of its own (it lacks
    // CAP_SYS_ADMIN) or cannot bring its loopback up: Why() says what failed.
    bool Ready() const { return entered_ && why_.empty(); }
    const std::string& Why() const { return why_; }

    // Takes the loopback down. Throws std::runtime_error when it cannot.
    void Cut();

private:
    bool SetUp(bool up);

    int home_ = -1;
    bool entered_ = false;
    std::string why_;
};

} // namespace gw::test
