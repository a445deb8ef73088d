// Requested data types the whole way, against the real service and kpsim:
// every read road (synchronous reads from the device and the cache, the
// asynchronous read, Refresh2 and the periodic data change) gives each item
// in the type its client asked for, converted as variants convert; a value
// the type cannot hold comes in that type with bad quality; a type no value
// of the item converts to is refused by AddItems, ValidateItems and
// SetDatatypes.
#include "service_fixture.h"

#include "opcda/item_enum.h"
#include "opcda/wide.h"

#include <cstdio>
#include <map>

namespace opcda::test {
namespace {

const std::map<VARTYPE, std::string> TypeNames{
    {VT_EMPTY, "EMPTY"}, {VT_BOOL, "BOOL"}, {VT_I1, "I1"},   {VT_UI1, "UI1"}, {VT_I2, "I2"},
    {VT_UI2, "UI2"},     {VT_I4, "I4"},     {VT_UI4, "UI4"}, {VT_I8, "I8"},   {VT_R4, "R4"},
    {VT_R8, "R8"},       {VT_BSTR, "BSTR"}, {VT_INT, "INT"},
};

// "TYPE value", and " bad" unless the quality is good: what a client reads.
std::string render(const VARIANT& v, WORD quality)
{
    const auto name = TypeNames.find(v.vt);
    std::string text = name == TypeNames.end() ? "vt" + std::to_string(v.vt) : name->second;
    if (v.vt == VT_BSTR) {
        text += " " + toUtf8(v.bstrVal ? std::u16string(v.bstrVal) : u"<null>");
    } else if (const auto number = variantToDouble(v)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " %.10g", *number);
        text += buffer;
    }
    return quality == OPC_QUALITY_GOOD ? text : text + " bad";
}

const VARTYPE Requested[] = {VT_EMPTY, VT_BOOL, VT_I1, VT_UI1, VT_I2, VT_UI2,
                             VT_I4,    VT_UI4,  VT_I8, VT_R4,  VT_R8, VT_BSTR};

struct Row {
    const char16_t* item;
    std::vector<std::string> expected; // per requested type, in the order of Requested
};

// The station's values: the single point on, the double point on (2), the
// measured value 1234.5; "Connected" true.
const std::vector<std::string> TrueBool{"BOOL -1", "BOOL -1",        "I1 -1", "UI1 255", "I2 -1", "UI2 65535",
                                        "I4 -1",   "UI4 4294967295", "I8 -1", "R4 -1",   "R8 -1", "BSTR -1"};
const Row Rows[] = {
    {u"KP1.Connected", TrueBool},
    {u"KP1.SP", TrueBool},
    {u"KP1.DP",
     {"I4 2", "BOOL -1", "I1 2", "UI1 2", "I2 2", "UI2 2", "I4 2", "UI4 2", "I8 2", "R4 2", "R8 2", "BSTR 2"}},
    // Rounded half to even; too large for a byte: bad, in the type asked for.
    {u"KP1.ME",
     {"R8 1234.5", "BOOL -1", "I1 0 bad", "UI1 0 bad", "I2 1234", "UI2 1234", "I4 1234", "UI4 1234", "I8 1234",
      "R4 1234.5", "R8 1234.5", "BSTR 1234.5"}},
};

class DataTypes : public ServiceClientTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient());
        probe = addGroup(*server);
        kpsim->Control("set 1 100 1");
        kpsim->Control("set 1 200 2");
        kpsim->Control("set 1 300 1234.5");
        const auto on = [](const OPCITEMSTATE& s) {
            return s.wQuality == 0xC0 && s.vDataValue.boolVal == VARIANT_TRUE;
        };
        ASSERT_TRUE(readUntil(*probe, hConnected, on));
        ASSERT_TRUE(readUntil(*probe, hSP, on));
        ASSERT_TRUE(
            readUntil(*probe, hDP, [](const OPCITEMSTATE& s) { return s.wQuality == 0xC0 && s.vDataValue.lVal == 2; }));
        ASSERT_TRUE(readUntil(
            *probe, hME, [](const OPCITEMSTATE& s) { return s.wQuality == 0xC0 && s.vDataValue.dblVal == 1234.5; }));

        ASSERT_NO_FATAL_FAILURE(openGroup(u"Types", 2));
    }
    void TearDown() override
    {
        probe.reset();
        ServiceClientTest::TearDown();
    }

    // What a synchronous read gives for each handle.
    std::vector<std::string> syncRead(DWORD source, std::vector<OPCHANDLE> items)
    {
        auto sync = group.as<IOPCSyncIO>();
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        std::vector<std::string> read;
        EXPECT_EQ(sync->Read(source, static_cast<DWORD>(items.size()), items.data(), &states, &errors), S_OK);
        for (std::size_t i = 0; states && i < items.size(); ++i) {
            read.push_back(render(states[i].vDataValue, states[i].wQuality));
            VariantClear(&states[i].vDataValue);
        }
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        return read;
    }

    // What a callback gave for each of count items, by client handle.
    static std::vector<std::string> delivered(const RecordingDataCallback::Call& call, std::size_t count)
    {
        std::vector<std::string> read(count, "missing");
        for (const auto& e : call.entries)
            if (e.hClient >= 100 && e.hClient < 100 + count)
                read[e.hClient - 100] = render(*e.value.get(), e.quality);
        return read;
    }

    ComPtr<IOPCItemMgt> probe;
};

TEST_F(DataTypes, EveryReadRoadGivesTheRequestedType)
{
    std::vector<std::pair<std::u16string, VARTYPE>> items;
    std::vector<std::string> expected;
    for (const Row& row : Rows)
        for (std::size_t t = 0; t < std::size(Requested); ++t) {
            items.emplace_back(row.item, Requested[t]);
            expected.push_back(row.expected[t]);
        }
    // "lifebit" counts seconds: its type is checked, not its value.
    const std::size_t lifebit = items.size();
    for (const VARTYPE t : Requested)
        items.emplace_back(u"lifebit", t);
    const Defined added = define(items);
    ASSERT_EQ(added.hr, S_OK);
    auto sink = advise(*group);
    auto async = group.as<IOPCAsyncIO2>();
    DWORD cancel = 0;
    HRESULT* errors = nullptr;
    std::vector<OPCHANDLE> all = added.handles();
    ASSERT_EQ(async->Read(static_cast<DWORD>(all.size()), all.data(), 11, &cancel, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(async->Refresh2(OPC_DS_CACHE, 12, &cancel), S_OK);

    std::map<std::string, std::vector<std::string>> roads;
    roads["sync device"] = syncRead(OPC_DS_DEVICE, all);
    roads["sync cache"] = syncRead(OPC_DS_CACHE, all);
    // The answers come on the ticks, in one batch or several.
    std::map<std::string, RecordingDataCallback::Call> answers;
    EXPECT_TRUE(callUntil(*sink, [&](const RecordingDataCallback::Call& c) {
        if (c.entries.size() == items.size()) {
            if (c.kind == "read" && c.transaction == 11)
                answers.emplace("async read", c);
            else if (c.kind == "data" && c.transaction == 12)
                answers.emplace("Refresh2", c);
            else if (c.kind == "data" && c.transaction == 0)
                answers.emplace("data change", c);
        }
        return answers.size() == 3;
    })) << answers.size();
    for (const auto& [road, call] : answers)
        roads[road] = delivered(call, items.size());
    EXPECT_EQ(roads.size(), 5u);

    for (const auto& [road, read] : roads) {
        ASSERT_EQ(read.size(), items.size()) << road;
        for (std::size_t i = 0; i < lifebit; ++i)
            EXPECT_EQ(read[i], expected[i])
                << road << ": " << toUtf8(items[i].first) << " as " << TypeNames.at(items[i].second);
        for (std::size_t i = lifebit; i < items.size(); ++i) {
            const std::string type = items[i].second == VT_EMPTY ? "INT" : TypeNames.at(items[i].second);
            EXPECT_EQ(read[i].substr(0, read[i].find(' ')), type) << road << ": lifebit";
            EXPECT_EQ(read[i].find("bad"), std::string::npos) << road << ": lifebit";
        }
    }
}

TEST_F(DataTypes, TypesNoValueConvertsToAreRefused)
{
    const VARTYPE refused[] = {VT_ARRAY | VT_BOOL, 9 /* VT_DISPATCH */, 12 /* VT_VARIANT */, VT_BYREF | VT_R8,
                               13 /* VT_UNKNOWN */};
    const char16_t* ids[] = {u"KP1.SP", u"KP1.ME", u"KP1.DP", u"KP1.Connected", u"lifebit"};
    std::vector<std::pair<std::u16string, VARTYPE>> items;
    for (std::size_t i = 0; i < std::size(refused); ++i)
        items.emplace_back(ids[i], refused[i]);
    items.emplace_back(u"KP1.ME", VT_I4);
    std::vector<HRESULT> expected(std::size(refused), OPC_E_BADTYPE);
    expected.push_back(S_OK);

    const Defined validated = define(items, true);
    EXPECT_EQ(validated.hr, S_FALSE);
    EXPECT_EQ(validated.errors, expected);
    const Defined added = define(items);
    EXPECT_EQ(added.hr, S_FALSE);
    EXPECT_EQ(added.errors, expected);
    ASSERT_EQ(added.handles().size(), items.size());

    // One item, its type changed: refused types leave it as it was.
    std::vector<OPCHANDLE> me{added.handles().back()};
    EXPECT_EQ(syncRead(OPC_DS_DEVICE, me), std::vector<std::string>{"I4 1234"});
    const auto setType = [&](VARTYPE type) {
        HRESULT* errors = nullptr;
        const HRESULT hr = group->SetDatatypes(1, me.data(), &type, &errors);
        const HRESULT error = errors ? errors[0] : E_UNEXPECTED;
        CoTaskMemFree(errors);
        return std::make_pair(hr, error);
    };
    EXPECT_EQ(setType(9), std::make_pair(S_FALSE, OPC_E_BADTYPE));
    EXPECT_EQ(syncRead(OPC_DS_DEVICE, me), std::vector<std::string>{"I4 1234"});
    EXPECT_EQ(setType(VT_BSTR), std::make_pair(S_OK, S_OK));
    EXPECT_EQ(syncRead(OPC_DS_CACHE, me), std::vector<std::string>{"BSTR 1234.5"});
    EXPECT_EQ(setType(VT_UI1), std::make_pair(S_OK, S_OK));
    EXPECT_EQ(syncRead(OPC_DS_CACHE, me), std::vector<std::string>{"UI1 0 bad"});
    EXPECT_EQ(setType(VT_EMPTY), std::make_pair(S_OK, S_OK));
    EXPECT_EQ(syncRead(OPC_DS_CACHE, me), std::vector<std::string>{"R8 1234.5"});

    ComPtr<IEnumOPCItemAttributes> en;
    ASSERT_EQ(group->CreateEnumerator(IEnumOPCItemAttributes::iid, reinterpret_cast<IUnknown**>(en.put())), S_OK);
    OPCITEMATTRIBUTES* attributes = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(en->Next(2, &attributes, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u) << "only the item whose type was taken";
    EXPECT_EQ(attributes[0].vtRequestedDataType, VT_EMPTY);
    EXPECT_EQ(attributes[0].vtCanonicalDataType, VT_R8);
    freeItemAttributes(attributes, fetched);
}

} // namespace
} // namespace opcda::test
