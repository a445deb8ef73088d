#include "web/websnapshot.h"

#include "core/clients104.h"
#include "core/kplist.h"
#include "core/memoryroom.h"
#include "core/signals.h"
#include "core/tagcensus.h"
#include "core/tags.h"
#include "service/tables.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace gw {

namespace {

TWebStation StationRow(TServiceContext& ctx, int i, const TLinkPrmnOf& linkPrmnOf)
{
    const T_KP& kp = ctx.Stations.KpTable[i];
    TWebStation row;
    row.NameKP = kp.NameKP;
    row.IP = kp.IP;
    row.ASDU_Adr = kp.ASDU_Adr;
    row.Kol_TI = kp.Kol_TI;
    row.Kol_TS = kp.Kol_TS;
    row.PereschetTI = kp.PereschetTI;
    row.Time_To_OPC = kp.Time_To_OPC;
    row.Popravka_Time = kp.Popravka_Time;
    row.Passive = kp.Passive;
    if (linkPrmnOf)
        row.Link = linkPrmnOf(i - 1);
    ctx.Channels.WithChannel(i, [&](const TClient104Frm*) {
        row.Connected = kp.Connected;
        row.IP_tek = kp.IP_tek;
        row.Port_tek = kp.Port_tek;
    });
    return row;
}

TWebSignalKind KindOf(SignalType st)
{
    if (st == SignalType::stTIT)
        return TWebSignalKind::TIT;
    if (st == SignalType::stTS)
        return TWebSignalKind::TS;
    return TWebSignalKind::Other;
}

} // namespace

TLinkPrmnOf LinkPrmnOf(TServiceContext& ctx)
{
    return [&ctx](int channel) -> std::optional<TPrmn> {
        std::optional<TPrmn> prm;
        ctx.Channels.WithLink(channel + 1, [&](TClient104Frm& link) { prm = link.pcl()->prm; });
        return prm;
    };
}

namespace {

// The station of scope, picked from the names of the table.
int ScopeStation(TServiceContext& ctx, const TWebScope& scope)
{
    if (!scope.Station)
        return 0;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(ctx.Stations.KpCount));
    for (int i = 1; i <= ctx.Stations.KpCount; ++i)
        names.push_back(ctx.Stations.KpTable[i].NameKP);
    return scope.Station(names);
}

// Calls take with each tag of the scope and its record, in list order, up
// to the scope's rows. Which tags those are needs no lock (they change only
// while the service starts or stops); what take reads of their values does.
template <class F>
void ForScopeTags(const TTagSignalList& tags, const TArmSignals& arms, const TWebScope& scope, int station, F take)
{
    std::size_t taken = 0;
    for (int ind = 0; ind < tags.Count(); ++ind) {
        if (scope.MaxRows != 0 && taken == scope.MaxRows)
            return;
        const TTagSignal& tag = *tags.GetTag(ind);
        const TArmRec* rec = arms.GetRec(tag.IndArm());
        const TWebSignalKind kind = rec ? KindOf(rec->st()) : TWebSignalKind::Other;
        if (scope.Kind && kind != *scope.Kind)
            continue;
        if (station != 0 && (!rec || rec->sstID() != StationId(station)))
            continue;
        ++taken;
        take(tag, rec, kind);
    }
}

} // namespace

TWebSnapshot TakeWebSnapshot(TServiceContext& ctx, TTagSignalList* tags, const TArmSignals* arms,
                             const TLinkPrmnOf& linkPrmnOf, const TWebScope& scope)
{
    TWebSnapshot snap;
    // Station rows first: the receive path takes a channel lock before the
    // tag lock, so the two are never held here at once.
    for (int i = 1; i <= ctx.Stations.KpCount; ++i)
        snap.Stations.push_back(StationRow(ctx, i, linkPrmnOf));
    if (!tags || !arms || !scope.Tags)
        return snap;
    const int station = ScopeStation(ctx, scope);

    TRoomShare uncounted(nullptr);
    TRoomShare& held = scope.Held ? *scope.Held : uncounted;
    // The tags of the scope and their names do not change while the service
    // runs: they are counted without the lock, which is held for the values.
    std::size_t count = 0;
    std::size_t nameBytes = 0;
    ForScopeTags(*tags, *arms, scope, station, [&](const TTagSignal& tag, const TArmRec*, TWebSignalKind) {
        ++count;
        nameBytes += tag.Name().size();
    });
    held.Take(HeapBytes(count * sizeof(TWebTag)) + HeapBytes(nameBytes));
    snap.Tags.reserve(count);
    snap.TagNames.reserve(nameBytes); // never moves: the names are read where they are
    const auto lock = tags->Lock();
    ForScopeTags(*tags, *arms, scope, station, [&](const TTagSignal& tag, const TArmRec* rec, TWebSignalKind kind) {
        TWebTag row;
        const std::string& name = tag.Name();
        const std::size_t at = snap.TagNames.size();
        snap.TagNames.insert(snap.TagNames.end(), name.begin(), name.end());
        row.FName = std::string_view(snap.TagNames.data() + at, name.size());
        row.FAsduAddress = tag.AsduAddress();
        row.FObjAddress = tag.ObjAddress();
        row.Kind = kind;
        if (rec)
            row.FsstID = rec->sstID();
        int doubleTs = 0;
        tag.GetArmValue(row.IValue, row.Quality, doubleTs, row.FValue, row.Stamp);
        if (rec)
            row.EngValue = rec->RawToEng(std::trunc(row.FValue));
        snap.Tags.push_back(std::move(row));
    });
    return snap;
}

std::size_t CountWebTags(TServiceContext& ctx, const TTagCensus* census, const TWebScope& scope)
{
    if (!census || !scope.Tags)
        return 0;
    const int station = ScopeStation(ctx, scope);
    // As ForScopeTags picks them: a station's tags are those of its records.
    const std::optional<int> sstID = station != 0 ? std::optional<int>(StationId(station)) : std::nullopt;
    const std::size_t all = census->Count(std::nullopt, sstID);
    const std::size_t tit = census->Count(SignalType::stTIT, sstID);
    const std::size_t ts = census->Count(SignalType::stTS, sstID);
    std::size_t count = all;
    if (scope.Kind == TWebSignalKind::TIT)
        count = tit;
    else if (scope.Kind == TWebSignalKind::TS)
        count = ts;
    else if (scope.Kind == TWebSignalKind::Other)
        count = all - tit - ts;
    return scope.MaxRows != 0 ? std::min(count, scope.MaxRows) : count;
}

} // namespace gw
