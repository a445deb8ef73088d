#pragma once
// A service of many stations as its web pages see it, without channels: 199
// stations of 300 measured values each, every value received, so that
// "/titek.php?p_ti=all" is the largest page a device serves (about 9 MB;
// about 18 MB with names 80 letters longer).
// The pages read it through the service's own snapshot.

#include "core/kplist.h"
#include "core/signals.h"
#include "core/tags.h"
#include "core/typeident.h"
#include "core/clients104.h"
#include "service/serviceinit.h"
#include "service/tables.h"
#include "web/webpages.h"
#include "web/websnapshot.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gw::test {

class TLargeWebService {
public:
    static constexpr int Stations = 199;
    static constexpr int ValuesPerStation = 300;

    // nameLetters: Cyrillic letters added to the name of every station and
    // every value, as a control room names them.
    explicit TLargeWebService(int nameLetters = 0)
    {
        std::string letters;
        for (int i = 0; i < nameLetters; ++i)
            letters += "Ж";
        ctx_.Running.Run = std::make_unique<TServiceRun>();
        ctx_.Process.Clients104 = std::make_unique<TClients104>();
        TArmSignals& arms = ctx_.Running.Run->ArmSignals;
        TTagSignalList& tags = ctx_.Running.Run->TagSignalList;
        ctx_.Stations.KpCount = Stations;
        ctx_.Stations.KpTable.resize(Stations + 1);
        const TTypeIdentList types;
        const PTypeIdent shortFloat = types.FindTypeIdent(13);
        const TDateTime received = 46'000.5; // December 2025
        for (int s = 1; s <= Stations; ++s) {
            T_KP& kp = ctx_.Stations.KpTable[s];
            kp.NameKP = "Подстанция " + letters + std::to_string(s);
            kp.IP = "10.0." + std::to_string(s / 256) + "." + std::to_string(s % 256);
            kp.Connected = true;
            for (int ioa = 1; ioa <= ValuesPerStation; ++ioa) {
                const std::string name = "Ток фазы A " + letters + std::to_string(ioa);
                TTagSignal tag;
                tag.Init(name, s, ioa, kp.IP, 2404, nullptr, arms.Count(), 0, 0, ioa);
                arms.AddRec(StationId(s), SignalType::stTIT, name, 0);
                tags.AddTag(tag);
                const float value = static_cast<float>(s * 1000 + ioa) + 0.25f;
                std::uint8_t element[5] = {};
                std::memcpy(element, &value, 4);
                (void)tags.GetTag(tags.Count() - 1)->ChangeVal(shortFloat, element, 0, received);
            }
        }
        Run().TagCensus = TTagCensus(tags, arms);
    }
    TLargeWebService(const TLargeWebService&) = delete;
    TLargeWebService& operator=(const TLargeWebService&) = delete;

    // As a started service holds it: its run set, its link list made, no
    // channel opened (a station's link parameters are not shown).
    TServiceContext& Context() { return ctx_; }

    TWebPages::TSnapshotSource Snapshot()
    {
        return [this](const TWebScope& scope) {
            return TakeWebSnapshot(ctx_, &Run().TagSignalList, &Run().ArmSignals, {}, scope);
        };
    }
    TWebPages::TCountSource TagCount()
    {
        return [this](const TWebScope& scope) { return CountWebTags(ctx_, &Run().TagCensus, scope); };
    }

private:
    TServiceRun& Run() { return *ctx_.Running.Run; }

    TServiceContext ctx_;
};

} // namespace gw::test
