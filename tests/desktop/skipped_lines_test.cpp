// Lines of "iec104.cfg" that the reader skips (a station line with a typo
// and all its lines, a point whose address is no number) or takes with a
// default in place of a field (a port with a typo): the window says so at
// start, and a station edited and saved through the window keeps them; a
// line with a default goes only when its own station is changed. The
// settings of "cnf.ini" and the device address of "conf_dev.ini" keep their
// lines the same way.

#include "desktop_fixture.h"

#include "core/cp1251.h"
#include "desktop/desktop_service.h"
#include "desktop/main_window.h"
#include "desktop/opcda_server.h"
#include "desktop/integer_field.h"
#include "desktop/opcua_dialog.h"
#include "desktop/remote_config.h"
#include "desktop/station_dialog.h"
#include "desktop/texts.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace gw::test {
namespace {

void ReplaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(SkippedLines, TheWindowTellsOfThemAndSavingAStationKeepsThemByteForByte)
{
    TempDir temp;
    // Three stations as the program writes them, then spoilt by hand.
    {
        temp.Write("iec104.cfg", ExampleStations({2404, 2405, 2406}));
        desktop::TDesktopService writer(temp.path(), true);
        writer.Init();
        // The change names the link address after the common address.
        writer.Context().Channels.Prmn104[0].LinkAddress1 = writer.Context().Stations.KpTable[1].ASDU_Adr;
        writer.SaveConfig();
    }
    std::string cfg = temp.Read("iec104.cfg");
    ReplaceOnce(cfg, "\r\nKP,3,1,", "\r\nKP,3a,1,");
    ReplaceOnce(cfg, ",8272,1,101,", ",8272,1,1x2,");
    temp.Write("iec104.cfg", cfg);
    const std::string text = Cp1251ToUtf8(cfg);
    const std::size_t point = text.find(",8272,1,1x2,");
    const std::size_t pointStart = text.rfind("\r\n", point) + 2;
    const std::string pointLine = text.substr(pointStart, text.find("\r\n", point) - pointStart);
    const auto pointLineNo = std::count(text.begin(), text.begin() + static_cast<long>(pointStart), '\n') + 1;
    // The refused station's lines that hold data: all of its block but the comment and OPC UA ones.
    std::size_t refused = 0;
    for (std::size_t at = text.find("\r\nKP,3a,") + 2; at < text.size(); at = text.find('\n', at) + 1)
        if (text[at] != ';' && text.compare(at, 7, "OPC_UA_") != 0)
            ++refused;

    desktop::TDesktopService service(temp.path(), true);
    desktop::TNullOpcDaServer opcDa;
    RecordingPrompts prompts;
    desktop::TOPCForm form(service, opcDa, prompts, true);
    form.FormCreate();
    ASSERT_EQ(service.Context().Stations.KpCount, 2);
    EXPECT_EQ(prompts.infos.size(), 1u);
    prompts.infos.resize(1);
    EXPECT_EQ(prompts.infos[0], desktop::texts::SkippedLinesHead + std::to_string(refused + 1)
                                    + desktop::texts::SkippedLinesFirst + std::to_string(pointLineNo) + ": " + pointLine
                                    + desktop::texts::SkippedLinesTail);
    const std::string log = Cp1251ToUtf8(temp.Read("log_iec104.txt"));
    EXPECT_NE(log.find("1x2"), std::string::npos) << log;
    EXPECT_NE(log.find("3a"), std::string::npos) << log;

    // Station 1 opened and confirmed unchanged, as a user does.
    if (form.PollingOn())
        form.Button1Click();
    auto* list = form.findChild<QListWidget*>("ListBox");
    list->setCurrentRow(0);
    const auto ok = WhenModal<desktop::TDev_prop_Dlg>([](desktop::TDev_prop_Dlg& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
    });
    // The top panel's "Изменить" (the link dialog inside has a button of that name too).
    QTest::mouseClick(form.findChild<QWidget*>("paClients")->findChild<QPushButton*>("BitBtn2"), Qt::LeftButton);
    EXPECT_EQ(form.StationDialog().result(), QDialog::Accepted);
    EXPECT_EQ(temp.Read("iec104.cfg"), cfg);
}

// The line of text that holds what, without its line end.
std::string LineHolding(const std::string& text, const std::string& what)
{
    const std::size_t at = text.find(what);
    const std::size_t start = text.rfind("\r\n", at) + 2;
    return text.substr(start, text.find("\r\n", at) - start);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The window over a program folder, polling stopped, driven as a user does.
class DefaultedLines : public ::testing::Test {
protected:
    void Start()
    {
        form.FormCreate();
        if (form.PollingOn())
            form.Button1Click();
    }

    void Choose(int row)
    {
        auto* list = form.findChild<QListWidget*>("ListBox");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

    // The station of the list's row in its dialog: act, then OK.
    void Edit(int row, const std::function<void(desktop::TDev_prop_Dlg&)>& act)
    {
        Choose(row);
        bool shown = false;
        const auto ok = WhenModal<desktop::TDev_prop_Dlg>([&shown, &act](desktop::TDev_prop_Dlg& dialog) {
            shown = true;
            act(dialog);
            QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
        });
        QTest::mouseClick(form.findChild<QWidget*>("paClients")->findChild<QPushButton*>("BitBtn2"), Qt::LeftButton);
        ASSERT_TRUE(shown);
        ASSERT_EQ(form.StationDialog().result(), QDialog::Accepted);
    }

    static void TypeAtEnd(desktop::TDev_prop_Dlg& dialog, const char* field, const char* text)
    {
        auto* edit = dialog.findChild<QLineEdit*>(field);
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClicks(edit, text);
    }

    std::string Cfg() { return Cp1251ToUtf8(temp.Read("iec104.cfg")); }

    TempDir temp;
    desktop::TDesktopService service{temp.path(), true};
    desktop::TNullOpcDaServer opcDa;
    RecordingPrompts prompts;
    desktop::TOPCForm form{service, opcDa, prompts, true};
};

TEST_F(DefaultedLines, ATypoedPortStaysAsWrittenThroughSaveDeleteAndCopyUntilItsStationIsChanged)
{
    // Three stations as the program writes them, then station 2's port spoilt by hand.
    {
        temp.Write("iec104.cfg", ExampleStations({2404, 2405, 2406}));
        desktop::TDesktopService writer(temp.path(), true);
        writer.Init();
        // A change names the link address after the common address.
        for (int i = 1; i <= 3; ++i)
            writer.Context().Channels.Prmn104[static_cast<std::size_t>(i - 1)].LinkAddress1 = i;
        writer.SaveConfig();
    }
    std::string cfg = temp.Read("iec104.cfg");
    ReplaceOnce(cfg, "\r\nPRM_T,2405,", "\r\nPRM_T,2405z,");
    temp.Write("iec104.cfg", cfg);
    const std::string text = Cp1251ToUtf8(cfg);
    const std::string prmT = LineHolding(text, "PRM_T,2405z,");
    const auto prmTLineNo = std::count(text.begin(), text.begin() + static_cast<long>(text.find(prmT)), '\n') + 1;
    // The station's first lines as the user wrote them: the comment names the port as it was.
    const std::string block = LineHolding(text, "KP,2,1,") + "\r\n" + prmT + "\r\n" + LineHolding(text, ";PORT,2,1,");
    ASSERT_NE(text.find(block), std::string::npos);

    Start();
    ASSERT_EQ(service.Context().Stations.KpCount, 3);
    EXPECT_EQ(service.Context().Stations.KpTable[2].Port, 1);
    EXPECT_EQ(prompts.infos.size(), 1u);
    prompts.infos.resize(1);
    EXPECT_EQ(prompts.infos[0], desktop::texts::SkippedLinesHead + std::string("1") + desktop::texts::SkippedLinesFirst
                                    + std::to_string(prmTLineNo) + ": " + prmT + desktop::texts::SkippedLinesTail
                                    + desktop::texts::DefaultedLinesHead + "1" + desktop::texts::DefaultedLinesTail);
    const std::string log = Cp1251ToUtf8(temp.Read("log_iec104.txt"));
    EXPECT_NE(log.find("line " + std::to_string(prmTLineNo) + ", field 1 (Port)"), std::string::npos) << log;
    EXPECT_NE(log.find("the default 1 is used"), std::string::npos) << log;

    // Its dialog shows the default; OK without a change writes nothing new.
    Edit(1, [](desktop::TDev_prop_Dlg& dialog) {
        EXPECT_EQ(dialog.findChild<desktop::TIntegerField*>("Port_e")->Value(), 1);
    });
    EXPECT_EQ(temp.Read("iec104.cfg"), cfg);

    // Another station renamed: that name is all that changes.
    Edit(0, [](desktop::TDev_prop_Dlg& dialog) { TypeAtEnd(dialog, "Name_dev_e", "-1"); });
    EXPECT_EQ(Cfg(), Replaced(text, "ПС 110 кВ Северная", "ПС 110 кВ Северная-1"));

    // Another station deleted: the last one takes its place, station 2 stays as written.
    Choose(0);
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(service.Context().Stations.KpCount, 2);
    EXPECT_EQ(Occurrences(Cfg(), block), 1u) << Cfg();

    // Station 2 copied: the copy gets a port of its own, the original keeps its line.
    Choose(1);
    form.findChild<QAction*>("N17")->trigger();
    ASSERT_EQ(service.Context().Stations.KpCount, 3);
    EXPECT_EQ(Occurrences(Cfg(), block), 1u) << Cfg();
    EXPECT_EQ(Occurrences(Cfg(), "2405z"), 1u) << Cfg();

    // Station 2 changed in its dialog: the user took the default it showed.
    Edit(1, [](desktop::TDev_prop_Dlg& dialog) { TypeAtEnd(dialog, "Name_dev_e", "-2"); });
    EXPECT_EQ(Cfg().find("2405z"), std::string::npos) << Cfg();
    EXPECT_NE(Cfg().find("\r\nPRM_T,1,30000,"), std::string::npos) << Cfg();
    EXPECT_NE(Cfg().find(";PORT,2,1,ПС 35 кВ Заречная-2,127.0.0.1,1\r\n"), std::string::npos) << Cfg();
}

TEST_F(DefaultedLines, CnfIniSettingsKeepTheirLinesUntilChanged)
{
    temp.Write("iec104.cfg", ExampleStations({2404}));
    // A port and a switch the reader cannot use: it takes their defaults (80, off).
    const std::string cnf = "[UseWebServer]\r\nUseWebServer=0\r\n[Port_WebServ]\r\nPort_WebServ=80x\r\n"
                            "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=no\r\n[pwd]\r\npwd=secret\r\n";
    temp.Write("cnf.ini", cnf);
    Start();
    EXPECT_EQ(service.Context().Switches.Port_WebServ, 80);

    Edit(0, [](desktop::TDev_prop_Dlg& dialog) {
        EXPECT_EQ(dialog.findChild<desktop::TIntegerField*>("SE_Port_WebServ")->Value(), 80);
    });
    EXPECT_EQ(temp.Read("cnf.ini"), cnf);

    // The port changed in the dialog: its line alone is written.
    Edit(0, [](desktop::TDev_prop_Dlg& dialog) {
        auto* edit = dialog.findChild<desktop::TIntegerField*>("SE_Port_WebServ");
        edit->selectAll();
        QTest::keyClicks(edit, "8080");
    });
    EXPECT_EQ(temp.Read("cnf.ini"), Replaced(cnf, "Port_WebServ=80x", "Port_WebServ=8080"));
}

TEST_F(DefaultedLines, AnOpcUaLineStaysAsWrittenUntilItsSettingChanges)
{
    std::string cfg = ExampleStations({2404});
    ReplaceOnce(cfg, "\r\nOPC_UA_Port,16670\r\n", "\r\nOPC_UA_Port,166x\r\n");
    temp.Write("iec104.cfg", cfg);
    Start();
    EXPECT_EQ(prompts.infos.size(), 1u);
    prompts.infos.resize(1);
    EXPECT_NE(prompts.infos[0].find(desktop::texts::DefaultedLinesHead + std::string("1")), std::string::npos);

    // The settings dialog, left with Cancel: the window saves all the same.
    const auto click = [this](const char* button, const std::function<void(desktop::TOPC_UA_Dlg&)>& act) {
        bool shown = false;
        const auto answer = WhenModal<desktop::TOPC_UA_Dlg>([&](desktop::TOPC_UA_Dlg& dialog) {
            shown = true;
            act(dialog);
            QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
        });
        QTest::mouseClick(form.findChild<QPushButton*>("Button3"), Qt::LeftButton);
        EXPECT_TRUE(shown);
    };
    click("CancelBtn", [](desktop::TOPC_UA_Dlg& dialog) {
        EXPECT_EQ(dialog.findChild<desktop::TIntegerField*>("SE_OPC_UA_Port")->text(), "16670");
    });
    EXPECT_EQ(temp.Read("iec104.cfg"), cfg);

    // The port changed: written from the value.
    const auto type = [](const char* port) {
        return [port](desktop::TOPC_UA_Dlg& dialog) {
            auto* edit = dialog.findChild<desktop::TIntegerField*>("SE_OPC_UA_Port");
            edit->selectAll();
            QTest::keyClicks(edit, port);
        };
    };
    click("OKBtn", type("4841"));
    EXPECT_EQ(Cfg(), Replaced(Cp1251ToUtf8(cfg), "OPC_UA_Port,166x", "OPC_UA_Port,4841"));
    // Changed back to the default the unreadable line had: the user's value
    // is written, not the line that stood there before.
    click("OKBtn", type("16670"));
    EXPECT_EQ(Cfg(), Replaced(Cp1251ToUtf8(cfg), "OPC_UA_Port,166x", "OPC_UA_Port,16670"));
    // OK with the field as shown changes nothing.
    click("OKBtn", [](desktop::TOPC_UA_Dlg&) {});
    EXPECT_EQ(Cfg(), Replaced(Cp1251ToUtf8(cfg), "OPC_UA_Port,166x", "OPC_UA_Port,16670"));
}

// The last device address: a key is written only when its value changed,
// and every other line stays.
TEST(ConfDevIni, KeepsWhatTheUserWroteUntilAValueChanges)
{
    TempDir temp;
    desktop::WriteConfDev(temp.path(), desktop::TConfDev{"10.0.0.5", 811, ""});
    EXPECT_EQ(temp.Read("conf_dev.ini"), "[Ed]\r\nIP_addr=10.0.0.5\r\nlogin=\r\nport=811\r\n");

    const std::string file = "; by hand\r\n[Ed]\r\n IP_addr = 10.0.0.5\r\nport=81x\r\n\r\n[Other]\r\nx=1\r\n";
    temp.Write("conf_dev.ini", file);
    desktop::TConfDev dev = desktop::ReadConfDev(temp.path());
    EXPECT_EQ(dev.port, 810); // the default, as the transfer dialog shows it
    desktop::WriteConfDev(temp.path(), dev);
    EXPECT_EQ(temp.Read("conf_dev.ini"),
              "; by hand\r\n[Ed]\r\n IP_addr = 10.0.0.5\r\nport=81x\r\nlogin=\r\n\r\n[Other]\r\nx=1\r\n");

    dev.IP_addr = "10.0.0.6";
    dev.port = 811;
    desktop::WriteConfDev(temp.path(), dev);
    EXPECT_EQ(temp.Read("conf_dev.ini"),
              "; by hand\r\n[Ed]\r\nIP_addr=10.0.0.6\r\nport=811\r\nlogin=\r\n\r\n[Other]\r\nx=1\r\n");
}

} // namespace
} // namespace gw::test
