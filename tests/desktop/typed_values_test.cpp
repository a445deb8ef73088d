// What a user types into the station's dialogs, through the main window as a
// user works it (keys, clicks, the dialogs shown modally in the window's
// loop): written as typed, or refused with a message naming the field and
// what it takes, the field or cell shown, and the files left byte for byte.

#include "desktop_fixture.h"

#include "desktop/desktop_service.h"
#include "desktop/link_param_dialog.h"
#include "desktop/main_window.h"
#include "desktop/opcda_server.h"
#include "desktop/station_dialog.h"
#include "service/tables.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gw::test {
namespace {

const std::string OwnCnfIni = "[UseWebServer]\r\nUseWebServer=0\r\n[Port_WebServ]\r\nPort_WebServ=8080\r\n"
                              "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=0\r\n";

// Acts once on the modal dialog of type D when it is ready for a user; one
// the act left open is cancelled, so that a test fails instead of waiting.
template <class D>
std::unique_ptr<QTimer> OnceModal(std::function<void(D&)> act)
{
    auto done = std::make_shared<bool>(false);
    return WhenModal<D>([act = std::move(act), done](D& dialog) {
        if (std::exchange(*done, true))
            dialog.reject();
        else
            act(dialog);
    });
}

template <class W>
W* Child(QWidget& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Replaces a field's text as a user does: select all, then the keys (none
// for an emptied field but Delete).
void Retype(QLineEdit* field, const char* text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Types into a grid cell as a user does: F2, select all, the text, Enter.
void TypeIntoCell(QTableWidget* grid, int row, int column, const char* text)
{
    grid->setFocus();
    grid->setCurrentCell(row, column);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && grid->isAncestorOf(editor));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
}

// A tab chosen with the mouse on its tab bar.
void ClickTab(QTabWidget* tabs, int index)
{
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

QPushButton* Button(QWidget& dialog, const char* name) { return Child<QPushButton>(dialog, name); }

// The main window over one station, polling stopped.
class TypedValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp.Write("iec104.cfg", ExampleStations({2404}));
        temp.Write("cnf.ini", OwnCnfIni);
        form.FormCreate();
        if (form.PollingOn())
            form.Button1Click();
        form.show();
        // As a change writes it (the link address after the common address):
        // a change without edits writes it again as it is.
        service.Context().Channels.Prmn104[0].LinkAddress1 = service.Context().Stations.KpTable[1].ASDU_Adr;
        service.SaveConfig();
        cfg = temp.Read("iec104.cfg");
    }

    // The station's dialog opened as a user does: its line, then "Изменить".
    void EditStation(std::function<void(desktop::TDev_prop_Dlg&)> act)
    {
        bool shown = false;
        const auto dialog = OnceModal<desktop::TDev_prop_Dlg>([&shown, &act](desktop::TDev_prop_Dlg& d) {
            shown = true;
            act(d);
        });
        auto* list = form.findChild<QListWidget*>("ListBox");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(Child<QPushButton>(*form.findChild<QWidget*>("paClients"), "BitBtn2"), Qt::LeftButton);
        EXPECT_TRUE(shown);
    }

    // The dialog refused its OK: still open, the message said, the focus in
    // the field it names with what was typed selected.
    void ExpectRefused(QDialog& dialog, QLineEdit* field, const std::string& message)
    {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(prompts.infos, std::vector<std::string>{message});
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->selectedText(), field->text());
        prompts.infos.clear();
    }

    TempDir temp;
    desktop::TDesktopService service{temp.path(), true};
    desktop::TNullOpcDaServer opcDa;
    RecordingPrompts prompts;
    desktop::TOPCForm form{service, opcDa, prompts, true};
    std::string cfg;
};

// A port emptied or beyond its range, with Enter or OK: refused naming the
// field, and neither file is written; a port in range is written as typed.
TEST_F(TypedValues, AStationFieldOutOfItsRangeIsRefusedAndNothingIsWritten)
{
    struct Case {
        const char* field;
        const char* typed;
        const char* message;
    };
    const Case cases[] = {
        {"Port_e", "", "«Порт»: пусто, нужно целое число от 1 до 65535"},
        {"Port_e", "99999", "«Порт»: «99999» не подходит, нужно целое число от 1 до 65535"},
        {"Port_e", "0", "«Порт»: «0» не подходит, нужно целое число от 1 до 65535"},
        {"ASDU_Adr", "70000", "«Адрес ASDU»: «70000» не подходит, нужно целое число от 1 до 65535"},
        {"Period_opros", "65001", "«Периодический опрос»: «65001» не подходит, нужно целое число от 0 до 65000"},
        {"SE_Port_WebServ", "70000", "«Порт WEB-сервера»: «70000» не подходит, нужно целое число от 80 до 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        EditStation([&](desktop::TDev_prop_Dlg& dialog) {
            auto* field = Child<QLineEdit>(dialog, c.field);
            Retype(field, c.typed);
            QTest::keyClick(field, Qt::Key_Return); // the dialog's OK
            ExpectRefused(dialog, field, c.message);
            QTest::mouseClick(Button(dialog, "OKBtn"), Qt::LeftButton);
            ExpectRefused(dialog, field, c.message);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(temp.Read("iec104.cfg"), cfg);
        EXPECT_EQ(temp.Read("cnf.ini"), OwnCnfIni);
    }
    EditStation([](desktop::TDev_prop_Dlg& dialog) {
        Retype(Child<QLineEdit>(dialog, "Port_e"), "2405");
        QTest::mouseClick(Button(dialog, "OKBtn"), Qt::LeftButton);
    });
    EXPECT_TRUE(prompts.infos.empty());
    EXPECT_EQ(service.Context().Stations.KpTable[1].Port, 2405);
    EXPECT_NE(temp.Read("iec104.cfg").find("\r\nPRM_T,2405,"), std::string::npos);
}

// "Дополнительно", a field of the second page typed out of range, back to
// the first page, OK: the link dialog shows that page and field and says why.
TEST_F(TypedValues, ALinkParameterOutOfItsRangeIsShownOnItsPageWithTheReason)
{
    struct Case {
        int page;
        const char* field;
        const char* typed;
        const char* message;
    };
    const Case cases[] = {
        {1, "EditOriginatorAddress", "300", "«Originator Address»: «300» не подходит, нужно целое число от 0 до 255"},
        {0, "EditPort", "70000", "«Slave TCP Port»: «70000» не подходит, нужно целое число от 1 до 65535"},
        {0, "Edit_k", "", "«k»: пусто, нужно целое число от 0 до 32767"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EditStation([&](desktop::TDev_prop_Dlg& station) {
            bool shown = false;
            const auto link = OnceModal<desktop::TFormParam104>([&](desktop::TFormParam104& dialog) {
                shown = true;
                auto* tabs = dialog.findChild<QTabWidget*>();
                ClickTab(tabs, c.page);
                auto* field = Child<QLineEdit>(dialog, c.field);
                Retype(field, c.typed);
                ClickTab(tabs, 1 - c.page);
                QTest::mouseClick(Button(dialog, "BitBtn1"), Qt::LeftButton);
                EXPECT_EQ(tabs->currentIndex(), c.page);
                ExpectRefused(dialog, field, c.message);
                QTest::keyClick(&dialog, Qt::Key_Escape);
            });
            QTest::mouseClick(Button(station, "ButtonMore"), Qt::LeftButton);
            EXPECT_TRUE(shown);
            QTest::keyClick(&station, Qt::Key_Escape);
        });
        EXPECT_EQ(temp.Read("iec104.cfg"), cfg);
    }
}

// A typo in a signal's address, a range with a comma, a data type that is
// none of the list: OK shows the page and the cell and says why; nothing is
// written as 0 or as the first item.
TEST_F(TypedValues, ACellThatCannotBeStoredAsTypedIsShownWithTheReason)
{
    const std::string point = service.Context().Stations.KpTable[1].TS_arr[1].NameTS;
    const std::string value = service.Context().Stations.KpTable[1].TI_arr[1].NameTI;
    struct Case {
        bool points;
        int column;
        const char* typed;
        std::string message;
    };
    const Case cases[] = {
        {true, 3, "1o2",
         "Дискретные значения, Строка 1 («" + point
             + "»): «Адрес IOA»: «1o2» не подходит, нужно целое число от 0 до 16777215"},
        {true, 3, "99999999",
         "Дискретные значения, Строка 1 («" + point
             + "»): «Адрес IOA»: «99999999» не подходит, нужно целое число от 0 до 16777215"},
        {true, 8, "Bit",
         "Дискретные значения, Строка 1 («" + point
             + "»): «Тип данных»: «Bit» не подходит, нужно одно из: «Boolean», «Integer», или пусто"},
        {false, 6, "1,5",
         "Аналоговые значения, Строка 1 («" + value
             + "»): «Mах физич. диапазона»: «1,5» не подходит, нужно число с точкой"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EditStation([&](desktop::TDev_prop_Dlg& dialog) {
            auto* tabs = dialog.findChild<QTabWidget*>();
            auto* grid = Child<QTableWidget>(dialog, c.points ? "StringGrid_TS" : "StringGrid_TIT");
            ClickTab(tabs, c.points ? 0 : 1);
            TypeIntoCell(grid, 1, c.column, c.typed);
            ClickTab(tabs, c.points ? 1 : 0);
            QTest::mouseClick(Button(dialog, "OKBtn"), Qt::LeftButton);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(prompts.infos, std::vector<std::string>{c.message});
            EXPECT_EQ(tabs->currentIndex(), c.points ? 0 : 1);
            EXPECT_EQ(grid->currentRow(), 1);
            EXPECT_EQ(grid->currentColumn(), c.column);
            EXPECT_EQ(grid->item(1, c.column)->text().toStdString(), c.typed);
            prompts.infos.clear();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(temp.Read("iec104.cfg"), cfg);
    }
}

// A CSV file with no signal, or with the very rows the table has: the user
// is asked first; "No" leaves the table, and OK then writes the same file.
TEST_F(TypedValues, AnImportThatWouldEmptyTheTableOrChangeNothingAsksFirst)
{
    temp.Write("empty.csv", "");
    const auto import = [this](desktop::TDev_prop_Dlg& dialog, const std::string& path) {
        const auto choose = OnceModal<QFileDialog>([path](QFileDialog& files) {
            files.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog&>(files).accept();
        });
        QTest::mouseClick(Child<QToolButton>(dialog, "LoadCsv_TS"), Qt::LeftButton);
    };
    prompts.answerYes = false;
    EditStation([&](desktop::TDev_prop_Dlg& dialog) {
        const desktop::TSignalTable before = dialog.Table(desktop::TSignalKind::TS);
        import(dialog, temp.File("empty.csv"));
        EXPECT_EQ(prompts.warnings,
                  std::vector<std::string>{"В файле " + temp.File("empty.csv")
                                           + " нет ни одного сигнала: таблица станет пустой. Загрузить?"});
        EXPECT_EQ(dialog.Table(desktop::TSignalKind::TS).rows, before.rows);
        // The table exported, and the file imported again.
        dialog.SaveCsv(desktop::TSignalKind::TS, temp.File("same.csv"));
        prompts.warnings.clear();
        import(dialog, temp.File("same.csv"));
        EXPECT_EQ(prompts.warnings,
                  std::vector<std::string>{"Файл " + temp.File("same.csv")
                                           + " ничего не меняет: в таблице те же строки. Загрузить?"});
        QTest::mouseClick(Button(dialog, "OKBtn"), Qt::LeftButton);
    });
    EXPECT_EQ(temp.Read("iec104.cfg"), cfg);

    // Asked and confirmed: the user's choice is done.
    prompts.answerYes = true;
    EditStation([&](desktop::TDev_prop_Dlg& dialog) {
        import(dialog, temp.File("empty.csv"));
        QTest::mouseClick(Button(dialog, "OKBtn"), Qt::LeftButton);
    });
    EXPECT_EQ(service.Context().Stations.KpTable[1].Kol_TS, 0);
}

// The dialog opens with the focus in its first field: a name typed with a
// blank goes into the name, and does not press OK.
TEST_F(TypedValues, TheStationDialogOpensWithTheFocusInTheName)
{
    bool shown = false;
    const auto dialog = OnceModal<desktop::TDev_prop_Dlg>([&shown](desktop::TDev_prop_Dlg& d) {
        shown = true;
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, d.findChild<QLineEdit*>("Name_dev_e"));
        QTest::keyClicks(focus, "Yuzhnaya 2");
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(focus, Qt::Key_Return);
    });
    QTest::mouseClick(Child<QPushButton>(*form.findChild<QWidget*>("paClients"), "BitBtn1"), Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(prompts.infos.empty()) << prompts.infos.front();
    ASSERT_EQ(service.Context().Stations.KpCount, 2);
    EXPECT_EQ(service.Context().Stations.KpTable[2].NameKP, "Yuzhnaya 2");
}

} // namespace
} // namespace gw::test
