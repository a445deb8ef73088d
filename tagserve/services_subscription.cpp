// Subscription services and the publishing engine: CreateSubscription,
// ModifySubscription, SetPublishingMode, the monitored-item services,
// Publish, Republish, DeleteSubscriptions, and the per-cycle work.
#include "services.h"

#include "clock.h"
#include "ids.h"

#include <algorithm>
#include <cmath>

namespace tagserve {

namespace {

// Service-level checks of CreateMonitoredItems and ModifyMonitoredItems.
uint32_t ItemsCallStatus(const Subscription* s, uint32_t timestamps, int32_t count)
{
    // Any failure here faults the whole call. The subscription is checked first, then
    // TimestampsToReturn against its four values, 0 to 3, then the item count.
    if (!s)
        return status::BadSubscriptionIdInvalid;
    if (timestamps > 3)
        return status::BadTimestampsToReturnInvalid;
    return OperationCountStatus(count);
}

} // namespace

// A subscription of another session, or one already deleted, which has a null session, is reported
// as unknown, just like an id that does not exist.
Subscription* Services::SessionSubscription(Session& session, uint32_t id)
{
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end() || it->second.session != &session)
        return nullptr;
    return &it->second;
}

void Services::CreateSubscription(Call& call, Reader& r)
{
    // Every field is read before any check, so a refused request leaves nothing half parsed.
    double interval = r.Double();
    uint32_t lifetime = r.UInt32();
    uint32_t keepAlive = r.UInt32();
    uint32_t maxNotifications = r.UInt32();
    bool enabled = r.Boolean();
    r.Byte(); // priority
    Session& session = *call.session;
    if (session.subscriptionIds.size() >= kMaxSubscriptionsPerSession)
        return Fault(call, status::BadTooManySubscriptions);
    // Ids skip 0 when the counter wraps. An id of 0xFFFFFFFF is handed out, and the counter then
    // restarts at 1.
    uint32_t id = nextSubscriptionId_++;
    if (nextSubscriptionId_ == 0)
        nextSubscriptionId_ = 1;
    Subscription& s = subscriptions_[id];
    s.id = id;
    s.session = &session;
    // The client gets the revised values, not the ones it asked for.
    s.limits = ReviseSubscription(interval, lifetime, keepAlive, maxNotifications);
    s.publishing = enabled;
    // The first publishing cycle falls one interval after creation.
    s.nextCycleMs = call.nowMs + static_cast<int64_t>(s.limits.publishingInterval);
    session.subscriptionIds.push_back(id);

    Writer w;
    BeginResponse(w, msg::CreateSubscriptionResponse, call.header.requestHandle);
    w.UInt32(id);
    w.Double(s.limits.publishingInterval);
    w.UInt32(s.limits.lifetimeCount);
    w.UInt32(s.limits.maxKeepAliveCount);
    Reply(call, w);
}

void Services::ModifySubscription(Call& call, Reader& r)
{
    uint32_t id = r.UInt32();
    double interval = r.Double();
    uint32_t lifetime = r.UInt32();
    uint32_t keepAlive = r.UInt32();
    uint32_t maxNotifications = r.UInt32();
    // The priority is read and ignored. The publishing mode and the next cycle time stay as they
    // were.
    r.Byte();
    Subscription* s = SessionSubscription(*call.session, id);
    if (!s)
        return Fault(call, status::BadSubscriptionIdInvalid);
    s->limits = ReviseSubscription(interval, lifetime, keepAlive, maxNotifications);
    Writer w;
    BeginResponse(w, msg::ModifySubscriptionResponse, call.header.requestHandle);
    w.Double(s->limits.publishingInterval);
    w.UInt32(s->limits.lifetimeCount);
    w.UInt32(s->limits.maxKeepAliveCount);
    Reply(call, w);
}

void Services::SetPublishingMode(Call& call, Reader& r)
{
    bool enabled = r.Boolean();
    std::vector<uint32_t> ids = r.UInt32Array();
    if (ids.empty())
        return Fault(call, status::BadNothingToDo);
    std::vector<uint32_t> results;
    // One result per id, in request order. An unknown id fails only its own entry.
    for (uint32_t id : ids) {
        Subscription* s = SessionSubscription(*call.session, id);
        if (s)
            s->publishing = enabled;
        results.push_back(s ? status::Good : status::BadSubscriptionIdInvalid);
    }
    Writer w;
    BeginResponse(w, msg::SetPublishingModeResponse, call.header.requestHandle);
    w.StatusArray(results);
    // An empty array of diagnostic infos.
    w.EmptyArray();
    Reply(call, w);
}

// Reads MonitoringParameters into the item; returns the status of the filter.
uint32_t Services::ApplyParameters(MonitoredItem& item, Reader& r, double publishingInterval)
{
    // Every field is read before anything can fail, so the reader stays aligned on the next item
    // of the request.
    item.clientHandle = r.UInt32();
    double sampling = r.Double();
    ExtensionObject filter = r.ReadExtensionObject();
    uint32_t queueSize = r.UInt32();
    item.discardOldest = r.Boolean();
    // A negative or NaN sampling interval means the subscription's publishing interval. For
    // example, -1 with a 500 ms interval becomes 500, which is then raised to
    // kMinSamplingIntervalMs if below it.
    if (sampling < 0 || std::isnan(sampling))
        sampling = publishingInterval;
    item.samplingInterval = std::max(sampling, kMinSamplingIntervalMs);
    // A requested size of 0 becomes 1.
    item.queueSize = std::clamp<uint32_t>(queueSize, 1, kMaxQueueSize);
    // Without a filter, the trigger is 1, status or value, and there is no deadband.
    item.trigger = 1;
    item.deadband = 0;
    if (filter.IsNull())
        return status::Good;
    // Encoding 1 marks a binary body, the only one decoded here.
    if (filter.typeId != NodeId(0, msg::DataChangeFilter) || filter.encoding != 1)
        return status::BadMonitoredItemFilterUnsupported;
    Reader f(filter.body);
    uint32_t trigger = f.UInt32();
    uint32_t deadbandType = f.UInt32();
    double deadband = f.Double();
    // Triggers run from 0 to 2: status; status or value; status, value or timestamp.
    if (trigger > 2)
        return status::BadMonitoredItemFilterInvalid;
    item.trigger = trigger;
    return ApplyDeadband(item, deadbandType, deadband);
}

// A deadband is a magnitude on a number. A percentage of an EURange is not
// offered (no variable here has one); a type that does not exist or a value
// that is no magnitude is refused rather than read as "no deadband", which
// the client did not ask for.
uint32_t Services::ApplyDeadband(MonitoredItem& item, uint32_t type, double value) const
{
    enum : uint32_t { None, Absolute, Percent };
    if (type == None)
        return status::Good;
    if (type > Percent)
        return status::BadDeadbandFilterInvalid;
    if (type == Percent)
        return status::BadMonitoredItemFilterUnsupported;
    const Node& node = space_.At(item.node);
    // A node without a model variable, or a Boolean one, has no magnitude to compare.
    if (node.modelIndex < 0 || node.varType == VarType::Boolean)
        return status::BadFilterNotAllowed;
    // A deadband of 0 is accepted and stored as 0.
    if (!std::isfinite(value) || value < 0)
        return status::BadDeadbandFilterInvalid;
    item.deadband = value;
    return status::Good;
}

uint32_t Services::GrantQueue(uint32_t requested)
{
    // Grants at most what is left of kMaxQueuedValues, but never less than 1. With 3 values left,
    // a request for 10 gets 3. With none left, it gets 1, so the total can pass kMaxQueuedValues
    // by one for each such grant.
    size_t left = queuedValues_ < kMaxQueuedValues ? kMaxQueuedValues - queuedValues_ : 0;
    auto granted = static_cast<uint32_t>(std::clamp<size_t>(requested, 1, std::max<size_t>(left, 1)));
    queuedValues_ += granted;
    return granted;
}

// Only items with a model variable are linked; the others are read each cycle by
// SampleNamespaceZero. The pointer is to the stored item, so it must be unlinked before that item
// is removed.
void Services::Watch(MonitoredItem& item)
{
    if (item.modelIndex < 0)
        return;
    const auto index = static_cast<size_t>(item.modelIndex);
    if (index >= watchers_.size())
        watchers_.resize(index + 1);
    // Pushed on the front, so a variable's newest item is offered changes first.
    item.nextWatcher = watchers_[index];
    watchers_[index] = &item;
}

void Services::Unwatch(const MonitoredItem& item)
{
    const auto index = static_cast<size_t>(item.modelIndex);
    if (item.modelIndex < 0 || index >= watchers_.size())
        return;
    // Walks the chain of links to the one that points at the item and splices the item out. An
    // item not found changes nothing.
    MonitoredItem** link = &watchers_[index];
    while (*link && *link != &item)
        link = &(*link)->nextWatcher;
    if (*link)
        *link = item.nextWatcher;
}

void Services::CreateMonitoredItems(Call& call, Reader& r)
{
    uint32_t id = r.UInt32();
    uint32_t timestamps = r.UInt32();
    int32_t n = r.ArrayLength();
    Subscription* s = SessionSubscription(*call.session, id);
    if (uint32_t st = ItemsCallStatus(s, timestamps, n); st != status::Good)
        return Fault(call, st);
    Writer w;
    BeginResponse(w, msg::CreateMonitoredItemsResponse, call.header.requestHandle);
    w.Int32(n);
    for (int32_t k = 0; k < n; ++k) {
        NodeId nodeId = r.ReadNodeId();
        uint32_t attributeId = r.UInt32();
        // Both the index range and the data encoding are read and ignored.
        r.String();
        r.ReadQualifiedName();
        uint32_t mode = r.UInt32();
        MonitoredItem item;
        item.timestamps = static_cast<TimestampsToReturn>(timestamps);
        item.mode = mode;
        int32_t index = space_.IndexOf(nodeId);
        if (index >= 0)
            item.node = static_cast<uint32_t>(index);
        // Parameters are read even for a node that is unknown, to keep the reader aligned. The
        // checks after it override the filter's status, so a bad node reports BadNodeIdUnknown
        // whatever its filter was.
        uint32_t st = ApplyParameters(item, r, s->limits.publishingInterval);
        if (index < 0)
            st = status::BadNodeIdUnknown;
        else if (attributeId != attr::Value || space_.At(item.node).nodeClass != NodeClass::Variable)
            st = status::BadAttributeIdInvalid;
        else if (mode > 2)
            st = status::BadMonitoringModeInvalid;
        else if (monitoredItems_ >= kMaxMonitoredItems)
            st = status::BadTooManyMonitoredItems;
        // A refused item gets id 0, zero revised values and no filter result.
        if (st != status::Good) {
            w.UInt32(st);
            w.UInt32(0);
            w.Double(0);
            w.UInt32(0);
            w.NullExtensionObject();
            continue;
        }
        item.id = nextMonitoredItemId_++;
        // Copied from the node so that DeliverChanges can find the item by model index.
        item.modelIndex = space_.At(item.node).modelIndex;
        // Queue room is taken only for accepted items.
        item.queueSize = GrantQueue(item.queueSize);
        MonitoredItem& stored = s->Add(std::move(item));
        ++monitoredItems_;
        Watch(stored);
        // The current value goes out with the next Publish.
        s->Offer(stored, space_.ReadAttribute(space_.At(stored.node), attr::Value, stored.timestamps));
        w.UInt32(status::Good);
        w.UInt32(stored.id);
        w.Double(stored.samplingInterval);
        w.UInt32(stored.queueSize);
        w.NullExtensionObject();
    }
    w.EmptyArray();
    Reply(call, w);
}

void Services::ModifyMonitoredItems(Call& call, Reader& r)
{
    uint32_t id = r.UInt32();
    uint32_t timestamps = r.UInt32();
    int32_t n = r.ArrayLength();
    Subscription* s = SessionSubscription(*call.session, id);
    if (uint32_t st = ItemsCallStatus(s, timestamps, n); st != status::Good)
        return Fault(call, st);
    Writer w;
    BeginResponse(w, msg::ModifyMonitoredItemsResponse, call.header.requestHandle);
    w.Int32(n);
    for (int32_t k = 0; k < n; ++k) {
        uint32_t itemId = r.UInt32();
        auto it = s->items.find(itemId);
        bool known = it != s->items.end();
        // Revised in a copy: a refused filter, or a request that breaks off, leaves the item as it was.
        MonitoredItem revised = known ? it->second : MonitoredItem{};
        uint32_t st = ApplyParameters(revised, r, s->limits.publishingInterval);
        if (!known)
            st = status::BadMonitoredItemIdInvalid;
        if (st == status::Good) {
            // Reached only for a known item, since an unknown one never has a Good status.
            MonitoredItem& item = it->second;
            revised.timestamps = static_cast<TimestampsToReturn>(timestamps);
            // The item's old size is returned before the new grant, so keeping the same size
            // always succeeds. An item of 10 with no room left can get back up to 10.
            queuedValues_ -= item.queueSize;
            revised.queueSize = GrantQueue(revised.queueSize);
            // Keeps the newest values. A queue of 5 cut to 2 drops the first 3.
            if (revised.queue.size() > revised.queueSize)
                revised.queue.erase(revised.queue.begin(), revised.queue.end() - revised.queueSize);
            item = std::move(revised);
        }
        // For an unknown id, the values shown come from the defaults that ApplyParameters revised.
        const MonitoredItem& shown = known ? it->second : revised;
        w.UInt32(st);
        w.Double(shown.samplingInterval);
        w.UInt32(shown.queueSize);
        w.NullExtensionObject();
    }
    w.EmptyArray();
    Reply(call, w);
}

void Services::SetMonitoringMode(Call& call, Reader& r)
{
    uint32_t id = r.UInt32();
    uint32_t mode = r.UInt32();
    std::vector<uint32_t> ids = r.UInt32Array();
    Subscription* s = SessionSubscription(*call.session, id);
    if (!s)
        return Fault(call, status::BadSubscriptionIdInvalid);
    if (mode > 2)
        return Fault(call, status::BadMonitoringModeInvalid);
    if (ids.empty())
        return Fault(call, status::BadNothingToDo);
    std::vector<uint32_t> results;
    for (uint32_t itemId : ids) {
        auto it = s->items.find(itemId);
        if (it != s->items.end()) {
            it->second.mode = mode;
            // Mode 0 disables the item, so its queued values are dropped. Its queue size stays
            // counted in queuedValues_.
            if (mode == 0)
                it->second.queue.clear();
        }
        results.push_back(it != s->items.end() ? status::Good : status::BadMonitoredItemIdInvalid);
    }
    Writer w;
    BeginResponse(w, msg::SetMonitoringModeResponse, call.header.requestHandle);
    w.StatusArray(results);
    w.EmptyArray();
    Reply(call, w);
}

void Services::DeleteMonitoredItems(Call& call, Reader& r)
{
    uint32_t id = r.UInt32();
    std::vector<uint32_t> ids = r.UInt32Array();
    Subscription* s = SessionSubscription(*call.session, id);
    if (!s)
        return Fault(call, status::BadSubscriptionIdInvalid);
    if (ids.empty())
        return Fault(call, status::BadNothingToDo);
    std::vector<uint32_t> results;
    for (uint32_t itemId : ids) {
        auto it = s->items.find(itemId);
        if (it == s->items.end()) {
            results.push_back(status::BadMonitoredItemIdInvalid);
            continue;
        }
        // Unlinked before removal, so watchers_ never points at a removed item. A repeated id gets
        // BadMonitoredItemIdInvalid the second time.
        Unwatch(it->second);
        queuedValues_ -= it->second.queueSize;
        s->Remove(it);
        --monitoredItems_;
        results.push_back(status::Good);
    }
    Writer w;
    BeginResponse(w, msg::DeleteMonitoredItemsResponse, call.header.requestHandle);
    w.StatusArray(results);
    w.EmptyArray();
    Reply(call, w);
}

void Services::Publish(Call& call, Reader& r)
{
    Session& session = *call.session;
    // Acknowledgements are applied at once. Their results travel with the queued request and go
    // back in whichever response answers it.
    int32_t n = r.ArrayLength();
    // The channel is kept by id, not by pointer, so a request outlives a detached channel and is
    // skipped when it is answered.
    QueuedPublish p{call.channel.Id(), call.requestId,          call.header.requestHandle,
                    call.nowMs,        call.header.timeoutHint, {}};
    for (int32_t k = 0; k < n; ++k) {
        uint32_t id = r.UInt32();
        uint32_t sequence = r.UInt32();
        Subscription* s = SessionSubscription(session, id);
        p.ackResults.push_back(!s                         ? status::BadSubscriptionIdInvalid
                               : s->Acknowledge(sequence) ? status::Good
                                                          : status::BadSequenceNumberUnknown);
    }
    if (session.subscriptionIds.empty())
        return Fault(call, status::BadNoSubscription);
    session.publishQueue.push_back(std::move(p));
    // One over kMaxQueuedPublish: the oldest request is answered with a fault. If its channel is
    // gone, it is just dropped.
    if (session.publishQueue.size() > kMaxQueuedPublish) {
        QueuedPublish oldest = session.publishQueue.front();
        session.publishQueue.pop_front();
        auto it = channels_.find(oldest.channelId);
        if (it != channels_.end())
            it->second->Send(oldest.requestId, ServiceFault(oldest.requestHandle, status::BadTooManyPublishRequests));
    }
    // A subscription that had something to say while no request was waiting answers now.
    for (uint32_t id : session.subscriptionIds) {
        Subscription& s = subscriptions_.at(id);
        if (s.late) {
            s.late = false;
            // Each answer takes one queued request. A subscription that finds none left goes back
            // to late.
            PublishNow(s);
        }
    }
}

bool Services::PublishNow(Subscription& s)
{
    Session& session = *s.session;
    while (!session.publishQueue.empty()) {
        QueuedPublish p = std::move(session.publishQueue.front());
        session.publishQueue.pop_front();
        // Requests whose channel was detached are discarded until one with a live channel is
        // found.
        auto it = channels_.find(p.channelId);
        if (it == channels_.end())
            continue;
        bool more = false;
        std::string message = s.TakeMessage(UaNow(), more);
        Writer w;
        BeginResponse(w, msg::PublishResponse, p.requestHandle);
        w.UInt32(s.id);
        w.StatusArray(s.AvailableSequenceNumbers());
        w.Boolean(more);
        w.Raw(message);
        w.StatusArray(p.ackResults);
        w.EmptyArray();
        if (!it->second->Send(p.requestId, w.Bytes(), session.maxResponseSize))
            it->second->Send(p.requestId, ServiceFault(p.requestHandle, status::BadResponseTooLarge));
        // A response of any kind, data or keep-alive, restarts both the keep-alive and the
        // lifetime counts.
        s.keepAliveCounter = 0;
        s.lifetimeCounter = 0;
        s.first = false;
        // What did not fit goes out with the next request, without waiting for a cycle.
        s.late = more;
        return true;
    }
    // Nothing could be sent, so the next Publish that arrives answers at once.
    s.late = true;
    return false;
}

void Services::Republish(Call& call, Reader& r)
{
    uint32_t id = r.UInt32();
    uint32_t sequence = r.UInt32();
    Subscription* s = SessionSubscription(*call.session, id);
    if (!s)
        return Fault(call, status::BadSubscriptionIdInvalid);
    // Looks the sequence number up among the messages kept for retransmission.
    const std::string* message = s->Find(sequence);
    if (!message)
        return Fault(call, status::BadMessageNotAvailable);
    Writer w;
    BeginResponse(w, msg::RepublishResponse, call.header.requestHandle);
    w.Raw(*message);
    Reply(call, w);
}

// Returns the item's queue room, unlinks the items and detaches the subscription from its session.
// The map entry stays with a null session, which RunCycle skips and SessionSubscription no longer
// matches.
void Services::DeleteSubscription(uint32_t id)
{
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end())
        return;
    Subscription& s = it->second;
    for (auto& [itemId, item] : s.items) {
        Unwatch(item);
        queuedValues_ -= item.queueSize;
    }
    if (Session* session = s.session) {
        std::erase(session->subscriptionIds, id);
        // Parked Publish requests have nothing left to wait for.
        if (session->subscriptionIds.empty())
            AnswerQueuedPublishes(*session, status::BadNoSubscription);
    }
    monitoredItems_ -= s.items.size();
    s.pending.clear();
    s.items.clear();
    s.session = nullptr; // erased by the next Tick, which may be iterating right now
}

void Services::DeleteSubscriptions(Call& call, Reader& r)
{
    std::vector<uint32_t> ids = r.UInt32Array();
    if (ids.empty())
        return Fault(call, status::BadNothingToDo);
    std::vector<uint32_t> results;
    for (uint32_t id : ids) {
        // A repeated id gets BadSubscriptionIdInvalid the second time, because the first deletion
        // nulled the subscription's session.
        bool ours = SessionSubscription(*call.session, id) != nullptr;
        if (ours)
            DeleteSubscription(id);
        results.push_back(ours ? status::Good : status::BadSubscriptionIdInvalid);
    }
    Writer w;
    BeginResponse(w, msg::DeleteSubscriptionsResponse, call.header.requestHandle);
    w.StatusArray(results);
    w.EmptyArray();
    Reply(call, w);
}

void Services::SampleNamespaceZero(Subscription& s)
{
    // Items without a model variable get no change notices, so their value is read from the
    // address space on each cycle.
    s.SampleNamespaceZero([&](MonitoredItem& item) {
        s.Offer(item, space_.ReadAttribute(space_.At(item.node), attr::Value, item.timestamps));
    });
}

void Services::RunCycle(Subscription& s)
{
    if (!s.session)
        return;
    SampleNamespaceZero(s);
    bool hasData = s.HasNotifications();
    bool keepAlive = s.KeepAliveDue();
    if (s.session->publishQueue.empty()) {
        // Counts cycles with no Publish request waiting. With a lifetime count of 3, the third
        // such cycle deletes the subscription.
        if (++s.lifetimeCounter >= s.limits.lifetimeCount) {
            DeleteSubscription(s.id);
            return;
        }
        // Anything to say waits for the next Publish, which answers at once. A keep-alive is not
        // counted as sent.
        if (hasData || keepAlive)
            s.late = true;
        else
            ++s.keepAliveCounter;
        return;
    }
    if (hasData || keepAlive) {
        PublishNow(s);
        return;
    }
    ++s.keepAliveCounter;
}

void Services::DeliverChanges()
{
    // A burst (every variable's first value) leaves a list far larger than
    // the changes of a pass: its room goes back, to the model's list too,
    // which takes this one in turn.
    constexpr size_t kKeptChanges = 16384;
    // changes_ still holds the previous pass here. A capacity of 100000 holding 1000 changes,
    // fewer than 25000, is released.
    if (changes_.capacity() > kKeptChanges && changes_.size() < changes_.capacity() / 4)
        std::vector<Change>().swap(changes_);
    // Drained even when nothing is watched, so the model's list does not grow.
    bool resync = model_.DrainChanges(changes_);
    int64_t now = UaNow();
    if (watchers_.empty())
        return;
    for (const Change& c : changes_) {
        // A variable past the end of watchers_ has never been watched.
        if (c.index >= watchers_.size())
            continue;
        // Each item gets the value in its own TimestampsToReturn form. Its subscription then
        // applies the item's trigger, deadband and queue.
        for (MonitoredItem* item = watchers_[c.index]; item; item = item->nextWatcher)
            item->owner->Offer(*item, AddressSpace::ValueOf(space_.At(item->node), c.value, item->timestamps, now));
    }
    if (!resync)
        return;
    // Changes were lost to the overflow of the list: compare every watched
    // variable's current value with what its items last reported.
    for (uint32_t index = 0; index < watchers_.size(); ++index) {
        if (!watchers_[index])
            continue;
        // A snapshot is taken only for variables that have a watcher.
        VariableValue v = model_.Snapshot(index);
        for (MonitoredItem* item = watchers_[index]; item; item = item->nextWatcher)
            item->owner->Offer(*item, AddressSpace::ValueOf(space_.At(item->node), v, item->timestamps, now));
    }
}

} // namespace tagserve
