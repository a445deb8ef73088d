// The station dialog's signal tables: cells OK refuses, row commands, duplicates,
// CSV files, and the way rows become signals.

#include "desktop_fixture.h"

#include "core/cp1251.h"
#include "core/prmn.h"
#include "desktop/signal_table.h"
#include "service/cfgfile.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gw::test {
namespace {

using desktop::TSignalKind;
using desktop::TSignalTable;

// Builds a table of the given kind with one appended row per inner vector, its cells written from
// column 1 on, so column 0 keeps what AddRowAtEnd put there. Each row must have at least
// cells.size() + 1 entries. The tests read the first data row as rows[1].
TSignalTable Table(TSignalKind kind, const std::vector<std::vector<std::string>>& data)
{
    TSignalTable t(kind);
    for (const auto& cells : data) {
        desktop::AddRowAtEnd(t);
        for (std::size_t c = 0; c < cells.size(); ++c)
            t.rows.back()[c + 1] = cells[c];
    }
    return t;
}

// What OK refuses: a cell of a stored row that could only be stored changed
// (a typo zeroed, an unknown type taken as the first). The message names
// the row, its signal, the column, what was typed and what it takes.
TEST(SignalTable, CellsThatCannotBeStoredAsTypedAreFound)
{
    // column indexes a row directly, as in rows[2][column]. A non-null message is only the start
    // of the expected text, after the "Строка 2 («name»): " head.
    struct Case {
        TSignalKind kind;
        int column;
        const char* typed;
        const char* message; // null: stored as typed
    };
    // Messages are compared as prefixes, so a case may give only the start, as with the list of
    // command types. 16777216 is one past the largest IOA named in the other messages. "Нет"
    // passes and "нет" is refused, so the sign is matched case by case.
    const Case cases[] = {
        {TSignalKind::TS, 3, "1o2", "«Адрес IOA»: «1o2» не подходит, нужно целое число от 0 до 16777215"},
        {TSignalKind::TS, 2, "12a", "«Адрес ASDU»: «12a» не подходит, нужно целое число от 0 до 65535"},
        {TSignalKind::TS, 3, "", "«Адрес IOA»: пусто, нужно целое число от 0 до 16777215"},
        {TSignalKind::TS, 3, "16777216", "«Адрес IOA»: «16777216» не подходит"},
        {TSignalKind::TS, 6, "-1", "«Адр. IOA для ТУ»: «-1» не подходит, нужно целое число от 0 до 16777215 или пусто"},
        {TSignalKind::TS, 5, "", nullptr},
        {TSignalKind::TS, 7, "x", "«Тип ТУ»: «x» не подходит, нужно одно из: «<45> C_SC_NA"},
        {TSignalKind::TS, 8, "0", "«Тип данных»: «0» не подходит, нужно одно из: «Boolean», «Integer», или пусто"},
        {TSignalKind::TS, 8, "Integer", nullptr},
        {TSignalKind::TIT, 5, "1.5", nullptr},
        {TSignalKind::TIT, 8, "1,5", "«Mах инжен. диапазона»: «1,5» не подходит, нужно число с точкой"},
        {TSignalKind::TIT, 6, "", "«Mах физич. диапазона»: пусто, нужно число с точкой"},
        {TSignalKind::TIT, 9, "Нет", nullptr},
        {TSignalKind::TIT, 9, "нет", "«Знак»: «нет» не подходит"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + std::to_string(c.column));
        // Row 1 stays valid and row 2 is spoilt, so a fault can only be found at row 2. That shows
        // the search reads past a good row.
        TSignalTable t = c.kind == TSignalKind::TS ? Table(c.kind, {{"x", "1", "99", "", "0", "0", "", "Boolean"},
                                                                    {"Ввод", "1", "100", "", "0", "0", "", "Boolean"}})
                                                   : Table(c.kind, {{"x", "1", "299", "", "0", "1", "0", "1", "Да"},
                                                                    {"Ток", "1", "300", "", "0", "1", "0", "1", "Да"}});
        t.rows[2][static_cast<std::size_t>(c.column)] = c.typed;
        const auto fault = desktop::FindCellFault(t);
        // ASSERT rather than EXPECT, so fault is never dereferenced when the expectation fails.
        ASSERT_EQ(fault.has_value(), c.message != nullptr);
        if (!fault)
            continue;
        EXPECT_EQ(fault->row, 2);
        EXPECT_EQ(fault->column, c.column);
        // For the first case this is "Строка 2 («Ввод»): «Адрес IOA»: «1o2» не подходит, …",
        // because the name comes from the spoilt row's column 1.
        const std::string head = "Строка 2 («" + t.rows[2][1] + "»): " + c.message;
        EXPECT_EQ(fault->message.rfind(head, 0), 0u) << fault->message;
        // A row without a name is not stored: nothing in it is refused.
        t.rows[2][1] = "";
        EXPECT_FALSE(desktop::FindCellFault(t));
    }
}

// DeleteRowAt(t, 1) drops "a", so "b" moves to index 1. InsertRowAt(t, 2) then puts a blank row at
// 2 and pushes "c" to 3.
TEST(SignalTable, RowCommandsMoveWholeRows)
{
    TSignalTable t = Table(TSignalKind::TIT, {{"a", "1", "1", "", "", "", "", "", "Да"},
                                              {"b", "1", "2", "", "", "", "", "", "Нет"},
                                              {"c", "1", "3", "", "", "", "", "", "Да"}});
    desktop::DeleteRowAt(t, 1);
    ASSERT_EQ(t.DataRows(), 2);
    EXPECT_EQ(t.rows[1][1], "b");
    EXPECT_EQ(t.rows[1][9], "Нет"); // the sign moved with its row
    desktop::InsertRowAt(t, 2);
    EXPECT_EQ(t.rows[2][1], "");
    EXPECT_EQ(t.rows[3][1], "c");
    // A table's only row can be deleted, leaving zero data rows, and AddRowAtEnd works on that
    // empty table.
    TSignalTable one = Table(TSignalKind::TS, {{"x"}});
    desktop::DeleteRowAt(one, 1);
    EXPECT_EQ(one.DataRows(), 0);
    desktop::AddRowAtEnd(one);
    EXPECT_EQ(one.DataRows(), 1);
}

// Addresses are compared as typed text, not as numbers. "01" and "1" differ, so no repeat is
// found. Rows with both addresses empty are not reported either. A repeat names each row as "name
// ASDU,IOA".
TEST(SignalTable, DuplicateAddressesCompareTexts)
{
    EXPECT_EQ(desktop::FindDuplicateAddress(Table(TSignalKind::TS, {{"a", "1", "100"}, {"b", "1", "100"}})),
              "Повтор адресов у a 1,100 и b 1,100");
    EXPECT_FALSE(desktop::FindDuplicateAddress(Table(TSignalKind::TS, {{"a", "", ""}, {"b", "", ""}})));
    EXPECT_FALSE(desktop::FindDuplicateAddress(Table(TSignalKind::TS, {{"a", "01", "100"}, {"b", "1", "100"}})));
}

// n counts fields from 1. Leading blanks are cut and trailing ones kept (" b " gives "b "). An
// empty field before the final ';' gives "". A field past the last ';' gives "0", while an empty
// line's first field is "".
TEST(SignalTable, ExtractCsvField)
{
    struct Case {
        const char* line;
        int n;
        const char* field;
    };
    const Case cases[] = {{"abcd;1;2", 1, "abcd"}, {"abcd;1;2", 3, "2"}, {"abcd;1;2", 4, "0"}, {"  a; b ;c", 2, "b "},
                          {"a;1;", 3, ""},         {"a;1;", 4, "0"},     {"", 1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(desktop::ExtractCsvField(c.line, c.n), c.field) << c.line << " #" << c.n;
}

// ExportCsv writes Windows-1251 bytes: a header starting "Имя;", then each row ending in ';' and
// CRLF. Importing either that text or its UTF-8 form with a mark must give equal rows.
TEST(SignalTable, CsvRoundTripInBothEncodings)
{
    const TSignalTable t = Table(TSignalKind::TIT, {{"Ток Т1", "1", "302", "", "0", "1000", "0", "1000.5", "Нет"}});
    const std::string cp1251 = desktop::ExportCsv(t);
    EXPECT_EQ(cp1251.substr(0, 4), Utf8ToCp1251("Имя;"));
    EXPECT_NE(cp1251.find(Utf8ToCp1251("Ток Т1;1;302;;0;1000;0;1000.5;Нет;\r\n")), std::string::npos);
    TSignalTable back(TSignalKind::TIT);
    EXPECT_EQ(desktop::ImportCsv(back, cp1251), std::nullopt);
    EXPECT_EQ(back.rows, t.rows);
    // The same file saved by an editor as UTF-8 with a byte-order mark.
    TSignalTable utf8(TSignalKind::TIT);
    EXPECT_EQ(desktop::ImportCsv(utf8, "\xEF\xBB\xBF" + Cp1251ToUtf8(cp1251)), std::nullopt);
    EXPECT_EQ(utf8.rows, t.rows);
}

// A file is read in the encoding it has: Windows-1251, UTF-8 with or without
// its mark; any other is refused naming it, the table as it was.
TEST(SignalTable, CsvEncodingIsRecognisedOrTheFileRefusedNamingIt)
{
    const std::string utf8 = "Имя;\r\nВыключатель Q1;1;100;;0;0;;Boolean;\r\n";
    // Encodes the UTF-8 sample, as decoded by QString, into UTF-16 code units with the little- or
    // big-endian mark in front.
    const auto utf16 = [&utf8](bool little) {
        const QString text = QString::fromStdString(utf8);
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const QChar ch : text) {
            const char lo = static_cast<char>(ch.unicode() & 0xFF), hi = static_cast<char>(ch.unicode() >> 8);
            bytes += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return bytes;
    };
    // The three forms that must load: Windows-1251, UTF-8 without a mark and UTF-8 with a mark.
    for (const std::string& bytes : {Utf8ToCp1251(utf8), utf8, "\xEF\xBB\xBF" + utf8}) {
        TSignalTable t(TSignalKind::TS);
        ASSERT_EQ(desktop::ImportCsv(t, bytes), std::nullopt);
        ASSERT_EQ(t.DataRows(), 1);
        EXPECT_EQ(t.rows[1][1], "Выключатель Q1");
    }
    struct Refused {
        std::string bytes;
        const char* encoding;
    };
    // substr(2) drops the mark, giving UTF-16 without one. The UTF-32 mark is built with an
    // explicit length of 4 because the literal holds NUL bytes, which would otherwise end it after
    // FF FE. The last case is a UTF-8 mark in front of Windows-1251 bytes.
    const Refused refused[] = {{utf16(true), "UTF-16 LE"},
                               {utf16(false), "UTF-16 BE"},
                               {utf16(true).substr(2), "UTF-16 без метки"},
                               {std::string("\xFF\xFE\0\0", 4) + "x", "UTF-32 LE"},
                               {"\xEF\xBB\xBF" + Utf8ToCp1251(utf8), "помечен как UTF-8"}};
    for (const Refused& r : refused) {
        TSignalTable t = Table(TSignalKind::TS, {{"a", "1", "1"}});
        // A copy taken before import, to show a refused file leaves every row as it was.
        const TSignalTable before = t;
        const auto why = desktop::ImportCsv(t, r.bytes);
        ASSERT_TRUE(why) << r.encoding;
        EXPECT_EQ(why->rfind("Таблица не загружена: файл ", 0), 0u) << *why;
        EXPECT_NE(why->find(r.encoding), std::string::npos) << *why;
        EXPECT_EQ(t.rows, before.rows);
    }
}

TEST(SignalTable, CsvImportEdges)
{
    TSignalTable t(TSignalKind::TS);
    // The first line is taken as a header and skipped. The row's column 0 stays empty, and its
    // trailing empty fields stay empty, not "0".
    EXPECT_EQ(desktop::ImportCsv(t, "header\r\nabcd;1;2;;0;0;;;\r\na;1;2\r\n"), std::nullopt);
    ASSERT_EQ(t.DataRows(), 2);
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"", "abcd", "1", "2", "", "0", "0", "", ""}));
    EXPECT_EQ(t.rows[2][1], ""); // five characters: left empty
    // A file with only a header still replaces the table, so its two earlier rows go.
    EXPECT_EQ(desktop::ImportCsv(t, "only a header"), std::nullopt);
    EXPECT_EQ(t.DataRows(), 0);
    // A ';' in a name splits it on the way back: the file is refused.
    TSignalTable named = Table(TSignalKind::TS, {{"a;b", "1", "1"}});
    TSignalTable back(TSignalKind::TS);
    const auto refused = desktop::ImportCsv(back, desktop::ExportCsv(named));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind("Таблица не загружена: строку 2 файла прочитать нельзя", 0), 0u) << *refused;
    EXPECT_EQ(back.DataRows(), 0);
    // A path without an extension gets ".csv". A path already holding ".csv" followed by more is
    // kept. Upper-case ".CSV" does not count, so ".csv" is added.
    EXPECT_EQ(desktop::CsvFileName("/tmp/x"), "/tmp/x.csv");
    EXPECT_EQ(desktop::CsvFileName("/tmp/x.csv.bak"), "/tmp/x.csv.bak");
    EXPECT_EQ(desktop::CsvFileName("/tmp/x.CSV"), "/tmp/x.CSV.csv");
}

// Names as other programs write them: quoted, with control characters, or
// (in a UTF-8 file) with a character Windows-1251 lacks. The station file
// holds none of these: an imported table that kept them could not be saved.
TEST(SignalTable, CsvImportGivesNamesTheStationFileCanHold)
{
    // The NUL is appended as a char because a literal would end there. Expected names lose the
    // quotes, the tab, DEL and NUL, and "²" becomes '?'. The Windows-1251 pass must give the same
    // names as the UTF-8 one.
    const std::string csv =
        std::string("Имя;Адрес;\r\nПС \"Северная\" Q1;1;100;;;;;\r\n\"Ввод 2\";1;101;;;;;\r\nТаб\tи\x7F")
        + "конец;1;102;;;;;\r\nНоль" + '\0' + "байт;1;103;;;;;\r\nПлощадь м²;1;104;;;;;\r\n";
    const std::vector<std::string> names = {"ПС Северная Q1", "Ввод 2", "Табиконец", "Нольбайт", "Площадь м?"};
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "Windows-1251");
        TSignalTable t(TSignalKind::TS);
        ASSERT_EQ(desktop::ImportCsv(t, utf8 ? "\xEF\xBB\xBF" + csv : Utf8ToCp1251(csv)), std::nullopt);
        // One station at index 1, with a single 104 channel on the same IP and port 2404. This is
        // enough for WriteIec104Cfg to write it, and RefuseComplaints fails the read on any
        // complaint.
        auto ctx = std::make_unique<TServiceContext>();
        ctx->Stations.KpTable.resize(2);
        ctx->Stations.KpCount = 1;
        ctx->Stations.KpTable[1].NameKP = "КП 1";
        ctx->Stations.KpTable[1].IP = "10.0.0.1";
        ctx->Channels.Prmn104 = MakePrmn104();
        SetPrmnDefault(ctx->Channels.Prmn104[0], PrmnKind104, "10.0.0.1", 2404);
        desktop::StoreSignalTable(t, ctx->Stations.KpTable[1]);

        TempDir temp;
        TOpcUaSettings ua;
        ASSERT_NO_THROW(WriteIec104Cfg(*ctx, ua, temp.path(), Iec104CfgFileName));
        auto back = std::make_unique<TServiceContext>();
        ASSERT_TRUE(ReadIec104Cfg(*back, ua, temp.path(), Iec104CfgFileName, RefuseComplaints()));
        ASSERT_EQ(back->Stations.KpCount, 1);
        std::vector<std::string> read;
        // Stored signals are indexed from 1 to Kol_TS, hence the loop bounds.
        for (int i = 1; i <= back->Stations.KpTable[1].Kol_TS; ++i)
            read.push_back(back->Stations.KpTable[1].TS_arr[static_cast<std::size_t>(i)].NameTS);
        EXPECT_EQ(read, names);
    }
}

TEST(SignalTable, RowsBecomeSignals)
{
    T_KP kp;
    kp.NameKP = "КП";
    // The unnamed row and the one with a line break in its name are not stored, so Kol_TS is 2 and
    // TS_arr[2] is "b". Its ASDU "x" and type "whatever" become 0.
    const TSignalTable ts =
        Table(TSignalKind::TS, {{"a", "1", "100", "", "1", "5100", desktop::CommandTypeItems()[3], "Integer"},
                                {"", "1", "101"},
                                {"line\nbreak", "1", "102"},
                                {"b", "x", "103", "", "0", "0", "whatever", "0"}});
    desktop::StoreSignalTable(ts, kp);
    ASSERT_EQ(kp.Kol_TS, 2);
    EXPECT_EQ(kp.TS_arr[1].Type_TU, 3);
    EXPECT_EQ(kp.TS_arr[1].Type_Var, 1);
    EXPECT_EQ(kp.TS_arr[2].AdrASDU, 0);
    EXPECT_EQ(kp.TS_arr[2].Type_TU, 0);
    // Back into a table: no command type without both command addresses.
    TSignalTable shown(TSignalKind::TS);
    // Row 2's command addresses are 0 and 0, so no type is shown, and its data type "0" reads back
    // as "Boolean".
    desktop::FillSignalTable(shown, kp);
    EXPECT_EQ(shown.rows[1][7], desktop::CommandTypeItems()[3]);
    EXPECT_EQ(shown.rows[2][7], "");
    EXPECT_EQ(shown.rows[2][8], "Boolean");
}

} // namespace
} // namespace gw::test
