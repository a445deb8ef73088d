// Groups: items, synchronous and asynchronous reads and writes, the periodic
// refresh, the item enumerator, cloning.
#include "fixture.h"

#include "opcda/item_enum.h"

#include <algorithm>
#include <functional>

namespace opcda::test {
namespace {

// Each test starts with a connected server and one active group with rate 250 and client handle 7.
// The fixture holds the group's item, sync and async interfaces. The helpers wrap the COM calls
// that hand back CoTaskMem arrays, so tests compare plain vectors and never leak the server's
// allocations.
class Group : public OpcFixture {
protected:
    void SetUp() override
    {
        OpcFixture::SetUp();
        server = connect();
        // The 250 rate is why due() advances 260. The 7 is the client group handle that every
        // callback reports, which the tests check as calls[0].group.
        items = addGroup(*server, u"G", true, 250, 7);
        sync = items.as<IOPCSyncIO>();
        async = items.as<IOPCAsyncIO2>();
    }
    void TearDown() override
    {
        // Releases go in reverse order of acquisition: interfaces, then group, then server. Every
        // reference the test holds is gone before the fixture's own teardown runs.
        async.reset();
        sync.reset();
        items.reset();
        server.reset();
        OpcFixture::TearDown();
    }
    // Holds parallel vectors with one entry per requested handle. They are filled only when the
    // server returned a states array, and hr keeps the call's own result.
    struct ReadResult {
        HRESULT hr;
        std::vector<HRESULT> errors;
        std::vector<WORD> qualities;
        std::vector<double> values;
        std::vector<std::uint64_t> times;
    };
    ReadResult syncRead(DWORD source, std::vector<OPCHANDLE> handles)
    {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        // The guard in the loop below keeps a refused call, which leaves states null, from
        // touching the arrays. In that case only hr is set and the vectors stay empty.
        ReadResult r{
            sync->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &states, &errors), {}, {}, {}, {}};
        for (std::size_t i = 0; states && i < handles.size(); ++i) {
            r.errors.push_back(errors[i]);
            r.qualities.push_back(states[i].wQuality);
            // A value that does not convert to double becomes -999. SyncReadsFromCacheAndDevice
            // relies on this to spot an empty value.
            r.values.push_back(variantToDouble(states[i].vDataValue).value_or(-999));
            r.times.push_back(fileTimeValue(states[i].ftTimeStamp));
            // Each value the server allocated is cleared before its array is freed, or strings
            // held in it would leak.
            VariantClear(&states[i].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return r;
    }
    // The VARIANT structs are copied bitwise, so values still owns whatever they point at and must
    // outlive the call; raw is never cleared. Per-item errors are copied only when the caller
    // asked for them and the server returned an array.
    HRESULT syncWrite(std::vector<OPCHANDLE> handles, std::vector<Variant> values, std::vector<HRESULT>* out = nullptr)
    {
        std::vector<VARIANT> raw;
        for (auto& v : values)
            raw.push_back(*v.get());
        HRESULT* errors = nullptr;
        const HRESULT hr = sync->Write(static_cast<DWORD>(handles.size()), handles.data(), raw.data(), &errors);
        if (out && errors)
            out->assign(errors, errors + handles.size());
        CoTaskMemFree(errors);
        return hr;
    }
    // Returns only the call's HRESULT. The per-item errors are dropped, and the cancel id is
    // handed out so a test can pass it to Cancel2.
    HRESULT asyncRead(std::vector<OPCHANDLE> handles, DWORD tid, DWORD* cancel = nullptr)
    {
        DWORD id = 0;
        HRESULT* errors = nullptr;
        const HRESULT hr = async->Read(static_cast<DWORD>(handles.size()), handles.data(), tid, &id, &errors);
        CoTaskMemFree(errors);
        if (cancel)
            *cancel = id;
        return hr;
    }
    // Lists the client handles a callback carried, in its order, so a test can check which items
    // were sent with one comparison.
    static std::vector<OPCHANDLE> clientsOf(const RecordingDataCallback::Call& c)
    {
        std::vector<OPCHANDLE> out;
        for (const auto& e : c.entries)
            out.push_back(e.hClient);
        return out;
    }
    // Moves the clock past the update rate.
    void due()
    {
        // 260 is just past the group's 250 rate, so each call makes exactly one periodic refresh
        // due. Two calls in a row give two refreshes, and tick() runs the server's work at the new
        // time.
        clock.Advance(260);
        tick();
    }

    ComPtr<IOPCServer> server;
    ComPtr<IOPCItemMgt> items;
    ComPtr<IOPCSyncIO> sync;
    ComPtr<IOPCAsyncIO2> async;
};

TEST_F(Group, AddItemsReportsUnknownIdsAndAcceptsBranches)
{
    HRESULT hr = S_OK;
    // The unknown id gets handle 0 and makes the whole call S_FALSE, while the branch St1 is still
    // accepted with a real handle.
    const auto h = addItems(*items, {u"St1.P1", u"nope", u"St1"}, true, VT_BSTR, &hr);
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_NE(h[0], 0u);
    EXPECT_EQ(h[1], 0u);
    EXPECT_NE(h[2], 0u);
    // The branch has no rights.
    const auto r = syncRead(OPC_DS_DEVICE, {h[2], h[0], 12345});
    EXPECT_EQ(r.errors, (std::vector<HRESULT>{OPC_E_BADRIGHTS, S_OK, OPC_E_INVALIDHANDLE}));
    EXPECT_EQ(r.hr, S_FALSE);
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    std::u16string id = u"St1.P2";
    // The fields are no access path, the id, active, client handle 1, no blob, and no requested
    // type.
    OPCITEMDEF def{nullptr, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
    // ValidateItems only checks and adds nothing, so the server handle it reports stays 0.
    ASSERT_EQ(items->ValidateItems(1, &def, FALSE, &results, &errors), S_OK);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_I4);
    EXPECT_EQ(results[0].hServer, 0u);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

TEST_F(Group, SyncReadsFromCacheAndDevice)
{
    const gw::TDateTime stamp = clock.Now() - 0.1;
    publish(5, 42.5, 0xC0, stamp);
    // Passing false adds the item inactive, which is the case the cache read below depends on.
    const auto h = addItems(*items, {u"St1.M1"}, false);
    // The first read of a node goes to the device, even from the cache.
    items.as<IOPCGroupStateMgt>(); // keep the group active
    auto r = syncRead(OPC_DS_DEVICE, h);
    EXPECT_EQ(r.values[0], 42.5);
    EXPECT_EQ(r.qualities[0], 0xC0);
    // The device read stamps the value with the clock's current time, not with the stamp it was
    // published with.
    EXPECT_EQ(r.times[0], fileTimeValue(fileTimeOf(clock.Now())));
    // Inactive item, cache: out of service, nothing else.
    r = syncRead(OPC_DS_CACHE, h);
    EXPECT_EQ(r.qualities[0], 0x1C);
    EXPECT_EQ(r.times[0], 0u);
    EXPECT_EQ(r.hr, S_OK);
    // Inactive group, cache: 28 for every readable item.
    BOOL off = FALSE;
    // Every other pointer is null, so only the active flag changes.
    items.as<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr);
    HRESULT* errors = nullptr;
    OPCHANDLE handle = h[0];
    // The item is made active here so that the bad quality below comes from the inactive group
    // alone.
    items->SetActiveState(1, &handle, TRUE, &errors);
    CoTaskMemFree(errors);
    r = syncRead(OPC_DS_CACHE, h);
    EXPECT_EQ(r.qualities[0], 28);
    // The value is empty, so the helper's -999 fallback shows up.
    EXPECT_EQ(r.values[0], -999);
}

TEST_F(Group, SyncWritesCommandAndRespectRights)
{
    // VT_BOOL is the requested type for all three items.
    const auto h = addItems(*items, {u"St1.P1", u"lifebit", u"St1.P2"}, false, VT_BOOL);
    std::vector<HRESULT> errors;
    // Only St1.P1 leads to a command. lifebit has no write rights and 999 was never handed out,
    // and the call returns S_FALSE because some items failed.
    EXPECT_EQ(syncWrite({h[0], h[1], 999}, {Variant::fromBool(true), Variant::fromI4(1), Variant::fromI4(1)}, &errors),
              S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_BADRIGHTS, OPC_E_INVALIDHANDLE}));
    EXPECT_EQ(commands, (std::vector<Command>{{0, gw::TTUCommand::tuCommand_On}}));
    // A double point asked for as a Boolean still takes 1 for Off.
    EXPECT_EQ(syncWrite({h[2]}, {Variant::fromI4(1)}), S_OK);
    EXPECT_EQ(commands.back(), (Command{1, gw::TTUCommand::tuCommand_Off}));
}

// A write that sends no command says why in its item's error, synchronous
// or asynchronous alike; the client must not take it for a command given.
TEST_F(Group, WritesThatCommandNothingFailTheirItems)
{
    const auto h = addItems(*items, {u"St1.P1", u"St1.P2", u"St1.Connected", u"St2.Q1"});
    auto sink = advise(*items);
    // Expected errors per item are as follows. P1 fails because the service takes no command, 3 is
    // outside what the double point accepts, Connected cannot be written, and a string does not
    // fit its item.
    std::vector<Variant> values{Variant::fromBool(true), Variant::fromI4(3), Variant::fromBool(true),
                                Variant::fromString(u"x")};
    const std::vector<HRESULT> expected{E_FAIL, OPC_E_RANGE, OPC_E_BADRIGHTS, OPC_E_BADTYPE};
    commandsTaken = false; // the station has no data transfer
    std::vector<HRESULT> errors;
    // Each item fails, so the call returns S_FALSE.
    EXPECT_EQ(syncWrite(h, values, &errors), S_FALSE);
    EXPECT_EQ(errors, expected);

    std::vector<VARIANT> raw;
    for (auto& v : values)
        raw.push_back(*v.get());
    std::vector<OPCHANDLE> handles = h;
    HRESULT* accepted = nullptr;
    DWORD cancel = 0;
    // The async write is accepted as a whole. Its per-item results arrive only in the write
    // completion at the next tick.
    ASSERT_EQ(async->Write(4, handles.data(), raw.data(), 31, &cancel, &accepted), S_OK);
    CoTaskMemFree(accepted);
    tick();
    const auto calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "write");
    EXPECT_EQ(calls[0].masterError, S_FALSE);
    ASSERT_EQ(calls[0].entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(calls[0].entries[i].error, expected[i]) << i;
    // Only the single point's command was offered to the service, once per write.
    EXPECT_EQ(commands, (std::vector<Command>(2, {0, gw::TTUCommand::tuCommand_On})));
}

// A client that frees whatever the error array holds after a refused call
// must find it null, not the stale pointer it passed in.
TEST_F(Group, MissingPerItemArraysLeaveNoErrorArray)
{
    auto h = addItems(*items, {u"St1.P1"});
    // Each call passes a null per-item array, which must be refused with E_INVALIDARG.
    const std::function<HRESULT(HRESULT**)> calls[] = {
        [&](HRESULT** e) { return sync->Write(1, h.data(), nullptr, e); },
        [&](HRESULT** e) { return items->SetClientHandles(1, h.data(), nullptr, e); },
        [&](HRESULT** e) { return items->SetDatatypes(1, h.data(), nullptr, e); },
    };
    HRESULT stale = S_OK;
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        // The out pointer is preset to a non-null address, so the check below proves the call
        // itself reset it.
        HRESULT* errors = &stale;
        EXPECT_EQ(calls[i](&errors), E_INVALIDARG) << i;
        EXPECT_EQ(errors, nullptr) << i;
    }
}

TEST_F(Group, PeriodicRefreshSendsMovedStampsOnly)
{
    auto sink = advise(*items);
    const gw::TDateTime t1 = clock.Now() - 0.01;
    publish(5, 1.5, 0xC0, t1);
    publish(3, 1, 0xC0, t1);
    const auto h = addItems(*items, {u"St1.M1", u"St1.P1", u"lifebit"});
    // No time has passed yet, so this tick sends nothing.
    tick();
    EXPECT_TRUE(sink->take().empty()); // the rate has not passed
    due();
    auto calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "data");
    // Transaction 0 marks a periodic data change. Refresh2 and reads use the client's own nonzero
    // ids.
    EXPECT_EQ(calls[0].transaction, 0u);
    EXPECT_EQ(calls[0].group, 7u);
    // 192 is the same value as 0xC0, the good quality every item had.
    EXPECT_EQ(calls[0].masterQuality, 192);
    ASSERT_EQ(calls[0].entries.size(), 3u);
    // The fixture's addItems gives client handles 100, 101 and 102 in the order of the ids.
    EXPECT_EQ(calls[0].entries[0].hClient, 100u);
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 1.5);
    EXPECT_EQ(calls[0].entries[0].quality, 0xC0);
    // St1.P1 was added with no requested type, and it comes as VT_BOOL.
    EXPECT_EQ(calls[0].entries[1].value.vt(), VT_BOOL);
    // Only the measurement moves; lifebit moves at every read.
    const gw::TDateTime t2 = clock.Now() - 0.001;
    publish(5, 2.5, 0xC0, t2);
    due();
    calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    // St1.P1 kept its stamp and is left out. The entries are St1.M1 and lifebit (client 102).
    ASSERT_EQ(calls[0].entries.size(), 2u);
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 2.5);
    EXPECT_EQ(fileTimeValue(calls[0].entries[0].time), fileTimeValue(fileTimeOf(t2)));
    EXPECT_EQ(calls[0].entries[1].hClient, 102u);
    // Removing every item stops the refresh; adding one starts it again.
    std::vector<OPCHANDLE> all = h;
    HRESULT* errors = nullptr;
    // All three handles from h are removed, leaving the group with no items.
    items->RemoveItems(3, all.data(), &errors);
    CoTaskMemFree(errors);
    due();
    EXPECT_TRUE(sink->take().empty());
    // A single added item is enough for the next due() to send again.
    addItems(*items, {u"lifebit"});
    due();
    EXPECT_EQ(sink->take().size(), 1u);
    // Disabled callbacks: no data change.
    async->SetEnable(FALSE);
    due();
    EXPECT_TRUE(sink->take().empty());
    BOOL enabled = 1;
    async->GetEnable(&enabled);
    EXPECT_EQ(enabled, 0);
}

// The usual client order: items first, a while later Advise. Each new
// callback starts with every active item.
TEST_F(Group, ClientThatAdvisesAfterItsItemsGetsEveryValue)
{
    publish(5, 1.5, 0xC0, clock.Now() - 0.01);
    publish(3, 1, 0xC0, clock.Now() - 0.01);
    addItems(*items, {u"St1.M1", u"St1.P1", u"St1.P2"});
    // These refreshes run with no sink, and they must not use up the first send the later sink is
    // owed.
    due(); // periodic refreshes before anyone listens
    due();
    for (int round = 0; round < 2; ++round) { // the second time after an Unadvise
        auto sink = advise(*items);
        due();
        auto calls = sink->take();
        ASSERT_EQ(calls.size(), 1u) << round;
        EXPECT_EQ(calls[0].transaction, 0u);
        // The first due() after advise sends all three items, although none changed since the
        // refreshes before it.
        EXPECT_EQ(clientsOf(calls[0]), (std::vector<OPCHANDLE>{100, 101, 102})) << round;
        EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 1.5);
        EXPECT_EQ(calls[0].entries[0].quality, 0xC0);
        due();
        EXPECT_TRUE(sink->take().empty()) << round; // nothing moved
        ComPtr<IConnectionPoint> cp;
        items.as<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::iid, cp.put());
        // advise gets cookie 1 in both rounds, so Unadvise(1) closes the connection each time.
        ASSERT_EQ(cp->Unadvise(1), S_OK);
    }
}

// A client that switches its group on, in the usual order (inactive group,
// items, Advise, then active), gets every active item at the next update;
// and again each time it switches the group off and on, the values unchanged.
TEST_F(Group, ActivatedGroupSendsEveryActiveItem)
{
    publish(5, 1.5, 0xC0, clock.Now() - 0.01);
    publish(3, 1, 0xC0, clock.Now() - 0.01);
    auto off = addGroup(*server, u"Off", false, 250, 8);
    auto state = off.as<IOPCGroupStateMgt>();
    const auto h = addItems(*off, {u"St1.M1", u"St1.P1", u"St1.P2"});
    HRESULT* errors = nullptr;
    OPCHANDLE p2 = h[2];
    // St1.P2 is switched off, so only client handles 100 and 101 are expected each round.
    ASSERT_EQ(off->SetActiveState(1, &p2, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);
    auto sink = advise(*off);
    const auto setActive = [&](BOOL active) {
        return state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr);
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(setActive(TRUE), S_OK);
        due();
        auto calls = sink->take();
        ASSERT_EQ(calls.size(), 1u) << round;
        EXPECT_EQ(calls[0].transaction, 0u);
        EXPECT_EQ(calls[0].group, 8u);
        // Each switch-on resends the active items with unchanged values. The inactive P2 is never
        // sent.
        EXPECT_EQ(clientsOf(calls[0]), (std::vector<OPCHANDLE>{100, 101})) << round;
        EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 1.5);
        EXPECT_EQ(calls[0].entries[0].quality, 0xC0);
        due();
        EXPECT_TRUE(sink->take().empty()) << round; // nothing moved
        // Switching off here lets the next round test the switch-on again.
        ASSERT_EQ(setActive(FALSE), S_OK);
    }
}

// An item switched on is sent at the next update with its current value,
// although it did not change; an item that was on already is not resent.
TEST_F(Group, ActivatedItemIsSentAtTheNextUpdate)
{
    publish(5, 1.5, 0xC0, clock.Now() - 0.01);
    publish(3, 1, 0xC0, clock.Now() - 0.01);
    auto h = addItems(*items, {u"St1.M1", u"St1.P1"});
    auto sink = advise(*items);
    due();
    auto first = sink->take();
    ASSERT_EQ(first.size(), 1u);
    const auto stamp = fileTimeValue(first[0].entries[0].time);
    const auto setActive = [&](std::vector<OPCHANDLE> handles, BOOL active) {
        HRESULT* errors = nullptr;
        const HRESULT hr = items->SetActiveState(static_cast<DWORD>(handles.size()), handles.data(), active, &errors);
        CoTaskMemFree(errors);
        return hr;
    };
    // Turning St1.M1 off sends nothing at the next update.
    ASSERT_EQ(setActive({h[0]}, FALSE), S_OK);
    due();
    EXPECT_TRUE(sink->take().empty());
    // Both handles are set on, but only St1.M1 was off. It alone is resent, with the stamp it had
    // at the first send.
    ASSERT_EQ(setActive({h[0], h[1]}, TRUE), S_OK);
    due();
    auto calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].transaction, 0u);
    EXPECT_EQ(clientsOf(calls[0]), std::vector<OPCHANDLE>{100});
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 1.5);
    EXPECT_EQ(calls[0].entries[0].quality, 0xC0);
    EXPECT_EQ(fileTimeValue(calls[0].entries[0].time), stamp);
    due();
    EXPECT_TRUE(sink->take().empty()); // nothing moved
}

// Callbacks off stops the periodic data changes only: a Refresh2 completes,
// and what changed meanwhile goes out once they are on again.
TEST_F(Group, CallbacksOffStillRefreshAndCatchUpWhenOn)
{
    publish(5, 1.5, 0xC0, clock.Now() - 0.01);
    addItems(*items, {u"St1.M1", u"St1.P1", u"St1.P2"});
    auto sink = advise(*items);
    due();
    sink->take();
    // Callbacks are off from here, yet Refresh2 is accepted and completes at the next tick.
    ASSERT_EQ(async->SetEnable(FALSE), S_OK);
    DWORD cancel = 0;
    ASSERT_EQ(async->Refresh2(OPC_DS_CACHE, 31, &cancel), S_OK);
    tick();
    auto calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "data");
    EXPECT_EQ(calls[0].transaction, 31u);
    // The refresh sends every active item under transaction 31, whatever moved.
    EXPECT_EQ(clientsOf(calls[0]), (std::vector<OPCHANDLE>{100, 101, 102}));
    const gw::TDateTime t2 = clock.Now() - 0.001;
    publish(5, 2.5, 0xC0, t2);
    due();
    due();
    // The change to 2.5 is held back across two updates while callbacks are off.
    EXPECT_TRUE(sink->take().empty());
    ASSERT_EQ(async->SetEnable(TRUE), S_OK);
    due();
    calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    // Once callbacks are back on, the held change goes out as one periodic data change carrying
    // St1.M1 only.
    EXPECT_EQ(calls[0].transaction, 0u);
    EXPECT_EQ(clientsOf(calls[0]), std::vector<OPCHANDLE>{100});
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 2.5);
    EXPECT_EQ(fileTimeValue(calls[0].entries[0].time), fileTimeValue(fileTimeOf(t2)));
}

TEST_F(Group, AsyncReadsAnswerEveryAcceptedRequest)
{
    publish(5, 3.5, 0xC0, clock.Now());
    const auto h = addItems(*items, {u"St1.M1", u"St1.P1"});
    // With no callback advised, an async read has nowhere to complete and is refused.
    EXPECT_EQ(asyncRead(h, 1), CONNECT_E_NOCONNECTION);
    auto sink = advise(*items);
    // Transaction id 0 is refused, since 0 marks periodic changes.
    EXPECT_EQ(asyncRead(h, 0), E_INVALIDARG);
    HRESULT* errors = nullptr;
    OPCHANDLE second = h[1];
    items->SetActiveState(1, &second, FALSE, &errors);
    CoTaskMemFree(errors);
    // A request is accepted even when one handle (4242) is invalid. The bad handle is reported per
    // entry in the completion.
    EXPECT_EQ(asyncRead({h[0], 4242, h[1]}, 11), S_OK);
    EXPECT_EQ(asyncRead({h[1]}, 12), S_OK); // only an inactive item: still answered
    // Callbacks off: read completions still come.
    async->SetEnable(FALSE);
    tick();
    auto calls = sink->take();
    // Both accepted reads complete, even though callbacks were disabled before the tick.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "read");
    EXPECT_EQ(calls[0].transaction, 11u);
    EXPECT_EQ(calls[0].masterError, S_FALSE);
    ASSERT_EQ(calls[0].entries.size(), 3u);
    EXPECT_EQ(calls[0].entries[0].error, S_OK);
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 3.5);
    EXPECT_EQ(calls[0].entries[1].error, OPC_E_INVALIDHANDLE);
    // The unknown handle's entry has quality 0.
    EXPECT_EQ(calls[0].entries[1].quality, 0);
    EXPECT_EQ(calls[0].entries[2].error, E_FAIL);
    // The inactive item's entry has E_FAIL with quality 28, which is out of service, and keeps its
    // client handle 101.
    EXPECT_EQ(calls[0].entries[2].quality, 28);
    EXPECT_EQ(calls[0].entries[2].hClient, 101u);
    EXPECT_EQ(calls[1].masterError, S_FALSE);
}

TEST_F(Group, AsyncWritesRefreshesAndCancel)
{
    const auto h = addItems(*items, {u"St1.P1", u"St1.P2"});
    auto sink = advise(*items);
    HRESULT* errors = nullptr;
    OPCHANDLE second = h[1];
    // St1.P2 is made inactive, and this is the item whose write entry below fails.
    items->SetActiveState(1, &second, FALSE, &errors);
    CoTaskMemFree(errors);
    std::vector<VARIANT> values{*Variant::fromBool(true).get(), *Variant::fromI4(2).get()};
    std::vector<OPCHANDLE> handles = h;
    DWORD cancel = 0;
    ASSERT_EQ(async->Write(2, handles.data(), values.data(), 21, &cancel, &errors), S_OK);
    CoTaskMemFree(errors);
    DWORD refreshId = 0;
    // Transaction id 0 is refused here as well.
    EXPECT_EQ(async->Refresh2(OPC_DS_CACHE, 0, &refreshId), E_INVALIDARG);
    ASSERT_EQ(async->Refresh2(OPC_DS_CACHE, 22, &refreshId), S_OK);
    DWORD cancelled = 0;
    ASSERT_EQ(asyncRead(h, 23, &cancelled), S_OK);
    // The read is cancelled before any tick, so it never gets a read completion.
    EXPECT_EQ(async->Cancel2(cancelled), S_OK);
    tick();
    // The write finished at the tick, so its id can no longer be cancelled.
    EXPECT_EQ(async->Cancel2(cancel), E_FAIL);    // already done
    EXPECT_EQ(async->Cancel2(cancelled), E_FAIL); // closed already
    tick();
    auto calls = sink->take();
    // Three callbacks arrive in this order: the write completion, the refresh, and the cancel
    // completion.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "write");
    EXPECT_EQ(calls[0].masterError, S_FALSE);
    EXPECT_EQ(calls[0].entries[0].error, S_OK);
    EXPECT_EQ(calls[0].entries[1].error, E_FAIL);
    EXPECT_EQ(commands, (std::vector<Command>{{0, gw::TTUCommand::tuCommand_On}}));
    EXPECT_EQ(calls[1].kind, "data");
    EXPECT_EQ(calls[1].transaction, 22u);
    // Refresh2 sent only the active item, St1.P1.
    EXPECT_EQ(calls[1].entries.size(), 1u); // the active item only
    // The cancelled read is closed by its cancel completion alone.
    EXPECT_EQ(calls[2].kind, "cancel");
    EXPECT_EQ(calls[2].transaction, 23u);
    EXPECT_EQ(calls[2].group, 7u);
    // Inactive group or no active item: E_FAIL.
    BOOL off = FALSE;
    items.as<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr);
    // After SetState turns the group off, Refresh2 is refused at the call.
    EXPECT_EQ(async->Refresh2(OPC_DS_CACHE, 24, &refreshId), E_FAIL);
}

// A Refresh2 answers its own transaction only: a change it carried is still
// sent once by the periodic data changes.
TEST_F(Group, RefreshLeavesThePeriodicChangesWhole)
{
    publish(5, 1.5, 0xC0, clock.Now() - 0.01);
    addItems(*items, {u"St1.M1"});
    auto sink = advise(*items);
    due();
    sink->take();
    publish(5, 2.5, 0xC0, clock.Now() - 0.001);
    DWORD cancel = 0;
    // The refresh carries 2.5 under its own transaction 61.
    ASSERT_EQ(async->Refresh2(OPC_DS_DEVICE, 61, &cancel), S_OK);
    tick();
    auto calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].transaction, 61u);
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 2.5);
    // The periodic change still sends 2.5, because the refresh did not count as having sent it.
    due();
    calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].transaction, 0u);
    EXPECT_EQ(calls[0].entries[0].value.get()->dblVal, 2.5);
    due();
    EXPECT_TRUE(sink->take().empty()); // sent once
}

// A Refresh2 the server accepted always completes, also when its items went
// before the tick; one with nothing readable to send is refused at the call.
TEST_F(Group, AcceptedRefreshCompletesAfterItsItemsWent)
{
    auto sink = advise(*items);
    addItems(*items, {u"St1"});
    DWORD cancel = 0;
    // The group holds only a branch, which has no rights and nothing readable, so the request is
    // refused at the call.
    EXPECT_EQ(async->Refresh2(OPC_DS_CACHE, 41, &cancel), E_FAIL);
    auto point = addItems(*items, {u"St1.P1"});
    ASSERT_EQ(async->Refresh2(OPC_DS_DEVICE, 42, &cancel), S_OK);
    HRESULT* errors = nullptr;
    // The only readable item goes after the refresh was accepted but before the tick that serves
    // it.
    ASSERT_EQ(items->RemoveItems(1, point.data(), &errors), S_OK);
    CoTaskMemFree(errors);
    tick();
    const auto calls = sink->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "data");
    EXPECT_EQ(calls[0].transaction, 42u);
    // The completion still comes, with E_FAIL and no entries.
    EXPECT_EQ(calls[0].masterError, E_FAIL);
    EXPECT_TRUE(calls[0].entries.empty());
}

TEST_F(Group, UnadviseStopsEverySend)
{
    addItems(*items, {u"lifebit"});
    auto sink = advise(*items);
    ComPtr<IConnectionPoint> cp;
    items.as<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::iid, cp.put());
    DWORD cookie = 0;
    // A group takes one data callback, so a second Advise is refused.
    EXPECT_EQ(cp->Advise(sink->identity(), &cookie), CONNECT_E_ADVISELIMIT);
    // Cookie 2 was never issued, so unadvising it fails.
    EXPECT_EQ(cp->Unadvise(2), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cp->Unadvise(1), S_OK);
    due();
    EXPECT_TRUE(sink->take().empty());
    // After Unadvise, async reads are refused as in a group that never had a callback.
    EXPECT_EQ(asyncRead({1}, 5), CONNECT_E_NOCONNECTION);
    // The sink holds only the test's reference again.
    EXPECT_EQ(sink->AddRef(), 2u);
    sink->Release();
}

// A sink that is no IOPCDataCallback could never be told of a completion: it
// is refused, and the group goes on as one without a callback.
TEST_F(Group, AdviseRefusesASinkWithoutTheDataCallback)
{
    auto point = addItems(*items, {u"St1.P1"});
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(items.as<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::iid, cp.put()), S_OK);
    auto stranger = makeCom<RecordingShutdown>();
    DWORD cookie = 9;
    // The sink does not offer the data callback, so Advise refuses it and zeroes the preset cookie
    // 9.
    EXPECT_EQ(cp->Advise(stranger->identity(), &cookie), hresult(0x80040202)); // CONNECT_E_CANNOTCONNECT
    EXPECT_EQ(cookie, 0u);
    // No connection was made, so cookie 1 does not exist.
    EXPECT_EQ(cp->Unadvise(1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(asyncRead(point, 5), CONNECT_E_NOCONNECTION);
    DWORD cancel = 0;
    EXPECT_EQ(async->Refresh2(OPC_DS_DEVICE, 6, &cancel), CONNECT_E_NOCONNECTION);
    // The group keeps no reference to it.
    EXPECT_EQ(stranger->AddRef(), 2u);
    stranger->Release();

    // A proper sink advised afterwards works normally.
    auto sink = advise(*items);
    ASSERT_EQ(asyncRead(point, 7), S_OK);
    tick();
    const auto calls = sink->take();
    EXPECT_TRUE(
        std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.kind == "read" && c.transaction == 7u; }));
}

TEST_F(Group, ItemEnumeratorWalksTheLiveList)
{
    ComPtr<IUnknown> unk;
    // An empty group has nothing to enumerate and returns S_FALSE.
    EXPECT_EQ(items->CreateEnumerator(IEnumOPCItemAttributes::iid, unk.put()), S_FALSE);
    addItems(*items, {u"St1.P1", u"St1.P2", u"St1.M1"});
    ComPtr<IEnumOPCItemAttributes> en;
    EXPECT_EQ(items->CreateEnumerator(IOPCSyncIO::iid, reinterpret_cast<IUnknown**>(en.put())), E_NOINTERFACE);
    ASSERT_EQ(items->CreateEnumerator(IEnumOPCItemAttributes::iid, reinterpret_cast<IUnknown**>(en.put())), S_OK);
    OPCITEMATTRIBUTES* attrs = nullptr;
    ULONG n = 0;
    // A request for zero elements is refused.
    EXPECT_EQ(en->Next(0, &attrs, &n), ENUM_VALUE_OUT_OF_RANGE);
    // Asking for 5 with only 3 left returns the 3 with S_FALSE.
    EXPECT_EQ(en->Next(5, &attrs, &n), S_FALSE);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::u16string(attrs[2].szItemID), u"St1.M1");
    EXPECT_EQ(attrs[2].vtCanonicalDataType, VT_R8);
    EXPECT_EQ(attrs[0].vEUInfo.vt, VT_I4);
    freeItemAttributes(attrs, n);
    // Once exhausted, the enumerator returns no array and a count of 0.
    EXPECT_EQ(en->Next(5, &attrs, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(attrs, nullptr);
    en->Reset();
    EXPECT_EQ(en->Next(2, &attrs, &n), S_OK);
    freeItemAttributes(attrs, n);
    ComPtr<IEnumOPCItemAttributes> clone;
    // The clone starts where en stood after two items, so its next item is the third.
    en->Clone(clone.put());
    EXPECT_EQ(clone->Next(1, &attrs, &n), S_OK);
    EXPECT_EQ(std::u16string(attrs[0].szItemID), u"St1.M1");
    freeItemAttributes(attrs, n);
    en->Reset();
    // Skipping exactly the item count succeeds. Skipping one more returns S_FALSE.
    EXPECT_EQ(en->Skip(3), S_OK);
    en->Reset();
    EXPECT_EQ(en->Skip(4), S_FALSE);
    // "As many as there are": what is left, in an array of that size.
    en->Reset();
    // 0xFFFFFFFF asks for everything. The server returns what is left, 3 items, sized to that
    // count.
    EXPECT_EQ(en->Next(0xFFFFFFFFu, &attrs, &n), S_FALSE);
    EXPECT_EQ(n, 3u);
    freeItemAttributes(attrs, n);
    // The enumerator keeps the group: it outlives the client's references.
    items.reset();
    sync.reset();
    async.reset();
    server.reset();
    clone->Reset();
    EXPECT_EQ(clone->Next(1, &attrs, &n), S_OK);
    freeItemAttributes(attrs, n);
}

TEST_F(Group, CloneCopiesItemsInactiveWithNewHandles)
{
    const auto h = addItems(*items, {u"St1.P1", u"St1.M1"});
    auto state = items.as<IOPCGroupStateMgt>();
    ComPtr<IUnknown> unk;
    EXPECT_EQ(state->CloneGroup(u"C", IOPCGroupStateMgt::iid, unk.put()), E_NOINTERFACE);
    ComPtr<IOPCItemMgt> clone;
    // The clone asks for the name G, which is taken, and is named G_1.
    ASSERT_EQ(state->CloneGroup(u"G", IOPCItemMgt::iid, reinterpret_cast<IUnknown**>(clone.put())), S_OK);
    const GroupState cloned = groupState(*clone.as<IOPCGroupStateMgt>());
    ASSERT_EQ(cloned.result, S_OK);
    EXPECT_EQ(cloned.name, u"G_1");
    // The clone is inactive but keeps the source's rate and client group handle. Its items keep
    // their client handles, starting at 100.
    EXPECT_EQ(cloned.active, 0);
    EXPECT_EQ(cloned.rate, 250u);
    EXPECT_EQ(cloned.client, 7u);
    ComPtr<IEnumOPCItemAttributes> en;
    clone->CreateEnumerator(IEnumOPCItemAttributes::iid, reinterpret_cast<IUnknown**>(en.put()));
    OPCITEMATTRIBUTES* attrs = nullptr;
    ULONG n = 0;
    en->Next(5, &attrs, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(std::u16string(attrs[1].szItemID), u"St1.M1");
    EXPECT_EQ(attrs[0].hClient, 100u);
    freeItemAttributes(attrs, n);
    // Once the server is gone a clone cannot join it.
    clone.reset();
    en.reset();
    server.reset();
    // With the server gone, both cloning and MoveToPublic return E_FAIL.
    EXPECT_EQ(state->CloneGroup(u"D", IUnknown::iid, unk.put()), E_FAIL);
    EXPECT_EQ(items.as<IOPCPublicGroupStateMgt>()->MoveToPublic(), E_FAIL);
}

TEST_F(Group, InvalidHandlesInEverySetter)
{
    OPCHANDLE bad = 77;
    HRESULT* errors = nullptr;
    // An invalid handle fails only its own entry, so each setter returns S_FALSE and not a call
    // error.
    EXPECT_EQ(items->SetActiveState(1, &bad, TRUE, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    OPCHANDLE client = 1;
    EXPECT_EQ(items->SetClientHandles(1, &bad, &client, &errors), S_FALSE);
    CoTaskMemFree(errors);
    VARTYPE vt = VT_R8;
    EXPECT_EQ(items->SetDatatypes(1, &bad, &vt, &errors), S_FALSE);
    CoTaskMemFree(errors);
    EXPECT_EQ(items->RemoveItems(1, &bad, &errors), S_FALSE);
    CoTaskMemFree(errors);
    // A count of zero is refused outright.
    EXPECT_EQ(items->AddItems(0, nullptr, nullptr, nullptr), E_INVALIDARG);
    DWORD revised = 0;
    DWORD zero = 0;
    // Asking for rate 0 is revised to 100, and the server reports that in revised.
    items.as<IOPCGroupStateMgt>()->SetState(&zero, &revised, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(revised, 100u);
}

TEST_F(Group, ResultArraysFailTogether)
{
    std::u16string id = u"St1.P1";
    OPCITEMDEF def{nullptr, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0};
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // The fixture makes task-memory allocation fail part-way through AddItems. The call must then
    // return neither result array, not just one.
    taskMemFailAfter(2);
    EXPECT_EQ(items->AddItems(1, &def, &results, &errors), E_OUTOFMEMORY);
    // The failure is disarmed before the checks below.
    taskMemFailAfter(0);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(errors, nullptr);
    // The failed AddItems left no item behind, so there is nothing to enumerate.
    EXPECT_EQ(items.as<IOPCItemMgt>()->CreateEnumerator(IUnknown::iid, reinterpret_cast<IUnknown**>(&results)),
              S_FALSE);
}

TEST(Stopwatch, ElapsedWhileRunningAndAfterStop)
{
    gw::test::FakeClock clock;
    sTimer t(clock, false);
    // The timer is created stopped, so it reads 0 at first.
    EXPECT_EQ(t.msTime(), 0);
    t.Start();
    clock.Advance(120);
    EXPECT_EQ(t.msTime(), 120);
    t.Stop();
    clock.Advance(50);
    // After Stop the reading stays at 120, although the clock moved on by 50.
    EXPECT_EQ(t.msTime(), 120);
    EXPECT_FALSE(t.isRunning());
}

} // namespace
} // namespace opcda::test
