// Writes the whole way, against the real service and kpsim: each written
// value, in whatever type and to an item asked for in whatever type, sends
// the command the client meant or none, as kpsim's log shows, and the
// write's result says which. Items that no write can command are readable
// only wherever a client learns an item's rights.
#include "service_fixture.h"

#include "opcda/item_enum.h"
#include "opcda/wide.h"

namespace opcda::test {
namespace {

class Writes : public ServiceClientTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startClient());
        ASSERT_NO_FATAL_FAILURE(openGroup(u"Writes", 1));
    }

    // kpsim's command lines so far, each up to its "select=" field.
    std::vector<std::string> commandLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : kpsim->Lines())
            if (line.rfind("command ", 0) == 0)
                lines.push_back(line.substr(0, line.find(' ', line.find("select="))));
        return lines;
    }

    std::vector<std::u16string> browseLeaves(IOPCBrowseServerAddressSpace& browse, DWORD rights)
    {
        ComPtr<IEnumString> en;
        EXPECT_EQ(browse.BrowseOPCItemIDs(OPC_LEAF, u"", VT_EMPTY, rights, en.put()), S_OK);
        std::vector<std::u16string> names;
        LPOLESTR name = nullptr;
        ULONG fetched = 0;
        while (en && en->Next(1, &name, &fetched) == S_OK) {
            names.emplace_back(name);
            CoTaskMemFree(name);
        }
        return names;
    }
};

constexpr const char* SingleCommand = "command station=1 type=C_SC_NA_1 ca=3 ioa=5100 value=";
constexpr const char* DoubleCommand = "command station=1 type=C_DC_NA_1 ca=3 ioa=5200 value=";

TEST_F(Writes, EachValueSendsTheCommandMeantOrNoneSyncAndAsync)
{
    struct Row {
        const char16_t* item;
        VARTYPE requested;
        Variant value;
        std::string command; // the command line up to its value, none when empty
        HRESULT result;
    };
    const std::string on = std::string(SingleCommand) + "1";
    const std::string off = std::string(SingleCommand) + "0";
    const std::string dpOn = std::string(DoubleCommand) + "2";
    const std::string dpOff = std::string(DoubleCommand) + "1";
    const Row rows[] = {
        // A single point: true, 1 and -1 are On, false and 0 Off, whatever its requested type.
        {u"KP1.SP", VT_EMPTY, Variant::fromBool(true), on, S_OK},
        {u"KP1.SP", VT_EMPTY, Variant::fromBool(false), off, S_OK},
        {u"KP1.SP", VT_BOOL, Variant::fromI4(1), on, S_OK},
        {u"KP1.SP", VT_BOOL, Variant::fromI4(-1), on, S_OK},
        {u"KP1.SP", VT_I4, Variant::fromR8(1.0), on, S_OK},
        {u"KP1.SP", VT_EMPTY, Variant::fromI4(0), off, S_OK},
        {u"KP1.SP", VT_BSTR, Variant::fromString(u"1"), on, S_OK},
        // Any other number commands nothing, never Off.
        {u"KP1.SP", VT_EMPTY, Variant::fromI4(2), "", OPC_E_RANGE},
        {u"KP1.SP", VT_BOOL, Variant::fromI4(2), "", OPC_E_RANGE},
        {u"KP1.SP", VT_EMPTY, Variant::fromR8(0.5), "", OPC_E_RANGE},
        {u"KP1.SP", VT_EMPTY, Variant::fromString(u"on"), "", OPC_E_BADTYPE},
        // A double point: 2 On, 1 Off, whatever its requested type; nothing else.
        {u"KP1.DP", VT_EMPTY, Variant::fromI4(2), dpOn, S_OK},
        {u"KP1.DP", VT_EMPTY, Variant::fromR8(1.0), dpOff, S_OK},
        {u"KP1.DP", VT_BOOL, Variant::fromI4(2), dpOn, S_OK},
        {u"KP1.DP", VT_BOOL, Variant::fromBool(true), "", OPC_E_RANGE},
        {u"KP1.DP", VT_EMPTY, Variant::fromI4(0), "", OPC_E_RANGE},
        {u"KP1.DP", VT_EMPTY, Variant::fromI4(3), "", OPC_E_RANGE},
        // Readable only: no write reaches the station.
        {u"KP1.ME", VT_EMPTY, Variant::fromR8(1), "", OPC_E_BADRIGHTS},
        {u"KP1.Connected", VT_EMPTY, Variant::fromBool(true), "", OPC_E_BADRIGHTS},
        {u"KP1.SPR", VT_EMPTY, Variant::fromBool(true), "", OPC_E_BADRIGHTS},
        {u"lifebit", VT_EMPTY, Variant::fromI4(1), "", OPC_E_BADRIGHTS},
    };
    std::vector<std::pair<std::u16string, VARTYPE>> items;
    for (const Row& r : rows)
        items.emplace_back(r.item, r.requested);
    const Defined added = define(items);
    ASSERT_EQ(added.hr, S_OK);
    auto sink = advise(*group);
    auto sync = group.as<IOPCSyncIO>();
    auto async = group.as<IOPCAsyncIO2>();

    std::vector<std::string> expected;
    for (const bool asynchronous : {false, true}) {
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row& r = rows[i];
            const auto where = ::testing::Message()
                               << (asynchronous ? "async " : "sync ") << "row " << i << " " << toUtf8(r.item);
            OPCHANDLE h = added.results[i].hServer;
            VARIANT value = *r.value.get();
            HRESULT* errors = nullptr;
            HRESULT error = E_UNEXPECTED;
            if (!asynchronous) {
                EXPECT_EQ(sync->Write(1, &h, &value, &errors), r.result == S_OK ? S_OK : S_FALSE) << where;
                error = errors ? errors[0] : E_UNEXPECTED;
            } else {
                DWORD cancel = 0;
                ASSERT_EQ(async->Write(1, &h, &value, static_cast<DWORD>(i + 1), &cancel, &errors), S_OK) << where;
                std::vector<RecordingDataCallback::Call> calls;
                ASSERT_TRUE(callUntil(
                    *sink, [&](const auto& c) { return c.kind == "write" && c.transaction == i + 1; }, &calls))
                    << where;
                error = calls.back().entries.at(0).error;
            }
            CoTaskMemFree(errors);
            EXPECT_EQ(error, r.result) << where;
            if (r.command.empty())
                continue;
            // The next command lines are this row's: a command that an earlier
            // row sent where it should not would stand here instead.
            for (const std::string select : {" select=1", " select=0"}) {
                expected.push_back(r.command + select);
                const auto line = kpsim->WaitFor("command ");
                ASSERT_TRUE(line) << where;
                EXPECT_EQ(line->substr(0, expected.back().size()), expected.back()) << where;
            }
        }
    }
    // A last command, queued behind whatever the rows sent: once it is in,
    // every command of the rows is in too, and nothing else may be.
    OPCHANDLE last = added.results[1].hServer;
    VARIANT value = *Variant::fromBool(false).get();
    HRESULT* errors = nullptr;
    ASSERT_EQ(sync->Write(1, &last, &value, &errors), S_OK);
    CoTaskMemFree(errors);
    expected.push_back(off + " select=1");
    expected.push_back(off + " select=0");
    ASSERT_TRUE(kpsim->WaitFor(expected.back()));
    EXPECT_EQ(commandLines(), expected);
}

// Measured values, "Connected", points without command addresses and
// lifebit are readable only; points with command addresses readable and
// writable: in AddItems, ValidateItems, the item attributes and browsing.
TEST_F(Writes, OnlyCommandedPointsAreWritable)
{
    const std::vector<std::pair<std::u16string, VARTYPE>> items{
        {u"KP1.Connected", VT_EMPTY}, {u"KP1.SP", VT_EMPTY}, {u"KP1.DP", VT_EMPTY},
        {u"KP1.SPR", VT_EMPTY},       {u"KP1.ME", VT_EMPTY}, {u"lifebit", VT_EMPTY},
    };
    const DWORD rights[] = {
        OPC_READABLE, OPC_READABLE | OPC_WRITEABLE, OPC_READABLE | OPC_WRITEABLE, OPC_READABLE, OPC_READABLE,
        OPC_READABLE};
    const Defined added = define(items);
    ASSERT_EQ(added.hr, S_OK);

    std::vector<std::u16string> ids;
    for (const auto& item : items)
        ids.push_back(item.first);
    std::vector<OPCITEMDEF> defs;
    for (auto& id : ids)
        defs.push_back({nullptr, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0});
    OPCITEMRESULT* validated = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(group->ValidateItems(static_cast<DWORD>(defs.size()), defs.data(), FALSE, &validated, &errors), S_OK);

    ComPtr<IEnumOPCItemAttributes> en;
    ASSERT_EQ(group->CreateEnumerator(IEnumOPCItemAttributes::iid, reinterpret_cast<IUnknown**>(en.put())), S_OK);
    OPCITEMATTRIBUTES* attributes = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(en->Next(static_cast<ULONG>(ids.size()), &attributes, &fetched), S_OK);

    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(added.results[i].dwAccessRights, rights[i]) << "AddItems " << toUtf8(ids[i]);
        EXPECT_EQ(validated[i].dwAccessRights, rights[i]) << "ValidateItems " << toUtf8(ids[i]);
        EXPECT_EQ(attributes[i].dwAccessRights, rights[i]) << "attributes " << toUtf8(ids[i]);
    }
    CoTaskMemFree(validated);
    CoTaskMemFree(errors);
    freeItemAttributes(attributes, fetched);

    // Browsing for items to write finds only the commanded points.
    auto browse = server.as<IOPCBrowseServerAddressSpace>();
    EXPECT_EQ(browseLeaves(*browse, OPC_WRITEABLE), std::vector<std::u16string>{});
    EXPECT_EQ(browseLeaves(*browse, OPC_READABLE), std::vector<std::u16string>{u"lifebit"});
    ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"KP1"), S_OK);
    EXPECT_EQ(browseLeaves(*browse, OPC_WRITEABLE), (std::vector<std::u16string>{u"SP", u"DP"}));
    EXPECT_EQ(browseLeaves(*browse, OPC_READABLE | OPC_WRITEABLE), (std::vector<std::u16string>{u"SP", u"DP"}));
    EXPECT_EQ(browseLeaves(*browse, OPC_READABLE),
              (std::vector<std::u16string>{u"Connected", u"SP", u"DP", u"SPR", u"ME"}));
    EXPECT_EQ(browseLeaves(*browse, 0), (std::vector<std::u16string>{u"Connected", u"SP", u"DP", u"SPR", u"ME"}));
}

} // namespace
} // namespace opcda::test
