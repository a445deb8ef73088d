/*
 * Drives the server's subscription services through the in-process Harness and checks what Publish
 * answers carry: initial values, data changes, keep-alives, acknowledgements, republishing,
 * lifetime expiry, filters and queue limits. Sub opens a session and creates a subscription with a
 * 100 ms publishing interval. Monitor then adds items, and Publish sends requests that the server
 * either answers at once or parks. Cycle moves the shared fake clock test::fakeNowMs forward by
 * 100 ms and ticks the services, so each call is one publishing cycle. ParsePublish and
 * ReadNotificationData decode what a cycle sends back into PublishResult values that the tests
 * compare.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tagserve {
namespace {

using test::Harness;
using test::Response;

// One entry of a DataChangeNotification: the client handle given when the item was created, and
// the value the item reports.
struct Notification {
    uint32_t clientHandle;
    DataValue value;
};

// A decoded PublishResponse. When the answer is of another type, only serviceResult is filled and
// the other fields keep these defaults.
struct PublishResult {
    uint32_t serviceResult = 0;
    uint32_t subscriptionId = 0;
    std::vector<uint32_t> available;
    bool more = false;
    uint32_t sequence = 0;
    bool keepAlive = true;
    std::vector<Notification> notifications;
    std::vector<uint32_t> ackResults;
};

// Reads the NotificationMessage's array of notification data and flattens the monitored items of
// every DataChangeNotification into one list, keeping their order. A body of another type fails
// the running test. Only the items array of each body is read.
std::vector<Notification> ReadNotificationData(Reader& b)
{
    std::vector<Notification> out;
    int32_t n = b.ArrayLength();
    for (int32_t i = 0; i < n; ++i) {
        ExtensionObject e = b.ReadExtensionObject();
        EXPECT_EQ(e.typeId, NodeId(0, msg::DataChangeNotification));
        Reader d(e.body);
        int32_t items = d.ArrayLength();
        for (int32_t k = 0; k < items; ++k) {
            Notification note;
            note.clientHandle = d.UInt32();
            note.value = d.ReadDataValue();
            out.push_back(note);
        }
    }
    return out;
}

// Decodes the PublishResponse fields in wire order: subscription id, available sequence numbers,
// the more-notifications flag, then the NotificationMessage (sequence number, publish time,
// notification data), and finally the acknowledgement results.
PublishResult ParsePublish(const Response& r)
{
    PublishResult p;
    p.serviceResult = r.serviceResult;
    if (r.type != msg::PublishResponse)
        return p;
    Reader b = r.Body();
    p.subscriptionId = b.UInt32();
    p.available = b.UInt32Array();
    p.more = b.Boolean();
    p.sequence = b.UInt32();
    // The publish time is read past and never checked.
    b.Int64();
    auto peek = b.Rest();
    // A notification data array of length zero is four zero bytes on the wire, and that marks a
    // keep-alive. The bytes are only peeked, so ReadNotificationData still reads the length
    // itself.
    p.keepAlive = peek.size() >= 4 && peek.substr(0, 4) == std::string(4, '\0');
    p.notifications = ReadNotificationData(b);
    p.ackResults = b.UInt32Array();
    return p;
}

// A session with one subscription. The constructor takes keepAlive before lifetime but writes them
// in the request's order, lifetime first. The 100 ms interval matches the step of Cycle. id is the
// first field of the answer, the subscription id.
struct Sub {
    Harness h;
    uint32_t id = 0;

    explicit Sub(uint32_t keepAlive = 3, uint32_t lifetime = 30, uint32_t maxNotifications = 0)
    {
        h.OpenSession();
        Response r = h.Call(msg::CreateSubscriptionRequest, [&](Writer& w) {
            w.Double(100);
            w.UInt32(lifetime);
            w.UInt32(keepAlive);
            w.UInt32(maxNotifications);
            w.Boolean(true);
            w.Byte(0);
        });
        EXPECT_EQ(r.serviceResult, status::Good);
        id = r.Body().UInt32();
    }

    // Returns the status of the item and its id.
    std::pair<uint32_t, uint32_t> Monitor(NodeId node, uint32_t handle, uint32_t queueSize = 1,
                                          const ExtensionObject& filter = {}, uint32_t attribute = attr::Value)
    {
        // Asks for one item in monitoring mode 2 (Reporting), with sampling interval 100 and
        // discardOldest true; the caller picks the queue size, filter and attribute. Only the
        // status and id of the single result are read, and a refused item shows up below as its
        // status with id 0.
        Response r = h.Call(msg::CreateMonitoredItemsRequest, [&](Writer& w) {
            w.UInt32(id);
            w.UInt32(2);
            w.Int32(1);
            w.WriteNodeId(node);
            w.UInt32(attribute);
            w.NullString();
            w.WriteQualifiedName({});
            w.UInt32(2);
            w.UInt32(handle);
            w.Double(100);
            w.WriteExtensionObject(filter);
            w.UInt32(queueSize);
            w.Boolean(true);
        });
        Reader b = r.Body();
        EXPECT_EQ(b.ArrayLength(), 1);
        uint32_t st = b.UInt32();
        return {st, b.UInt32()};
    }

    // Each pair is (subscription id, sequence number) to acknowledge. The returned answers are the
    // ones the server sent at once; an empty vector means the request was parked until a cycle
    // needs it.
    std::vector<Response> Publish(std::vector<std::pair<uint32_t, uint32_t>> acks = {})
    {
        return h.Send(msg::PublishRequest, [&](Writer& w) {
            w.Int32(static_cast<int32_t>(acks.size()));
            for (auto [s, seq] : acks) {
                w.UInt32(s);
                w.UInt32(seq);
            }
        });
    }

    // Each round adds 100 ms to the fake clock, ticks the services at that time and parses every
    // answer the tick produced. Answers from all rounds come back in order, so an empty result
    // means nothing was sent in any round.
    std::vector<PublishResult> Cycle(int times = 1)
    {
        std::vector<PublishResult> out;
        for (int i = 0; i < times; ++i) {
            test::fakeNowMs += 100;
            h.services->Tick(test::fakeNowMs);
            for (const Response& r : h.Collect())
                out.push_back(ParsePublish(r));
        }
        return out;
    }

    // Sets a new value with status st in the model. The tests pair Push(4, ...) with items on
    // NodeId(1, 4).
    void Push(int32_t variable, double v, uint32_t st = 0) { h.model.SetValue(10, variable, 0, v, st, 1, 1); }
};

// The first element of the reported value, which must hold a double; at() and std::get throw
// otherwise.
double ValueOf(const Notification& n) { return std::get<double>(n.value.value.values.at(0)); }

// Encodes a DataChangeFilter body as trigger, deadband type and deadband value, and the 1 marks an
// encoded binary body. In these tests, type 1 is an absolute deadband and type 2 a percent
// deadband.
ExtensionObject DataChangeFilter(uint32_t trigger, uint32_t deadbandType, double deadband)
{
    Writer w;
    w.UInt32(trigger);
    w.UInt32(deadbandType);
    w.Double(deadband);
    return {NodeId(0, msg::DataChangeFilter), 1, w.Bytes()};
}

TEST(Subscription, PublishingIntervalIsRevisedIntoItsLimits)
{
    const double nan = std::nan("");
    // requested, revised
    const std::pair<double, double> cases[] = {{nan, 50}, {0, 50},  {-5, 50},   {20, 50},
                                               {50, 50},  {75, 75}, {100, 100}, {1e7, 3600000}};
    // Anything below 50 ms becomes 50, including 0, negatives and NaN. A request of 1e7 is cut to
    // 3600000, one hour in milliseconds.
    for (auto [requested, revised] : cases)
        EXPECT_EQ(ReviseSubscription(requested, 30, 3, 0).publishingInterval, revised) << requested;
}

TEST(Subscription, InitialValueDataChangesAndKeepAlive)
{
    Sub s;
    EXPECT_EQ(s.Monitor(NodeId(1, 4), 7).first, status::Good);
    EXPECT_TRUE(s.Publish().empty()); // parked
    // The first cycle answers the parked request with sequence 1. No value has been pushed yet, so
    // the item reports BadWaitingForInitialData.
    auto first = s.Cycle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].sequence, 1u);
    ASSERT_EQ(first[0].notifications.size(), 1u);
    EXPECT_EQ(first[0].notifications[0].clientHandle, 7u);
    EXPECT_EQ(first[0].notifications[0].value.status, status::BadWaitingForInitialData);

    // Acknowledging 1 removes it. The next answer therefore lists only sequence 2 as available,
    // with Good as the ack result.
    s.Publish({{s.id, 1}});
    s.Push(4, 5.0);
    auto second = s.Cycle();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].sequence, 2u);
    EXPECT_EQ(second[0].ackResults, std::vector<uint32_t>{status::Good});
    EXPECT_EQ(second[0].available, std::vector<uint32_t>{2});
    ASSERT_EQ(second[0].notifications.size(), 1u);
    EXPECT_EQ(ValueOf(second[0].notifications[0]), 5.0);

    // Idle: the keep-alive comes after maxKeepAliveCount cycles and uses the next number without consuming it.
    s.Publish();
    EXPECT_TRUE(s.Cycle(2).empty());
    // With maxKeepAliveCount 3, two idle cycles send nothing and the third sends a keep-alive
    // numbered 3.
    auto keepAlive = s.Cycle();
    ASSERT_EQ(keepAlive.size(), 1u);
    EXPECT_TRUE(keepAlive[0].keepAlive);
    EXPECT_EQ(keepAlive[0].sequence, 3u);
    s.Publish();
    s.Push(4, 6.0);
    // The data message after the keep-alive reuses 3, because the keep-alive did not consume it.
    auto third = s.Cycle();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].sequence, 3u);

    // A value pushed again unchanged is no change.
    s.Publish();
    s.Push(4, 6.0);
    EXPECT_TRUE(s.Cycle(2).empty());
}

TEST(Subscription, TransitionsWithinOneIntervalAreKeptAndOverflowIsFlagged)
{
    Sub s;
    s.Monitor(NodeId(1, 4), 1, 2);
    s.Publish();
    s.Cycle(); // initial value
    // With queue size 2, both transitions within one interval, 1 then 0, are delivered in the
    // order they were pushed.
    s.Push(4, 1);
    s.Push(4, 0);
    s.Publish();
    auto two = s.Cycle();
    ASSERT_EQ(two.size(), 1u);
    ASSERT_EQ(two[0].notifications.size(), 2u);
    EXPECT_EQ(ValueOf(two[0].notifications[0]), 1);
    EXPECT_EQ(ValueOf(two[0].notifications[1]), 0);

    // Three values go into a queue of two with discardOldest: 10 is dropped, 11 carries the
    // overflow flag and 12 follows.
    s.Push(4, 10);
    s.Push(4, 11);
    s.Push(4, 12);
    s.Publish();
    auto overflow = s.Cycle();
    ASSERT_EQ(overflow[0].notifications.size(), 2u);
    EXPECT_EQ(ValueOf(overflow[0].notifications[0]), 11);
    // The mask keeps only the low 16 bits of the status, where status::InfoOverflow is expected.
    EXPECT_EQ(overflow[0].notifications[0].value.status & 0xFFFFu, status::InfoOverflow);
    EXPECT_EQ(ValueOf(overflow[0].notifications[1]), 12);
}

TEST(Subscription, WhatDidNotFitGoesToTheNextWaitingPublishAtOnce)
{
    // At most one notification per message. Both items have an initial value, so the first answer
    // carries one of them and sets more.
    Sub s(3, 30, 1);
    s.Monitor(NodeId(1, 4), 1);
    s.Monitor(NodeId(1, 3), 2);
    s.Publish();
    auto first = s.Cycle();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].notifications.size(), 1u);
    EXPECT_TRUE(first[0].more);
    auto second = s.Publish(); // answered without waiting for the next cycle
    ASSERT_EQ(second.size(), 1u);
    PublishResult p = ParsePublish(second[0]);
    EXPECT_EQ(p.notifications.size(), 1u);
    EXPECT_EQ(p.notifications[0].clientHandle, 2u);
    EXPECT_FALSE(p.more);
}

// Items created later report later in a message, and an item deleted while
// it holds values reports nothing, the others all they hold.
TEST(Subscription, AMessageHoldsTheItemsInTheirOrderAndNoDeletedOne)
{
    Sub s;
    const uint32_t third = s.Monitor(NodeId(1, 3), 3).second;
    s.Monitor(NodeId(1, 4), 4);
    s.Publish();
    ASSERT_EQ(s.Cycle().size(), 1u); // the first values
    s.Push(4, 1.0);
    s.h.model.SetValue(5, 3, 7, 7, 0, 1, 1);
    Response del = s.h.Call(msg::DeleteMonitoredItemsRequest, [&](Writer& w) {
        w.UInt32(s.id);
        w.Int32(1);
        w.UInt32(third);
    });
    EXPECT_EQ(del.serviceResult, status::Good);
    s.Push(4, 2.0);
    // Item ids grow, so the item created again on the same node gets a larger id than the deleted
    // one and reports after item 4.
    const uint32_t again = s.Monitor(NodeId(1, 3), 5).second;
    EXPECT_GT(again, third);
    s.Publish();
    auto out = s.Cycle();
    ASSERT_EQ(out.size(), 1u);
    std::vector<uint32_t> handles;
    for (const Notification& n : out[0].notifications)
        handles.push_back(n.clientHandle);
    // Item 4 holds 2.0 only (queue size 1), the new item 3 its current value.
    EXPECT_EQ(handles, (std::vector<uint32_t>{4, 5}));
}

TEST(Subscription, AcknowledgeAndRepublish)
{
    Sub s;
    s.Monitor(NodeId(1, 4), 1);
    s.Publish();
    s.Cycle();
    s.Push(4, 2);
    s.Publish();
    auto r = s.Cycle();
    // Two messages have been sent and neither acknowledged: sequence 1 with the initial value and
    // sequence 2 with value 2.
    EXPECT_EQ(r[0].available, (std::vector<uint32_t>{1, 2}));
    auto republish = [&](uint32_t seq) {
        return s.h.Call(msg::RepublishRequest, [&](Writer& w) {
            w.UInt32(s.id);
            w.UInt32(seq);
        });
    };
    // Republishing 1 returns its NotificationMessage: sequence number, publish time, then the one
    // notification. Sequence 9 was never sent.
    Response hit = republish(1);
    EXPECT_EQ(hit.serviceResult, status::Good);
    Reader b = hit.Body();
    EXPECT_EQ(b.UInt32(), 1u);
    b.Int64();
    EXPECT_EQ(ReadNotificationData(b).size(), 1u);
    EXPECT_EQ(republish(9).serviceResult, status::BadMessageNotAvailable);

    // Three acknowledgements: 1 is removed, the same 1 again is no longer known, and the other
    // subscription id does not exist. Available becomes {2, 3} with the new message 3, and 1 can
    // no longer be republished.
    s.Publish({{s.id, 1}, {s.id, 1}, {s.id + 1, 2}});
    s.Push(4, 3);
    auto acked = s.Cycle();
    EXPECT_EQ(acked[0].ackResults, (std::vector<uint32_t>{status::Good, status::BadSequenceNumberUnknown,
                                                          status::BadSubscriptionIdInvalid}));
    EXPECT_EQ(acked[0].available, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(republish(1).serviceResult, status::BadMessageNotAvailable);
}

TEST(Subscription, LifetimeExpiresWithoutPublishRequests)
{
    Sub s(1, 3); // lifetime is at least three keep-alive counts
    s.Monitor(NodeId(1, 4), 1);
    // Two cycles pass without any Publish while the initial value is due, so the late request is
    // answered at once.
    s.Cycle(2);
    auto ok = s.Publish();
    EXPECT_EQ(ok.size(), 1u); // late: answered at once
    // Three more cycles with no request parked reach the lifetime of 3 intervals, and the
    // subscription is gone.
    s.Cycle(3);
    auto none = s.Publish();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].serviceResult, status::BadNoSubscription);
}

TEST(Subscription, DeleteAnswersParkedPublishRequestsAndQueueIsCapped)
{
    // A keep-alive count of 100 keeps keep-alives from answering the parked requests during the
    // test.
    Sub s(100, 1000);
    s.Monitor(NodeId(1, 4), 1);
    s.Publish();
    s.Cycle(); // the initial value uses the first request
    // Ten requests park; the eleventh is refused at once with BadTooManyPublishRequests.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(s.Publish().empty());
    auto eleventh = s.Publish();
    ASSERT_EQ(eleventh.size(), 1u);
    EXPECT_EQ(eleventh[0].serviceResult, status::BadTooManyPublishRequests);

    // Deleting the subscription answers its ten parked requests with BadNoSubscription before the
    // DeleteSubscriptionsResponse. That response has one result per id: Good for s.id and invalid
    // for the unknown one.
    auto deleted = s.h.Send(msg::DeleteSubscriptionsRequest, [&](Writer& w) {
        w.Int32(2);
        w.UInt32(s.id);
        w.UInt32(s.id + 100);
    });
    ASSERT_EQ(deleted.size(), 11u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(deleted[i].serviceResult, status::BadNoSubscription);
    EXPECT_EQ(deleted[10].type, msg::DeleteSubscriptionsResponse);
    EXPECT_EQ(deleted[10].Body().UInt32Array(),
              (std::vector<uint32_t>{status::Good, status::BadSubscriptionIdInvalid}));
    // Pushes to a variable nobody watches any more go nowhere.
    s.Push(4, 1);
    EXPECT_TRUE(s.Cycle(3).empty());
}

TEST(Subscription, PublishingModeOffSendsOnlyKeepAlives)
{
    // Keep-alive count 2. With publishing disabled, the cycle answers the request with a
    // keep-alive that carries no notification data.
    Sub s(2);
    s.Monitor(NodeId(1, 4), 1);
    Response r = s.h.Call(msg::SetPublishingModeRequest, [&](Writer& w) {
        w.Boolean(false);
        w.Int32(1);
        w.UInt32(s.id);
    });
    EXPECT_EQ(r.Body().UInt32Array(), std::vector<uint32_t>{status::Good});
    s.Publish();
    auto out = s.Cycle();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].keepAlive);
    EXPECT_TRUE(out[0].notifications.empty());
}

TEST(Subscription, MonitoredItemChecksAndDeadband)
{
    Sub s;
    struct Case {
        NodeId node;
        ExtensionObject filter;
        uint32_t attribute;
        uint32_t status;
    };
    // Each case pairs a node, filter and attribute with the status the create must give. The cases
    // are an unknown node, DisplayName instead of Value, node 80001 whose Value is refused, any
    // filter on node 2, a filter of a type other than DataChangeFilter, and an accepted Value in
    // namespace 0.
    const Case cases[] = {
        {NodeId(1, 99), {}, attr::Value, status::BadNodeIdUnknown},
        {NodeId(1, 4), {}, attr::DisplayName, status::BadAttributeIdInvalid},
        {NodeId(1, 80001), {}, attr::Value, status::BadAttributeIdInvalid},
        {NodeId(1, 2), DataChangeFilter(1, 1, 1), attr::Value, status::BadFilterNotAllowed},
        {NodeId(1, 4), ExtensionObject{NodeId(0, 727), 1, ""}, attr::Value, status::BadMonitoredItemFilterUnsupported},
        {NodeId(0, 2258), {}, attr::Value, status::Good},
    };
    // The node's numeric id names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(s.Monitor(c.node, 1, 1, c.filter, c.attribute).first, c.status) << c.node.numeric;

    Sub d;
    // Absolute deadband 1.0 with a queue of 10. 10 is reported, 10.5 differs by only 0.5 and is
    // dropped, and 11.6 differs by 1.6 from the last reported 10 and is kept.
    EXPECT_EQ(d.Monitor(NodeId(1, 4), 3, 10, DataChangeFilter(1, 1, 1.0)).first, status::Good);
    d.Push(4, 10);
    d.Push(4, 10.5);
    d.Push(4, 11.6);
    d.Publish();
    auto out = d.Cycle();
    ASSERT_EQ(out.size(), 1u);
    std::vector<double> values;
    // Index 0 is the item's first value and is skipped; the rest show the deadband at work.
    for (size_t i = 1; i < out[0].notifications.size(); ++i)
        values.push_back(ValueOf(out[0].notifications[i]));
    EXPECT_EQ(values, (std::vector<double>{10, 11.6}));
}

// A filter that asks for something the server cannot honour is refused, and
// its item never sends a value: none is read as "no deadband" instead.
TEST(Subscription, InvalidDataChangeFiltersAreRefused)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Case {
        ExtensionObject filter;
        uint32_t status;
    } const cases[] = {
        {DataChangeFilter(1, 1, -5), status::BadDeadbandFilterInvalid},
        {DataChangeFilter(1, 1, -inf), status::BadDeadbandFilterInvalid},
        {DataChangeFilter(1, 1, nan), status::BadDeadbandFilterInvalid},
        {DataChangeFilter(1, 1, inf), status::BadDeadbandFilterInvalid},
        // No variable has an EURange: a percent deadband is not offered.
        {DataChangeFilter(1, 2, 5), status::BadMonitoredItemFilterUnsupported},
        {DataChangeFilter(1, 2, 150), status::BadMonitoredItemFilterUnsupported},
        {DataChangeFilter(1, 3, 1), status::BadDeadbandFilterInvalid},
        {DataChangeFilter(3, 0, 0), status::BadMonitoredItemFilterInvalid},
    };
    Sub s;
    // Handles count up from 101, so the output names each failing case and none of them uses
    // handle 1, the only handle expected from the accepted item.
    uint32_t handle = 100;
    for (const auto& c : cases) {
        auto [st, itemId] = s.Monitor(NodeId(1, 4), ++handle, 1, c.filter);
        EXPECT_EQ(st, c.status) << handle;
        EXPECT_EQ(itemId, 0u) << handle;
    }
    // Without a deadband the value of a deadband is not looked at.
    EXPECT_EQ(s.Monitor(NodeId(1, 4), 1, 1, DataChangeFilter(1, 0, -5)).first, status::Good);
    // Deadband type 0 ignores the -5, so the item takes the push. Every notification that comes
    // must carry handle 1, since the refused items send none.
    s.Push(4, 10);
    s.Publish();
    auto out = s.Cycle();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_FALSE(out[0].notifications.empty());
    for (const auto& n : out[0].notifications)
        EXPECT_EQ(n.clientHandle, 1u);

    // Nor does a modification take an invalid deadband: the item keeps its filter.
    Sub m;
    auto [created, itemId] = m.Monitor(NodeId(1, 4), 7, 10, DataChangeFilter(1, 1, 1.0));
    ASSERT_EQ(created, status::Good);
    // The modification asks for handle 8, queue 10 and an absolute deadband of -5. The refusal
    // leaves handle 7 and deadband 1.0, so 10, 10.5 and 11.6 again yield 10 and 11.6.
    Response r = m.h.Call(msg::ModifyMonitoredItemsRequest, [&](Writer& w) {
        w.UInt32(m.id);
        w.UInt32(2);
        w.Int32(1);
        w.UInt32(itemId);
        w.UInt32(8);
        w.Double(100);
        w.WriteExtensionObject(DataChangeFilter(1, 1, -5));
        w.UInt32(10);
        w.Boolean(true);
    });
    Reader b = r.Body();
    ASSERT_EQ(b.ArrayLength(), 1);
    EXPECT_EQ(b.UInt32(), status::BadDeadbandFilterInvalid);
    m.Push(4, 10);
    m.Push(4, 10.5);
    m.Push(4, 11.6);
    m.Publish();
    auto after = m.Cycle();
    ASSERT_EQ(after.size(), 1u);
    std::vector<double> values;
    for (size_t i = 1; i < after[0].notifications.size(); ++i) {
        EXPECT_EQ(after[0].notifications[i].clientHandle, 7u);
        values.push_back(ValueOf(after[0].notifications[i]));
    }
    EXPECT_EQ(values, (std::vector<double>{10, 11.6}));
}

TEST(Subscription, ModifyThatBreaksOffLeavesTheItemAsItWas)
{
    Sub s;
    auto [created, itemId] = s.Monitor(NodeId(1, 4), 7, 1);
    ASSERT_EQ(created, status::Good);
    s.Publish();
    s.Cycle(); // initial value
    // New handle and queue size, and a DataChangeFilter whose body breaks off after the trigger.
    Writer cut;
    cut.UInt32(1);
    Response r = s.h.Call(msg::ModifyMonitoredItemsRequest, [&](Writer& w) {
        w.UInt32(s.id);
        w.UInt32(2);
        w.Int32(1);
        w.UInt32(itemId);
        w.UInt32(9);
        w.Double(100);
        w.WriteExtensionObject({NodeId(0, msg::DataChangeFilter), 1, cut.Bytes()});
        w.UInt32(10);
        w.Boolean(true);
    });
    EXPECT_EQ(r.serviceResult, status::BadDecodingError);
    // Still the old handle and a queue of one.
    s.Push(4, 1);
    // Two pushes into the kept queue of one leave only 2, reported under handle 7 rather than 9.
    s.Push(4, 2);
    s.Publish();
    auto after = s.Cycle();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after[0].notifications.size(), 1u);
    EXPECT_EQ(after[0].notifications[0].clientHandle, 7u);
    EXPECT_EQ(ValueOf(after[0].notifications[0]), 2);
}

TEST(Subscription, QueuedValuesOfAllItemsStayWithinABudget)
{
    Sub s;
    // Monitors m1 count times asking for 100 queued values each; returns (item id, revised queue size).
    auto monitor = [&](int count) {
        // Each item watches the Value of NodeId(1, 4) in Reporting mode, with handle i, no filter,
        // queue 100 and discardOldest. Every result is expected Good. The revised sampling
        // interval and filter result are skipped, and the revised queue size is kept.
        Response r = s.h.Call(msg::CreateMonitoredItemsRequest, [&](Writer& w) {
            w.UInt32(s.id);
            w.UInt32(2);
            w.Int32(count);
            for (int i = 0; i < count; ++i) {
                w.WriteNodeId(NodeId(1, 4));
                w.UInt32(attr::Value);
                w.NullString();
                w.WriteQualifiedName({});
                w.UInt32(2);
                w.UInt32(static_cast<uint32_t>(i));
                w.Double(100);
                w.NullExtensionObject();
                w.UInt32(100);
                w.Boolean(true);
            }
        });
        Reader b = r.Body();
        std::vector<std::pair<uint32_t, uint32_t>> out(static_cast<size_t>(b.ArrayLength()));
        for (auto& [itemId, queue] : out) {
            EXPECT_EQ(b.UInt32(), status::Good);
            itemId = b.UInt32();
            b.Double();
            queue = b.UInt32();
            b.ReadExtensionObject();
        }
        return out;
    };
    std::vector<uint32_t> first;
    // Each call creates 1000 items, and each is revised to kMaxQueueSize values, which takes up
    // the kMaxQueuedValues budget. The ids of the first call's items are kept so they can be
    // deleted later.
    for (size_t call = 0; call < kMaxQueuedValues / kMaxQueueSize / 1000; ++call)
        for (auto [itemId, queue] : monitor(1000)) {
            EXPECT_EQ(queue, kMaxQueueSize);
            if (call == 0)
                first.push_back(itemId);
        }
    // The budget is spent: a further item still gets its one value.
    EXPECT_EQ(monitor(1).at(0).second, 1u);
    // Deleted items give their share back.
    Response del = s.h.Call(msg::DeleteMonitoredItemsRequest, [&](Writer& w) {
        w.UInt32(s.id);
        w.Int32(static_cast<int32_t>(first.size()));
        for (uint32_t itemId : first)
            w.UInt32(itemId);
    });
    EXPECT_EQ(del.serviceResult, status::Good);
    // Deleting 1000 items returns their shares, so a new item gets the full kMaxQueueSize again.
    EXPECT_EQ(monitor(1).at(0).second, kMaxQueueSize);
}

TEST(Subscription, OverflowOfPendingChangesStillDeliversTheLatestValue)
{
    Sub s;
    s.Monitor(NodeId(1, 4), 1);
    s.Publish();
    s.Cycle();
    // The pushes run from 0 through kMaxPendingChanges + 10, which is kMaxPendingChanges + 11
    // values and more than the pending changes can hold. The last one must still reach the
    // message.
    for (size_t i = 0; i <= kMaxPendingChanges + 10; ++i)
        s.Push(4, static_cast<double>(i));
    s.Publish();
    auto out = s.Cycle();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ValueOf(out[0].notifications.back()), static_cast<double>(kMaxPendingChanges + 10));
}

} // namespace
} // namespace tagserve
