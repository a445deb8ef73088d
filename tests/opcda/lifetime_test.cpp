// Lifetimes and threads: groups outliving their server, releases inside
// callbacks, item changes while the real ticker runs, Unadvise during a tick.
#include "fixture.h"

#include "testkit/time_scale.h"

#include <atomic>
#include <thread>

namespace opcda::test {
namespace {

// Uses OpcFixture unchanged. Each test connects and builds its own objects, so it controls exactly
// when each reference goes.
class Lifetime : public OpcFixture {};

TEST_F(Lifetime, GroupOutlivesItsServer)
{
    // The object count is taken first so the test can check at the end that everything this test
    // made was freed.
    const long objects = ComModule::instance().objectCount();
    ComPtr<IOPCItemMgt> group;
    {
        auto server = connect();
        group = addGroup(*server, u"G");
    }
    // The group keeps working after the server's last reference went, and the core counts no
    // server.
    EXPECT_EQ(core->GetServerCount(), 0);
    const auto h = addItems(*group, {u"St1.P1"});
    auto sink = advise(*group);
    clock.Advance(300);
    tick();
    EXPECT_EQ(sink->take().size(), 1u); // the refresh runs; no server stamp to set
    HRESULT* errors = nullptr;
    OPCITEMSTATE* states = nullptr;
    std::vector<OPCHANDLE> handles = h;
    EXPECT_EQ(group.as<IOPCSyncIO>()->Read(OPC_DS_DEVICE, 1, handles.data(), &states, &errors), S_OK);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    group.reset();
    sink.reset();
    EXPECT_EQ(ComModule::instance().objectCount(), objects);
}

TEST_F(Lifetime, GroupReleasedInsideItsDataChange)
{
    auto server = connect();
    OPCHANDLE hGroup = 0;
    ComPtr<IOPCItemMgt> group = addGroup(*server, u"G", true, 100, 1, &hGroup);
    addItems(*group, {u"lifebit"});
    auto sink = advise(*group);
    // The callback removes the group and drops the last client reference while the group is itself
    // sending.
    sink->onData = [&] {
        server->RemoveGroup(hGroup, FALSE);
        group.reset(); // the last client reference
    };
    clock.Advance(200);
    tick();
    // The callback ran inside this tick and cleared the test's pointer.
    EXPECT_FALSE(group);
    EXPECT_EQ(sink->take().size(), 1u);
    // The group went after the tick; its connection point let the sink go.
    sink->onData = nullptr;
    // AddRef returning 2 shows the group's connection point let go of the sink.
    EXPECT_EQ(sink->AddRef(), 2u);
    sink->Release();
    // This extra tick checks that nothing of the gone group still runs.
    tick();
}

TEST_F(Lifetime, ServerReleasedWhileAGroupIsAdvised)
{
    auto server = connect();
    auto group = addGroup(*server, u"G");
    addItems(*group, {u"lifebit"});
    auto sink = advise(*group);
    server.reset();
    ComPtr<IConnectionPoint> cp;
    group.as<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::iid, cp.put());
    group.reset();
    clock.Advance(300);
    tick();
    EXPECT_EQ(sink->take().size(), 1u); // the connection point still holds the group
    // The connection point holds the last reference. Releasing it after Unadvise ends the group,
    // so the next tick sends nothing.
    cp->Unadvise(1);
    cp.reset();
    tick();
    EXPECT_TRUE(sink->take().empty());
}

// The real ticker thread against clients changing items on three threads.
TEST_F(Lifetime, ItemChangesWhileTheTickerRuns)
{
    auto server = connect();
    auto group = addGroup(*server, u"G", true, 100);
    addItems(*group, {u"St1.P1", u"St1.M1"});
    auto sink = advise(*group);
    // This starts the real ticker thread. The three threads below race it with no locking of their
    // own.
    core->ticker().start(std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto h = addItems(*group, {u"St1.P2", u"lifebit", u"St2.Q1"});
                HRESULT* errors = nullptr;
                // Even rounds switch the three items off and odd rounds switch them on.
                group->SetActiveState(static_cast<DWORD>(h.size()), h.data(), i % 2, &errors);
                CoTaskMemFree(errors);
                if (t == 0) {
                    DWORD cancel = 0;
                    // Only thread 0 issues async reads, with transaction ids 1 to 200 so that none
                    // is 0.
                    group.as<IOPCAsyncIO2>()->Read(static_cast<DWORD>(h.size()), h.data(), 1 + i, &cancel, &errors);
                    CoTaskMemFree(errors);
                }
                group->RemoveItems(static_cast<DWORD>(h.size()), h.data(), &errors);
                CoTaskMemFree(errors);
                clock.Advance(7);
            }
        });
    for (auto& t : threads)
        t.join();
    const std::uint64_t seen = core->ticker().ticks();
    // The test waits for two more ticks after the threads end. The ticker must then still run with
    // the group's items all removed again.
    EXPECT_TRUE(core->ticker().waitForTicks(seen + 2, gw::test::Scaled(std::chrono::seconds(10))));
    core->ticker().stop();
    // The callbacks are not checked, only drained.
    sink->take();
}

TEST_F(Lifetime, UnadviseDuringATick)
{
    auto server = connect();
    auto group = addGroup(*server, u"G", true, 100);
    addItems(*group, {u"lifebit", u"St1.M1"});
    auto sink = advise(*group);
    ComPtr<IConnectionPoint> cp;
    group.as<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::iid, cp.put());
    core->ticker().start(std::chrono::milliseconds(1));
    for (int i = 0; i < 50; ++i) {
        // 150 is past the group's 100 rate, so each loop makes a refresh due while the connection
        // is swapped.
        clock.Advance(150);
        // The reconnect below always gets cookie 1 again, so each Unadvise(1) must succeed.
        EXPECT_EQ(cp->Unadvise(1), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(cp->Advise(sink->identity(), &cookie), S_OK);
        core->ticker().waitForTicks(core->ticker().ticks() + 1, gw::test::Scaled(std::chrono::seconds(5)));
    }
    core->ticker().stop();
    cp->Unadvise(1);
    sink->take();
    // After the last Unadvise, AddRef returning 2 shows no tick still holds the sink.
    EXPECT_EQ(sink->AddRef(), 2u);
    sink->Release();
}

TEST_F(Lifetime, LastObjectGoneIsReported)
{
    std::atomic<int> fired{0};
    // The hook counts each time the module reports that its objects are all gone.
    ComModule::instance().setAllReleasedHook([&] { ++fired; });
    {
        auto server = connect();
        auto group = addGroup(*server, u"G");
    }
    // The class is revoked too, so the module can reach zero objects.
    classes.revokeClass(CLSID_OPCDataAccess20);
    ComModule::instance().setAllReleasedHook(nullptr);
    EXPECT_EQ(ComModule::instance().objectCount(), 0);
    EXPECT_GE(fired.load(), 1);
}

} // namespace
} // namespace opcda::test
