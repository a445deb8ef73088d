// What a station sends and the gateway keeps, through the whole service on
// real sockets: the service start opens the station's active channel, the
// test plays the station byte by byte on a loopback socket (frames no
// well-behaved station sends), the tick runs on its own thread, and only the
// test moves the fake clock.

#include "service/channelfactory.h"

#include "channel_rig.h"
#include "service/cfgfile.h"
#include "service/serviceinit.h"
#include "service_ticker.h"
#include "station_asdu.h"
#include "testkit/one_station.h"

namespace gw::test {
namespace {

constexpr int PointIoa = 100, ValueIoa = 700;
constexpr int PointTag = 0, ValueTag = 1; // points come first in the tag list

TBytes IFrame(int ns, int nr, const TBytes& asdu)
{
    TBytes f{0x68,
             static_cast<std::uint8_t>(asdu.size() + 4),
             static_cast<std::uint8_t>(ns << 1),
             static_cast<std::uint8_t>(ns >> 7),
             static_cast<std::uint8_t>(nr << 1),
             static_cast<std::uint8_t>(nr >> 7)};
    f.insert(f.end(), asdu.begin(), asdu.end());
    return f;
}

TBytes SFrame(int nr)
{
    return {0x68, 4, 1, 0, static_cast<std::uint8_t>(nr << 1), static_cast<std::uint8_t>(nr >> 7)};
}

// One TCP segment of frames.
TBytes Segment(std::initializer_list<TBytes> frames)
{
    TBytes s;
    for (const TBytes& f : frames)
        s.insert(s.end(), f.begin(), f.end());
    return s;
}

TBytes MeasuredValue(float v) { return Asdu(13, ValueIoa, Float(v, 0)); }
TBytes SinglePoint(int ioa, int on) { return Asdu(1, ioa, {static_cast<std::uint8_t>(on)}); }

class RawStation : public ::testing::Test {
protected:
    RawStation()
    {
        ctx.Process.Clock = &channelClock;
        ctx.Process.ExePath = temp.File("fieldgate");
        ServiceInit(ctx);
    }
    ~RawStation() override
    {
        ticker.Stop();
        ServiceStop(ctx);
    }

    // The station with a single point and a measured value, connected, its
    // transfer started and the interrogation acknowledged: the gateway has
    // sent one I-frame, the station none.
    void Connect()
    {
        TOneStation s;
        s.port = listener.address().port();
        s.points = {PointIoa};
        s.values = {{ValueIoa, "P"}};
        temp.Write(Iec104CfgFileName, OneStationCfg(s));
        ASSERT_TRUE(ServiceStart(ctx));
        ticker.Start();
        clock.Advance(1200); // the active channel's first connect pause
        ASSERT_TRUE(listener.poll(Poco::Timespan(60, 0), Poco::Net::Socket::SELECT_READ));
        station = listener.acceptConnection();
        ASSERT_EQ(AnswerFrame(station), STARTDT_act_bytes);
        ASSERT_EQ(AnswerFrame(station).at(6), 100) << "the interrogation, acknowledged";
    }
    void Send(const TBytes& bytes) { station.sendBytes(bytes.data(), static_cast<int>(bytes.size())); }

    TValue1 Value(int tag)
    {
        TValue1 v;
        WithRun(ctx, [&](TServiceRun* run) { return run && run->TagSignalList.ReadValue(tag, v); });
        return v;
    }
    double MeasuredValueStored()
    {
        double f = 0;
        return Value(ValueTag).GetTitValue(f) ? f : -1;
    }
    std::vector<std::string> LogLines(const std::string& part)
    {
        std::ifstream in(temp.File("log_iec104.txt"));
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);)
            if (line.find(ToCp1251(part)) != std::string::npos)
                found.push_back(Cp1251ToUtf8(line));
        return found;
    }

    TempDir temp;
    FakeClock clock;
    ChannelClock channelClock{clock};
    TSocketChannelFactory factory;
    TOpcUaSettings opcUa;
    TServiceContext ctx;
    TPlugged plugged = Plug(ctx, {&factory, nullptr, nullptr, Iec104CfgReader(opcUa)});
    ServiceTicker ticker{ctx};
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Poco::Net::StreamSocket station;
};

// One segment whose third frame is out of step: a repeated N(S), or an S-frame
// acknowledging frames never sent. The frame before it is stored; from it on,
// nothing of the segment is, the in-sequence frame after it neither, and the
// gateway closes the connection.
TEST_F(RawStation, NothingOfASegmentAfterAFrameOutOfStepIsStored)
{
    struct Case {
        const char* name;
        TBytes segment;
    };
    // The gateway has sent one I-frame: N(R) 1 acknowledges it.
    const Case cases[] = {
        {"N(S) repeated", Segment({IFrame(0, 1, MeasuredValue(111)), IFrame(1, 1, MeasuredValue(112)),
                                   IFrame(0, 1, MeasuredValue(222)), IFrame(2, 1, MeasuredValue(333))})},
        {"N(R) beyond what was sent",
         Segment({IFrame(0, 1, MeasuredValue(112)), SFrame(5), IFrame(1, 1, MeasuredValue(222))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        Send(c.segment);
        EXPECT_TRUE(ClosedByPeer(station)) << "the connection stays";
        EXPECT_EQ(MeasuredValueStored(), 112);
        ticker.Stop();
        ServiceStop(ctx);
    }
}

// A single point sent to the address of a measured value does not turn the
// value into its 0 with good quality: it is kept out, named once in
// "log_iec104.txt", counted after that, and the count is named at the stop.
TEST_F(RawStation, AnObjectOfAnotherKindIsKeptOutAndLoggedOnce)
{
    Connect();
    Send(Segment({IFrame(0, 1, MeasuredValue(3.25f)), IFrame(1, 1, SinglePoint(ValueIoa, 0)),
                  IFrame(2, 1, SinglePoint(ValueIoa, 0)), IFrame(3, 1, SinglePoint(PointIoa, 1))}));
    // The point's value comes last: once it is stored, so is everything before it.
    ASSERT_TRUE(Eventually([&] {
        int on = 0;
        return Value(PointTag).GetTsValue(on) && on == 1;
    }));
    EXPECT_EQ(MeasuredValueStored(), 3.25);
    EXPECT_EQ(Value(ValueTag).Qualit, 0);
    const auto lines = LogLines("Объект не сохранён");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("тип 1(M_SP_NA)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("ASDU=1, IOA=700 не подходит сигналу \"P\" (ТИТ)"), std::string::npos) << lines[0];

    ticker.Stop();
    ServiceStop(ctx);
    const auto counts = LogLines("Объектов не того типа не сохранено: 2, ASDU=1, IOA=700, сигнал \"P\" (ТИТ)");
    EXPECT_EQ(counts.size(), 1u);
}

} // namespace
} // namespace gw::test
