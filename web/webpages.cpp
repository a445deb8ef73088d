#include "web/webpages.h"

#include "core/cp1251.h"
#include "core/filesource.h"
#include "core/kplist.h"
#include "core/tags.h"
#include "core/text.h"
#include "web/htmlescape.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace gw {

namespace {

bool IsTitekPage(std::string_view doc) { return doc == "/" || doc == "/titek.php"; }

std::string NavItem(bool current, const char* page, const char* text)
{
    return std::string("        \t<li><a href=\"") + page + "\"" + (current ? " class=\"current\"" : "") + ">" + text
           + "</a></li>";
}

void Cell(std::string& row, std::string_view text)
{
    row += "<td>";
    row += text;
    row += "</td>";
}
void Cell(std::string& row, std::int64_t value) { Cell(row, std::to_string(value)); }

// Rows alternate, the first being "even".
const char* RowStart(int n) { return n % 2 == 1 ? "<tr class=\"even\" >" : "<tr class=\"odd\" >"; }

// The forms of a query that select a station: as sent, percent-decoded, and
// each read as Windows-1251 (what a browser sends for this page's charset).
std::vector<std::string> QueryForms(std::string_view query)
{
    std::vector<std::string> forms{std::string(query)};
    if (auto decoded = PercentDecode(query))
        forms.push_back(*decoded);
    const std::size_t plain = forms.size();
    for (std::size_t i = 0; i < plain; ++i)
        forms.push_back(Cp1251ToUtf8(forms[i]));
    return forms;
}

bool QueryIs(const std::vector<std::string>& forms, const std::string& wanted)
{
    for (const auto& form : forms)
        if (form == wanted)
            return true;
    return false;
}

// Whether the query picks the station of this name, as the station list's
// form sends it (p_ti) or a link to the other table does (p_ts).
bool QueryNamesStation(const std::vector<std::string>& forms, const std::string& name)
{
    return QueryIs(forms, "p_ti=" + name) || QueryIs(forms, "p_ts=" + name);
}

void TiValueCells(std::string& row, const TWebTag& tag, const TWebStation* kp)
{
    Cell(row, FloatToText(tag.FValue));
    Cell(row, tag.Quality);
    if (!kp || !kp->Connected)
        Cell(row, "Нет соединения");
    else
        Cell(row, FloatToText(kp->PereschetTI ? tag.EngValue : tag.FValue));
}

void TsValueCells(std::string& row, const TWebTag& tag, const TWebStation* kp)
{
    if (kp && kp->Connected)
        Cell(row, tag.IValue);
    else
        Cell(row, "Нет соединения");
    Cell(row, tag.Quality);
}

void StampCell(std::string& row, const TWebTag& tag, const TWebStation* kp)
{
    if (!(tag.Stamp > 1.0)) {
        Cell(row, "");
        return;
    }
    // The reception time that stands in for an invalid time tag is ours, not
    // the station's: the station's correction does not apply to it.
    const bool ours = (tag.Quality & QualityTimeInvalid) != 0;
    const double correction = kp && !ours ? kp->Popravka_Time * OneHour : 0.0;
    Cell(row, WebStamp(tag.Stamp + correction));
}

const TWebStation* StationOf(const TWebSnapshot& snap, int sstID)
{
    const int i = StationIndex(sstID);
    if (i < 1 || i > static_cast<int>(snap.Stations.size()))
        return nullptr;
    return &snap.Stations[i - 1];
}

std::string ConnectionText(const TWebStation& kp)
{
    if (!kp.Connected)
        return "Нет";
    if (kp.Port_tek > 0)
        return "Есть (" + HtmlEscape(kp.IP_tek) + ":" + std::to_string(kp.Port_tek) + ")";
    return "Есть";
}

void KpRow(std::string& row, int i, const TWebStation& kp, const TPrmn& prm)
{
    row += RowStart(i);
    Cell(row, i);
    Cell(row, HtmlEscape(kp.NameKP));
    Cell(row, kp.Passive ? std::string("Пассивный") : HtmlEscape(kp.IP));
    Cell(row, prm.Port);
    Cell(row, ConnectionText(kp));
    for (const std::int32_t field : {kp.ASDU_Adr, kp.Kol_TI, kp.Kol_TS, kp.Popravka_Time})
        Cell(row, field);
    Cell(row, kp.PereschetTI ? "Пересчитывать" : "Не пересчитывать");
    Cell(row, kp.Time_To_OPC ? "Да" : "Нет");
    for (const std::int32_t field :
         {prm.t0, prm.t1, prm.t2, prm.t3, prm.kMax, prm.wMax, prm.OriginatorAddress, prm.LinkAddress1,
          prm.sz_LinkAddress, prm.PollingCycle, prm.ConfirmationTimeout, prm.TerminationTimeout, prm.RetryCount,
          prm.RetryTimeOut, prm.CommonAsduAddress, prm.sz_ASDUAddress, prm.sz_InfObjAddress, prm.sz_COT})
        Cell(row, field);
    row += "</tr>";
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The configuration files, sent from the service directory to those who know its password.
bool IsTransferFile(std::string_view path)
{
    return Contains(path, "iec104.cfg") || Contains(path, "cnf.ini") || Contains(path, "test.cfg");
}

std::size_t FileBytes(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
}

bool IsMadePage(std::string_view doc)
{
    return IsTitekPage(doc) || doc == "/tstek.php" || doc == "/config.php" || doc == "/reg.php" || doc == "/arch.php";
}

// The rows a signal table shows at most: without a query, the first of them.
std::size_t ShownRows(std::size_t tags, std::string_view QueryParams)
{
    return QueryParams.empty() ? std::min<std::size_t>(tags, WebRowLimit) : tags;
}

// What a made page costs beside its rows; what its text holds beside them.
constexpr std::size_t PageFixedBytes = 64 * 1024;
constexpr std::size_t PageFixedTextBytes = 16 * 1024;
// What a row of the text and a tag of the snapshot hold until a page has
// been made to show it; then what they held on the last page made.
constexpr std::size_t FirstRowTextBytes = 200;
constexpr std::size_t FirstRowSnapshotBytes = sizeof(TWebTag) + 48;
// A page of fewer rows says little of the size of a row.
constexpr std::size_t RowsToLearnFrom = 64;
// A station named by no row: a query that names no station lists nothing.
constexpr int NoStation = -1;

// What a page shows: its kind of tags, its first rows without a query, the
// station its query names.
TWebScope PageScope(std::string_view Document, std::string_view QueryParams)
{
    const bool ti = IsTitekPage(Document);
    TWebScope scope;
    scope.Tags = ti || Document == "/tstek.php";
    scope.Kind = ti ? TWebSignalKind::TIT : TWebSignalKind::TS;
    scope.MaxRows = QueryParams.empty() ? WebRowLimit : 0;
    if (!QueryParams.empty() && QueryParams != "p_ti=all")
        scope.Station = [forms = QueryForms(QueryParams)](const std::vector<std::string>& names) {
            int selected = NoStation; // the last that matches, as the table picks it
            for (std::size_t i = 0; i < names.size(); ++i)
                if (QueryNamesStation(forms, names[i]))
                    selected = static_cast<int>(i) + 1;
            return selected;
        };
    return scope;
}

// Makes value at least bytes, as pages made at once may learn it together.
void RaiseTo(std::atomic<std::size_t>& value, std::size_t bytes)
{
    std::size_t seen = value;
    while (bytes > seen && !value.compare_exchange_weak(seen, bytes)) {
    }
}

void AppendWithin(std::string& text, std::string_view bytes, TMemoryRoom* room)
{
    GrowWithin(text, bytes.size(), room);
    text += bytes;
}

} // namespace

TWebSnapshot::TWebSnapshot(const TWebSnapshot& other)
    : Stations(other.Stations), Tags(other.Tags), TagNames(other.TagNames)
{
    const char* const from = other.TagNames.data();
    for (TWebTag& tag : Tags) {
        const char* name = tag.FName.data();
        if (!other.TagNames.empty() && name >= from && name < from + other.TagNames.size())
            tag.FName = std::string_view(TagNames.data() + (name - from), tag.FName.size());
    }
}

TWebSnapshot& TWebSnapshot::operator=(const TWebSnapshot& other)
{
    if (this != &other)
        *this = TWebSnapshot(other);
    return *this;
}

bool WebDocumentSafe(std::string_view Document)
{
    return !Document.empty() && Document.front() == '/' && !Contains(Document, "..")
           && Document.find('\0') == std::string_view::npos;
}

std::string WebStamp(TDateTime stamp)
{
    TDateTimeParts p;
    if (!TryDecodeDateTime(stamp, p))
        return "";
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d.%03d", p.day, p.month, p.year, p.hour, p.minute,
                  p.second, p.millisecond);
    return text;
}

void WebPageHead(std::string_view Document, TWebPageText& page)
{
    page.Lines({"<!DOCTYPE html>", "<html lang=\"ru\">", "<head>"});
    if (IsTitekPage(Document))
        page.Line("  <title>Текущие телеизмерения. Web-интерфейс ОРС-сервера.</title>");
    else if (Document == "/tstek.php")
        page.Line("  <title>Текущие телесигналы. Web-интерфейс ОРС-сервера.</title>");
    else if (Document == "/reg.php")
        page.Line("  <title>Журнал событий. Web-интерфейс ОРС-сервера.</title>");
    else if (Document == "/config.php")
        page.Line("  <title>Конфигурация ОРС-сервера.</title>");
    else if (Document == "/arch.php")
        page.Line("  <title>Архив измерений. Web-интерфейс ОРС-сервера.</title>");
    page.Lines({"  <meta charset=\"Windows-1251\">",
                "  <link rel=\"stylesheet\" href=\"css/reset.css\" type=\"text/css\" media=\"all\">",
                "  <link rel=\"stylesheet\" href=\"css/grid.css\" type=\"text/css\" media=\"all\">",
                "  <link rel=\"stylesheet\" href=\"css/style.css\" type=\"text/css\" media=\"all\">",
                "  <!--[if lt IE 7]>",
                "  \t<link rel=\"stylesheet\" href=\"css/ie/ie6.css\" type=\"text/css\" media=\"screen\">",
                "  <![endif]-->",
                "  <!--[if lt IE 9]>",
                "  \t<script type=\"text/javascript\" src=\"js/html5.js\"></script>",
                "  <![endif]-->",
                "</head>",
                "",
                "<body id=\"page2\">",
                "  <!-- header -->",
                "  <header>",
                "    <div class=\"container_12\">",
                "    \t<!-- .logo -->",
                "    \t<div class=\"logo\">",
                "      \t<h1><a href=\"titek.php\">Norvane</a></h1>",
                "        <span>Текущие данные и конфигурация</span>",
                "      </div>",
                "    \t<!-- /.logo -->",
                "      <a href=\"#\" class=\"rss\"> </a>",
                "      <nav>",
                "        <ul>"});
    page.Line(NavItem(IsTitekPage(Document), "titek.php", "Телеизмерения"));
    page.Line(NavItem(Document == "/tstek.php", "tstek.php", "Телесигналы"));
    page.Line(NavItem(Document == "/config.php", "config.php", "Конфигурация"));
    page.Lines({"          <li><a href=\"help.html\">Помощь</a></li>",
                "          <li><a href=\"index-7.html\">О программе</a></li>", "        </ul>", "      </nav>",
                "    </div>", "  </header>", "  <section id=\"main-banner\">", "  \t<div class=\"container_12\">",
                "  \t    \t<!-- .banner -->"});
}

void WebPageFoot(TWebPageText& page)
{
    page.Lines({"</div>",
                "    </section>",
                "  </section>",
                "  <!-- footer -->",
                "  <footer>",
                "    <div class=\"container_12\">",
                "      <div class=\"indent\">",
                "      \t<nav>",
                "      \t  <ul>",
                "      \t  \t<li><a href=\"titek.php\">Текущие телеизмерения</a></li>",
                "      \t  \t<li><a href=\"tstek.php\">Текущие телесигналы</a></li>",
                "            <li><a href=\"config.php\">Конфигурация ОРС-сервера</a></li>",
                "            <li><a href=\"help.html\">Помощь</a></li>",
                "            <li><a href=\"index-7.html\">О программе</a></li>",
                "          </ul>",
                "      \t</nav>",
                "      </div>",
                "    </div>",
                "  </footer>",
                "</body>",
                "</html>"});
}

std::size_t WebSignalTable(const TWebSnapshot& snap, std::string_view kind, std::string_view QueryParams,
                           TWebPageText& page)
{
    const bool ti = kind == "ti";
    const auto query = QueryForms(QueryParams);
    const bool showAll = QueryParams.empty() || QueryParams == "p_ti=all";

    page.Line(ti ? "<FORM ACTION=titek.php METHOD=GET>" : "<FORM ACTION=tstek.php METHOD=GET>");
    page.Lines({"<h7>Выберите КП</h7>", "<SELECT NAME=p_ti>"});
    page.Line(showAll ? "<OPTION selected value = all>Все" : "<OPTION value = all>Все");
    int selected = 0;
    for (std::size_t i = 0; i < snap.Stations.size(); ++i) {
        const std::string& name = snap.Stations[i].NameKP;
        const bool marked = QueryIs(query, "p_ti=" + name);
        page.Line((marked ? "<OPTION selected value = " : "<OPTION value = ") + HtmlAttrValue(name) + ">"
                  + HtmlEscape(name));
        if (QueryNamesStation(query, name))
            selected = static_cast<int>(i) + 1;
    }
    page.Lines({"</SELECT>", "<INPUT TYPE=submit VALUE=\"Отобразить данные!\">", "</FORM>", "    </div>",
                "  </section>", "\t<section class=\"row-2\">", "    \t<div class=\"container_12\">", "<table>"});
    page.Line(ti ? "<tr><th>№</th><th>Имя КП</th><th>Имя ТИ</th><th>Адрес ASDU</th><th>Адрес IOA</th>"
                   "<th>Значение физическое</th><th>Байт качества</th><th>Значение инженерное</th>"
                   "<th>Метка времени МЭК</th></tr>"
                 : "<tr><th>№</th><th>Имя КП</th><th>Имя ТC</th><th>Адрес ASDU</th><th>Адрес IOA</th>"
                   "<th>Значение</th><th>Байт качества</th><th>Метка времени МЭК</th></tr>");

    const TWebSignalKind wanted = ti ? TWebSignalKind::TIT : TWebSignalKind::TS;
    const bool limited = QueryParams.empty();
    const std::size_t rowsStart = page.Size();
    int n = 0;
    bool withheld = false;
    std::string row; // one row at a time, its buffer used again
    for (const TWebTag& tag : snap.Tags) {
        if (tag.Kind != wanted || !(showAll || tag.FsstID == StationId(selected)))
            continue;
        if (limited && n == WebRowLimit) {
            withheld = true;
            break;
        }
        ++n;
        const TWebStation* kp = StationOf(snap, tag.FsstID);
        row.assign(RowStart(n));
        Cell(row, n);
        Cell(row, kp ? HtmlEscape(kp->NameKP) : std::string());
        Cell(row, HtmlEscape(tag.FName));
        Cell(row, tag.FAsduAddress);
        Cell(row, tag.FObjAddress);
        if (ti)
            TiValueCells(row, tag, kp);
        else
            TsValueCells(row, tag, kp);
        StampCell(row, tag, kp);
        row += "</tr>";
        page.Line(row);
    }
    const std::size_t rowsBytes = page.Size() - rowsStart;
    page.Line("</table>");
    if (withheld)
        page.Line(ti ? "<a href=\"titek.php?p_ti=all\" class=\"button\">Показать все данные</a>"
                     : "<a href=\"tstek.php?p_ti=all\" class=\"button\">Показать все данные</a>");
    return rowsBytes;
}

void WebKpTable(const TWebSnapshot& snap, TWebPageText& page)
{
    page.Lines(
        {"    </div>", "</section>", "<section class=\"row-2\">", "  \t<div class=\"container_12\">", "<table>"});
    page.Line(
        "<tr><th>№</th><th>Имя КП</th><th>IP адрес</th><th>Порт</th><th>Соединение</th><th>Адрес ASDU</th>"
        "<th>Кол-во ТИ</th><th>Кол-во ТС</th><th>Поправка времени</th><th>Пересчитывать в инженерные ед.</th>"
        "<th>Передавать метку времени по ОРС</th><th>t0</th><th>t1</th><th>t2</th><th>t3</th><th>k</th><th>w</th>"
        "<th>Originator Address</th><th>Link Address1</th><th>Размер LinkAddress</th><th>Polling Cycle</th>"
        "<th>Confirmation Timeout (ms)</th><th>Termination Timeout</th><th>Retry Count</th><th>Retry TimeOut</th>"
        "<th>Common Asdu Address</th><th>Размер ASDU Address</th><th>Размер Inf Obj Address</th><th>COT</th></tr>");
    std::string row;
    for (std::size_t i = 0; i < snap.Stations.size(); ++i) {
        const TWebStation& kp = snap.Stations[i];
        if (!kp.Link) {
            // Before the first start there are no link objects to show.
            page.Line("<tr class=\"even\" ><td>Запустите сервер</td></tr>");
            break;
        }
        row.clear();
        KpRow(row, static_cast<int>(i) + 1, kp, *kp.Link);
        page.Line(row);
    }
    page.Line("</table>");
}

TWebPages::TWebPages(std::string programDir, TSnapshotSource snapshot, std::string lineBreak, TCountSource tagCount)
    : programDir_(programDir.empty() ? "./" : std::move(programDir)), snapshot_(std::move(snapshot)),
      lineBreak_(std::move(lineBreak)), tagCount_(std::move(tagCount)), rowTextBytes_(FirstRowTextBytes),
      rowSnapshotBytes_(FirstRowSnapshotBytes), fixedTextBytes_(PageFixedTextBytes)
{
    if (programDir_.back() != '/')
        programDir_ += '/';
}

// A text file with each line ended by the page's line break (see
// TFileSource); "" when it cannot be read or is empty.
void TWebPages::ReadTextFile(const std::string& path, std::string& Content, TMemoryRoom* room) const
{
    const auto source = TFileSource::Open(path, lineBreak_);
    if (!source)
        return;
    GrowWithin(Content, source->Bytes() + WebAnswerHeadRoom, room);
    char chunk[4096];
    while (const std::size_t n = source->Read(chunk, sizeof chunk))
        AppendWithin(Content, std::string_view(chunk, n), room);
}

void TWebPages::WebGetPage(std::string_view /*Command*/, std::string_view Document, std::string_view QueryParams,
                           std::string& ContentType, std::string& CacheControl, std::string& Content, TMemoryRoom* room,
                           const std::atomic<bool>* abandoned) const
{
    Content.clear();
    CacheControl.clear();
    if (IsMadePage(Document)) {
        MakePage(Document, QueryParams, Content, room, abandoned);
        ContentType = "text/html";
        CacheControl = "no-cache";
        return;
    }
    if (const auto file = StaticFileOf(Document)) {
        ContentType = file->ContentType;
        CacheControl = file->CacheControl;
        if (file->LineBreak.empty())
            Content = file->Path;
        else
            ReadTextFile(file->Path, Content, room);
        return;
    }
    // The configuration files are named by their path in the service directory.
    if (WebDocumentSafe(Document) && IsTransferFile(programDir_ + "web" + std::string(Document))) {
        ContentType = "application/octet-stream";
        Content = programDir_.substr(0, programDir_.size() - 1) + std::string(Document);
    }
}

// The page is written straight into Content, sized for it once as a rule.
// Its snapshot and its text take what they hold from room as they grow; the
// snapshot gives it back as it is freed, the text keeps it.
void TWebPages::MakePage(std::string_view Document, std::string_view QueryParams, std::string& Content,
                         TMemoryRoom* room, const std::atomic<bool>* abandoned) const
{
    const bool ti = IsTitekPage(Document);
    const bool signals = ti || Document == "/tstek.php";
    const bool stations = Document == "/config.php";
    TRoomShare snapshotShare(room); // given back after the snapshot is freed
    TWebScope scope = PageScope(Document, QueryParams);
    scope.Held = &snapshotShare;
    const TWebSnapshot snap = signals || stations ? Snapshot(scope) : TWebSnapshot{};
    const std::size_t rows = signals ? ShownRows(snap.Tags.size(), QueryParams) : 0;
    GrowWithin(Content, PageTextBytes(rows), room);
    TWebPageText page(Content, lineBreak_, room, abandoned);
    WebPageHead(Document, page);
    std::size_t rowsBytes = 0;
    if (signals)
        rowsBytes = WebSignalTable(snap, ti ? "ti" : "ts", QueryParams, page);
    else if (stations)
        WebKpTable(snap, page);
    WebPageFoot(page);
    GrowWithin(Content, WebAnswerHeadRoom, room);
    if (rows >= RowsToLearnFrom) {
        rowTextBytes_ = (rowsBytes + rows - 1) / rows;
        if (snapshotShare.Bytes() > 0)
            rowSnapshotBytes_ = (snapshotShare.Bytes() + snap.Tags.size() - 1) / snap.Tags.size();
    }
    RaiseTo(fixedTextBytes_, Content.size() - rowsBytes);
}

// What a page of rows is sized for at first: the most text a page held
// beside its rows, the rows at the size of those of the last page made and
// an eighth more (rows differ in length, as their values do), the answer's
// head. A page that needs more moves once, holding twice as much meanwhile.
std::size_t TWebPages::PageTextBytes(std::size_t rows) const
{
    const std::size_t row = rowTextBytes_;
    return fixedTextBytes_ + rows * (row + row / 8) + WebAnswerHeadRoom;
}

TWebSnapshot TWebPages::Snapshot(const TWebScope& scope) const
{
    TWebSnapshot snap = snapshot_(scope);
    if (scope.Tags && scope.MaxRows == 0 && !scope.Station)
        lastTagCount_ = snap.Tags.size();
    return snap;
}

std::size_t TWebPages::CostEstimate(std::string_view Document, std::string_view QueryParams) const
{
    if (IsMadePage(Document)) {
        // The snapshot holds the rows shown (and every station).
        const TWebScope scope = PageScope(Document, QueryParams);
        const std::size_t tags = !scope.Tags ? 0 : tagCount_ ? tagCount_(scope) : lastTagCount_.load();
        const std::size_t rows = ShownRows(tags, QueryParams);
        return PageFixedBytes - PageFixedTextBytes + PageTextBytes(rows) + rows * rowSnapshotBytes_;
    }
    if (!WebDocumentSafe(Document))
        return WebAnswerHeadRoom;
    // A file is sent from disk a chunk at a time.
    const std::string path = IsTransferFile(Document) ? programDir_ + std::string(Document.substr(1))
                                                      : programDir_ + "web" + std::string(Document);
    return std::min(FileBytes(path), FileChunkBytes) + WebAnswerHeadRoom;
}

std::optional<TWebFile> TWebPages::StaticFileOf(std::string_view Document) const
{
    if (Document == "/index-7.html") {
        const std::string path = programDir_ + "web/index-7.html";
        if (!IsRegularFile(path))
            return std::nullopt;
        return TWebFile{path, "text/html", "no-cache", lineBreak_};
    }
    if (IsMadePage(Document) || !WebDocumentSafe(Document))
        return std::nullopt;
    const std::string webPath = programDir_ + "web" + std::string(Document);
    if (IsTransferFile(webPath) || !IsRegularFile(webPath))
        return std::nullopt;
    // Every test that matches overrides the earlier ones, as the order says.
    struct TRule {
        const char* part;
        const char* type;
        bool text;
    };
    static constexpr TRule rules[] = {
        {".css", "text/css", true},    {".html", "text/html", true}, {".js", "application/x-javascript", true},
        {".jpg", "image/jpeg", false}, {".gif", "image/gif", false}, {".png", "image/png", false}};
    const TRule* match = nullptr;
    for (const TRule& rule : rules)
        if (Contains(webPath, rule.part))
            match = &rule;
    if (!match)
        return std::nullopt;
    return TWebFile{webPath, match->type, "", match->text ? lineBreak_ : ""};
}

} // namespace gw
