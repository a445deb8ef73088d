/*
 * Parses a received ASDU in place and stores its information objects into the tag list, and builds
 * ASDUs for sending. The constructor for a received ASDU checks the length against the frame and
 * reads the header. ReceiveRaspak1 then plans the object offsets and looks up every object's tag
 * under one lock. It hands each object to RaspakInformObject, which picks an action by type name
 * from a table built at compile time. Encode writes the header, object address and element bytes;
 * the Build functions and StampClockSync make and restamp the station-wide requests.
 */
#include "core/asdu.h"

#include "core/cp56.h"
#include "core/iec104codes.h"
#include "core/infoobj.h"
#include "core/logcategories.h"
#include "core/messbuff.h"
#include "core/tags.h"

#include <algorithm>
#include <cstdio>

namespace gw {

namespace {

using N = NameTypeIdent;
// The table spans every name up to M_CB_TC; ActionOf answers Unhandled for anything past it.
constexpr int kNameCount = static_cast<int>(N::M_CB_TC) + 1;

constexpr std::array<TObjAction, kNameCount> MakeActions()
{
    // The array is value-initialised, so every name not set below is Unhandled, the enum's first
    // value.
    std::array<TObjAction, kNameCount> a{};
    auto set = [&a](std::initializer_list<N> names, TObjAction act) {
        for (N n : names)
            a[static_cast<int>(n)] = act;
    };
    set({N::M_SP_NA, N::M_SP_TA, N::M_DP_NA, N::M_DP_TA, N::M_SP_TB, N::M_DP_TB}, TObjAction::StoreTS);
    set({N::M_ST_NA, N::M_ST_TA, N::M_BO_NA, N::M_BO_TA, N::M_ME_NA, N::M_ME_TA, N::M_ME_NB,
         N::M_ME_TB, N::M_ME_NC, N::M_ME_TC, N::M_PS_NA, N::M_ME_ND, N::M_ST_TB, N::M_BO_TB,
         N::M_ME_TD, N::M_ME_TE, N::M_ME_TF, N::M_IT_NA, N::M_IT_TA, N::M_IT_TB},
        TObjAction::StoreVal);
    set({N::M_BO_TC}, TObjAction::StoreBits8);
    set({N::C_SC_NA, N::C_DC_NA}, TObjAction::Confirm);
    set({N::C_IC_NA}, TObjAction::GiDone);
    set({N::C_CD_NA}, TObjAction::Delay);
    set({N::M_EI_NA, N::C_CS_NA}, TObjAction::Silent);
    return a;
}
constexpr auto kActions = MakeActions();

TObjAction ActionOf(N name)
{
    auto i = static_cast<std::size_t>(name);
    return i < kActions.size() ? kActions[i] : TObjAction::Unhandled;
}

// In a sequence each M_BO_TC element covers eight single points.
int AddressStep(TObjAction act) { return act == TObjAction::StoreBits8 ? 8 : 1; }

void Log(TMessBuff* log, std::uint32_t category, const std::string& text, const TClock& clock)
{
    // With no log nothing is written, and the clock is not read.
    if (log != nullptr)
        log->Put(category, text, clock.Now());
}

std::string Hex(int value, int digits)
{
    char buf[16];
    // Writes zero-padded upper-case hex of at least `digits` digits: Hex(700, 6) is "0002BC".
    std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
    return buf;
}

} // namespace

TIEC_ASDUt::TIEC_ASDUt(std::span<const std::uint8_t> frame, int offset, int length, const TAsduLayout& layout,
                       const TTypeIdentList& types)
    : FLength(length), FLayout(layout), FTypes(&types)
{
    // offset + length is summed in size_t so large ints cannot wrap; on any failure FHeaderOk
    // stays false, and ReceiveRaspak1 logs the length.
    if (offset < 0 || length < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > frame.size()
        || length > kMaxAsduLen)
        return;
    const std::uint8_t* asdu = frame.data() + offset;
    auto h = ReadAsduHeader(asdu, length, layout);
    if (!h)
        return;
    FHeaderOk = true;
    FCode = h->type;
    ptid = types.FindTypeIdent(h->type);
    SeqNumb1 = h->vsq;
    COT = h->cot;
    OriginatorAddress = h->originator;
    ASDUAddress = h->ca;
    // The count comes from bits 0..6 of VSQ, so there are at most 127 elements.
    nelem = SeqNumb1 & 0x7F;
    // Everything after the fixed part: with a 6-byte fixed part and length 16, that is 10 bytes of
    // addresses, elements and time tags.
    lenData = length - layout.FixedLen();
    FView = asdu + layout.FixedLen();
    // The first address is read only when the data can hold one; otherwise ObjAddress stays 0.
    if (lenData >= layout.szIoa)
        ObjAddress = ReadLe(FView, layout.szIoa);
}

TIEC_ASDUt::TIEC_ASDUt(int code, int SeqNumb, int cot, int asduAddress, int objAddress,
                       std::span<const std::uint8_t> data, const TAsduLayout& layout, const TTypeIdentList& types)
    : SeqNumb1(SeqNumb), COT(cot), Data1{}, ptid(types.FindTypeIdent(code)), ObjAddress(objAddress),
      OriginatorAddress(layout.originator), ASDUAddress(asduAddress), nelem(SeqNumb & 0x7F), FCode(code),
      FLayout(layout), FTypes(&types), FHeaderOk(true), FBuilt(true)
{
    // Element bytes beyond the 255 of Data1 are dropped.
    lenData = static_cast<int>(std::min(data.size(), Data1.size()));
    std::copy_n(data.begin(), lenData, Data1.begin());
}

int TIEC_ASDUt::Encode(std::span<std::uint8_t> out) const
{
    if (!FHeaderOk)
        return 0;
    const int ioa = FBuilt ? FLayout.szIoa : 0; // received data hold their addresses
    // For example, an interrogation with a 6-byte fixed part and a 3-byte address takes 6 + 3 + 1
    // = 10 bytes.
    const int total = FLayout.FixedLen() + ioa + lenData;
    if (total > kMaxAsduLen || static_cast<std::size_t>(total) > out.size())
        return 0;
    // An address cut to its field would name another station or object.
    if (!FitsLe(ASDUAddress, FLayout.szCa) || !FitsLe(ObjAddress, ioa))
        return 0;
    TAsduHeader h{FCode, SeqNumb1, COT, OriginatorAddress, ASDUAddress};
    // pos is where the header ended; the address goes there, and the element bytes follow it.
    int pos = WriteAsduHeader(out.data(), h, FLayout);
    WriteLe(out.data() + pos, ioa, ObjAddress);
    std::copy_n(Data().begin(), lenData, out.begin() + pos + ioa);
    return total;
}

void TIEC_ASDUt::ReceiveRaspak1(const TRaspakContext& ctx)
{
    if (!FHeaderOk) {
        Log(ctx.log, LogError, "(err) ReceiveRaspak() неверная длина ASDU=" + std::to_string(FLength), ctx.clock);
        return;
    }
    if (ptid == nullptr)
        return;
    // A test transmission (T = 1) checks the link, not the process: its
    // values must not stand in the tags as if the station had measured them.
    if (COT & CotTestBit) {
        Log(ctx.log, LogObjects,
            "(iec2) ReceiveRaspak() кадр с битом теста (T=1) не сохраняется, тип=" + std::to_string(FCode), ctx.clock);
        return;
    }
    // These are reset on each call so a sequence's address and time never carry over from an
    // earlier parse.
    BlockAddress = 0;
    BlockDate = 0;
    FBlockTimeInvalid = false;
    auto plan = PlanObjects(lenData, nelem, isSeqence(), ptid->objlen, ptid->timelen, FLayout.szIoa);
    // A null plan is logged as a wrong block size, and nothing is stored.
    if (!plan) {
        Log(ctx.log, LogError, "(err) ReceiveRaspak() ошибка в размере блока" + ptid->Text, ctx.clock);
        return;
    }
    if (plan->sequence) {
        // In a sequence only the first address is sent; the rest are counted from it below.
        BlockAddress = ReadLe(Data().data(), FLayout.szIoa);
        if (plan->sharedTime) {
            // One time tag after all the elements serves them all; its validity is kept for
            // ElementTime.
            const auto at = static_cast<std::size_t>(plan->TimeAt(0, lenData));
            GetDate(Data(), at, BlockDate, ptid->timelen, ctx.clock, ctx.log);
            FBlockTimeInvalid = TimeTagInvalid(Data(), at, ptid->timelen);
        }
    }
    const TObjAction act = ActionOf(ptid->Name);
    // The lock lives until this method returns, across both loops, so every store of the frame
    // happens under one lock.
    auto lock = ctx.tags.Lock();
    // Without a given TagConn, the connection is looked up by the sender's address and port.
    const int conn = TagConn == ConnByAddress ? ctx.tags.FindConn(IP_address2, IP_port3) : TagConn;
    const TTagIndex::TBlock tags = ctx.tags.Block(conn, ASDUAddress);
    // The tags of all objects first, each read from memory at once: the tags
    // of one frame lie far apart, and so their reads overlap.
    std::array<TObject, 128> objects; // a VSQ counts up to 127
    for (int i = 0; i < plan->count; ++i) {
        TObject& o = objects[static_cast<std::size_t>(i)];
        // For example, an M_BO_TC sequence from address 100 gives 100, 108, 116; every other type
        // steps by 1.
        o.addr = plan->sequence ? BlockAddress + i * AddressStep(act)
                                : ReadLe(Data().data() + plan->AddressAt(i), FLayout.szIoa);
        o.tag = nullptr;
        // Only the storing actions need a tag, which is prefetched for writing; for the others the
        // tag stays null.
        if (act == TObjAction::StoreTS || act == TObjAction::StoreVal || act == TObjAction::StoreBits8)
            if (ctx.tags.FindTag(tags, o.addr, o.tag) >= 0)
                __builtin_prefetch(o.tag, 1);
    }
    for (int i = 0; i < plan->count; ++i) {
        std::string text = RaspakInformObject(*plan, i, act, objects[static_cast<std::size_t>(i)], ctx);
        // Objects that need no line return empty text.
        if (!text.empty())
            Log(ctx.log, LogObjects, "(iec2) " + text, ctx.clock);
    }
}

std::string TIEC_ASDUt::RaspakInformObject(const TObjectPlan& plan, int ielem, TObjAction act, const TObject& object,
                                           const TRaspakContext& ctx)
{
    const int addr = object.addr;
    // elem locates the element in Data() for the Change calls.
    const auto elem = static_cast<std::size_t>(plan.ElementAt(ielem));
    switch (act) {
    case TObjAction::StoreTS:
    case TObjAction::StoreVal:
    case TObjAction::StoreBits8: {
        const PTagSignal ptg = object.tag;
        if (ptg == nullptr) {
            // Objects nobody configured are common (a station sends more than
            // is polled): their line costs two conversions, so only when kept.
            if (ctx.log == nullptr || !ctx.log->Keeps(LogObjects))
                return {};
            return "Нет адреса " + Hex(ASDUAddress, 4) + ":" + Hex(addr, 6)
                   + " для бработки принятого кадра с типом=" + std::to_string(FCode);
        }
        // An object of another kind would overwrite the signal with a value
        // of another meaning (a single point's 0 in a measured value).
        if (!ptg->Takes(ptid->Name)) {
            // kinds may be null; then the refusal is only skipped.
            if (ctx.kinds)
                ctx.kinds->KindMismatch(*ptg, *ptid, ASDUAddress, addr);
            return {};
        }
        bool timeInvalid = false;
        // Most values come without a time tag: no call for them.
        const TDateTime dt = plan.timeLen > 0 || plan.sharedTime ? ElementTime(plan, ielem, ctx, timeInvalid) : 0;
        if (act == TObjAction::StoreTS)
            return ptg->ChangeTS1(ptid, Data(), elem, dt, timeInvalid);
        // M_BO_TC goes through the tag list, which spreads its bits over other tags.
        if (act == TObjAction::StoreBits8)
            return ctx.tags.ChangeBits8(ptid, ptg, Data(), elem, dt, timeInvalid);
        return ptg->ChangeVal(ptid, Data(), elem, dt, timeInvalid);
    }
    case TObjAction::Confirm:
        // A negative confirmation is reported with any cause; the exact cause bytes below match
        // only with the P/N bit clear, and a T=1 frame never gets here.
        if ((COT & CotNegativeBit) != 0)
            return "отрицательное подтверждение ТУ. Адрес=" + std::to_string(addr) + " COT=" + std::to_string(COT);
        if (COT == CotActivationCon)
            return "подтверждение активации ТУ. Адрес=" + std::to_string(addr);
        if (COT == CotActivationTerm)
            return "завершение активации ТУ. Адрес=" + std::to_string(addr);
        return {};
    case TObjAction::GiDone: return "КП сообщает о завершении Команды опроса";
    case TObjAction::Delay: return "Кадр задержки не ждали. Игнорируем";
    case TObjAction::Silent: return {};
    // Unhandled falls through to the line below.
    case TObjAction::Unhandled: break;
    }
    return "Нет обработки принятого кадра с типом=" + std::to_string(FCode);
}

TDateTime TIEC_ASDUt::ElementTime(const TObjectPlan& plan, int ielem, const TRaspakContext& ctx,
                                  bool& timeInvalid) const
{
    TDateTime dt = 0;
    if (plan.sharedTime) {
        // A sequence with a shared time gives every element the block's time and its validity.
        dt = BlockDate;
        timeInvalid = FBlockTimeInvalid;
    } else if (plan.timeLen > 0) {
        const auto at = static_cast<std::size_t>(plan.TimeAt(ielem, lenData));
        GetDate(Data(), at, dt, plan.timeLen, ctx.clock, ctx.log);
        timeInvalid = TimeTagInvalid(Data(), at, plan.timeLen);
    }
    // A time the station itself calls wrong would stand as the moment of the
    // value: the moment it arrived is the best there is.
    if (timeInvalid)
        dt = ctx.clock.Now();
    return dt;
}

std::string TIEC_ASDUt::ToString() const
{
    if (ptid == nullptr)
        return {};
    std::string s = "TypeIdent=(" + std::to_string(FCode) + ")" + ptid->Text;
    s += isSeqence() ? ", SQ=1" : ", SQ=0";
    s += ", ASDUAddr=" + Hex(ASDUAddress, 4) + ", ObjAddr=" + Hex(ObjAddress, 6);
    s += " nelem=" + std::to_string(nelem) + " COT=" + std::to_string(COT);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
    // a literal put before a temporary string.
    s += '(';
    // A cause beyond the name table, or a missing type list, shows as eleven question marks.
    if (COT < TTypeIdentList::CauseCount && FTypes != nullptr)
        s += FTypes->CauseName(COT);
    else
        s.append(11, '?');
    s += ')';
    return s;
}

namespace {

TIEC_ASDUt StationRequest(int code, std::uint8_t qualifier, int commonAddress, const TAsduLayout& layout,
                          const TTypeIdentList& types)
{
    // The qualifier is the single element byte after the object address.
    const std::uint8_t element[1] = {qualifier};
    return TIEC_ASDUt(code, 1, CotActivation, commonAddress, 0, element, layout, types);
}

} // namespace

TIEC_ASDUt BuildInterrogation(int commonAddress, const TAsduLayout& layout, const TTypeIdentList& types)
{
    return StationRequest(TypeInterrogation, QoiStation, commonAddress, layout, types);
}

TIEC_ASDUt BuildCounterInterrogation(int commonAddress, const TAsduLayout& layout, const TTypeIdentList& types)
{
    return StationRequest(TypeCounterInterrogation, QccGeneralNoFreeze, commonAddress, layout, types);
}

TIEC_ASDUt BuildClockSync(int commonAddress, TDateTime t, const TAsduLayout& layout, const TTypeIdentList& types)
{
    std::array<std::uint8_t, CP56Size> time{};
    // The time of t goes in as the only element.
    DateTimeToCP56(time, t);
    return TIEC_ASDUt(TypeClockSync, 1, CotActivation, commonAddress, 0, time, layout, types);
}

bool StampClockSync(std::span<std::uint8_t> asdu, const TAsduLayout& layout, TDateTime t)
{
    // The time begins right after the object address. Byte 0 must be the clock sync type, and byte
    // 2 must equal CotActivation exactly, so a frame with P/N or T set is left unwritten.
    const std::size_t at = static_cast<std::size_t>(layout.FixedLen() + layout.szIoa);
    if (asdu.size() < at + CP56Size || asdu[0] != TypeClockSync || asdu[2] != CotActivation)
        return false;
    DateTimeToCP56(asdu.subspan(at).first<CP56Size>(), t);
    return true;
}

} // namespace gw
