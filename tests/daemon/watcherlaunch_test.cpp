/*
 * Checks two ways of starting a program. StartDetachedProgram spawns a child whose three standard
 * descriptors point to /dev/null, and gives -1 for an empty or unrunnable command. TWatcherLaunch
 * calls a TLauncher's Launch on the thread that start_watchdog_thread begins; a successful Launch
 * sets the flag that WaitWatcherLaunched waits for, up to a limit in milliseconds that passes on
 * the FakeClock the sleeper advances through SimClock. ClearWatcherLaunched resets the flag so
 * that a later start launches again, and JoinFinishedLaunch joins the launch thread only once
 * Launch has returned.
 */
#include "daemon/watcherlaunch.h"

#include "daemon/extprog.h"
#include "named_child.h"
#include "support/emulation.h"
#include "sim_clock.h"
#include "testkit/time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace gw::test {
namespace {

int WaitFor(pid_t pid)
{
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

// Waits until the child runs its program: a spawn may return before the exec
// (under emulation it does), and the descriptors are set just before it.
bool WaitExec(pid_t pid, const std::string& comm)
{
    // comm changes to the new program's name only once exec has happened, so a match means the
    // descriptors checked next are final.
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    return Eventually([&] {
        std::ifstream in(path);
        std::string line;
        return std::getline(in, line) && line == comm;
    });
}

TEST(StartDetachedProgram, ChildHasItsStandardStreamsOnDevNull)
{
    const pid_t pid = StartDetachedProgram({"sleep", "600"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitExec(pid, "sleep"));
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // Each entry of /proc/<pid>/fd is a symlink to the file open on that descriptor.
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(std::filesystem::read_symlink(fds / fd), "/dev/null") << "descriptor " << fd;
    ::kill(pid, SIGKILL);
    WaitFor(pid);
}

TEST(StartDetachedProgram, MissingProgramIsNotStarted)
{
    // An empty argument list names no program, so it is refused before any spawn.
    EXPECT_EQ(StartDetachedProgram({}), -1);
    SKIP_UNDER_EMULATION_WHERE_SPAWN_HIDES_EXEC_FAILURES();
    EXPECT_EQ(StartDetachedProgram({"/nonexistent/fieldgate", "-w"}), -1);
}

class CountingLauncher final : public TLauncher {
public:
    explicit CountingLauncher(bool succeeds) : succeeds_(succeeds) {}
    bool Launch() override
    {
        // calls is atomic because Launch runs on the watchdog thread while the test reads it.
        ++calls;
        return succeeds_;
    }
    std::atomic<int> calls{0};

private:
    bool succeeds_;
};

TEST(TWatcherLaunch, SetsWatcherLaunchedOnceTheProcessExists)
{
    FakeClock clock;
    SimClock simClock(clock);
    TWait sleeper(simClock);
    CountingLauncher launcher(true);
    TWatcherLaunch launch(launcher, clock, sleeper);
    EXPECT_FALSE(launch.WatcherLaunched());

    launch.start_watchdog_thread();
    EXPECT_TRUE(launch.WaitWatcherLaunched(10'000));
    EXPECT_EQ(launcher.calls, 1);

    launch.ClearWatcherLaunched();
    EXPECT_FALSE(launch.WatcherLaunched());
    // With the flag cleared, a second start launches again, taking calls from 1 to 2.
    launch.start_watchdog_thread();
    EXPECT_TRUE(launch.WaitWatcherLaunched(10'000));
    EXPECT_EQ(launcher.calls, 2);
}

TEST(TWatcherLaunch, WaitForAFailedLaunchEndsAtItsLimit)
{
    FakeClock clock;
    SimClock simClock(clock);
    TWait sleeper(simClock);
    CountingLauncher launcher(false);
    TWatcherLaunch launch(launcher, clock, sleeper);

    const std::int64_t start = clock.MonotonicMs();
    launch.start_watchdog_thread();
    EXPECT_FALSE(launch.WaitWatcherLaunched(10'000));
    // The failed wait moved the fake clock to its limit of 10 000 ms and less than 200 ms past it.
    EXPECT_GE(clock.MonotonicMs() - start, 10'000);
    EXPECT_LT(clock.MonotonicMs() - start, 10'200);
    // A failed Launch is not retried within the wait.
    EXPECT_EQ(launcher.calls, 1);
}

// Blocks in Launch until released, as a hung process creation would.
class BlockingLauncher final : public TLauncher {
public:
    bool Launch() override
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        // WaitEntered waits on the same condition variable, so notify_all above wakes the test
        // thread too.
        changed_.wait(lock, [this] { return released_; });
        return true;
    }
    void WaitEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST(TWatcherLaunch, JoinsTheLaunchThreadOnlyOnceItHasFinished)
{
    FakeClock clock;
    SimClock simClock(clock);
    TWait sleeper(simClock);
    BlockingLauncher launcher;
    TWatcherLaunch launch(launcher, clock, sleeper);
    EXPECT_TRUE(launch.JoinFinishedLaunch()) << "no launch yet";

    launch.start_watchdog_thread();
    launcher.WaitEntered();
    // While Launch is blocked, the call returns false instead of blocking on the join.
    EXPECT_FALSE(launch.JoinFinishedLaunch());
    launcher.Release();
    EXPECT_TRUE(launch.WaitWatcherLaunched(10'000));
    // The flag can be set before the thread ends, so the join is polled until it succeeds.
    while (!launch.JoinFinishedLaunch())
        std::this_thread::yield();
    EXPECT_TRUE(launch.JoinFinishedLaunch());
}

TEST(TWatcherLaunch, RealLaunchOfAProgram)
{
    TempDir dir;
    const std::string out = dir.File("started");
    FakeClock clock;
    SimClock simClock(clock);
    TWait sleeper(simClock);
    // For sh -c, $0 is the next argument, the file path; the file then holds the -w the script
    // echoes.
    TProgramLauncher launcher({"/bin/sh", "-c", "echo -w > \"$0\"", out});
    {
        TWatcherLaunch launch(launcher, clock, sleeper);
        launch.start_watchdog_thread();
        EXPECT_TRUE(launch.WaitWatcherLaunched(10'000));
    }
    // The launch does not wait for its program; the only child of this test
    // is the one just launched, reaped here.
    int status = 0;
    // waitpid(-1) blocks until the shell exits, so the file is complete before it is read.
    ASSERT_GT(::waitpid(-1, &status, 0), 0);
    EXPECT_EQ(dir.Read("started"), "-w\n");

    SKIP_UNDER_EMULATION_WHERE_SPAWN_HIDES_EXEC_FAILURES();
    TProgramLauncher missing({"/nonexistent/fieldgate", "-w"});
    TWatcherLaunch failing(missing, clock, sleeper);
    failing.start_watchdog_thread();
    // A missing program never sets the flag, so the 1 000 ms wait ends false.
    EXPECT_FALSE(failing.WaitWatcherLaunched(1'000));
}

} // namespace
} // namespace gw::test
