/*
 * Drives the service's init, start, tick and stop against the fake channels, OPC UA bridge and web
 * server of the ServiceTest fixture, and checks what they record. The fixture's stations are
 * turned into the configuration by readConfig, and a test can replace readConfig or plug in
 * another factory to make a start fail part way. events.Take returns the recorded events and
 * clears them, so each expectation sees only what happened since the last Take. A start opens
 * every channel before it starts any, and a stop stops, joins and then frees all of them. Item
 * numbers follow the stations in order, two per station before its signals.
 */
#include "service_fixture.h"

#include "service/cfgfile.h"
#include "service/cfgtext.h"
#include "service/commandentry.h"
#include "core/userarm.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace gw::test {
namespace {

// Three stations, in KpTable rows 1 to 3: an active one with two single points and one measured
// value, a passive one with one point and no address, and an active one with no signals.
class ServiceInitTest : public ServiceTest {
protected:
    ServiceInitTest()
    {
        TStationSpec a;
        a.name = "Подстанция 1";
        a.ip = "10.0.0.1";
        a.ts = {TSignalSpec{1, 0, 0, 0}, TSignalSpec{2, 0, 0, 0}};
        a.ti = {TSignalSpec{100, 0, 0, 0}};
        TStationSpec p;
        p.name = "Пассивный";
        p.ip = "";
        p.passive = true;
        p.ts = {TSignalSpec{5, 0, 0, 0}};
        TStationSpec b;
        b.name = "Пустой";
        b.ip = "10.0.0.3";
        stations = {a, p, b};
    }
    // Searches events.list without taking it, so a later Take still returns the same events.
    bool Has(const std::string& event) const
    {
        return std::find(events.list.begin(), events.list.end(), event) != events.list.end();
    }
};

// Init builds the process objects and reads the configuration once, but it neither polls nor
// builds a run; only the start does that.
TEST_F(ServiceInitTest, InitMakesTheProcessObjectsAndReadsTheConfiguration)
{
    ServiceInit(ctx);
    EXPECT_TRUE(ctx.Process.TypeIdentList && ctx.Process.Clients104 && ctx.Process.CurrentUser
                && ctx.Process.ServiceLog);
    EXPECT_EQ(ctx.Process.CurrentUser->uarec().userName.Text(), "???");
    // Only ServiceInit has run here, so there has been exactly one reading.
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(ctx.Stations.KpCount, 3);
    EXPECT_FALSE(ctx.Running.Run);
    EXPECT_FALSE(ctx.Switches.PollingOn);
}

// A throwing reader leaves no stations, yet the link list still exists for a later start to fill.
TEST_F(ServiceInitTest, InitIgnoresAFailingConfigurationReading)
{
    readConfig = [](TServiceContext&) { throw TConfigError("iec104.cfg", 3, "KP", "bad number"); };
    ServiceInit(ctx);
    EXPECT_EQ(ctx.Stations.KpCount, 0);
    EXPECT_TRUE(ctx.Process.Clients104);
}

TEST_F(ServiceInitTest, StartOpensOneChannelPerStationInOrderAndStartsThemLast)
{
    Start();
    EXPECT_EQ(readings, 2); // init and start
    EXPECT_TRUE(ctx.Switches.PollingOn);
    EXPECT_EQ(ctx.Channels.ChannelCount, 3);
    EXPECT_EQ(ctx.Process.Clients104->Count(), 3);
    // Every open comes before any start, so no channel runs while a later one is still being
    // opened.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"open 1", "open 2", "open 3", "start 1", "start 2", "start 3"}));

    // Without "iec104sr.bin" every channel gets the default profile.
    const TActiveChannelParams& p = Channel(1).params;
    // Number_of_Thread is the station's row: 1 for the first station and 3 for the third.
    EXPECT_EQ(p.Number_of_Thread, 1);
    EXPECT_EQ(p.Host_Thread, "10.0.0.1");
    EXPECT_EQ(p.Port_Thread, 2404);
    EXPECT_EQ(Channel(3).params.Number_of_Thread, 3);
    // Prmn104 is indexed from 0 and KpTable from 1, so both of these refer to the first station.
    EXPECT_EQ(ctx.Channels.Prmn104[0].Host.Text(), "10.0.0.1");
    EXPECT_EQ(ctx.Stations.KpTable[1].Port, 2404);

    // The passive station listens on its parameters' port and is listed by its index.
    EXPECT_EQ(factory.listening, (std::set<int>{2404}));
    EXPECT_EQ(ctx.Stations.KpTable[2].IP, "IP2");
    EXPECT_TRUE(ctx.Channels.PassiveServers[2].Opened);
    EXPECT_TRUE(ctx.Stations.KpTable[2].Str_to_write_section);
    // GetPcl counts from 0, so link 1 belongs to the passive station, whose Nomer_KP is its row,
    // 2.
    EXPECT_TRUE(ctx.Process.Clients104->GetPcl(1)->PSocket().Passive_);
    EXPECT_EQ(ctx.Process.Clients104->GetPcl(1)->PSocket().Nomer_KP, 2);
    EXPECT_FALSE(ctx.Process.Clients104->GetPcl(0)->PSocket().Passive_);

    // Every link object works and connects by itself.
    for (int c = 0; c < 3; ++c) {
        auto pcl = ctx.Process.Clients104->GetPcl(c);
        EXPECT_TRUE(pcl->Work());
        EXPECT_TRUE(pcl->ClSFlag.Op(TFlagOperation::FYes, TBitClient::bclb_AutoConnect));
        // Link c uses the port of channel c + 1, because channels are numbered from 1.
        EXPECT_EQ(pcl->PSocket().port, &Channel(c + 1).Port());
    }
    // The counts add up over stations: 2 + 1 single points, 1 measured value and no commands.
    EXPECT_EQ(ctx.Stations.SignalCountTS, 3);
    EXPECT_EQ(ctx.Stations.SignalCountTI, 1);
    EXPECT_EQ(ctx.Stations.SignalCountTU, 0);
}

TEST_F(ServiceInitTest, SilenceFallsBackTo30sAndThePortToTheStationsWhenTheParametersHaveNone)
{
    // With every parameter zero, t0 becomes 30000 and the port falls back to the one the station
    // row holds.
    ctx.Switches.PrmTFromCfg = true; // the parameters are the configuration's: all zero here
    stations[0].ip = "10.0.0.9";
    readConfig = [this](TServiceContext& c) {
        Configure(c);
        // Configure is run first and these fields are set afterwards, so the start must take the
        // port and the second address from the row.
        c.Stations.KpTable[1].Port = 2500;
        c.Stations.KpTable[1].IP2 = "10.0.1.9";
        c.Stations.KpTable[1].Port2 = 2501;
    };
    Start();
    const TActiveChannelParams& p = Channel(1).params;
    EXPECT_EQ(p.SilenceMs, 30000) << "t0 0 stands for 30000";
    EXPECT_EQ(p.Port_Thread, 2500);
    EXPECT_EQ(p.Host_Thread2, "10.0.1.9");
    EXPECT_EQ(p.Port_Thread2, 2501);
}

// "iec104sr.bin" holds the parameters when "iec104.cfg" has none: a timer
// in it outside the standard's range gets its default (a t3 of 0 would send
// a test frame at every pass), and "log_iec104.txt" names it.
TEST_F(ServiceInitTest, TimersOfTheParameterFileOutsideTheirRangeGetTheirDefault)
{
    // Three default records; the first is given a t3 below its range and the second a t1 above it.
    TPrmnArray prmn = MakePrmn104();
    for (TPrmn& p : prmn)
        SetPrmnDefault(p, PrmnKind104, "10.0.0.1", 2404);
    prmn[0].t3 = 0;
    prmn[1].t1 = 256000;
    ASSERT_TRUE(WritePrmnBin(temp.File("iec104sr.bin"), prmn, 3));
    Start();
    // The log numbers records from 1, so prmn[0] appears as "запись 1" and prmn[1] as "запись 2".
    EXPECT_EQ(ctx.Channels.Prmn104[0].t3, 20000);
    EXPECT_EQ(ctx.Channels.Prmn104[1].t1, 15000);
    EXPECT_EQ(ctx.Process.Clients104->GetPcl(0)->prm.t3, 20000) << "the link runs on the default";
    const std::string log = Log("log_iec104.txt");
    EXPECT_NE(log.find("iec104sr.bin, запись 1: таймер вне диапазона МЭК 60870-5-104: t3 0, взято 20000"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("iec104sr.bin, запись 2: таймер вне диапазона МЭК 60870-5-104: t1 256000, взято 15000"),
              std::string::npos)
        << log;
}

// Station 1 takes items 1 and 2, its points 3 and 4, and its value 5. The passive station takes 6
// and 7 and its point 8; its value number is 9 although it has no value. The empty station
// therefore also starts at 9 (9, 10), and both of its kinds sit at 11.
TEST_F(ServiceInitTest, ItemsAreNumberedStationByStationWithTheTagNumbers)
{
    Start(); // without OPC UA
    const T_KP& a = ctx.Stations.KpTable[1];
    EXPECT_EQ(a.Nom_OPC_1st, 1);
    EXPECT_EQ(a.Nom_OPC_Alarm, 2);
    EXPECT_EQ(a.Nom_OPC_TS, 3);
    EXPECT_EQ(a.Nom_OPC_TI, 5);
    const T_KP& p = ctx.Stations.KpTable[2];
    EXPECT_EQ(p.Nom_OPC_1st, 6);
    EXPECT_EQ(p.Nom_OPC_Alarm, 7);
    EXPECT_EQ(p.Nom_OPC_TS, 8);
    EXPECT_EQ(p.Nom_OPC_TI, 9);
    EXPECT_EQ(ctx.Stations.KpTable[3].Nom_OPC_1st, 9);
    EXPECT_EQ(ctx.Stations.KpTable[3].Nom_OPC_TS, 11);
    EXPECT_EQ(ctx.Stations.KpTable[3].Nom_OPC_TI, 11);

    // An item's tag number is the tag's place in the tag list.
    const TTagSignalList& tags = ctx.Running.Run->TagSignalList;
    // Four tags: three single points and one measured value.
    ASSERT_EQ(tags.Count(), 4);
    // Items 3 and 4 are station 1's points, 5 is its value and 8 is the passive station's point.
    for (int id : {3, 4, 5, 8}) {
        const int t = ctx.Items.OpcItems[static_cast<std::size_t>(id)].Nomer_Tag;
        const TTagSignal& tag = *ctx.Running.Run->TagSignalList.GetTag(t);
        const TArmRec& rec = *ctx.Running.Run->ArmSignals.GetRec(tag.IndArm());
        const T_KP& kp = ctx.Stations.KpTable[static_cast<std::size_t>(StationIndex(rec.sstID()))];
        // An item's number is the station's first number for that kind plus the signal's place
        // within the station, minus 1; for example, station 1's second point gives 3 + 2 − 1 = 4.
        const int n = rec.st() == SignalType::stTS ? kp.Nom_OPC_TS + tag.Nomer_TS_in_KP - 1
                                                   : kp.Nom_OPC_TI + tag.Nomer_TIT_in_KP - 1;
        EXPECT_EQ(n, id);
    }
    // Both ends of the table, item 1 and item MaxOpcItem, are set for a first poll.
    EXPECT_TRUE(ctx.Items.OpcItems[1].FirstOpros);
    EXPECT_TRUE(ctx.Items.OpcItems[MaxOpcItem].FirstOpros);
}

TEST_F(ServiceInitTest, IdentifiersBeyondTheTableGetNoRow)
{
    ctx.Stations.Reset();
    T_KP kp;
    // With items starting at 3, the last row, MaxOpcItem, holds tag MaxOpcItem − 3, and the
    // signals after it get no row.
    kp.Kol_TS = MaxOpcItem; // items 3..60002
    kp.TS_arr.resize(static_cast<std::size_t>(MaxOpcItem) + 1);
    ctx.Stations.KpTable.push_back(kp);
    T_KP second;
    second.Kol_TI = 1;
    second.TI_arr.resize(2);
    ctx.Stations.KpTable.push_back(second);
    ctx.Stations.KpCount = 2;
    NumberOpcItems(ctx);
    EXPECT_EQ(ctx.Items.OpcItems[MaxOpcItem].Nomer_Tag, MaxOpcItem - 3);
    // The second station still numbers on from where the first stopped, 60003, its alarm taking
    // 60004 and its value 60005, even though none of these has a row.
    EXPECT_EQ(ctx.Stations.KpTable[2].Nom_OPC_1st, 60003);
    EXPECT_EQ(ctx.Stations.KpTable[2].Nom_OPC_TI, 60005);
    // Neither 0 nor anything past MaxOpcItem counts as an item.
    EXPECT_FALSE(ctx.Items.IsOpcItem(0));
    EXPECT_FALSE(ctx.Items.IsOpcItem(MaxOpcItem + 1));
}

// Each station takes two item numbers besides its signals: signals numbered
// from MaxOpcItem on are on no OPC server, and the start says how many.
TEST_F(ServiceInitTest, TheStartNamesTheSignalsLeftWithoutAnOpcItem)
{
    const std::string line = "Сигналов без элемента OPC: ";
    TStationSpec first;
    first.name = "Первый";
    first.ts.assign(30000, TSignalSpec{1, 0, 0, 0}); // items 3..30002
    stations = {first};
    Start();
    // The first station alone ends at item 30002, so no signal is left out and no line is written.
    EXPECT_EQ(Log("log_iec104.txt").find(line), std::string::npos);
    // The stop lets the next Start read the new station list.
    ServiceStop(ctx);

    TStationSpec second;
    second.name = "Второй";
    second.ts.assign(29990, TSignalSpec{1, 0, 0, 0}); // items 30005..59994
    second.ti.assign(8, TSignalSpec{1, 0, 0, 0});     // items 59995..60002
    stations = {first, second};
    Start();
    const std::string log = Log("log_iec104.txt");
    // The second station's items run up to 60002, so 60000 to 60002 are past 59999: its last three
    // values, 3 signals in all.
    EXPECT_NE(log.find(line + "3 (номера элементов до 59999), первый из них у КП 2 \"Второй\"\n"), std::string::npos)
        << log;
}

// The stop goes web server, OPC UA, then each phase across all channels (stop, join, free), so no
// channel is freed while another is still running.
TEST_F(ServiceInitTest, StopStopsWebServerOpcUaAndEveryChannelBeforeItFreesThem)
{
    // This cnf.ini uses CRLF line ends, and the next ones use LF; both are read.
    temp.Write("cnf.ini", "[UseWebServer]\r\nUseWebServer=1\r\n[Port_WebServ]\r\nPort_WebServ=8080\r\n");
    // For this test's scope, the plugging with OPC UA and the web server replaces the fixture's.
    TPlugged withAll = Plug(ctx, {&factory, &ua, &web, Reader()});
    Start();
    // The bridge starts after the opens and before the channels, and the web server starts last.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"open 1", "open 2", "open 3", "ua start 2", "start 1", "start 2",
                                                       "start 3", "web start 8080"}));
    EXPECT_TRUE(ctx.Switches.OpcUaRunning);
    EXPECT_TRUE(ctx.Switches.UseWebServer);

    ServiceStop(ctx);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"web stop", "ua stop", "stop 1", "stop 2", "stop 3", "join 1",
                                                       "join 2", "join 3", "free 1", "free 2", "free 3"}));
    EXPECT_FALSE(ctx.Switches.PollingOn);
    EXPECT_FALSE(ctx.Switches.OpcUaRunning);
    EXPECT_FALSE(ctx.Running.Run);
    EXPECT_EQ(ctx.Process.Clients104->Count(), 0);
    EXPECT_EQ(ctx.Channels.ChannelCount, 0);
    // The stop clears the passive station's listening flag, so its port can be taken again.
    EXPECT_FALSE(ctx.Stations.KpTable[2].Str_to_write_section);
}

TEST_F(ServiceInitTest, StartStopStartBuildsEverythingAfresh)
{
    Start();
    ServiceStop(ctx);
    // Dropping the third station and adding a third point to the first leaves 3 + 1 + 1 = 5 tags
    // on 2 links.
    stations.pop_back();
    stations[0].ts.push_back(TSignalSpec{3, 0, 0, 0});
    events.Take();
    Start();
    EXPECT_EQ(readings, 3);
    ASSERT_TRUE(ctx.Running.Run);
    EXPECT_EQ(ctx.Process.Clients104->Count(), 2);
    EXPECT_EQ(ctx.Running.Run->TagSignalList.Count(), 5);
    EXPECT_EQ(ctx.Running.Run->TagCensus.Count(std::nullopt, std::nullopt), 5u) << "the census of the lists made";
    EXPECT_EQ(ctx.Running.Run->Client104Frms.size(), 2u);
    // Channel numbers begin at 1 again, and only the two remaining stations are opened.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"open 1", "open 2", "start 1", "start 2"}));
    // The passive port is free again for the second start.
    EXPECT_TRUE(ctx.Channels.PassiveServers[2].Opened);
    // One tick over the rebuilt objects.
    ServiceTick(ctx);
}

TEST_F(ServiceInitTest, AChannelThatDoesNotEndKeepsItsObjectsAndHoldsTheNextStart)
{
    Start();
    // A channel that never ends cannot be freed: the stop keeps its run as StaleRun and logs to
    // error_iec104.txt.
    Channel(1).hang = true;
    FakeChannel* hung = &Channel(1);
    ServiceStop(ctx);
    auto ev = events.Take();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "free 1"), 0);
    EXPECT_FALSE(ctx.Running.Run);
    EXPECT_TRUE(ctx.Running.StaleRun);
    EXPECT_NE(Log("error_iec104.txt").find("ServiceStop"), std::string::npos);
    // The hung channel's link stays alive in the kept start, but no slot shows it.
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(ctx.Channels.WithLink(i, [](TClient104Frm&) {})) << "slot " << i;

    // While the stale run is kept, a start is refused and builds no run.
    EXPECT_FALSE(ServiceStart(ctx));
    EXPECT_FALSE(ctx.Running.Run);
    hung->hang = false;
    factory.Forget();
    // Once the channel can end, the start succeeds, and only then is channel 1 freed, exactly
    // once.
    EXPECT_TRUE(ServiceStart(ctx));
    EXPECT_FALSE(ctx.Running.StaleRun);
    ev = events.Take();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "free 1"), 1);
}

TEST_F(ServiceInitTest, TwoPassiveStationsOnOnePortTheSecondIsLoggedTheFirstWorks)
{
    // The third station also listens on 2404, so its open fails after the second station's open
    // has succeeded.
    stations[2].passive = true; // both listen on 2404
    Start();
    EXPECT_TRUE(ctx.Channels.PassiveServers[2].Opened);
    EXPECT_FALSE(ctx.Channels.PassiveServers[3].Opened);
    EXPECT_FALSE(ctx.Stations.KpTable[3].Str_to_write_section);
    EXPECT_EQ(Log("error_iec104.txt"), "Ошибка открытия сокета 2404\n");
    ASSERT_EQ(ctx.Process.Clients104->Count(), 3);
    // The failed station keeps its link, but the link has no port and the factory holds no channel
    // for it.
    EXPECT_EQ(ctx.Process.Clients104->GetPcl(2)->PSocket().port, nullptr);
    EXPECT_EQ(factory.byStation.count(3), 0u);
    ServiceTick(ctx); // a channel without socket side is ticked harmlessly
}

TEST_F(ServiceInitTest, FieldgateStartsItsWebServerAlsoWhenTheConfigurationIsBad)
{
    TPlugged withWeb = Plug(ctx, {&factory, nullptr, &web, Reader()});
    temp.Write("cnf.ini", "[UseWebServer]\nUseWebServer=1\n[Port_WebServ]\nPort_WebServ=810\n");
    ServiceInit(ctx);
    // The reader is replaced after init, so only the start meets the bad configuration.
    readConfig = [](TServiceContext&) { throw TConfigError("iec104.cfg", 7, "ASDU", "not a number"); };
    EXPECT_FALSE(ServiceStart(ctx));
    // The failed start still started the web server, on the port from cnf.ini, and nothing else.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"web start 810"}));
    EXPECT_FALSE(ctx.Running.Run);
    ServiceTick(ctx); // nothing to tick
    ServiceStop(ctx);
    // The stop closes the web server even though no run was built.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"web stop"}));
}

TEST_F(ServiceInitTest, AWebServerThatCannotStartIsLoggedAndTheStartSucceeds)
{
    web.fail = true;
    TPlugged withWeb = Plug(ctx, {&factory, nullptr, &web, Reader()});
    temp.Write("cnf.ini", "[UseWebServer]\nUseWebServer=1\n");
    Start();
    EXPECT_TRUE(ctx.Running.Run);
    // The failure is logged, the start still succeeds, and port 80 is used when cnf.ini gives
    // none.
    EXPECT_EQ(Log("log_iec104.txt"), "Web Serv Error port 80: address in use\n");
}

// A fresh install has no "cnf.ini": the web server stays off, and with it
// the configuration transfer, and one line says so at every start.
TEST_F(ServiceInitTest, AMissingCnfIniIsOneLineSayingTheWebServerAndTheTransferAreOff)
{
    TPlugged withWeb = Plug(ctx, {&factory, nullptr, &web, Reader()});
    const std::string line =
        "Нет файла cnf.ini: веб-сервер и передача конфигурации выключены (нужны UseWebServer=1 и пароль pwd)\n";
    Start();
    EXPECT_TRUE(ctx.Running.Run);
    EXPECT_FALSE(ctx.Switches.UseWebServer);
    EXPECT_FALSE(Has("web start 80"));
    EXPECT_EQ(Log("log_iec104.txt"), line);
    ServiceStop(ctx);

    temp.Write("cnf.ini", "[UseWebServer]\nUseWebServer=1\n");
    Start();
    EXPECT_TRUE(Has("web start 80"));
    // Once cnf.ini exists the web server starts on port 80 and the line is not written again.
    EXPECT_EQ(Log("log_iec104.txt"), line) << "no line once the file is there";
}

TEST_F(ServiceInitTest, OpcUaOffOrConfiguratorModeLeavesTheBridgeNotRunning)
{
    TPlugged withUa = Plug(ctx, {&factory, &ua, nullptr, Reader()});
    // Either the bridge being switched off or configurator mode is enough to keep it from
    // starting.
    ua.enabled = false;
    Start();
    EXPECT_FALSE(ctx.Switches.OpcUaRunning);
    ServiceStop(ctx);
    ctx.Switches.ConfiguratorMode = true;
    ua.enabled = true;
    events.Take();
    Start();
    EXPECT_FALSE(ctx.Switches.OpcUaRunning);
    auto ev = events.Take();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "ua start 2"), 0);
}

// A factory that cannot open the second active channel.
class FailingFactory final : public TChannelFactory {
public:
    // Wraps another factory and throws for the third station, which is the second active one
    // because station 2 is passive.
    explicit FailingFactory(TChannelFactory& inner) : inner_(inner) {}
    std::unique_ptr<TChannel> OpenActive(TServiceContext& ctx, int kpIndex, const TActiveChannelParams& p) override
    {
        if (kpIndex == 3)
            throw std::runtime_error("no thread");
        return inner_.OpenActive(ctx, kpIndex, p);
    }
    std::unique_ptr<TChannel> OpenPassive(TServiceContext& ctx, int kpIndex, int port) override
    {
        return inner_.OpenPassive(ctx, kpIndex, port);
    }

private:
    TChannelFactory& inner_;
};

// Channel 1 was opened but never started; the aborted start frees it and leaves no link, and the
// exception's text ends up in the error log.
TEST_F(ServiceInitTest, AStartThatFailsHalfWayLeavesNoLinkObjectBehind)
{
    {
        FailingFactory failing(factory);
        TPlugged withFailing = Plug(ctx, {&failing, nullptr, nullptr, Reader()});
        ServiceInit(ctx);
        EXPECT_FALSE(ServiceStart(ctx));
        EXPECT_EQ(Log("error_iec104.txt"), "ServiceStart: запуск отменён: no thread\n");
        EXPECT_FALSE(ctx.Running.Run);
        EXPECT_EQ(ctx.Process.Clients104->Count(), 0);
        auto ev = events.Take();
        EXPECT_EQ(std::count(ev.begin(), ev.end(), "free 1"), 1); // never started, freed
    }
    // Once the scope has ended the fixture's plugging is back, and a full start opens all three.
    Start(); // the fixture's factory again
    EXPECT_EQ(ctx.Process.Clients104->Count(), 3);
}

// A configuration the start cannot carry out (more stations than the
// process can open channels for, say) must still be replaceable remotely.
TEST_F(ServiceInitTest, FieldgateStartsItsWebServerAlsoWhenTheStartFailsHalfWay)
{
    FailingFactory failing(factory);
    TPlugged withFailing = Plug(ctx, {&failing, nullptr, &web, Reader()});
    temp.Write("cnf.ini", "[UseWebServer]\nUseWebServer=1\n[Port_WebServ]\nPort_WebServ=810\n");
    ServiceInit(ctx);
    EXPECT_FALSE(ServiceStart(ctx));
    auto ev = events.Take();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "web start 810"), 1);
    ServiceStop(ctx);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"web stop"}));
}

TEST_F(ServiceInitTest, EventLogsOnlyWithSaveObmen)
{
    // Only with this switch is log_104.txt written: its creation line with the program path, then
    // the count of single points.
    ctx.Switches.Save_Obmen_v_File = true;
    Start();
    EXPECT_EQ(Log("log_104.txt"), "Create " + ctx.Process.ExePath + "  iec104.cfg\nnTS = 3\n");
}

// Read in binary so the example's bytes, line ends included, reach the temporary directory
// unchanged.
std::string ExampleFile(const std::string& name)
{
    std::ifstream in(std::string(GATEWAY_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The bundled example as fieldgate starts it: "iec104.cfg" and "cnf.ini"
// read from the service directory.
TEST_F(ServiceTest, TheBundledExampleStartsFromItsFiles)
{
    temp.Write("iec104.cfg", ExampleFile("iec104.cfg"));
    temp.Write("cnf.ini", ExampleFile("cnf.ini"));
    TOpcUaSettings opcUa;
    TPlugged fromFiles = Plug(ctx, {&factory, &ua, &web, Iec104CfgReader(opcUa)});
    Start();
    EXPECT_TRUE(opcUa.OPC_UA_use);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"open 1", "open 2", "open 3", "ua start 2", "start 1", "start 2",
                                                       "start 3", "web start 8080"}));
    EXPECT_EQ(Channel(1).params.Host_Thread, "127.0.0.1");
    EXPECT_EQ(Channel(1).params.Port_Thread, 24041);
    EXPECT_EQ(Channel(2).params.Port_Thread, 24042);
    EXPECT_EQ(factory.listening, (std::set<int>{24043}));
    EXPECT_EQ(ctx.Stations.KpTable[3].Port, 24043);

    // The first, alarm, single point and measured value item numbers of each of the example's
    // three stations.
    const int expected[][4] = {{1, 2, 3, 9}, {13, 14, 15, 18}, {20, 21, 22, 25}};
    for (int i = 1; i <= 3; ++i) {
        const T_KP& kp = ctx.Stations.KpTable[static_cast<std::size_t>(i)];
        EXPECT_EQ((std::array<int, 4>{kp.Nom_OPC_1st, kp.Nom_OPC_Alarm, kp.Nom_OPC_TS, kp.Nom_OPC_TI}),
                  (std::array<int, 4>{expected[i - 1][0], expected[i - 1][1], expected[i - 1][2], expected[i - 1][3]}));
    }
    EXPECT_EQ(ctx.Running.Run->TagSignalList.Count(), 20);
    Bring(1);
    // Command 0 is accepted and command 2 is refused.
    EXPECT_TRUE(ExecuteTU(ctx, 0, TTUCommand::tuCommand_On));  // a breaker with its command addresses
    EXPECT_FALSE(ExecuteTU(ctx, 2, TTUCommand::tuCommand_On)); // a protection signal has none
}

} // namespace
} // namespace gw::test
