// Short pulses of a point through the whole OPC UA road: kpsim (a real
// process) sends each change time-tagged, the service on a fake clock takes
// them over its socket channel, the publication passes (run by the test)
// push them to the real libtagserve.so, and a real OPC UA client (node-opcua,
// tests/npm/ua_watch.js, queue size 50) prints every notification it gets.
#include "service/channel_rig.h"
#include "core/cp1251.h"
#include "core/taghistory.h"
#include "core/tags.h"
#include "testkit/child_lines.h"
#include "testkit/kpsim_process.h"
#include "testkit/one_station.h"
#include "support/dates.h"
#include "ua_probe.h"

#include "opcua/opcuabridge.h"
#include "opcua/uatime.h"
#include "service/cfgfile.h"
#include "service/channelfactory.h"
#include "service/serviceinit.h"
#include "service/servicetick.h"

#include <filesystem>
#include <memory>
#include <sstream>

namespace gw::test {
namespace {

constexpr int PointIoa = 100;
constexpr auto Patience = 60s; // only a failing program waits this long, however loaded the machine

// One change of the point as the station sends it and the client shows it.
struct TChange {
    bool on;
    std::int64_t ms; // source time
    bool operator==(const TChange&) const = default;
};

void PrintTo(const TChange& c, std::ostream* os) { *os << (c.on ? "on@" : "off@") << c.ms; }

class UaPulses : public ::testing::Test {
protected:
    UaPulses()
    {
        std::filesystem::create_symlink(TAGSERVE_LIBRARY, home.File(OpcUaLibraryName));
        settings.OPC_UA_use = true;
        settings.OPC_UA_Port = FreePort();
        ctx.Process.Clock = &clock;
        ctx.Process.ExePath = home.File("fieldgate");
        ServiceInit(ctx);
    }
    ~UaPulses() override
    {
        watch.reset();
        ServiceStop(ctx);
    }

    void SetUp() override
    {
        if (!HasUaClient())
            GTEST_SKIP() << "npm packages missing (scripts/setup.sh)";
    }

    // kpsim's station with the point, and the gateway's with its time tags
    // stamping the OPC values, connected and interrogated; the client
    // subscribed.
    void Start()
    {
        TOneStation s;
        s.port = kpsim.ListenPort(1);
        s.timeToOpc = true;
        s.points = {{PointIoa, "P1"}};
        home.Write(Iec104CfgFileName, OneStationCfg(s));
        ASSERT_TRUE(ServiceStart(ctx));
        ASSERT_TRUE(ctx.Switches.OpcUaRunning);
        pointId = ctx.Stations.KpTable[1].Nom_OPC_TS;
        ASSERT_TRUE(TickUntil([&] { return kpsim.WaitFor("interrogation station=1", 5ms).has_value(); }));
        ASSERT_TRUE(TickUntil([&] { return Stored(0); }));
        Pass();

        Poco::Process::Env env{{"XDG_CONFIG_HOME", home.File("xdg")}};
        watch = std::make_unique<ChildLines>(
            "node",
            std::vector<std::string>{NpmDir + "/ua_watch.js", "--queue", "50",
                                     "opc.tcp://127.0.0.1:" + std::to_string(settings.OPC_UA_Port),
                                     std::to_string(pointId)},
            env);
        ASSERT_TRUE(watch->WaitFor("ready", Patience)) << "no subscription";
        watch->Rewind(); // the first notification came before "ready"
    }

    // The link's part of a tick (frames, acknowledgements, no publication)
    // until pred holds. The fake clock moves 50 ms a tick for the first 10 s
    // of a wait (the connect pause), then stands, so that on a loaded
    // machine no link time-out runs out while the station is slow to send.
    template <class Pred>
    bool TickUntil(Pred pred)
    {
        std::int64_t spent = 0;
        return Eventually([&] {
            const std::int64_t step = spent < 10'000 ? 50 : 0;
            spent += step;
            clock.Advance(step);
            ServicePeriodic(ctx);
            return pred();
        });
    }
    // Up to and including the next publication pass.
    void Pass()
    {
        do {
            clock.Advance(50);
            ServiceTick(ctx);
        } while (ctx.Running.TickCounter % 3 != 0);
    }
    // The point's tag holds a value with time t (0: any value).
    bool Stored(std::int64_t ms)
    {
        TValue1 v;
        return ctx.Running.Run->TagSignalList.ReadValue(0, v) && v.pdc && (ms == 0 || UaMs(v.dt) == ms);
    }
    // The station sends the changes; they are in the point's tag when the last one is.
    void Send(const std::vector<TChange>& changes, const std::vector<TDateTime>& times)
    {
        for (std::size_t k = 0; k < changes.size(); ++k)
            kpsim.Control("set 1 " + std::to_string(PointIoa) + (changes[k].on ? " 1" : " 0")
                          + " time=" + KpsimTime(times[k]));
        ASSERT_TRUE(TickUntil([&] { return Stored(changes.back().ms); }));
    }
    // The next n notifications of the point.
    std::vector<TChange> Notified(std::size_t n)
    {
        std::vector<TChange> seen;
        const std::string prefix = "change " + std::to_string(pointId) + " ";
        while (seen.size() < n) {
            const auto line = watch->WaitFor(prefix, Patience);
            if (!line)
                break;
            std::istringstream words(line->substr(prefix.size()));
            std::string value, status;
            std::int64_t ms = 0;
            words >> value >> status >> ms;
            EXPECT_EQ(status, "Good") << *line;
            seen.push_back({value == "true", ms});
        }
        return seen;
    }
    // Lines of "log_iec104.txt" that contain part.
    std::size_t Logged(const std::string& part) const
    {
        std::istringstream in(Cp1251ToUtf8(home.Read("log_iec104.txt")));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    // count pulses (on, 30 ms, off), one every 100 ms from first: the
    // changes and their local times, in whole milliseconds as CP56Time2a
    // carries them.
    static void Pulses(int count, TDateTime first, std::vector<TChange>& changes, std::vector<TDateTime>& times)
    {
        changes.clear();
        times.clear();
        for (int p = 0; p < count; ++p)
            for (const bool on : {true, false}) {
                const TDateTime t = first + (p * 100 + (on ? 0 : 30)) / 86'400'000.0;
                TDateTimeParts parts;
                TDateTime whole = 0;
                EXPECT_TRUE(TryDecodeDateTime(t, parts) && TryEncodeDateTime(parts, whole));
                times.push_back(whole);
                changes.push_back({on, UaMs(whole)});
            }
    }

    TempDir home;
    FakeClock clock;
    KpsimProcess kpsim{{"--listen", "127.0.0.1:0", "--ca", "1", "--sp", std::to_string(PointIoa),
                        // The gateway acknowledges as its fake clock moves.
                        "--t1", "255000"}};
    int pointId = 0;
    TOpcUaSettings settings;
    TOpcUaLibraryBridge bridge{settings};
    TSocketChannelFactory factory;
    TServiceContext ctx;
    TPlugged plugged = Plug(ctx, {&factory, &bridge, nullptr, Iec104CfgReader(settings)});
    std::unique_ptr<ChildLines> watch;
};

// 20 pulses of 30 ms, a pass every 150 ms as the service runs them: the
// subscriber gets all 40 changes in order, each with the station's time.
// Then 20 pulses within one pass: the newest changes a tag keeps arrive, and
// the log says how many older ones were dropped, once.
TEST_F(UaPulses, EveryChangeOfShortPulsesReachesTheSubscriberWithItsTime)
{
    Start();
    const auto interrogated = Notified(1);
    ASSERT_EQ(interrogated.size(), 1u);
    ASSERT_FALSE(interrogated[0].on);

    std::vector<TChange> changes;
    std::vector<TDateTime> times;
    Pulses(20, clock.Now() - 1.0 / 24, changes, times);
    // Each pass takes the changes of 150 ms of the station's time.
    for (std::size_t from = 0; from < changes.size(); from += 3) {
        const std::size_t to = std::min(from + 3, changes.size());
        Send({changes.begin() + from, changes.begin() + to}, {times.begin() + from, times.begin() + to});
        Pass();
    }
    EXPECT_EQ(Notified(changes.size()), changes);

    Pulses(20, clock.Now() - 1.0 / 48, changes, times);
    Send(changes, times);
    Pass();
    constexpr std::size_t Kept = TTagHistory::MaxEarlierValues + 1; // with the current value
    const std::size_t dropped = changes.size() - Kept;
    // The first kept one is an off, as the point was: no data change.
    ASSERT_FALSE(changes[dropped].on);
    const std::vector<TChange> kept(changes.begin() + static_cast<long>(dropped) + 1, changes.end());
    EXPECT_EQ(Notified(kept.size()), kept);
    EXPECT_EQ(Logged("для OPC UA пропущено старых: " + std::to_string(dropped)
                     + ", КП 1 \"KP1\", сигнал \"P1\" (ТС 1:" + std::to_string(PointIoa) + ")"),
              1u)
        << Cp1251ToUtf8(home.Read("log_iec104.txt"));
}

} // namespace
} // namespace gw::test
