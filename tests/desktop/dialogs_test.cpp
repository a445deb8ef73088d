// The dialogs' fields: integers kept as typed, validators, the link parameter conversions,
// and the station dialog driven through the station commands.

#include "desktop_fixture.h"

#include "core/cp1251.h"
#include "desktop/desktop_service.h"
#include "desktop/integer_field.h"
#include "desktop/link_param_dialog.h"
#include "desktop/opcua_dialog.h"
#include "desktop/station_commands.h"
#include "desktop/station_dialog.h"
#include "desktop/texts.h"
#include "service/cfgfile.h"
#include "service/cnfini.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace gw::test {
namespace {

using desktop::TIntegerField;

// Types into a field as a user does and leaves it.
void Type(QWidget* field, const QString& text)
{
    // A composite field keeps its line edit as a child; a plain QLineEdit is the field itself, so
    // the cast below takes it instead of whatever child it may hold.
    auto* edit = field->findChild<QLineEdit*>();
    if (auto* line = qobject_cast<QLineEdit*>(field))
        edit = line;
    // Selecting everything first makes the first key replace the old text, so each call starts
    // from an empty field rather than appending.
    edit->selectAll();
    // QTest types Latin keys only; other letters go in as an input method would.
    for (const QChar ch : text) {
        // For example " оператор " sends its two spaces as key clicks and inserts each Cyrillic
        // letter straight into the edit.
        if (ch.unicode() < 0x80)
            QTest::keyClick(edit, ch.toLatin1());
        else
            edit->insert(ch);
    }
}

// An integer field keeps what was typed: a key no integer has is refused as
// it is typed, nothing else is changed, and what is out of range is only
// refused (with the field's name and range), never clamped.
TEST(Fields, IntegerFieldKeepsWhatIsTypedAndRefusesWhatItCannotTake)
{
    // lo and hi are the field's range, typed is the key sequence, shown is the text left in the
    // field, and value is what Value() gives (empty when refused).
    struct Case {
        int lo, hi;
        const char* typed;
        const char* shown;
        std::optional<int> value;
    };
    // Traced: "abc" in 1..65532 leaves the starting "1", since every letter is refused; "2404z"
    // loses only the z; "-5" in 0..65000 loses the minus, giving 5; "70000" and "0" stay as typed
    // but have no value.
    const Case cases[] = {{1, 65532, "70000", "70000", std::nullopt},
                          {1, 65532, "0", "0", std::nullopt},
                          {1, 65532, "abc", "1", 1},
                          {1, 65535, "2404z", "2404", 2404},
                          {0, 65000, "123", "123", 123},
                          {-24, 24, "-5", "-5", -5},
                          {0, 65000, "-5", "5", 5}};
    // A field starts with 0, or the end of its range nearest to it; letters
    // are refused as they are typed, so what was there stays.
    for (const Case& c : cases) {
        // The name "Порт" is the one the refusal text quotes.
        TIntegerField field("Порт", c.lo, c.hi);
        Type(&field, c.typed);
        EXPECT_EQ(field.text().toStdString(), c.shown) << c.typed;
        EXPECT_EQ(field.Value(), c.value) << c.typed;
        // Refusal and Value are two sides of one check: a refusal exists exactly when there is no
        // value.
        const auto refusal = field.Refusal();
        EXPECT_EQ(refusal.has_value(), !c.value) << c.typed;
        const std::string shown = c.shown;
        // For the "0" case this builds "«Порт»: «0» не подходит, нужно целое число от 1 до 65532";
        // "пусто" would stand in for an empty field.
        const std::string why = shown.empty() ? "пусто" : "«" + shown + "» не подходит";
        if (refusal) {
            EXPECT_EQ(*refusal, "«Порт»: " + why + ", нужно целое число от " + std::to_string(c.lo) + " до "
                                    + std::to_string(c.hi));
        }
    }
}

TEST(Fields, OpcUaDialogDefaultsPortAndRefusesSeparators)
{
    RecordingPrompts prompts;
    desktop::TOPC_UA_Dlg dialog(prompts);
    TOpcUaSettings ua;
    // A zero port is what Fill replaces in the settings it is given.
    ua.OPC_UA_Port = 0;
    dialog.Fill(ua);
    EXPECT_EQ(ua.OPC_UA_Port, 16670); // in the settings already, whatever the answer
    // A port beyond the range is refused by OK, not clamped.
    Type(dialog.findChild<QWidget*>("SE_OPC_UA_Port"), "65535");
    // The beyond-range port keeps the dialog from being accepted and gives exactly one info prompt
    // naming the field and its range.
    dialog.OKBtnClick();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"«Порт»: «65535» не подходит, нужно целое число от 1 до 65532"});
    Type(dialog.findChild<QWidget*>("SE_OPC_UA_Port"), "65532");
    dialog.OKBtnClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The comma and the quote are dropped from the login, so Store writes "operator".
    Type(dialog.findChild<QWidget*>("E_OPC_UA_username"), "op,er\"ator");
    Type(dialog.findChild<QWidget*>("E_OPC_UA_password"), "pw");
    dialog.findChild<QCheckBox*>("CB_OPC_UA_by_pwd")->setChecked(true);
    // Store copies the dialog's fields back into the settings, including the checkbox set just
    // above.
    dialog.Store(ua);
    EXPECT_EQ(ua.OPC_UA_Port, 65532);
    EXPECT_EQ(ua.OPC_UA_username, "operator");
    EXPECT_EQ(ua.OPC_UA_password, "pw");
    EXPECT_TRUE(ua.OPC_UA_by_pwd);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("E_OPC_UA_password")->echoMode(), QLineEdit::Password);
}

// A round trip through the configuration file: what the dialog stores must be what a fresh service
// reads back.
TEST(Fields, OpcUaLoginAndPasswordAreSavedAsTheFileGivesThemBack)
{
    TempDir temp;
    temp.Write("iec104.cfg", ExampleStations({2404}));
    desktop::TDesktopService service(temp.path(), true);
    service.Init();
    RecordingPrompts prompts;
    desktop::TOPC_UA_Dlg dialog(prompts);
    dialog.Fill(service.OpcUa());
    // The surrounding spaces do not survive: the fresh service reads "оператор".
    Type(dialog.findChild<QWidget*>("E_OPC_UA_username"), " оператор ");
    // The letter Windows-1251 lacks is gone and the trailing space is trimmed, while the inner
    // space stays: "pw 1".
    Type(dialog.findChild<QWidget*>("E_OPC_UA_password"), "pw Ω1 ");
    dialog.Store(service.OpcUa());
    ASSERT_NO_THROW(service.SaveConfig());
    // A second service on the same folder reads the saved file as the next start would.
    desktop::TDesktopService fresh(temp.path(), true);
    fresh.Init();
    EXPECT_EQ(fresh.OpcUa().OPC_UA_username, "оператор");
    EXPECT_EQ(fresh.OpcUa().OPC_UA_password, "pw 1"); // no letter Windows-1251 lacks
}

TEST(LinkParams, SecondsFieldSizesDefaultsAndUnfieldedValues)
{
    TPrmn r{};
    SetPrmnDefault(r, PrmnKind104, "10.0.0.1", 2405);
    // t1 is kept in milliseconds but shown in whole seconds: 15500 shows as "15" and comes back
    // from OK as 15000, so the half second is lost.
    r.t1 = 15500;
    // These sizes and values have no field of their own; after OK the record holds the sizes 3, 0,
    // 2, 2 and zeros for the link address, polling cycle and clock check, whatever was set here.
    r.sz_InfObjAddress = 2;
    r.sz_LinkAddress = 1;
    r.LinkAddress1 = 7;
    r.PollingCycle = 9;
    r.ClockSinhronizationCheck = 1;
    RecordingPrompts prompts;
    desktop::TFormParam104 dialog(prompts);
    dialog.OutParamForm(r);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("Edit_t1")->text(), "15");
    // BitBtn1Click returns whether OK accepted the fields; Result() is the record built from them.
    ASSERT_TRUE(dialog.BitBtn1Click());
    const TPrmn& out = dialog.Result();
    EXPECT_EQ(out.t1, 15000);
    EXPECT_EQ(out.sz_InfObjAddress, 3);
    EXPECT_EQ(out.sz_LinkAddress, 0);
    EXPECT_EQ(out.sz_ASDUAddress, 2);
    EXPECT_EQ(out.sz_COT, 2);
    EXPECT_EQ(out.LinkAddress1, 0);
    EXPECT_EQ(out.PollingCycle, 0);
    EXPECT_EQ(out.ClockSinhronizationCheck, 0);
    EXPECT_EQ(out.Port, 2405);

    // The default button replaces the fields with the default link fields checked below.
    dialog.ButtonDefaultClick();
    const desktop::TLinkFields d = dialog.Fields();
    EXPECT_EQ(d.name, "Client104");
    EXPECT_EQ(d.host, "127.0.0.1");
    EXPECT_EQ(d.port, "2404");
    EXPECT_EQ(d.commonAddress, "3");

    // Letters cannot be typed; an emptied field keeps the dialog open, says
    // so, and the last confirmed record stays whole.
    Type(dialog.findChild<QWidget*>("Edit_k"), "1x2");
    // The x is refused as it is typed, so the digits on either side join into "12".
    EXPECT_EQ(dialog.findChild<QLineEdit*>("Edit_k")->text(), "12");
    dialog.findChild<QLineEdit*>("Edit_t2")->clear();
    // An empty t2 is refused by OK with one info prompt, and Result() keeps the record from the
    // last accepted OK (port 2405), not the defaults now shown.
    EXPECT_FALSE(dialog.BitBtn1Click());
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"«t2»: пусто, нужно целое число от 0 до 2147483"});
    EXPECT_EQ(dialog.Result().Port, 2405);
}

TEST(LinkParams, LongNamesAreCutInTheRecordOnly)
{
    desktop::TLinkFields f = desktop::DefaultLinkFields();
    // 40 characters in the field; the record's name holds only the first 32.
    f.name = std::string(40, 'N');
    const auto r = desktop::LinkRecordOf(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Name.Text(), std::string(32, 'N'));
}

TEST(LinkParams, ValuesTheFileCannotHoldKeepTheDialogOpen)
{
    struct Case {
        // A pointer to the string member of TLinkFields that the case overwrites.
        std::string desktop::TLinkFields::*field;
        const char* text;
        const char* refused; // the field that gets the focus, or null when taken
    };
    using F = desktop::TLinkFields;
    // Several fields come in pairs at their edge: k 32768 is refused and 32767 taken, the
    // originator address 256 refused and 255 taken, the port 0 and 70000 refused and 65535 taken.
    const Case cases[] = {
        {&F::k, "32768", "Edit_k"},
        {&F::k, "32767", nullptr},
        {&F::w, "-1", "Edit_w"},
        {&F::t0, "-1", "Edit_t0"},
        {&F::t0, "0", nullptr},
        {&F::retryCount, "-3", "EditRetryCount"},
        {&F::confirmation, "-5000", "EditConfirmationTimeout"},
        {&F::originatorAddress, "256", "EditOriginatorAddress"},
        {&F::originatorAddress, "255", nullptr},
        {&F::receiveBufferLength, "-100", "EditReceiveBufferLength"},
        // The station dialog's ranges; the clock period is any number.
        {&F::port, "70000", "EditPort"},
        {&F::port, "0", "EditPort"},
        {&F::port, "65535", nullptr},
        {&F::commonAddress, "65700", "EditCommonASDUAddress"},
        {&F::clockMinutes, "-30", nullptr},
    };
    // Each case starts from the defaults and changes one field, so a refusal can only come from
    // that field.
    for (const Case& c : cases) {
        F f = desktop::DefaultLinkFields();
        f.*c.field = c.text;
        std::string bad;
        // When a field is refused, LinkRecordOf returns nothing and writes that field's widget
        // name into bad; when all are taken, bad stays empty.
        const auto r = desktop::LinkRecordOf(f, &bad);
        EXPECT_EQ(r.has_value(), c.refused == nullptr) << c.text;
        EXPECT_EQ(bad, c.refused ? c.refused : "") << c.text;
    }

    // The same refusal through the dialog: OK stays refused and tells the user the field's label
    // and range.
    RecordingPrompts prompts;
    desktop::TFormParam104 dialog(prompts);
    dialog.ButtonDefaultClick();
    Type(dialog.findChild<QWidget*>("EditOriginatorAddress"), "300");
    EXPECT_FALSE(dialog.BitBtn1Click());
    EXPECT_EQ(prompts.infos,
              std::vector<std::string>{"«Originator Address»: «300» не подходит, нужно целое число от 0 до 255"});
    // The name and the host end up in the station's line: no ',' and no '"'.
    Type(dialog.findChild<QWidget*>("EditHost"), "10.0.0.1,\"2\"");
    Type(dialog.findChild<QWidget*>("EditDevName"), "КП,\"1\"");
    EXPECT_EQ(dialog.Fields().host, "10.0.0.12");
    EXPECT_EQ(dialog.Fields().name, "КП1");
}

// The real dialog, answered without its modal loop.
class DialogAnswer final : public desktop::TStationDialogPort {
public:
    // The dialog is held by reference and must outlive this object; the fixture declares it first,
    // so it is destroyed last.
    explicit DialogAnswer(desktop::TDev_prop_Dlg& dialog) : dialog_(dialog) {}
    // Fills the dialog from station n and its link record, lets the test change the fields, reads
    // them back into edit and answers as OK or Cancel would.
    bool Edit(const TServiceContext& ctx, int n, desktop::TStationEdit& edit) override
    {
        dialog_.BeforeShowOptionsUstr(ctx, n, edit.prm);
        if (change)
            change(dialog_);
        edit = dialog_.Read();
        return ok;
    }
    // Left empty, the dialog is read back unchanged.
    std::function<void(desktop::TDev_prop_Dlg&)> change;
    // False answers as Cancel would.
    bool ok = true;

private:
    desktop::TDev_prop_Dlg& dialog_;
};

// One station from the example on port 2404, read by a desktop service on a temporary folder.
class StationDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp.Write("iec104.cfg", ExampleStations({2404}));
        service.Init();
        // Init alone does not set the web server port, so the fixture gives it the value cnf.ini
        // supplies at the start.
        service.Context().Switches.Port_WebServ = 8080; // as "cnf.ini" gives it at the start
    }
    template <class W>
    W* Field(const char* name)
    {
        return dialog.findChild<W*>(name);
    }

    // The member order matters: temp comes before the service that takes its path, and the dialog
    // before the answer that refers to it.
    TempDir temp;
    desktop::TDesktopService service{temp.path(), true};
    RecordingPrompts prompts;
    desktop::TDev_prop_Dlg dialog{prompts};
    DialogAnswer answer{dialog};
};

TEST_F(StationDialog, ChangeWithoutEditsWritesTheSameConfiguration)
{
    // The change names the link address after the common address; the rest
    // is the writer's form of the file that was read.
    service.Context().Channels.Prmn104[0].LinkAddress1 = service.Context().Stations.KpTable[1].ASDU_Adr;
    // Saving first makes the comparison against the writer's own output rather than the example's
    // text.
    service.SaveConfig();
    const std::string before = temp.Read("iec104.cfg");
    ASSERT_TRUE(desktop::ChangeStation(service, answer, 1));
    EXPECT_EQ(temp.Read("iec104.cfg"), before);
}

TEST_F(StationDialog, AddStoresTheFieldsTheGridsAndTheProgramSettings)
{
    answer.change = [&](desktop::TDev_prop_Dlg& d) {
        // A new station is offered the next number in its default name, here the second.
        EXPECT_EQ(Field<QLineEdit>("Name_dev_e")->text(), "IEC104_2");
        // The leading comma is refused as typed, leaving "Новая".
        Type(Field<QWidget>("Name_dev_e"), ",Новая");
        Type(Field<QWidget>("Port_e"), "2405");
        Type(Field<QWidget>("ASDU_Adr"), "300");
        Type(Field<QWidget>("SE_Port_WebServ"), "8080");
        Field<QCheckBox>("CB_UseWebServer")->setChecked(true);
        auto* grid = Field<QTableWidget>("StringGrid_TS");
        // Row 1 of the grid is the first signal; column 1 is the name, 2 the common address, 3 the
        // object address.
        grid->item(1, 1)->setText("Точка \"А\"");
        grid->item(1, 2)->setText("5");
        grid->item(1, 3)->setText("100");
        // The callback reaches the dialog through Field, so its own parameter is left unused.
        static_cast<void>(d);
    };
    ASSERT_TRUE(desktop::AddStation(service, prompts, answer));
    const TServiceContext& ctx = service.Context();
    ASSERT_EQ(ctx.Stations.KpCount, 2);
    // KpTable is indexed from 1, so the added station is at 2; Prmn104 below is indexed from 0, so
    // its link record is at 1.
    const T_KP& kp = ctx.Stations.KpTable[2];
    EXPECT_EQ(kp.NameKP, "Новая"); // ',' refused by the field
    EXPECT_EQ(kp.Port, 2405);
    EXPECT_EQ(kp.ASDU_Adr, 300);
    ASSERT_EQ(kp.Kol_TS, 1);
    EXPECT_EQ(kp.TS_arr[1].NameTS, "Точка А"); // '"' refused in names
    EXPECT_EQ(kp.TS_arr[1].AdrASDU, 5);
    EXPECT_EQ(ctx.Channels.Prmn104[1].Port, 2405);
    EXPECT_EQ(ctx.Channels.Prmn104[1].prWork1, 1);
    EXPECT_EQ(ctx.Switches.Port_WebServ, 8080);
    // The web server switches end up in cnf.ini, read here straight from the file.
    TCnfIni cnf;
    ReadCnfIni(temp.path(), cnf);
    EXPECT_TRUE(cnf.UseWebServer);
    EXPECT_EQ(cnf.Port_WebServ, 8080);
    // Read back from the file as the next start will.
    desktop::TDesktopService fresh(temp.path(), true);
    fresh.Init();
    ASSERT_EQ(fresh.Context().Stations.KpCount, 2);
    EXPECT_EQ(fresh.Context().Stations.KpTable[2].TS_arr[1].NameTS, "Точка А");
}

TEST_F(StationDialog, NamesAndAddressesAreStoredAsTheFileGivesThemBack)
{
    answer.change = [&](desktop::TDev_prop_Dlg&) {
        // Spaces around the name are trimmed and its quotes dropped, giving "ПС Южная"; the
        // addresses below are trimmed the same way, and the stray quote is dropped.
        Type(Field<QWidget>("Name_dev_e"), " ПС \"Южная\" ");
        Type(Field<QWidget>("IP_e"), " 10.0.0.5 ");
        Type(Field<QWidget>("IP2_e"), "10.0.0.6\" ");
    };
    ASSERT_TRUE(desktop::ChangeStation(service, answer, 1));
    const T_KP& kp = service.Context().Stations.KpTable[1];
    EXPECT_EQ(kp.NameKP, "ПС Южная");
    EXPECT_EQ(kp.IP, "10.0.0.5");
    EXPECT_EQ(kp.IP2, "10.0.0.6");
    desktop::TDesktopService fresh(temp.path(), true);
    fresh.Init();
    ASSERT_EQ(fresh.Context().Stations.KpCount, 1);
    EXPECT_EQ(fresh.Context().Stations.KpTable[1].NameKP, "ПС Южная");
    EXPECT_EQ(fresh.Context().Stations.KpTable[1].IP, "10.0.0.5");
    EXPECT_EQ(fresh.Context().Stations.KpTable[1].IP2, "10.0.0.6");
}

TEST_F(StationDialog, SignalNamesFromACsvFileAreStoredAsTheFileCanHoldThem)
{
    // A spreadsheet's export: quotes in a Windows-1251 name, and a UTF-8
    // file (with its byte-order mark) with a letter Windows-1251 lacks.
    temp.Write("ts.csv", "h;\r\n\xC2\xE2\xEE\xE4 \"\xC0\";1;100;;0;0;;Boolean;\r\n");
    // On reload this name reads "R, ?x": the comma stays, the letter Windows-1251 lacks becomes
    // '?' and the tab is gone.
    temp.Write("tit.csv", "\xEF\xBB\xBFh;\r\nR, \xCE\xA9\tx;1;300;;0;1;0;1;;\r\n");
    answer.change = [&](desktop::TDev_prop_Dlg& d) {
        d.LoadCsv(desktop::TSignalKind::TS, temp.File("ts.csv"));
        d.LoadCsv(desktop::TSignalKind::TIT, temp.File("tit.csv"));
    };
    ASSERT_TRUE(desktop::ChangeStation(service, answer, 1));
    desktop::TDesktopService fresh(temp.path(), true);
    fresh.Init();
    ASSERT_EQ(fresh.Context().Stations.KpCount, 1);
    const T_KP& kp = fresh.Context().Stations.KpTable[1];
    ASSERT_EQ(kp.Kol_TS, 1);
    EXPECT_EQ(kp.TS_arr[1].NameTS, "Ввод А");
    EXPECT_EQ(kp.TS_arr[1].AdrIOA, 100);
    ASSERT_EQ(kp.Kol_TI, 1);
    EXPECT_EQ(kp.TI_arr[1].NameTI, "R, ?x");
    EXPECT_EQ(kp.TI_arr[1].AdrIOA, 300);
}

TEST_F(StationDialog, AddIsRefusedAtTheLimit)
{
    TServiceContext& ctx = service.Context();
    // Index 0 of KpTable is unused, so a full table has MaxKpCount + 1 entries.
    ctx.Stations.KpTable.resize(MaxKpCount + 1);
    ctx.Stations.KpCount = MaxKpCount;
    // A full table makes AddStation return false with exactly one info prompt.
    EXPECT_FALSE(desktop::AddStation(service, prompts, answer));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Эта программа работает только с 980 IP адресами."});
}

TEST_F(StationDialog, CancelAfterLinkParametersChangesNothing)
{
    const TPrmn before = service.Context().Channels.Prmn104[0];
    answer.ok = false;
    answer.change = [&](desktop::TDev_prop_Dlg& d) {
        // Answers the link dialog without its modal loop: the defaults, then OK.
        d.showLinkDialog = [](desktop::TFormParam104& link) {
            link.ButtonDefaultClick();
            return link.BitBtn1Click();
        };
        d.ClientParamModal();
        // The link dialog's OK shows its values in the station dialog.
        EXPECT_EQ(Field<QLineEdit>("Name_dev_e")->text(), "Client104");
        EXPECT_EQ(Field<TIntegerField>("ASDU_Adr")->Value(), 3);
    };
    EXPECT_FALSE(desktop::ChangeStation(service, answer, 1));
    // The link record is compared byte for byte, so any field changed by the accepted link dialog
    // would show here.
    EXPECT_EQ(std::memcmp(&service.Context().Channels.Prmn104[0], &before, sizeof before), 0);
    // The station keeps common address 1, though the dialog showed 3 before Cancel.
    EXPECT_EQ(service.Context().Stations.KpTable[1].ASDU_Adr, 1);
}

TEST_F(StationDialog, DuplicateAddressesWarnButDoNotBlock)
{
    dialog.BeforeShowOptionsUstr(service.Context(), 1, service.Context().Channels.Prmn104[0]);
    auto* grid = Field<QTableWidget>("StringGrid_TS");
    // Row 2 gets row 1's common and object address, making the pair duplicate.
    grid->item(2, 2)->setText(grid->item(1, 2)->text());
    grid->item(2, 3)->setText(grid->item(1, 3)->text());
    dialog.OKBtnClick();
    // The duplicate gives exactly one info prompt, whose text begins with "Повтор адресов у ", and
    // OK still accepts.
    ASSERT_EQ(prompts.infos.size(), 1u);
    EXPECT_EQ(prompts.infos[0].rfind("Повтор адресов у ", 0), 0u) << prompts.infos[0];
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(StationDialog, AnAddressTheFileCannotHoldKeepsTheDialogOnItsCell)
{
    struct Case {
        desktop::TSignalKind kind;
        int column;
        const char* text;
    };
    using K = desktop::TSignalKind;
    // Each text is one past the highest value accepted for its column below (65535, or 16777215
    // for columns 3 and 6), or negative.
    const Case cases[] = {{K::TS, 2, "65536"},    {K::TS, 3, "16777216"}, {K::TS, 5, "-1"},
                          {K::TS, 6, "99999999"}, {K::TIT, 2, "-5"},      {K::TIT, 3, "16777216"}};
    for (const Case& c : cases) {
        dialog.BeforeShowOptionsUstr(service.Context(), 1, service.Context().Channels.Prmn104[0]);
        // Resetting the result keeps an Accepted from the previous round from passing this one.
        dialog.setResult(QDialog::Rejected);
        auto* grid = Field<QTableWidget>(c.kind == K::TS ? "StringGrid_TS" : "StringGrid_TIT");
        grid->item(2, c.column)->setText(c.text);
        dialog.OKBtnClick();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.text;
        // The refused cell becomes the current one, so the user lands on it.
        EXPECT_EQ(grid->currentRow(), 2) << c.text;
        EXPECT_EQ(grid->currentColumn(), c.column) << c.text;
        // Within the range, or in a row without a name (not stored): OK closes.
        grid->item(2, c.column)->setText(c.column == 3 || c.column == 6 ? "16777215" : "65535");
        dialog.OKBtnClick();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
        dialog.setResult(QDialog::Rejected);
        grid->item(2, c.column)->setText(c.text);
        // With the name emptied the row is not stored, so its bad address is not checked.
        grid->item(2, 1)->setText("");
        dialog.OKBtnClick();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
    }
    // Only the first OK of each round refuses, so there is one info per case.
    EXPECT_EQ(prompts.infos.size(), std::size(cases)); // one refusal each
}

TEST_F(StationDialog, CsvSaveAndLoadThroughTheDialog)
{
    dialog.BeforeShowOptionsUstr(service.Context(), 1, service.Context().Channels.Prmn104[0]);
    const desktop::TSignalTable before = dialog.Table(desktop::TSignalKind::TIT);
    // Given "tit", the file is written as tit.csv, the name the prompt reports.
    dialog.SaveCsv(desktop::TSignalKind::TIT, temp.File("tit"));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Сохранено в " + temp.File("tit.csv")});
    // The table is emptied first, so equal rows can only come from the file.
    dialog.SetTable(desktop::TSignalTable(desktop::TSignalKind::TIT));
    dialog.LoadCsv(desktop::TSignalKind::TIT, temp.File("tit.csv"));
    EXPECT_EQ(dialog.Table(desktop::TSignalKind::TIT).rows, before.rows);
}

// The dialog shown, a table button clicked and the file chosen in the file
// dialog that opens, as a user does.
class CsvFiles : public StationDialog {
protected:
    void SetUp() override
    {
        StationDialog::SetUp();
        dialog.BeforeShowOptionsUstr(service.Context(), 1, service.Context().Channels.Prmn104[0]);
        dialog.show();
    }
    // The timer is set up before the click, whose modal file dialog blocks until closed; it stops
    // when choose goes out of scope as Choose returns.
    void Choose(const char* button, const std::string& path)
    {
        // The path typed into the name field, and the dialog confirmed.
        const auto choose = WhenModal<QFileDialog>([path](QFileDialog& files) {
            files.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog&>(files).accept(); // the file dialog checks the name first
        });
        // Returns once the file dialog has closed.
        QTest::mouseClick(Field<QToolButton>(button), Qt::LeftButton);
    }
};

TEST_F(CsvFiles, AnImportWithALineItCannotReadIsRefusedNamingTheLineAndTheTableStays)
{
    // A PNG's bytes under a .csv name: a file that is not text.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(temp.File("picture.png")), "PNG"));
    temp.Write("picture.csv", temp.Read("picture.png"));
    struct Case {
        const char* file;
        std::string text; // "" for the picture
        const char* line; // the refusal names it
        const char* why;
    };
    // Traced: few.csv's third line has 3 fields where 8 are needed; letters.csv has a letter in
    // the object address; negative.csv a negative common address.
    const Case cases[] = {
        {"few.csv", "h;\r\nВвод 1;1;100;;0;0;;Boolean;\r\nВвод 2;1;101\r\n", "строку 3 ", "полей 3, а нужно 8"},
        {"letters.csv", "h;\r\nВвод 1;1;1x2;;0;0;;Boolean;\r\n", "строку 2 ", "«Адрес IOA»: «1x2» не подходит"},
        {"negative.csv", "h;\r\nВвод 1;-1;100;;0;0;;Boolean;\r\n", "строку 2 ", "«Адрес ASDU»: «-1»"},
        {"picture.csv", "", "файл ", "не текст"},
    };
    const desktop::TSignalTable before = dialog.Table(desktop::TSignalKind::TS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.text.empty())
            temp.Write(c.file, Utf8ToCp1251(c.text));
        // Cleared each round so exactly one refusal is counted per file.
        prompts.infos.clear();
        Choose("LoadCsv_TS", temp.File(c.file));
        ASSERT_EQ(prompts.infos.size(), 1u);
        const std::string& told = prompts.infos[0];
        // rfind at position 0 is a prefix test: the text must begin with the refusal and the line
        // it names.
        EXPECT_EQ(told.rfind(std::string("Таблица не загружена: ") + c.line, 0), 0u) << told;
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
        // Each refusal leaves the table exactly as it was before the first import.
        EXPECT_EQ(dialog.Table(desktop::TSignalKind::TS).rows, before.rows);
    }
    // A file it can read replaces the table.
    temp.Write("good.csv", Utf8ToCp1251("h;\r\nВвод 1;1;100;;0;0;;Boolean;\r\n"));
    prompts.infos.clear();
    Choose("LoadCsv_TS", temp.File("good.csv"));
    EXPECT_TRUE(prompts.infos.empty());
    // Row 0 holds the headers, so row 1 column 1 is the first signal's name.
    EXPECT_EQ(dialog.Table(desktop::TSignalKind::TS).rows[1][1], "Ввод 1");
}

// A file re-encoded by an editor: UTF-8 without its mark is read as UTF-8,
// not as Windows-1251 mojibake; UTF-16 is refused naming its encoding.
TEST_F(CsvFiles, AnImportReadsTheFilesEncodingOrRefusesItByName)
{
    const std::string text = "Имя;\r\nВыключатель Q1;1;100;;0;0;;Boolean;\r\n";
    // Written as plain UTF-8, with no byte-order mark.
    temp.Write("utf8.csv", text);
    Choose("LoadCsv_TS", temp.File("utf8.csv"));
    EXPECT_TRUE(prompts.infos.empty());
    EXPECT_EQ(dialog.Table(desktop::TSignalKind::TS).rows[1][1], "Выключатель Q1");

    // UTF-16 LE: the mark, then each code unit low byte first; for 'И' (U+0418) that is 0x18 then
    // 0x04.
    std::string utf16 = "\xFF\xFE";
    for (const QChar ch : QString::fromStdString(text))
        utf16 += std::string{static_cast<char>(ch.unicode() & 0xFF), static_cast<char>(ch.unicode() >> 8)};
    temp.Write("utf16.csv", utf16);
    Choose("LoadCsv_TS", temp.File("utf16.csv"));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Таблица не загружена: файл в кодировке UTF-16 LE, а читается "
                                                      "Windows-1251 или UTF-8"});
    // The refused file leaves the table from the UTF-8 import.
    EXPECT_EQ(dialog.Table(desktop::TSignalKind::TS).rows[1][1], "Выключатель Q1");
}

TEST_F(CsvFiles, AFailedExportSaysWhy)
{
    // The file would replace a folder: it cannot be written, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(temp.File("tit.csv"))));
    Choose("SaveCsv_TIT", temp.File("tit"));
    ASSERT_EQ(prompts.infos.size(), 1u);
    const std::string& told = prompts.infos[0];
    // The prompt begins with the fixed text, the full file name and ": ".
    EXPECT_EQ(told.rfind(std::string(desktop::texts::CsvNotSaved) + temp.File("tit.csv") + ": ", 0), 0u) << told;
    // Longer than that prefix (the 2 is ": "), so a reason follows it.
    EXPECT_GT(told.size(), std::string(desktop::texts::CsvNotSaved).size() + temp.File("tit.csv").size() + 2);
}

} // namespace
} // namespace gw::test
