/*
 * Keeps a station's signals as a grid of text cells, one grid per kind (TS or TIT), with row 0
 * holding the headers and column 0 an empty fixed column, and moves it between T_KP, the screen
 * and CSV files. FillSignalTable builds the grid from a T_KP's arrays, and StoreSignalTable writes
 * back only the rows that are stored: those with a name that has no line break. StoreSignalTable
 * checks nothing itself; FindCellFault reports cells it would silently turn into 0 or an index 0,
 * and FindDuplicateAddress reports repeated addresses. ImportCsv applies the same cell rules to
 * every file line and takes the file whole or not at all; ExportCsv writes the grid, headers
 * included, in Windows-1251.
 */
#include "desktop/signal_table.h"

#include "core/cp1251.h"
#include "core/text.h"
#include "desktop/field_refusal.h"
#include "service/cfgfile.h"
#include "service/cfgtext.h"
#include "service/tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

namespace gw::desktop {

namespace {

// Column 0 plus 8 TS headers gives 9 columns; the 9 TIT headers give 10.
constexpr int TsColumnsWithFixed = 9;
constexpr int TitColumnsWithFixed = 10;
// ImportCsv skips a line of 6 characters or fewer, leaving its row empty and so not stored.
constexpr std::size_t ShortCsvLine = 6;

// Whole-string parse: from_chars takes a leading '-' but no '+' and no spaces, and fails on an
// empty string, so "12 " and "" are not integers.
bool IsInteger(const std::string& s)
{
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

bool IsDecimal(const std::string& s)
{
    try {
        ToFloat(s, '.');
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// 0 for anything IsInteger refuses, so an empty address cell is stored as 0.
int IntCell(const std::string& s)
{
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// 0 also for infinity or NaN, so a stored range value is always finite.
double NumberCell(const std::string& s)
{
    try {
        const double v = ToFloat(s, '.');
        return std::isfinite(v) ? v : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Unknown text and an empty cell both give 0, the same index as the first item.
int ItemIndex(const std::vector<std::string>& items, const std::string& text)
{
    const auto it = std::find(items.begin(), items.end(), text);
    return it == items.end() ? 0 : static_cast<int>(it - items.begin());
}

// An index outside the list shows as an empty cell.
std::string Item(const std::vector<std::string>& items, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < items.size() ? items[static_cast<std::size_t>(index)]
                                                                        : std::string();
}

std::string Number(double v) { return FloatToText(v); }

// column is the grid column, counting column 0; max is the largest address that column may hold.
struct TAddressColumn {
    int column, max;
};

// The address columns of a table and the largest address "iec104.cfg" holds in each.
std::span<const TAddressColumn> AddressColumns(TSignalKind kind)
{
    constexpr int MaxCa = MaxCfgCommonAddress, MaxIoa = MaxCfgObjectAddress;
    // For TS, columns 2 and 3 are the signal's ASDU and IOA and 5 and 6 the command's; TIT has
    // only the first pair.
    static constexpr TAddressColumn Ts[] = {{2, MaxCa}, {3, MaxIoa}, {5, MaxCa}, {6, MaxIoa}};
    static constexpr TAddressColumn Tit[] = {{2, MaxCa}, {3, MaxIoa}};
    return kind == TSignalKind::TS ? std::span<const TAddressColumn>(Ts) : std::span<const TAddressColumn>(Tit);
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A signal name as "iec104.cfg" can hold it between its quotes, whether it
// was typed or came from a CSV file: no '"', no control character, and '?'
// for what Windows-1251 lacks. Anything
// else would make the whole station's save fail. Line breaks stay: a row
// whose name has one is not stored at all.
std::string StoredName(const std::string& cell)
{
    // The round trip through Windows-1251 leaves only what the file's encoding can hold, before
    // the characters below are dropped.
    std::string name = Cp1251ToUtf8(Utf8ToCp1251(cell));
    std::erase_if(name, [](char c) {
        return c == '"' || c == '\x7F' || (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n');
    });
    return name;
}

// Splits on '\n' and drops one '\r' before it, so CRLF and LF files give the same lines; a final
// line break makes no trailing empty line, and empty text gives no lines.
std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool IsItemOrEmpty(const std::vector<std::string>& items, const std::string& text)
{
    return text.empty() || std::find(items.begin(), items.end(), text) != items.end();
}

std::string ItemsText(const std::vector<std::string>& items)
{
    std::string text = "одно из: ";
    for (const std::string& item : items)
        text += "«" + item + "», ";
    return text + "или пусто";
}

// What a cell of a stored row takes, when it cannot be stored as typed;
// nothing when it can.
std::optional<std::string> CellTakes(TSignalKind kind, int column, const std::string& cell)
{
    // An address column takes an integer from 0 to max, and the command pair (5, 6) also takes
    // empty. For example, "-1" or "1.0" in column 2 gets the range message.
    for (const TAddressColumn& a : AddressColumns(kind))
        if (a.column == column) {
            const bool commandAddress = column == 5 || column == 6; // empty: no command
            if ((cell.empty() && commandAddress) || (IsInteger(cell) && IntCell(cell) >= 0 && IntCell(cell) <= a.max))
                return std::nullopt;
            return IntegerRange(0, a.max) + (commandAddress ? " или пусто" : "");
        }
    // TIT range columns 5 to 8 need a finite number written with a point; an empty cell is refused
    // here, though list columns accept one.
    if (kind == TSignalKind::TIT && column >= 5 && column <= 8)
        return !cell.empty() && IsDecimal(cell) && std::isfinite(NumberCell(cell))
                   ? std::nullopt
                   : std::optional<std::string>("число с точкой");
    // A column with a fixed list takes one of its texts or empty; the free columns, 1 and 4, take
    // anything.
    if (const std::vector<std::string>* items = ColumnItems(kind, column))
        return IsItemOrEmpty(*items, cell) ? std::nullopt : std::optional<std::string>(ItemsText(*items));
    return std::nullopt;
}

// The first cell of a row that cannot be stored: its column and the message
// naming it (the row's place is the caller's to say).
std::optional<std::pair<int, std::string>> RowFault(TSignalKind kind, const std::vector<std::string>& row)
{
    // Checking starts at column 2: the name in column 1 only decides whether the row is stored at
    // all.
    const TSignalTable t(kind);
    for (int c = 2; c < t.Columns(); ++c) {
        const std::string& cell = row[static_cast<std::size_t>(c)];
        // The message names the column by its header text in row 0.
        if (const auto takes = CellTakes(kind, c, cell))
            return std::pair{c, FieldRefusal(t.rows[0][static_cast<std::size_t>(c)], cell, *takes)};
    }
    return std::nullopt;
}

// Why a CSV line cannot be a row of the table: fewer fields than its
// columns, or a cell that could not be stored as it stands. Nothing when it
// can.
std::optional<std::string> CsvLineFault(TSignalKind kind, const std::string& line)
{
    const TSignalTable t(kind);
    const int need = t.Columns() - 1;
    // Fields are counted by ';', so "a;1;2" has 3; the trailing ';' that ExportCsv writes counts
    // as one more, empty field.
    const auto fields = static_cast<int>(std::count(line.begin(), line.end(), ';')) + 1;
    if (fields < need)
        return "полей " + std::to_string(fields) + ", а нужно " + std::to_string(need);
    std::vector<std::string> row(static_cast<std::size_t>(t.Columns()));
    for (int c = 1; c < t.Columns(); ++c)
        row[static_cast<std::size_t>(c)] = ExtractCsvField(line, c);
    // A row without a name is not stored, so its other cells go unchecked.
    if (row[1].empty())
        return std::nullopt; // not stored
    if (const auto fault = RowFault(kind, row))
        return fault->second;
    return std::nullopt;
}

// A CSV file's bytes as UTF-8 text, or the refusal naming its encoding.
std::optional<std::string> CsvText(std::string_view bytes, std::string& text)
{
    static constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
    struct TBom {
        std::string_view bytes;
        const char* name;
    };
    // UTF-32 first: its little-endian mark begins as UTF-16's does.
    static constexpr TBom Other[] = {{std::string_view("\xFF\xFE\0\0", 4), "UTF-32 LE"},
                                     {std::string_view("\0\0\xFE\xFF", 4), "UTF-32 BE"},
                                     {"\xFF\xFE", "UTF-16 LE"},
                                     {"\xFE\xFF", "UTF-16 BE"}};
    const auto refused = [](const std::string& encoding) {
        return "Таблица не загружена: файл в кодировке " + encoding + ", а читается Windows-1251 или UTF-8";
    };
    // A UTF-16 or UTF-32 mark refuses the file outright; only the UTF-8 mark is accepted, and it
    // is removed.
    for (const TBom& bom : Other)
        if (bytes.starts_with(bom.bytes))
            return refused(bom.name);
    if (bytes.starts_with(Utf8Bom)) {
        bytes.remove_prefix(Utf8Bom.size());
        if (!IsValidUtf8(bytes))
            return std::string("Таблица не загружена: файл помечен как UTF-8, но его байты не UTF-8");
        text = std::string(bytes);
        return std::nullopt;
    }
    // Text of one byte a letter has a stray zero byte at most; UTF-16 without
    // its mark has one in every other byte of Latin text and digits.
    if (static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')) * 4 >= bytes.size() && !bytes.empty())
        return refused("UTF-16 без метки или не текст (в нём много нулевых байтов)");
    // Windows-1251 text is almost never valid UTF-8 once it has letters
    // beyond ASCII: UTF-8 is taken when every byte fits it.
    text = IsValidUtf8(bytes) ? std::string(bytes) : Cp1251ToUtf8(bytes);
    return std::nullopt;
}

// A line of a file that may be anything, cut and without control characters.
std::string Shown(const std::string& line)
{
    // The cut to 80 characters is made in Windows-1251, so no UTF-8 letter is split; bytes below
    // 0x20 then become '?'.
    constexpr std::size_t MaxShown = 80;
    std::string shown = Cp1251ToUtf8(Utf8ToCp1251(line).substr(0, MaxShown));
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return shown;
}

} // namespace

// Row 0 gets an empty cell 0 and then the headers from column 1, so the header row already has
// Columns() cells.
TSignalTable::TSignalTable(TSignalKind k) : kind(k)
{
    std::vector<std::string> header(1);
    for (std::string& h : SignalHeaders(k))
        header.push_back(std::move(h));
    rows.push_back(std::move(header));
}

// Set by kind, not by row length: every row must have this many cells, as AddRowAtEnd and
// ImportCsv make them.
int TSignalTable::Columns() const { return kind == TSignalKind::TS ? TsColumnsWithFixed : TitColumnsWithFixed; }

std::vector<std::string> SignalHeaders(TSignalKind kind)
{
    // Header i becomes grid column i, which AddressColumns, ColumnItems and the store functions
    // use by number.
    if (kind == TSignalKind::TS)
        return {"Имя",    "Адрес ASDU", "Адрес IOA", "Комментарий", "Адр. ASDU для ТУ", "Адр. IOA для ТУ",
                "Тип ТУ", "Тип данных"};
    // "Mах" starts with a Latin M.
    return {"Имя",
            "Адрес ASDU",
            "Адрес IOA",
            "Комментарий",
            "Min физич. диапазона",
            "Mах физич. диапазона",
            "Min инжен. диапазона",
            "Mах инжен. диапазона",
            "Знак"};
}

const std::vector<std::string>& CommandTypeItems()
{
    // An item's position in this list is the Type_TU value stored for it; FillSignalTable and
    // StoreSignalTable convert between the two through Item and ItemIndex.
    static const std::vector<std::string> items{
        "<45> C_SC_NA Однопозиц. команда с предвыбором", "<45> C_SC_NA Однопозиц. команда прямое",
        "<46> C_DC_NA  Двухпозиц.  команда с предвыбором", "<46> C_DC_NA  Двухпозиц.  команда прямое"};
    return items;
}

const std::vector<std::string>& DataTypeItems()
{
    static const std::vector<std::string> items{"Boolean", "Integer"};
    return items;
}

const std::vector<std::string>& SignItems()
{
    static const std::vector<std::string> items{"Да", "Нет"};
    return items;
}

// Columns are counted with column 0: TS 7 is the command type, TS 8 the data type and TIT 9 the
// sign; nullptr means a free text column.
const std::vector<std::string>* ColumnItems(TSignalKind kind, int column)
{
    if (kind == TSignalKind::TS && column == 7)
        return &CommandTypeItems();
    if (kind == TSignalKind::TS && column == 8)
        return &DataTypeItems();
    if (kind == TSignalKind::TIT && column == 9)
        return &SignItems();
    return nullptr;
}

void AddRowAtEnd(TSignalTable& t) { t.rows.emplace_back(static_cast<std::size_t>(t.Columns())); }

// For a current row in 1..DataRows(), the new empty row goes before it and takes its index; any
// other value, 0 for the header included, appends.
void InsertRowAt(TSignalTable& t, int current)
{
    if (current < 1 || current > t.DataRows()) {
        AddRowAtEnd(t);
        return;
    }
    t.rows.insert(t.rows.begin() + current, std::vector<std::string>(static_cast<std::size_t>(t.Columns())));
}

// The header, row 0, and indexes out of range are left alone.
void DeleteRowAt(TSignalTable& t, int current)
{
    if (current >= 1 && current <= t.DataRows())
        t.rows.erase(t.rows.begin() + current);
}

// ASDU and IOA are compared as text, so "1" and "01" are no repeat. A pair is skipped when the
// later row has either address empty, and only the first repeat found is reported, with both rows
// named.
std::optional<std::string> FindDuplicateAddress(const TSignalTable& t)
{
    const int last = t.DataRows();
    for (int i = 1; i <= last; ++i) {
        const auto& a = t.rows[static_cast<std::size_t>(i)];
        for (int j = i + 1; j <= last; ++j) {
            const auto& b = t.rows[static_cast<std::size_t>(j)];
            if (b[2].empty() || b[3].empty() || a[2] != b[2] || a[3] != b[3])
                continue;
            return "Повтор адресов у " + a[1] + " " + a[2] + "," + a[3] + " и " + b[1] + " " + b[2] + "," + b[3];
        }
    }
    return std::nullopt;
}

std::optional<TCellFault> FindCellFault(const TSignalTable& t)
{
    // Rows that are not stored are skipped, so a bad cell in a nameless row is never reported. The
    // first fault in row order is returned with its row, its column and the message.
    for (int r = 1; r <= t.DataRows(); ++r) {
        const auto& row = t.rows[static_cast<std::size_t>(r)];
        if (row[1].empty() || HasLineBreak(row[1]))
            continue;
        if (const auto fault = RowFault(t.kind, row))
            return TCellFault{r, fault->first, "Строка " + std::to_string(r) + " («" + row[1] + "»): " + fault->second};
    }
    return std::nullopt;
}

// Uses the same rule as StoreSignalTable's skip, so it equals the Kol_TS or Kol_TI a store would
// give.
int StoredRows(const TSignalTable& t)
{
    return static_cast<int>(std::count_if(t.rows.begin() + 1, t.rows.end(), [](const std::vector<std::string>& row) {
        return !row[1].empty() && !HasLineBreak(row[1]);
    }));
}

// n counts fields from 1, and spaces are trimmed before each field but not after it. For example,
// " a; b;c" with n = 2 gives "b"; with n = 4 the ';' run out while n is still 2, and the result is
// "0".
std::string ExtractCsvField(std::string_view line, int n)
{
    auto trim = [](std::string_view s) {
        const std::size_t start = s.find_first_not_of(' ');
        return start == std::string_view::npos ? std::string_view() : s.substr(start);
    };
    line = trim(line);
    while (n > 1) {
        const std::size_t semi = line.find(';');
        if (semi == std::string_view::npos)
            break;
        line = trim(line.substr(semi + 1));
        --n;
    }
    if (n > 1)
        return "0";
    return std::string(line.substr(0, line.find(';')));
}

std::string ExportCsv(const TSignalTable& t)
{
    std::string text;
    for (const auto& row : t.rows) {
        for (int c = 1; c < t.Columns(); ++c)
            text += row[static_cast<std::size_t>(c)] + ";";
        text += "\r\n";
    }
    return Utf8ToCp1251(text);
}

std::optional<std::string> ImportCsv(TSignalTable& t, std::string_view bytes)
{
    std::string text;
    if (auto refused = CsvText(bytes, text))
        return refused;
    const std::vector<std::string> lines = Lines(text);
    TSignalTable read(t.kind);
    read.rows.resize(std::max<std::size_t>(lines.size(), 1),
                     std::vector<std::string>(static_cast<std::size_t>(t.Columns())));
    read.rows[0] = t.rows[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Counted in characters, not bytes: the file's text is single-byte.
        if (Utf8ToCp1251(lines[i]).size() <= ShortCsvLine)
            continue;
        // The message gives the line as i + 1, counting from 1.
        if (const auto fault = CsvLineFault(t.kind, lines[i]))
            return "Таблица не загружена: строку " + std::to_string(i + 1) + " файла прочитать нельзя (" + *fault
                   + "): " + Shown(lines[i]);
        for (int c = 1; c < t.Columns(); ++c)
            read.rows[i][static_cast<std::size_t>(c)] = ExtractCsvField(lines[i], c);
        // The other cells are stored as read; only the name is made to fit "iec104.cfg", since no
        // cell rule checks it.
        read.rows[i][1] = StoredName(read.rows[i][1]);
    }
    t = std::move(read);
    return std::nullopt;
}

// Looks for ".csv" anywhere and case-sensitively: "a.csv.bak" stays as it is, while "a.CSV"
// becomes "a.CSV.csv".
std::string CsvFileName(const std::string& chosen)
{
    return chosen.find(".csv") == std::string::npos ? chosen + ".csv" : chosen;
}

// Keeps t's header and rebuilds the rows from array indexes 1..Kol; index 0 is not shown. Column
// 4, the comment, is left empty here.
void FillSignalTable(TSignalTable& t, const T_KP& kp)
{
    const std::vector<std::string> header = t.rows[0];
    const auto columns = static_cast<std::size_t>(t.Columns());
    t.rows.assign(1, header);
    if (t.kind == TSignalKind::TS) {
        for (int i = 1; i <= kp.Kol_TS; ++i) {
            const T_TS& s = kp.TS_arr[static_cast<std::size_t>(i)];
            std::vector<std::string> row(columns);
            row[1] = s.NameTS;
            row[2] = std::to_string(s.AdrASDU);
            row[3] = std::to_string(s.AdrIOA);
            row[5] = std::to_string(s.AdrASDU_TU);
            row[6] = std::to_string(s.AdrIOA_TU);
            // The command type shows only when both command addresses are nonzero; the addresses
            // themselves still show "0" when there is no command.
            if (s.AdrASDU_TU != 0 && s.AdrIOA_TU != 0)
                row[7] = Item(CommandTypeItems(), s.Type_TU);
            row[8] = Item(DataTypeItems(), s.Type_Var);
            t.rows.push_back(std::move(row));
        }
    } else {
        for (int i = 1; i <= kp.Kol_TI; ++i) {
            const T_TI& s = kp.TI_arr[static_cast<std::size_t>(i)];
            std::vector<std::string> row(columns);
            row[1] = s.NameTI;
            row[2] = std::to_string(s.AdrASDU);
            row[3] = std::to_string(s.AdrIOA);
            row[5] = Number(s.Min_TM_Diap);
            row[6] = Number(s.Max_TM_Diap);
            row[7] = Number(s.Min_Eng_Diap);
            row[8] = Number(s.Max_Eng_Diap);
            row[9] = Item(SignItems(), s.Znak_for_norm);
            t.rows.push_back(std::move(row));
        }
    }
    // A station without measured values still shows one row to type into.
    if (t.kind == TSignalKind::TIT && t.rows.size() == 1)
        AddRowAtEnd(t);
}

// Index 0 of each array is a default element and the rows follow from index 1, matching
// FillSignalTable. Cells are converted unchecked: a non-integer address becomes 0, a non-number
// range value 0 and an unknown or empty item index 0, and the comment column is not copied.
void StoreSignalTable(const TSignalTable& t, T_KP& kp)
{
    if (t.kind == TSignalKind::TS) {
        kp.TS_arr.assign(1, T_TS{});
        for (int r = 1; r <= t.DataRows(); ++r) {
            const auto& row = t.rows[static_cast<std::size_t>(r)];
            if (row[1].empty() || HasLineBreak(row[1]))
                continue;
            T_TS& s = kp.TS_arr.emplace_back();
            s.NameTS = StoredName(row[1]);
            s.AdrASDU = IntCell(row[2]);
            s.AdrIOA = IntCell(row[3]);
            s.AdrASDU_TU = IntCell(row[5]);
            s.AdrIOA_TU = IntCell(row[6]);
            s.Type_TU = ItemIndex(CommandTypeItems(), row[7]);
            s.Type_Var = ItemIndex(DataTypeItems(), row[8]);
        }
        // For example, a header plus three rows, one of them nameless, gives a TS_arr of 3
        // elements and a Kol_TS of 2.
        kp.Kol_TS = static_cast<std::int32_t>(kp.TS_arr.size()) - 1;
        return;
    }
    kp.TI_arr.assign(1, T_TI{});
    for (int r = 1; r <= t.DataRows(); ++r) {
        const auto& row = t.rows[static_cast<std::size_t>(r)];
        if (row[1].empty() || HasLineBreak(row[1]))
            continue;
        T_TI& s = kp.TI_arr.emplace_back();
        s.NameTI = StoredName(row[1]);
        s.AdrASDU = IntCell(row[2]);
        s.AdrIOA = IntCell(row[3]);
        s.Min_TM_Diap = NumberCell(row[5]);
        s.Max_TM_Diap = NumberCell(row[6]);
        s.Min_Eng_Diap = NumberCell(row[7]);
        s.Max_Eng_Diap = NumberCell(row[8]);
        s.Znak_for_norm = ItemIndex(SignItems(), row[9]);
    }
    kp.Kol_TI = static_cast<std::int32_t>(kp.TI_arr.size()) - 1;
}

} // namespace gw::desktop
