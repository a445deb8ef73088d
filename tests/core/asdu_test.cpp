// Received ASDUs stored into tags, checked against the reference frames of an
// independent implementation; hostile and truncated ASDUs; the builders of
// the station-wide requests, checked against the reference bytes and tshark.

#include "core/asdu.h"
#include "core/cp56.h"
#include "core/messbuff.h"
#include "core/tags.h"

#include "support/asdu_vectors.h"
#include "support/dates.h"
#include "support/fake_clock.h"
#include "support/tshark.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace gw {
namespace {

using test::AsduVector;
using test::At;
using test::HexText;
using C = TagCategName;

// Tags are found by CA, IOA, address and port. Every tag and every received ASDU in these tests
// therefore carries this one connection, and ObjectsOfAnotherConnectionFindNoTag changes only the
// port to break the match.
constexpr const char* kIp = "10.0.0.5";
constexpr int kPort = 2404;

// The time of the reference rows, 2021-03-07 14:05:09.250.
TDateTime RefTime() { return At(2021, 3, 7, 14, 5, 9, 250); }

// The value a tag holds, read from its raw bytes by its data category.
double RawValue(const TValue1& v)
{
    // The tag's bytes are decoded little-endian by data category: normalized and scaled values as
    // signed 16-bit, floats by a raw 4-byte copy, totals as signed 32-bit, and TS32 as unsigned
    // 32-bit. Any other category yields its first byte.
    const auto& b = v.bv;
    switch (v.pdc->tcName) {
    case C::dcn_TITnorm:
    case C::dcn_TITscale1: return static_cast<std::int16_t>(b[0] | b[1] << 8);
    case C::dcn_TITfloat: {
        float f;
        std::memcpy(&f, b.data(), 4);
        return f;
    }
    case C::dcn_TII:
        // b[3] is widened to unsigned before the shift by 24, so a top byte of 0x80 or more never
        // shifts into the sign bit of an int.
        return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    case C::dcn_TS32: return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    // A 7-bit step position is sign-extended from bit 6. For example 0x7B: bit 6 is set, so (0x7B
    // & 0x7F) - 128 = 123 - 128 = -5, which is the M_ST_NA_1 value expected below.
    case C::dcn_Diskr7: return (b[0] & 0x40) ? (b[0] & 0x7F) - 128 : (b[0] & 0x7F);
    default: return b[0];
    }
}

// Each test gets a fresh type list, a category list, a tag store, a fixed clock and a log buffer.
// Parse runs the receive path against them, and Lines and ReceivedTags read back what it did.
class AsduParse : public ::testing::Test {
protected:
    TTypeIdentList types;
    TTagCategoryList cats{1};
    TTagSignalList tags;
    // The clock reads 15:00:00.000 on the reference day. A value stamped with the reception time
    // can therefore be told apart from one carrying the station's 14:05:09.250 time tag.
    test::FakeClock clock{At(2021, 3, 7, 15, 0, 0, 0)};
    TMessBuff log{1000, 0xFFFFFFFF};

    void AddTag(int ca, int ioa, C category = C::tcn_TIT, int typeVar = 0)
    {
        TTagSignal t;
        t.Init("tag", ca, ioa, kIp, kPort, cats.GetPtc(category), 0, typeVar, 0, 0);
        tags.AddTag(t);
    }
    // Returns nullptr when FindTag finds no tag, because p starts out null.
    PTagSignal Tag(int ca, int ioa)
    {
        PTagSignal p = nullptr;
        tags.FindTag(ca, ioa, kIp, kPort, p);
        return p;
    }
    // The whole vector is the ASDU, from offset 0 to its size. The connection is set afterwards so
    // that tag lookups match kIp and kPort.
    TIEC_ASDUt Received(const std::vector<std::uint8_t>& bytes, const TAsduLayout& layout)
    {
        TIEC_ASDUt a(bytes, 0, static_cast<int>(bytes.size()), layout, types);
        a.IP_address2 = kIp;
        a.IP_port3 = kPort;
        return a;
    }
    void Parse(const std::vector<std::uint8_t>& bytes, const TAsduLayout& layout = {})
    {
        Received(bytes, layout).ReceiveRaspak1({tags, clock, &log});
    }
    // Reading the buffer empties it, so each call returns only the lines logged since the previous
    // call.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> out;
        std::string text;
        TDateTime dt;
        while (log.Get(text, dt))
            out.push_back(text);
        return out;
    }
    // Counts the tags whose receive flag is set, that is, the tags the receive path stored into.
    int ReceivedTags()
    {
        int n = 0;
        for (int i = 0; i < tags.Count(); ++i)
            n += tags.GetTag(i)->prReceive();
        return n;
    }
};

// A reference row of single or double points: their tags are points.
bool PointRow(std::string_view row) { return row.starts_with("M_SP") || row.starts_with("M_DP"); }

// One object's expected result. counterStatus stays 0 except for totals, which keep their whole
// status byte there.
struct Stored {
    int ioa;
    double value;
    int quality;
    bool timed;
    int counterStatus = 0;
};

struct ReferenceRow {
    const char* row;
    int ca;
    std::vector<Stored> objects;
};

TEST_F(AsduParse, ReferenceRowsStoreWhatTheyHold)
{
    const ReferenceRow rows[] = {
        {"M_SP_NA_1", 1, {{100, 1, 0x00, false}, {101, 0, 0x80, false}}},
        {"M_SP_TB_1", 1, {{102, 1, 0x00, true}}},
        // Intermediate and indeterminate without quality bits are stored as invalid.
        {"M_DP_NA_1", 1, {{200, 2, 0, false}, {201, 1, 0, false}, {202, 0, 0x80, false}, {203, 3, 0x80, false}}},
        {"M_DP_TB_1", 1, {{204, 2, 0x10, true}}},
        {"M_ST_NA_1", 1, {{300, -5, 0, false}, {301, 63, 0, false}}},
        {"M_BO_NA_1", 1, {{400, 0x12345678, 0, false}}}, // all 32 bits
        {"M_ME_NA_1", 1, {{500, 16384, 0, false}, {501, -32768, 0x01, false}}},
        {"M_ME_NB_1", 1, {{600, -1234, 0, false}}},
        {"M_ME_NC_1", 1, {{700, 3.25, 0, false}, {701, -0.125, 0x40, false}}},
        {"M_ME_TF_1", 1, {{702, 230.5, 0, true}}},
        // Of a total's status only IV is quality; the whole byte stays in CounterStatus.
        {"M_IT_NA_1", 1, {{800, -5, 0x00, false, 0x03}, {801, -2147483647, 0x80, false, 0xA4}}},
        {"M_IT_TB_1", 1, {{802, 123456, 0x00, true, 0x01}}},
        {"M_ME_NC_1 SQ=1",
         1,
         {{900, 0, 0, false}, {901, 1.5, 0, false}, {902, 3, 0, false}, {903, 4.5, 0, false}, {904, 6, 0, false}}},
        {"M_SP_TB_1 SQ=1", 1, {{910, 0, 0, true}, {911, 1, 0, true}, {912, 0, 0, true}}},
        {"M_ME_NC_1 narrow", 7, {{700, 3.25, 0, false}}},
    };
    // For each row the tag store is emptied and one tag is created per expected object. Points get
    // the TS category and everything else TIT, so each object lands in a signal of its own kind.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        tags.Clear();
        for (const auto& o : r.objects)
            AddTag(r.ca, o.ioa, PointRow(r.row) ? C::tcn_TS : C::tcn_TIT);
        const auto& v = AsduVector(r.row);
        Parse(v.bytes, v.layout);
        // An empty log shows that every object found its tag and nothing was refused.
        EXPECT_EQ(Lines(), std::vector<std::string>{});
        for (const auto& o : r.objects) {
            SCOPED_TRACE(o.ioa);
            PTagSignal t = Tag(r.ca, o.ioa);
            ASSERT_TRUE(t && t->prReceive() && t->Value.pdc);
            EXPECT_DOUBLE_EQ(RawValue(t->Value), o.value);
            EXPECT_EQ(t->Value.Qualit, o.quality);
            EXPECT_EQ(t->Value.CounterStatus, o.counterStatus);
            // Timed objects must carry the station's time within 1e-9 days. Untimed ones must
            // leave dt at 0.0.
            if (o.timed)
                EXPECT_NEAR(t->Value.dt, RefTime(), 1e-9);
            else
                EXPECT_EQ(t->Value.dt, 0.0);
        }
    }
}

TEST_F(AsduParse, ReferenceRowsEncodeBackByteForByte)
{
    // Each reference row must pass the header check and then encode back to the identical bytes.
    // This covers every layout the vectors use.
    for (const auto& v : test::LoadAsduVectors()) {
        SCOPED_TRACE(v.name);
        TIEC_ASDUt a = Received(v.bytes, v.layout);
        ASSERT_TRUE(a.HeaderOk());
        std::uint8_t out[kMaxAsduLen];
        const int n = a.Encode(out);
        EXPECT_EQ(HexText(out, static_cast<std::size_t>(n)), HexText(v.bytes.data(), v.bytes.size()));
    }
}

// Every prefix of every reference row: refused with an error line, nothing
// stored, nothing read past the end (the sanitizer build checks the latter).
TEST_F(AsduParse, TruncatedAsdusAreRefusedAndStoreNothing)
{
    int refused = 0;
    for (const auto& v : test::LoadAsduVectors()) {
        for (std::size_t len = 0; len < v.bytes.size(); ++len) {
            SCOPED_TRACE(v.name + " cut to " + std::to_string(len));
            tags.Clear();
            // Tags exist for IOAs 0-999 and 5000-5999, with CA 7 for one-byte-CA layouts and CA 1
            // otherwise. Any object wrongly stored from a cut frame would therefore find a tag and
            // raise ReceivedTags above 0.
            for (int ioa = 0; ioa < 6000; ioa += 1)
                if (ioa < 1000 || ioa >= 5000)
                    AddTag(v.layout.szCa == 1 ? 7 : 1, ioa);
            std::vector<std::uint8_t> cut(v.bytes.begin(), v.bytes.begin() + static_cast<std::ptrdiff_t>(len));
            TIEC_ASDUt a = Received(cut, v.layout);
            // A prefix is skipped when it still forms a consistent ASDU. That is the case when the
            // header is fine and either the type is unknown or PlanObjects accepts the shortened
            // length for the object count.
            if (a.HeaderOk()
                && (a.ptid == nullptr
                    || PlanObjects(a.lenData, a.nelem, a.isSeqence(), a.ptid->objlen, a.ptid->timelen, v.layout.szIoa)))
                continue; // the cut happens to be a whole ASDU of another length
            a.ReceiveRaspak1({tags, clock, &log});
            EXPECT_EQ(ReceivedTags(), 0);
            auto lines = Lines();
            ASSERT_EQ(lines.size(), 1u);
            // rfind with position 0 matches only at the start, so this checks that the single line
            // begins with the error prefix.
            EXPECT_EQ(lines[0].rfind("(err) ReceiveRaspak()", 0), 0u) << lines[0];
            ++refused;
        }
    }
    // At least 301 prefixes must really have been refused, so the skip above cannot quietly empty
    // the test.
    EXPECT_GT(refused, 300);
}

TEST_F(AsduParse, AsduOutsideItsFrameIsRefused)
{
    AddTag(1, 100, C::tcn_TS);
    const auto& bytes = AsduVector("M_SP_NA_1").bytes;
    const int n = static_cast<int>(bytes.size());
    std::vector<std::uint8_t> big(300, 0x01);
    // Offset and length are taken relative to the frame. Each case either reaches beyond the
    // frame's end, starts before it, has a negative length, or exceeds kMaxAsduLen.
    const struct {
        std::span<const std::uint8_t> frame;
        int offset, length;
    } cases[] = {
        {bytes, 0, n + 1},                                            // claims a byte the frame does not have
        {bytes, 1, n},                                                // shifted past the end
        {bytes, -1, n},    {bytes, 0, -1}, {big, 0, kMaxAsduLen + 1}, // longer than any I-frame carries
    };
    for (const auto& c : cases) {
        TIEC_ASDUt a(c.frame, c.offset, c.length, {}, types);
        EXPECT_FALSE(a.HeaderOk());
        a.IP_address2 = kIp;
        a.IP_port3 = kPort;
        a.ReceiveRaspak1({tags, clock, &log});
        // The error line quotes the claimed length as given, including -1.
        EXPECT_EQ(Lines(),
                  std::vector<std::string>{"(err) ReceiveRaspak() неверная длина ASDU=" + std::to_string(c.length)});
    }
    EXPECT_EQ(ReceivedTags(), 0);
}

TEST_F(AsduParse, ObjectCountMustMatchTheLength)
{
    // M_ME_NC, three objects of 3 + 5 bytes.
    std::vector<std::uint8_t> asdu{0x0D, 0x03, 0x03, 0x00, 0x01, 0x00};
    for (int ioa = 1; ioa <= 3; ++ioa) {
        AddTag(1, ioa);
        // Each object holds a 3-byte IOA, the float bytes 00 00 80 3F (1.0) and a zero quality
        // byte.
        asdu.insert(asdu.end(), {static_cast<std::uint8_t>(ioa), 0, 0, 0, 0, 0x80, 0x3F, 0});
    }
    // Dropping the last byte leaves 23 data bytes for three 8-byte objects. The ASDU is refused as
    // a whole, with no partial store.
    auto shortOne = asdu;
    shortOne.pop_back();
    Parse(shortOne);
    EXPECT_EQ(ReceivedTags(), 0);
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"(err) ReceiveRaspak() ошибка в размере блока" + types.FindTypeIdent(13)->Text});
    Parse(asdu);
    EXPECT_EQ(ReceivedTags(), 3);
    EXPECT_DOUBLE_EQ(RawValue(Tag(1, 3)->Value), 1.0);
}

TEST_F(AsduParse, SequenceWithOneTrailingTimeTagGivesEveryElementThatTime)
{
    // M_SP_TB, a sequence of 3 from 910 with a single time tag at the end.
    std::vector<std::uint8_t> asdu{0x1E, 0x83, 0x03, 0x00, 0x01, 0x00, 0x8E, 0x03, 0x00, 0x01,
                                   0x00, 0x01, 0x22, 0x24, 0x05, 0x0E, 0xE7, 0x03, 0x15};
    // Byte 0x83 is the sequence bit plus a count of 3, and IOA 8E 03 00 is 910. The values 01, 00
    // and 01 go to 910, 911 and 912, followed by one 7-byte time tag.
    for (int ioa = 910; ioa <= 912; ++ioa)
        AddTag(1, ioa, C::tcn_TS);
    Parse(asdu);
    EXPECT_EQ(Lines(), std::vector<std::string>{});
    for (int ioa = 910; ioa <= 912; ++ioa) {
        EXPECT_NEAR(Tag(1, ioa)->Value.dt, RefTime(), 1e-9);
        EXPECT_EQ(Tag(1, ioa)->Value.bv[0], ioa == 911 ? 0 : 1);
    }
}

TEST_F(AsduParse, UnknownTypeIsDroppedSilently)
{
    AddTag(1, 100);
    // Type code 0x16 must be dropped without storing and without any log line.
    Parse({0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x01});
    EXPECT_EQ(ReceivedTags(), 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{});
}

TEST_F(AsduParse, TestTransmissionsStoreNothing)
{
    AddTag(1, 100, C::tcn_TS);
    AddTag(1, 101, C::tcn_TS);
    std::vector<std::uint8_t> bytes = AsduVector("M_SP_NA_1").bytes;
    // Bit 7 of the cause byte is set on a copy of the reference row, so only the T bit differs
    // between the two parses.
    bytes[2] |= 0x80; // T bit of the cause
    Parse(bytes);
    EXPECT_EQ(ReceivedTags(), 0);
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"(iec2) ReceiveRaspak() кадр с битом теста (T=1) не сохраняется, тип=1"});
    // With the bit cleared again, the same bytes store both points, which shows the T bit alone
    // blocked the store.
    bytes[2] &= 0x7F;
    Parse(bytes);
    EXPECT_EQ(ReceivedTags(), 2);
}

TEST_F(AsduParse, ObjectWithoutTagIsLoggedAndTheOthersStored)
{
    AddTag(1, 100, C::tcn_TS);
    // The row carries IOAs 100 and 101, but only 100 has a tag. 101 is 0x65, and it appears in the
    // line as 000065.
    Parse(AsduVector("M_SP_NA_1").bytes);
    EXPECT_TRUE(Tag(1, 100)->prReceive());
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"(iec2) Нет адреса 0001:000065 для бработки принятого кадра с типом=1"});
}

TEST_F(AsduParse, ObjectsOfAnotherConnectionFindNoTag)
{
    AddTag(1, 100, C::tcn_TS);
    TIEC_ASDUt a = Received(AsduVector("M_SP_NA_1").bytes, {});
    // Only the port differs, so neither object of the row finds its tag, and one line is logged
    // per object.
    a.IP_port3 = kPort + 1;
    a.ReceiveRaspak1({tags, clock, &log});
    EXPECT_EQ(ReceivedTags(), 0);
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(AsduParse, TimeTagOutOfRangeStoresTheValueWithoutTime)
{
    AddTag(1, 702);
    auto bytes = AsduVector("M_ME_TF_1").bytes;
    // Zeroing the last time byte must still store the value, but with dt left at 0.0.
    bytes.back() = 0x00; // year byte 0
    Parse(bytes);
    ASSERT_TRUE(Tag(1, 702)->prReceive());
    EXPECT_DOUBLE_EQ(RawValue(Tag(1, 702)->Value), 230.5);
    EXPECT_EQ(Tag(1, 702)->Value.dt, 0.0);
}

TEST_F(AsduParse, EightBitSequenceSpreadsOverPointTags)
{
    // M_BO_TC (136), a sequence of 2 from 100, each element with its own time.
    std::vector<std::uint8_t> asdu{0x88, 0x82, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00};
    // Each element is one bit byte followed by its own 7-byte time. Element i spreads its bits 0-7
    // over the points 100 + 8*i onwards, so 0x05 sets 100 and 102, and the second element's 0x80
    // sets 115.
    for (std::uint8_t bits : {std::uint8_t{0x05}, std::uint8_t{0x80}}) {
        asdu.push_back(bits);
        asdu.insert(asdu.end(), {0x22, 0x24, 0x05, 0x0E, 0xE7, 0x03, 0x15});
    }
    for (int ioa = 100; ioa < 116; ++ioa)
        AddTag(1, ioa, C::tcn_TS);
    Parse(asdu);
    EXPECT_EQ(Lines(), std::vector<std::string>{});
    const int want[16] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(100 + i);
        EXPECT_TRUE(Tag(1, 100 + i)->prReceive());
        EXPECT_EQ(Tag(1, 100 + i)->Value.bv[0], want[i]);
    }
}

TEST_F(AsduParse, EightBitsAreGoodAndAnIdenticalByteIsNoChange)
{
    // M_BO_TC (136) at 100, one element with its time.
    auto frame = [](std::uint8_t bits) {
        return std::vector<std::uint8_t>{0x88, 0x01, 0x03, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00,
                                         bits, 0x22, 0x24, 0x05, 0x0E, 0xE7, 0x03, 0x15};
    };
    for (int ioa = 100; ioa < 108; ++ioa)
        AddTag(1, ioa, C::tcn_TS);
    // Collects the addresses that TakeNew reports as changed. Taking them also clears that state,
    // so each parse is judged on its own.
    auto takeAll = [this] {
        std::vector<int> changed;
        TValue1 v;
        for (int i = 0; i < tags.Count(); ++i)
            if (tags.TakeNew(i, v))
                changed.push_back(tags.GetTag(i)->ObjAddress());
        return changed;
    };
    // On first receipt all eight points count as new, including those whose bit is 0.
    Parse(frame(0xA5));
    EXPECT_EQ(takeAll().size(), 8u);
    for (int ioa = 100; ioa < 108; ++ioa) {
        EXPECT_NEAR(Tag(1, ioa)->Value.dt, RefTime(), 1e-9) << ioa;
        EXPECT_EQ(Tag(1, ioa)->Value.Qualit, 0) << ioa; // the type carries no quality: nothing is wrong
        EXPECT_TRUE(Tag(1, ioa)->Value.prQualit) << ioa;
    }
    Parse(frame(0xA5));
    EXPECT_EQ(takeAll(), std::vector<int>{});
    // Bit 1 alone changes: only the point of bit 1, not the one at the element's own address.
    Parse(frame(0xA7));
    EXPECT_EQ(takeAll(), std::vector<int>{101});
    EXPECT_EQ(Tag(1, 100)->Value.bv[0], 1);
    EXPECT_EQ(Tag(1, 101)->Value.bv[0], 1);
}

TEST_F(AsduParse, InvalidTimeTagGivesTheReceptionTimeAndMarksTheQuality)
{
    AddTag(1, 702);
    AddTag(1, 102, C::tcn_TS);
    AddTag(1, 802);
    struct Case {
        const char* row;
        int ioa;
        std::uint8_t quality; // stored with the mark
    };
    const Case cases[] = {{"M_ME_TF_1", 702, 0x08}, {"M_SP_TB_1", 102, 0x08}, {"M_IT_TB_1", 802, 0x08}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto bytes = AsduVector(c.row).bytes;
        // The 7-byte time ends the ASDU: two millisecond bytes, then minutes at size - 5. Bit 7 of
        // that byte marks the time invalid.
        const std::size_t minutes = bytes.size() - 5; // CP56Time2a at the end: ms, ms, minutes, ...
        bytes[minutes] |= 0x80;
        Parse(bytes);
        // An invalid time gives exactly the clock's reception time and adds the 0x08 mark to the
        // quality.
        EXPECT_EQ(Tag(1, c.ioa)->Value.dt, clock.Now());
        EXPECT_EQ(Tag(1, c.ioa)->Value.Qualit, c.quality);
        // The same with a valid time: the station's time and no mark.
        bytes[minutes] &= 0x7F;
        Parse(bytes);
        EXPECT_NEAR(Tag(1, c.ioa)->Value.dt, RefTime(), 1e-9);
        EXPECT_EQ(Tag(1, c.ioa)->Value.Qualit, 0);
    }
    // A station's reserved bit 3 is not taken for the mark.
    auto bytes = AsduVector("M_ME_TF_1").bytes;
    // The byte just before the 7-byte time is the object's quality byte. Setting 0x08 there must
    // leave the stored Qualit at 0.
    bytes[bytes.size() - 8] = 0x08;
    Parse(bytes);
    EXPECT_EQ(Tag(1, 702)->Value.Qualit, 0);
}

TEST_F(AsduParse, ConfirmationsAndReportsGiveTheirTexts)
{
    // A nullptr text means the row must log nothing at all.
    const std::pair<const char*, const char*> cases[] = {
        {"C_SC_NA_1 select actcon", "(iec2) подтверждение активации ТУ. Адрес=5000"},
        {"C_SC_NA_1 select actcon negative", "(iec2) отрицательное подтверждение ТУ. Адрес=5000 COT=71"},
        {"C_SC_NA_1 unknown IOA", "(iec2) отрицательное подтверждение ТУ. Адрес=5999 COT=111"},
        {"C_IC_NA_1 actcon", "(iec2) КП сообщает о завершении Команды опроса"},
        {"C_IC_NA_1 actterm", "(iec2) КП сообщает о завершении Команды опроса"},
        {"M_EI_NA_1", nullptr},
        {"C_CS_NA_1 act", nullptr},
        {"C_CI_NA_1 act", "(iec2) Нет обработки принятого кадра с типом=101"},
    };
    for (const auto& [row, text] : cases) {
        SCOPED_TRACE(row);
        Parse(AsduVector(row).bytes);
        EXPECT_EQ(Lines(), text ? std::vector<std::string>{text} : std::vector<std::string>{});
    }
    auto term = AsduVector("C_SC_NA_1 select actcon").bytes;
    // Changing the cause byte to 10 turns the confirmation into the termination text.
    term[2] = 10;
    Parse(term);
    EXPECT_EQ(Lines(), std::vector<std::string>{"(iec2) завершение активации ТУ. Адрес=5000"});
}

TEST_F(AsduParse, HeaderFieldsAndLogText)
{
    // The object address 700 is 0x2BC, shown padded as 0002BC. lenData 16 is two objects of 3 IOA
    // + 4 float + 1 quality bytes.
    TIEC_ASDUt a = Received(AsduVector("M_ME_NC_1").bytes, {});
    EXPECT_EQ(a.Code(), 13);
    EXPECT_EQ(a.nelem, 2);
    EXPECT_EQ(a.ObjAddress, 700);
    EXPECT_EQ(a.lenData, 16);
    EXPECT_EQ(a.ToString(), "TypeIdent=(13)" + a.ptid->Text + ", SQ=0, ASDUAddr=0001, ObjAddr=0002BC nelem=2 COT=3("
                                + types.CauseName(3) + ")");
    TIEC_ASDUt neg = Received(AsduVector("C_SC_NA_1 select actcon negative").bytes, {});
    // Cause 71 is printed with eleven '?' characters inside the parentheses.
    EXPECT_NE(neg.ToString().find(" COT=71(" + std::string(11, '?') + ")"), std::string::npos);
    // A type with no entry in the type list gives an empty ToString.
    EXPECT_EQ(Received({0x16, 0x01, 0x03, 0x00, 0x01, 0x00}, {}).ToString(), "");
}

// The objects refused for their kind, as the receive path reports them.
class KindLines final : public TObjectKindLog {
public:
    void KindMismatch(const TTagSignal& tag, const TTypeIdent& type, int ca, int ioa) override
    {
        // Each refusal is recorded as "type ca:ioa name", which is the form the expected lines
        // below build.
        lines.push_back(std::to_string(type.Code) + " " + std::to_string(ca) + ":" + std::to_string(ioa) + " "
                        + tag.Name());
    }
    std::vector<std::string> lines;
};

// An object stores only into a signal of its kind: a point published on/off
// takes single and double points, one with four states double points, a
// measured value measured values, totals, bit strings and step positions.
// Any other is not stored, and reported.
TEST_F(AsduParse, ObjectsOfAnotherKindAreNotStoredAndReported)
{
    struct Signal {
        const char* name;
        C category;
        int typeVar;
    };
    const Signal signals[] = {
        {"on/off point", C::tcn_TS, 0}, {"four-state point", C::tcn_TS, 1}, {"measured value", C::tcn_TIT, 0}};
    struct Row {
        const char* row;
        int ioa;
        std::array<bool, 3> stored; // by signal above
    };
    const Row rows[] = {
        {"M_SP_NA_1", 100, {true, false, false}}, {"M_SP_TB_1", 102, {true, false, false}},
        {"M_DP_NA_1", 200, {true, true, false}},  {"M_ST_NA_1", 300, {false, false, true}},
        {"M_BO_NA_1", 400, {false, false, true}}, {"M_ME_NA_1", 500, {false, false, true}},
        {"M_ME_NC_1", 700, {false, false, true}}, {"M_ME_TF_1", 702, {false, false, true}},
        {"M_IT_NA_1", 800, {false, false, true}},
    };
    // Every row is tried against every signal kind, each time with a fresh store holding only that
    // one tag and a new recorder.
    for (std::size_t s = 0; s < std::size(signals); ++s) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.row) + " into " + signals[s].name);
            tags.Clear();
            AddTag(1, r.ioa, signals[s].category, signals[s].typeVar);
            KindLines kinds;
            const auto& v = AsduVector(r.row);
            Received(v.bytes, v.layout).ReceiveRaspak1({tags, clock, &log, &kinds});
            // Drains the log only so that it does not fill up. These lines are not checked.
            Lines();
            EXPECT_EQ(Tag(1, r.ioa)->prReceive(), r.stored[s]);
            if (r.stored[s]) {
                EXPECT_EQ(kinds.lines, std::vector<std::string>{});
            } else {
                // A refused object must still leave the tag's Qualit at 0x80.
                EXPECT_EQ(Tag(1, r.ioa)->Value.Qualit, 0x80) << "the value changed";
                // The first byte of the ASDU is its type code, which is the number the recorder
                // puts first.
                EXPECT_EQ(kinds.lines, std::vector<std::string>{std::to_string(AsduVector(r.row).bytes[0])
                                                                + " 1:" + std::to_string(r.ioa) + " tag"});
            }
        }
    }
}

TEST_F(AsduParse, NoLogMeansNoLines)
{
    AddTag(1, 100, C::tcn_TS);
    TIEC_ASDUt a = Received(AsduVector("M_SP_NA_1").bytes, {});
    // With a null log the object is still stored, and the buffer stays empty.
    a.ReceiveRaspak1({tags, clock, nullptr});
    EXPECT_TRUE(Tag(1, 100)->prReceive());
    EXPECT_EQ(log.Count(), 0);
}

// ---- station-wide requests ----

class AsduBuild : public ::testing::Test {
protected:
    TTypeIdentList types;

    static std::string Bytes(const TIEC_ASDUt& a)
    {
        // Encodes into a buffer of the largest ASDU size and hex-prints only the bytes that Encode
        // reports.
        std::uint8_t out[kMaxAsduLen];
        return HexText(out, static_cast<std::size_t>(a.Encode(out)));
    }
    static test::TApdu Frame(const TIEC_ASDUt& a)
    {
        // Prefixes the ASDU with a 6-byte header for tshark: 0x68, then the length n + 4, which
        // covers the four control bytes plus the ASDU. The control bytes stay as constructed.
        test::TApdu f(6 + kMaxAsduLen);
        const int n = a.Encode(std::span(f).subspan(6));
        f.resize(static_cast<std::size_t>(6 + n));
        f[0] = 0x68;
        f[1] = static_cast<std::uint8_t>(n + 4);
        return f;
    }
};

TEST_F(AsduBuild, RequestsAreTheReferenceBytes)
{
    const TAsduLayout l104;
    // The default layout must reproduce the reference rows of the three requests byte for byte.
    auto ref = [](const char* row) { return HexText(AsduVector(row).bytes.data(), AsduVector(row).bytes.size()); };
    EXPECT_EQ(Bytes(BuildInterrogation(1, l104, types)), ref("C_IC_NA_1 act"));
    EXPECT_EQ(Bytes(BuildCounterInterrogation(1, l104, types)), ref("C_CI_NA_1 act"));
    EXPECT_EQ(Bytes(BuildClockSync(1, RefTime(), l104, types)), ref("C_CS_NA_1 act"));
}

TEST_F(AsduBuild, RequestsFollowTheConfiguredWidths)
{
    struct Case {
        TAsduLayout layout;
        const char* bytes;
    } cases[] = {
        {TAsduLayout::Make(2, 2, 3, 0x21), "64 01 06 21 03 00 00 00 00 14"},
        {TAsduLayout::Make(1, 1, 2, 0x21), "64 01 06 03 00 00 14"}, // no originator with a 1-byte cause
        {TAsduLayout::Make(2, 0, 0), "64 01 06 00 14"},
        {TAsduLayout::Make(1, 2, 1), "64 01 06 03 00 00 14"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(BuildInterrogation(3, c.layout, types)), c.bytes);
}

TEST_F(AsduBuild, ClockSyncIsStampedAfterTheObjectAddressOfTheLayout)
{
    // Each clock sync is built with a placeholder time and then stamped. The 7 time bytes must
    // land right after FixedLen() + szIoa and end the ASDU.
    for (auto layout : {TAsduLayout::Make(2, 2, 3), TAsduLayout::Make(1, 1, 2), TAsduLayout::Make(1, 0, 1)}) {
        std::uint8_t out[kMaxAsduLen];
        const int n = BuildClockSync(3, At(2020, 1, 1, 0, 0, 0, 0), layout, types).Encode(out);
        ASSERT_TRUE(StampClockSync(std::span(out, static_cast<std::size_t>(n)), layout, RefTime()));
        EXPECT_EQ(HexText(out + layout.FixedLen() + layout.szIoa, 7), "22 24 05 0E E7 03 15");
        EXPECT_EQ(n, layout.FixedLen() + layout.szIoa + 7);
    }
    std::uint8_t gi[kMaxAsduLen];
    const int n = BuildInterrogation(3, {}, types).Encode(gi);
    // Stamping refuses an ASDU that is not a clock sync, and a 15-byte span that is one byte short
    // of the 16 that the default layout needs.
    EXPECT_FALSE(StampClockSync(std::span(gi, static_cast<std::size_t>(n)), {}, RefTime()));
    std::uint8_t cs[kMaxAsduLen];
    BuildClockSync(3, RefTime(), {}, types).Encode(cs);
    EXPECT_FALSE(StampClockSync(std::span(cs, 15), {}, RefTime())); // too short for the time
}

TEST_F(AsduBuild, EncodeRefusesWhatDoesNotFit)
{
    TACOMDATA big{};
    // 6 header bytes + 3 IOA bytes + 255 data bytes = 264, more than an I-frame holds, so Encode
    // writes nothing and returns 0.
    TIEC_ASDUt a(13, 1, 6, 1, 1, big, {}, types); // 6 + 3 + 255 bytes: beyond an I-frame
    std::uint8_t out[300];
    EXPECT_EQ(a.Encode(out), 0);
    TIEC_ASDUt gi = BuildInterrogation(1, {}, types);
    // The interrogation is 10 bytes long. A 9-byte span is refused with 0, and exactly 10 bytes
    // suffice.
    EXPECT_EQ(gi.Encode(std::span(out, 9)), 0);
    EXPECT_EQ(gi.Encode(std::span(out, 10)), 10);
}

TEST_F(AsduBuild, TsharkReadsTheRequests)
{
    const TAsduLayout l104;
    const auto rows = test::TsharkFields(
        {Frame(BuildInterrogation(3, l104, types)), Frame(BuildCounterInterrogation(0x1234, l104, types)),
         Frame(BuildClockSync(65535, RefTime(), l104, types))},
        {"iec60870_asdu.typeid", "iec60870_asdu.causetx", "iec60870_asdu.addr", "iec60870_asdu.ioa",
         "iec60870_asdu.qoi", "iec60870_asdu.qcc", "iec60870_asdu.cp56time.year", "iec60870_asdu.cp56time.month",
         "iec60870_asdu.cp56time.day", "iec60870_asdu.cp56time.hour", "iec60870_asdu.cp56time.min",
         "iec60870_asdu.cp56time.ms"});
    // The CA 0x1234 reads as 4660. tshark gives the milliseconds field as 9250, that is 9 s and
    // 250 ms, and the year as 21.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "100");
    EXPECT_EQ(rows[0][1], "6");
    EXPECT_EQ(rows[0][2], "3");
    EXPECT_EQ(rows[0][3], "0");
    EXPECT_EQ(rows[0][4], "20");
    EXPECT_EQ(rows[1][0], "101");
    EXPECT_EQ(rows[1][2], "4660");
    EXPECT_EQ(rows[1][5], "0x05");
    EXPECT_EQ(rows[2][0], "103");
    EXPECT_EQ(rows[2][2], "65535");
    EXPECT_EQ(rows[2][6], "21");
    EXPECT_EQ(rows[2][7], "3");
    EXPECT_EQ(rows[2][8], "7");
    EXPECT_EQ(rows[2][9], "14");
    EXPECT_EQ(rows[2][10], "5");
    EXPECT_EQ(rows[2][11], "9250");
}

} // namespace
} // namespace gw
