// The value grids as text tables: their shape, and the formats of the cells.

#include "desktop_fixture.h"

#include "desktop/desktop_service.h"
#include "desktop/main_window.h"
#include "desktop/opcda_server.h"
#include "desktop/station_dialog.h"
#include "desktop/value_grids.h"
#include "service/tables.h"
#include "testkit/temp_dir.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace gw::test {
namespace {

TEST(ValueGrids, ShapeFollowsTheStationsSignals)
{
    TempDir temp;
    desktop::TDesktopService service(temp.path(), true);
    TServiceContext& ctx = service.Context();
    ctx.Stations.Reset();
    T_KP& kp = ctx.Stations.KpTable.emplace_back();
    ctx.Stations.KpCount = 1;

    auto grids = desktop::StationGrids(ctx, 1);
    EXPECT_EQ(grids.ts.size(), 3u); // headers, connection, one empty row
    EXPECT_EQ(grids.ti.size(), 2u); // headers, one empty row
    EXPECT_EQ(grids.ts[1][1], "Соединение:");
    EXPECT_EQ(grids.ts[0][5], "Время");
    EXPECT_EQ(grids.ti[0][5], "Значение (инж.)");

    kp.Kol_TS = 2;
    kp.TS_arr.push_back(Ts("a", 1, 100));
    kp.TS_arr.push_back(Ts("b", 1, 101));
    kp.Kol_TI = 1;
    kp.TI_arr.push_back(Ti("c", 7, 300));
    grids = desktop::StationGrids(ctx, 1);
    ASSERT_EQ(grids.ts.size(), 5u);
    EXPECT_EQ(grids.ts[3], (std::vector<std::string>{"2", "b", "1,101", "", "", ""}));
    ASSERT_EQ(grids.ti.size(), 3u);
    EXPECT_EQ(grids.ti[1][2], "7,300");

    // A selection beyond the table (after a delete or a download): headers only.
    EXPECT_EQ(desktop::StationGrids(ctx, 2).ts.size(), 1u);
    desktop::RefreshValueGrids(ctx, 2, grids); // stopped and out of range: nothing read
}

TEST(ValueGrids, CellFormats)
{
    struct Case {
        double e;
        const char* text;
    };
    for (const Case c : {Case{0, "       0.000"}, Case{-12.3456, "     -12.346"}, Case{123456789.5, "123456789.500"}})
        EXPECT_EQ(desktop::EngText(c.e), c.text) << c.e;
    // 10.12.2026 13:45:30.250 as days since 1899-12-30.
    const TDateTime stamp = 46366.0 + (13 * 3600 + 45 * 60 + 30.25) / 86400.0;
    EXPECT_EQ(desktop::GridTime(stamp, 0), "10.12.2026 13:45:30.250");
    EXPECT_EQ(desktop::GridTime(stamp, 3), "10.12.2026 16:45:30.250");
    EXPECT_EQ(desktop::GridTime(stamp, 11), "11.12.2026 00:45:30.250");
    EXPECT_EQ(desktop::GridTime(0, 0), "");
    EXPECT_EQ(desktop::GridTime(1.0, 0), "");
}

// The names column of a window grid, row 0 (the headers) included.
std::vector<QString> Names(const QTableWidget* grid)
{
    std::vector<QString> names;
    for (int r = 0; r < grid->rowCount(); ++r)
        names.push_back(grid->item(r, 1) ? grid->item(r, 1)->text() : QString());
    return names;
}

// The main window on stations of the given ports, polling stopped, so the
// grids change only through what the user does.
struct TStoppedWindow {
    explicit TStoppedWindow(const std::vector<int>& ports)
        : service(WithStations(temp, ports), true), form(service, opcDa, prompts, true)
    {
        form.FormCreate();
        if (form.PollingOn())
            form.Button1Click();
    }

    static std::string WithStations(TempDir& dir, const std::vector<int>& ports)
    {
        dir.Write("iec104.cfg", ExampleStations(ports));
        return dir.path();
    }

    TempDir temp;
    desktop::TDesktopService service;
    desktop::TNullOpcDaServer opcDa;
    RecordingPrompts prompts;
    desktop::TOPCForm form;
};

TEST(WindowGrids, FollowTheStationListAfterADelete)
{
    TStoppedWindow window({2404, 2405, 2406});
    desktop::TDesktopService& service = window.service;
    desktop::TOPCForm& form = window.form;
    auto* list = form.findChild<QListWidget*>("ListBox");
    auto* ts = form.findChild<QTableWidget*>("StringGrd_TS");
    auto* ti = form.findChild<QTableWidget*>("StringGrd_TI");
    const auto shown = [&](int k) {
        const desktop::TValueGrids grids = desktop::StationGrids(service.Context(), k);
        std::vector<QString> tsNames, tiNames;
        for (const auto& row : grids.ts)
            tsNames.push_back(QString::fromStdString(row[1]));
        for (const auto& row : grids.ti)
            tiNames.push_back(QString::fromStdString(row[1]));
        return Names(ts) == tsNames && Names(ti) == tiNames;
    };

    list->setCurrentRow(1);
    ASSERT_TRUE(shown(2));
    QTest::mouseClick(form.findChild<QPushButton*>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(service.Context().Stations.KpCount, 2);
    // Station 2 is gone from the list: no entry is selected, and the grids hold their headers alone.
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_TRUE(shown(0));
    EXPECT_EQ(ts->rowCount(), 1);
    EXPECT_EQ(ti->rowCount(), 1);
    form.OutStingGrigTsTit();
    EXPECT_TRUE(shown(0));
    // The last station took its place, and shows when chosen there.
    list->setCurrentRow(1);
    EXPECT_TRUE(shown(2));
    EXPECT_EQ(list->currentItem()->text().toStdString(), service.Context().Stations.KpTable[2].NameKP);
}

// Every cell of a window grid, row 0 (the headers) and column 0 included.
std::vector<std::vector<std::string>> Cells(const QTableWidget* grid)
{
    std::vector<std::vector<std::string>> cells(static_cast<std::size_t>(grid->rowCount()));
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            cells[static_cast<std::size_t>(r)].push_back(grid->item(r, c) ? grid->item(r, c)->text().toStdString()
                                                                          : std::string());
    return cells;
}

// Types into a cell of a dialog's grid as a user does: F2, select all, the
// text, Enter. False when no editor took the keys.
bool TypeIntoCell(QTableWidget* grid, int row, int column, const char* text)
{
    grid->setFocus();
    grid->setCurrentCell(row, column);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    if (!editor || !grid->isAncestorOf(editor))
        return false;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    return true;
}

TEST(WindowGrids, FollowAnEditOfTheStationAtOnce)
{
    TStoppedWindow window({2404, 2405});
    desktop::TDesktopService& service = window.service;
    desktop::TOPCForm& form = window.form;
    auto* list = form.findChild<QListWidget*>("ListBox");
    auto* ts = form.findChild<QTableWidget*>("StringGrd_TS");
    auto* ti = form.findChild<QTableWidget*>("StringGrd_TI");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    ASSERT_EQ(ts->item(2, 1)->text().toStdString(), service.Context().Stations.KpTable[2].TS_arr[1].NameTS);

    // The first point renamed and moved to another object address, and the
    // first measured value's address changed, in the station's dialog as a
    // user does it: F2 on a cell, typing, Enter.
    bool shown = false;
    const auto edit = WhenModal<desktop::TDev_prop_Dlg>([&shown](desktop::TDev_prop_Dlg& dialog) {
        shown = true;
        auto* points = dialog.findChild<QTableWidget*>("StringGrid_TS");
        auto* measured = dialog.findChild<QTableWidget*>("StringGrid_TIT");
        auto* tabs = dialog.findChild<QTabWidget*>();
        EXPECT_TRUE(TypeIntoCell(points, 1, 1, "Renamed"));
        EXPECT_TRUE(TypeIntoCell(points, 1, 3, "150"));
        tabs->setCurrentIndex(1);
        EXPECT_TRUE(TypeIntoCell(measured, 1, 2, "7"));
        QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
        if (dialog.isVisible())
            dialog.reject(); // a refused OK fails below, not by waiting
    });
    QTest::mouseClick(form.findChild<QWidget*>("paClients")->findChild<QPushButton*>("BitBtn2"), Qt::LeftButton);
    ASSERT_TRUE(shown);
    const T_KP& kp = service.Context().Stations.KpTable[2];
    ASSERT_EQ(kp.TS_arr[1].NameTS, "Renamed");
    ASSERT_EQ(kp.TS_arr[1].AdrIOA, 150);
    ASSERT_EQ(kp.TI_arr[1].AdrASDU, 7);

    // The grids show the station as it is now, name and address, without a click on it.
    const std::string point = std::to_string(kp.TS_arr[1].AdrASDU) + ",150";
    const std::string value = "7," + std::to_string(kp.TI_arr[1].AdrIOA);
    EXPECT_EQ(ts->item(2, 1)->text().toStdString(), "Renamed");
    EXPECT_EQ(ts->item(2, 2)->text().toStdString(), point);
    EXPECT_EQ(ti->item(1, 2)->text().toStdString(), value);
    const desktop::TValueGrids now = desktop::StationGrids(service.Context(), 2);
    EXPECT_EQ(Cells(ts), now.ts);
    EXPECT_EQ(Cells(ti), now.ti);
    EXPECT_EQ(list->currentRow(), 1);
    form.OutStingGrigTsTit();
    EXPECT_EQ(ts->item(2, 1)->text().toStdString(), "Renamed");
    EXPECT_EQ(ts->item(2, 2)->text().toStdString(), point);
    EXPECT_EQ(Cells(ti)[1][2], value);
    EXPECT_EQ(Cells(ts), now.ts);
}

} // namespace
} // namespace gw::test
