#include "web/websnapshot.h"

#include "core/clients104.h"
#include "core/signals.h"
#include "core/tagcensus.h"
#include "core/tags.h"
#include "core/typeident.h"
#include "service/tables.h"
#include "support/dates.h"
#include "support/fake_clock.h"
#include "testkit/time_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cstring>

namespace gw {
namespace {

// A measured value (short float, M_ME_NC_1) as its element bytes.
std::vector<std::uint8_t> FloatElement(float value, std::uint8_t qds)
{
    std::vector<std::uint8_t> bytes(5);
    std::memcpy(bytes.data(), &value, 4);
    bytes[4] = qds;
    return bytes;
}

// The station a scope picks by name from the table's names: the first so
// named, -1 when none is; no name picks none (every station's tags).
std::function<int(const std::vector<std::string>&)> PickStation(const char* name)
{
    if (!name)
        return {};
    return [name](const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i) + 1;
        return -1;
    };
}

TEST(WebSnapshot, TakesStationsTagsAndReadings)
{
    TServiceContext ctx;
    ctx.Stations.KpCount = 2;
    ctx.Stations.KpTable.resize(3);
    ctx.Stations.KpTable[1].NameKP = "Sever";
    ctx.Stations.KpTable[1].Connected = true;
    ctx.Stations.KpTable[1].IP_tek = "10.0.0.1";
    ctx.Stations.KpTable[1].Port_tek = 2404;
    ctx.Stations.KpTable[1].PereschetTI = true;
    ctx.Stations.KpTable[2].NameKP = "Юг";
    ctx.Stations.KpTable[2].Passive = true;

    TArmSignals arms;
    PArmRec ua = arms.AddRec(1001, SignalType::stTIT, "Ua", 0);
    ua->SetParam(1, "", 1, 100, 0, 0, std::make_unique<TTitBound>(true, 0, 100, 0, 1000, 0, 0, 0, 0), "10.0.0.1", 2404,
                 0, 0);
    arms.AddRec(1002, SignalType::stTS, "Q", 0);

    TTagSignalList tags(&arms);
    TTagSignal t;
    t.Init("Ua", 1, 100, "10.0.0.1", 2404, nullptr, 0, 0, 0, 1);
    tags.AddTag(t);
    t.Init("Q", 2, 5, "IP2", 2405, nullptr, 1, 0, 1, 0);
    tags.AddTag(t);
    const TTypeIdentList types;
    const TDateTime stamp = test::At(2026, 12, 9, 10, 0, 0);
    ASSERT_EQ(tags.GetTag(0)->ChangeVal(types.FindTypeIdent(13), FloatElement(12.75f, 0x10), 0, stamp), "");

    int asked = -1;
    const TWebSnapshot snap = TakeWebSnapshot(ctx, &tags, &arms, [&](int channel) -> std::optional<TPrmn> {
        asked = channel;
        if (channel != 0)
            return std::nullopt;
        TPrmn p;
        p.Port = 2404;
        return p;
    });
    ASSERT_EQ(snap.Stations.size(), 2u);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(snap.Stations[0].NameKP, "Sever");
    EXPECT_TRUE(snap.Stations[0].Connected);
    EXPECT_EQ(snap.Stations[0].IP_tek, "10.0.0.1");
    ASSERT_TRUE(snap.Stations[0].Link);
    EXPECT_EQ(snap.Stations[0].Link->Port, 2404);
    EXPECT_FALSE(snap.Stations[1].Link);
    EXPECT_TRUE(snap.Stations[1].Passive);

    ASSERT_EQ(snap.Tags.size(), 2u);
    const TWebTag& a = snap.Tags[0];
    EXPECT_EQ(a.FName, "Ua");
    EXPECT_EQ(a.FsstID, 1001);
    EXPECT_EQ(a.Kind, TWebSignalKind::TIT);
    EXPECT_DOUBLE_EQ(a.FValue, 12.75);
    EXPECT_EQ(a.Quality, 0x10);
    EXPECT_GT(a.Stamp, 1.0);
    EXPECT_DOUBLE_EQ(a.EngValue, 120); // the raw value truncated to 12, then scaled
    const TWebTag& q = snap.Tags[1];
    EXPECT_EQ(q.Kind, TWebSignalKind::TS);
    EXPECT_EQ(q.FsstID, 1002);
    EXPECT_EQ(q.Stamp, 0); // nothing received yet

    // A copy names its tags in its own names, which outlive the original's.
    auto original = std::make_unique<TWebSnapshot>(TakeWebSnapshot(ctx, &tags, &arms, {}));
    const TWebSnapshot copy(*original);
    original.reset();
    ASSERT_EQ(copy.Tags.size(), 2u);
    EXPECT_EQ(copy.Tags[0].FName, "Ua");
    EXPECT_EQ(copy.Tags[1].FName, "Q");

    // A page copies only the rows it shows: those of one kind, the first of
    // them, those of the station its query names, or none beside the
    // stations; and counts them alike.
    struct Case {
        TWebScope scope;
        std::vector<std::string> names;
    } cases[] = {
        {{true, TWebSignalKind::TS, 0, {}, nullptr}, {"Q"}},
        {{true, TWebSignalKind::TIT, 1, {}, nullptr}, {"Ua"}},
        {{true, std::nullopt, 1, {}, nullptr}, {"Ua"}},
        {{false, std::nullopt, 0, {}, nullptr}, {}},
        {{true, std::nullopt, 0, PickStation("Юг"), nullptr}, {"Q"}},
        {{true, TWebSignalKind::TIT, 0, PickStation("Юг"), nullptr}, {}},
        {{true, std::nullopt, 0, PickStation("none"), nullptr}, {}},
    };
    const TTagCensus census(tags, arms);
    for (const auto& c : cases) {
        const TWebSnapshot part = TakeWebSnapshot(ctx, &tags, &arms, {}, c.scope);
        std::vector<std::string> names;
        for (const TWebTag& tag : part.Tags)
            names.emplace_back(tag.FName);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(part.Stations.size(), 2u);
        EXPECT_EQ(CountWebTags(ctx, &census, c.scope), c.names.size());
    }
}

// The count a page's estimate reads from the census is the number of tags
// its snapshot copies, for every kind, station and row limit, records of
// other types, of no station of the table and tags without a record among
// them; and it is read while a receiver holds the tag list.
TEST(WebSnapshot, CensusCountsTheTagsASnapshotCopies)
{
    TServiceContext ctx;
    ctx.Stations.KpCount = 2;
    ctx.Stations.KpTable.resize(3);
    ctx.Stations.KpTable[1].NameKP = "Sever";
    ctx.Stations.KpTable[2].NameKP = "Юг";
    TArmSignals arms;
    TTagSignalList tags(&arms);
    const struct {
        int sstID;
        SignalType st;
        int tags;
    } records[] = {
        {1001, SignalType::stTIT, 3},  {1001, SignalType::stTS, 2},  {1002, SignalType::stTS, 4},
        {1002, SignalType::stTSRU, 1}, {1002, SignalType::stTIT, 1}, {7, SignalType::stTIT, 2},
    };
    int ioa = 0;
    for (const auto& r : records) {
        arms.AddRec(r.sstID, r.st, "r", 0);
        for (int i = 0; i < r.tags; ++i) {
            ++ioa;
            TTagSignal t;
            t.Init("t" + std::to_string(ioa), 1, ioa, "10.0.0.1", 2404, nullptr, arms.Count() - 1, 0, 0, ioa);
            tags.AddTag(t);
        }
    }
    TTagSignal orphan; // its record index names no record
    orphan.Init("orphan", 1, 999, "10.0.0.1", 2404, nullptr, 500, 0, 0, 999);
    tags.AddTag(orphan);
    const TTagCensus census(tags, arms);

    const std::optional<TWebSignalKind> kinds[] = {std::nullopt, TWebSignalKind::TIT, TWebSignalKind::TS,
                                                   TWebSignalKind::Other};
    const char* stations[] = {nullptr, "Sever", "Юг", "none"};
    for (const auto& kind : kinds)
        for (const char* station : stations)
            for (const std::size_t rows : {0u, 1u, 3u, 100u}) {
                const TWebScope scope{true, kind, rows, PickStation(station), nullptr};
                const std::size_t copied = TakeWebSnapshot(ctx, &tags, &arms, {}, scope).Tags.size();
                EXPECT_EQ(CountWebTags(ctx, &census, scope), copied)
                    << "kind " << (kind ? static_cast<int>(*kind) : -1) << ", station " << (station ? station : "any")
                    << ", rows " << rows;
            }

    // A receiver storing values holds the tag list: the count does not wait for it.
    auto held = tags.Lock();
    auto counted = std::async(std::launch::async, [&] {
        return CountWebTags(ctx, &census, TWebScope{true, TWebSignalKind::TS, 0, {}, nullptr});
    });
    const bool answered = counted.wait_for(test::Scaled(std::chrono::seconds(30))) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the count waited for the tag list";
    if (!answered)
        held.unlock(); // lets the count end, so the test does
    EXPECT_EQ(counted.get(), 6u);
}

TEST(WebSnapshot, WithoutAStartedServiceOnlyStations)
{
    TServiceContext ctx;
    ctx.Stations.KpCount = 1;
    ctx.Stations.KpTable.resize(2);
    ctx.Stations.KpTable[1].NameKP = "A";
    const TWebSnapshot snap = TakeWebSnapshot(ctx, nullptr, nullptr, {});
    ASSERT_EQ(snap.Stations.size(), 1u);
    EXPECT_FALSE(snap.Stations[0].Link);
    EXPECT_TRUE(snap.Tags.empty());
}

// The station table shows the parameters that each link object holds.
TEST(WebSnapshot, LinkParametersFromTheChannelTable)
{
    TServiceContext ctx;
    ctx.Stations.KpCount = 2;
    ctx.Stations.KpTable.resize(3);
    ctx.Stations.KpTable[1].NameKP = "A";
    ctx.Stations.KpTable[2].NameKP = "B";
    TPrmnArray prmn = MakePrmn104();
    SetPrmnDefault(prmn[0], PrmnKind104, "10.0.0.1", 2410);
    test::FakeClock clock;
    const TTypeIdentList types;
    TTagSignalList tags;
    TClients104 clients;
    const auto client = clients.AddClient(TLinkSocket{}, prmn, TClientContext{TLinkEnv{&clock}, &types, &tags, true});
    ASSERT_TRUE(client);
    ctx.Channels.SetLink(1, std::make_shared<TClient104Frm>(client, true, TChannelModel{}));

    const TWebSnapshot snap = TakeWebSnapshot(ctx, nullptr, nullptr, LinkPrmnOf(ctx));
    ASSERT_TRUE(snap.Stations[0].Link);
    EXPECT_EQ(snap.Stations[0].Link->Port, 2410);
    EXPECT_EQ(snap.Stations[0].Link->t1, prmn[0].t1);
    EXPECT_FALSE(snap.Stations[1].Link); // no link object for the second channel
}

} // namespace
} // namespace gw
