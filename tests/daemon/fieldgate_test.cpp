/*
 * Tests the fieldgate entry: how argv picks the role, the event stamp's format, the fatal-stop
 * event line, and RunFieldgate driven through injected fakes on a simulated clock. Entry bundles
 * the fakes; its Run hands them to RunFieldgate as TFieldgateParts, with lambdas for the life
 * check, the service factory, the stop-overdue guard and the failure report. Each fake appends to
 * one shared Journal, so a test checks the order of calls as well as their results.
 */
#include "daemon/fieldgate.h"

#include "daemon/serviceevents.h"
#include "event_lines.h"
#include "service/servicelog.h"
#include "sim_clock.h"
#include "support/fake_clock.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <thread>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace gw::test {
namespace {

// Only argv[1] equal to "-w", byte for byte, selects the watcher; later arguments are ignored, and
// case, padding or position all fall back to the service.
TEST(RoleFromCommandLine, OnlyExactlyDashWFirstSelectsTheWatcher)
{
    struct Case {
        std::vector<const char*> args;
        TRole role;
    };
    const Case cases[] = {
        {{"fieldgate"}, TRole::Service},
        {{"fieldgate", "-w"}, TRole::Watcher},
        {{"fieldgate", "-w", "x"}, TRole::Watcher},
        {{"fieldgate", "-W"}, TRole::Service},
        {{"fieldgate", "x", "-w"}, TRole::Service},
        {{"fieldgate", "-w "}, TRole::Service},
        {{"fieldgate", ""}, TRole::Service},
    };
    // argv[1] is streamed on failure so the failing case can be told apart; a case with only the
    // program name prints "(none)".
    for (const Case& c : cases)
        EXPECT_EQ(RoleFromCommandLine(static_cast<int>(c.args.size()), c.args.data()), c.role)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
}

TEST(ServiceEventStamp, DayAndMonthWithoutLeadingZerosTwoDigitYear)
{
    struct Case {
        TDateTimeParts when;
        const char* text;
    };
    // Day and month are not padded, the year keeps its last two digits, and milliseconds are
    // dropped: 23:05:09.400 prints as "23:05:09".
    const Case cases[] = {
        {{2026, 12, 9, 2, 34, 11, 0}, "9-12-26 02:34:11"},
        {{2030, 1, 1, 23, 5, 9, 400}, "1-1-30 23:05:09"},
        {{2005, 10, 31, 0, 0, 0, 0}, "31-10-05 00:00:00"},
    };
    for (const Case& c : cases) {
        TDateTime dt = 0;
        ASSERT_TRUE(TryEncodeDateTime(c.when, dt));
        EXPECT_EQ(ServiceEventStamp(dt), c.text);
    }
}

// The reason of a fatal stop stays in the service directory, as an event
// line, whatever stderr leads to; the process still ends at once with 1.
TEST(ServiceEventsDeathTest, FatalStopLeavesItsReasonInLogService)
{
    TempDir dir;
    const FakeClock clock;
    // EXPECT_EXIT runs the block in a child process; its line lands in dir, which the parent then
    // reads. The clock is const, so the parent's clock.Now() gives the same stamp the child wrote.
    EXPECT_EXIT(
        {
            TServiceLog log(dir.path());
            SetFatalStopHandler(LogFatalStop(log, clock));
            FatalStop("Превшена константа MAXTITARM");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(EventLines(dir.path()),
              std::vector<std::string>{ServiceEventStamp(clock.Now()) + ToCp1251(" Превшена константа MAXTITARM ")});
}

// Succeeds for the first `successes` launches, fails after.
class CountingLauncher final : public TLauncher {
public:
    explicit CountingLauncher(int successes = 1000) : successes_(successes) {}
    // Every call is counted, failed ones included. With successes 1, the first call gives 1 <= 1
    // (true) and the second 2 <= 1 (false).
    bool Launch() override { return ++calls <= successes_; }
    std::atomic<int> calls{0};

private:
    int successes_;
};

// What the entry did, in order.
using Journal = std::vector<std::string>;

class FakeDetacher final : public TDetacher {
public:
    FakeDetacher(Journal& journal, const TWatcherLaunch& launch, TForkSide side)
        : journal_(journal), launch_(launch), side_(side)
    {
    }
    TForkSide Detach() override
    {
        // Records whether the watcher's launch had already succeeded at the fork, so a test sees
        // that the launch came before the detach.
        journal_.push_back(launch_.WatcherLaunched() ? "detach (watcher launched)" : "detach (no watcher)");
        return side_;
    }

private:
    Journal& journal_;
    const TWatcherLaunch& launch_;
    TForkSide side_;
};

// Ticks are counted from 1, so the 0 defaults never match.
struct ServiceScript {
    int reconfigureAtTick = 0; // 0: never
    int throwAtTick = 0;       // 0: never
    std::function<void()> onStop;
};

class FakeService final : public TServiceBody {
public:
    FakeService(Journal& journal, const ServiceScript& script) : journal_(journal), script_(script) {}
    void Start() override { journal_.push_back("start"); }
    void Tick() override
    {
        ++ticks_;
        journal_.push_back("tick");
        // The throw is checked before the reconfigure flag; if both are scripted for the same
        // tick, the throw wins.
        if (ticks_ == script_.throwAtTick)
            throw std::runtime_error("tick failed");
        if (ticks_ == script_.reconfigureAtTick)
            reconfigure_ = true;
    }
    void Stop() override
    {
        journal_.push_back("stop");
        if (script_.onStop)
            script_.onStop();
    }
    bool ReconfigureRequested() const override { return reconfigure_; }

private:
    Journal& journal_;
    const ServiceScript& script_;
    int ticks_ = 0;
    bool reconfigure_ = false;
};

// The entry with injected parts on a simulated clock.
class Entry {
public:
    // Members are built in declaration order, and each one named here is declared before the
    // member that takes it: launchSleeper before launch, journal before detacher. Reordering the
    // fields would hand a reference to an object not yet built.
    explicit Entry(TForkSide side = TForkSide::Child, int launches = 1000)
        : launcher(launches), launch(launcher, clock, launchSleeper), detacher(journal, launch, side),
          events(dir.path())
    {
    }

    // Any pid other than 1 runs normally; pid 1 is the case AsProcessOneNothingRuns checks. The
    // lambdas capture this, so the Entry must outlive the run.
    int Run(TRole role, pid_t pid = 4242)
    {
        TFieldgateParts parts{launch,
                              [this] {
                                  journal.push_back("life check");
                                  return serviceGone;
                              },
                              detacher,
                              [this] {
                                  serviceMadeAtMs = clock.MonotonicMs();
                                  return std::make_unique<FakeService>(journal, script);
                              },
                              loopSleeper,
                              events,
                              clock,
                              pid,
                              limits,
                              [this] { stopOverdue = true; },
                              [this](const char* text) { journal.push_back(std::string("failed: ") + text); }};
        return RunFieldgate(role, parts);
    }

    std::vector<std::string> EventLines() const { return test::EventLines(dir.path()); }

    TempDir dir;
    FakeClock clock;
    // The launch wait and the service loop each sleep on their own SimClock over the one
    // FakeClock, so loop sleeps can be counted apart from launch waits.
    SimClock launchClock{clock};
    SimClock loopClock{clock};
    TWait launchSleeper{launchClock};
    TWait loopSleeper{loopClock};
    CountingLauncher launcher;
    TWatcherLaunch launch;
    Journal journal;
    FakeDetacher detacher;
    TServiceLog events;
    ServiceScript script;
    TFieldgateLimits limits;
    // By default the life check reports the service gone, so a watcher run takes over as the
    // service.
    bool serviceGone = true;
    std::atomic<bool> stopOverdue{false};
    std::int64_t serviceMadeAtMs = 0;
};

// The stamp and the text, nothing else (the texts hold no regex specials).
bool IsEventLine(const std::string& line, const std::string& text)
{
    // The stamp is one or two digits of day and month, then the text appended directly; each text
    // starts with its own space.
    return std::regex_match(line, std::regex(R"(\d{1,2}-\d{1,2}-\d\d \d\d:\d\d:\d\d)" + text));
}

TEST(RunFieldgate, CallingProcessEndsAtTheForkOnceItsWatcherIsLaunched)
{
    Entry entry(TForkSide::Parent);
    EXPECT_EQ(entry.Run(TRole::Service), 0);
    EXPECT_EQ(entry.launcher.calls, 1);
    EXPECT_EQ(entry.journal, Journal({"detach (watcher launched)"}));
}

TEST(RunFieldgate, ServiceLoopsOnTheTickUntilReconfigurationThenStopsWithTwoLines)
{
    Entry entry;
    entry.script.reconfigureAtTick = 3;
    EXPECT_EQ(entry.Run(TRole::Service), 0);

    // With reconfigureAtTick 3 the loop runs three ticks and then stops: three sleeps of
    // LoopPeriodMs after the service was made.
    EXPECT_EQ(entry.journal, Journal({"detach (watcher launched)", "start", "tick", "tick", "tick", "stop"}));
    // One sleep after every tick, the last one included.
    EXPECT_EQ(entry.loopClock.Sleeps(), 3);
    EXPECT_EQ(entry.clock.MonotonicMs() - entry.serviceMadeAtMs, 3 * LoopPeriodMs);
    const std::vector<std::string> lines = entry.EventLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsEventLine(lines[0], " Reconfigure Service ")) << lines[0];
    EXPECT_TRUE(IsEventLine(lines[1], " End stop ")) << lines[1];
    EXPECT_EQ(lines[1], ServiceEventStamp(entry.clock.Now()) + " End stop ");
}

TEST(RunFieldgate, LoopEndedWithoutReconfigurationLogsOnlyTheEndOfTheStop)
{
    Entry entry;
    // A stop requested before the run still lets one tick through; the loop ends at its first
    // sleep, and with no reconfiguration only "End stop" is logged.
    entry.loopSleeper.RequestStop();
    EXPECT_EQ(entry.Run(TRole::Service), 0);
    EXPECT_EQ(entry.journal, Journal({"detach (watcher launched)", "start", "tick", "stop"}));
    const std::vector<std::string> lines = entry.EventLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsEventLine(lines[0], " End stop ")) << lines[0];
}

TEST(RunFieldgate, FailureEscapingTheTickEndsWithoutStopOrLogLine)
{
    Entry entry;
    entry.script.throwAtTick = 2;
    EXPECT_THROW(entry.Run(TRole::Service), std::runtime_error);
    // The failure goes to the report callback and then leaves RunFieldgate; Stop never runs, so no
    // event line is written.
    EXPECT_EQ(entry.journal, Journal({"detach (watcher launched)", "start", "tick", "tick", "failed: tick failed"}));
    EXPECT_TRUE(entry.EventLines().empty());
}

TEST(RunFieldgate, WatcherFindingTheServiceGoneBecomesTheServiceWithoutLaunchingItself)
{
    Entry entry;
    entry.script.reconfigureAtTick = 1;
    EXPECT_EQ(entry.Run(TRole::Watcher), 0);
    // The new watcher is the life check's business (its check thread).
    EXPECT_EQ(entry.launcher.calls, 0);
    EXPECT_EQ(entry.journal, Journal({"life check", "detach (no watcher)", "start", "tick", "stop"}));
}

TEST(RunFieldgate, StalledWatcherLaunchesAFreshOneAndEnds)
{
    Entry entry(TForkSide::Child, 1);
    // An earlier launch left the flag set; the replacement must see its own.
    entry.launch.start_watchdog_thread();
    ASSERT_TRUE(entry.launch.WaitWatcherLaunched(1000));
    entry.serviceGone = false;

    const std::int64_t start = entry.clock.MonotonicMs();
    EXPECT_EQ(entry.Run(TRole::Watcher), 0);
    EXPECT_EQ(entry.journal, Journal({"life check"}));
    EXPECT_EQ(entry.launcher.calls, 2);
    // That launch failed: the flag stays clear and the wait ends at its limit.
    EXPECT_FALSE(entry.launch.WatcherLaunched());
    // The wait lasts at least WatcherLaunchMs and less than a second past it.
    EXPECT_GE(entry.clock.MonotonicMs() - start, entry.limits.WatcherLaunchMs);
    EXPECT_LT(entry.clock.MonotonicMs() - start, entry.limits.WatcherLaunchMs + 1000);
}

TEST(RunFieldgate, FailedWatcherLaunchHoldsTheCallingProcessOnlyUntilTheLimit)
{
    // With zero successes every launch fails, so the parent side waits out the launch limit and
    // still returns 0.
    Entry entry(TForkSide::Parent, 0);
    const std::int64_t start = entry.clock.MonotonicMs();
    EXPECT_EQ(entry.Run(TRole::Service), 0);
    EXPECT_EQ(entry.journal, Journal({"detach (no watcher)"}));
    EXPECT_GE(entry.clock.MonotonicMs() - start, entry.limits.WatcherLaunchMs);
    EXPECT_LT(entry.clock.MonotonicMs() - start, entry.limits.WatcherLaunchMs + 1000);
}

TEST(RunFieldgate, AsProcessOneNothingRuns)
{
    Entry entry;
    // As pid 1 the service role does nothing at all, while the watcher role still runs its life
    // check first.
    EXPECT_EQ(entry.Run(TRole::Service, 1), 0);
    EXPECT_TRUE(entry.journal.empty());
    Entry watcher;
    EXPECT_EQ(watcher.Run(TRole::Watcher, 1), 0);
    EXPECT_EQ(watcher.journal, Journal({"life check"}));
}

TEST(RunFieldgate, StopThatTakesTooLongIsReportedAndTheEndStillLogged)
{
    Entry entry;
    entry.script.reconfigureAtTick = 1;
    // A StopMs of 10 ms lets the guard fire while onStop blocks. Stop holds until stopOverdue is
    // set, and only then returns, so both event lines are still written.
    entry.limits.StopMs = 10;
    // The stop hangs until the guard has spoken (or, should it never, for a while).
    entry.script.onStop = [&] { Eventually([&] { return entry.stopOverdue.load(); }, std::chrono::seconds(10)); };
    EXPECT_EQ(entry.Run(TRole::Service), 0);
    EXPECT_TRUE(entry.stopOverdue);
    EXPECT_EQ(entry.EventLines().size(), 2u);
}

TEST(RunFieldgate, EventLineThatCannotBeWrittenIsDropped)
{
    Entry entry;
    entry.script.reconfigureAtTick = 1;
    // With the directory gone no event line can be written; the run still ends with 0, and Stop is
    // its last step.
    std::filesystem::remove_all(entry.dir.path());
    EXPECT_EQ(entry.Run(TRole::Service), 0);
    EXPECT_EQ(entry.journal.back(), "stop");
    EXPECT_FALSE(std::filesystem::exists(entry.dir.path()));
}

} // namespace
} // namespace gw::test
