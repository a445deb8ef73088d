/*
 * The station dialog: text and integer fields for the station row, the link record behind the
 * "Дополнительно" button, and two signal grids kept as TSignalTable values. Edit fills the widgets
 * through BeforeShowOptionsUstr and reads them once before exec, to know what was shown. After
 * acceptance it reads them again and compares the two with SameStation. The grids are only a view.
 * Each row command, drag and CSV load reads a grid into a table with Table, changes that table,
 * and writes it back whole with SetTable. OK refuses the first field or cell that cannot be
 * stored, then warns of duplicate addresses without blocking acceptance.
 */
#include "desktop/station_dialog.h"

#include "core/cp1251.h"
#include "desktop/cfg_text_validator.h"
#include "desktop/field_refusal.h"
#include "desktop/grid_columns.h"
#include "desktop/integer_field.h"
#include "desktop/link_param_dialog.h"
#include "desktop/prompts.h"
#include "desktop/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace gw::desktop {

namespace {

// Counts the header row: BeforeShowOptionsUstr calls AddRowAtEnd 19 times on each table of a new
// station.
constexpr int NewStationRows = 20;

// Both overloads decode as UTF-8, so the Cyrillic literals and stored texts show unchanged.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const char* s) { return QString::fromUtf8(s); }

// The station's values that the dialog shows and gives back (Read), the
// three program-wide settings aside.
bool SameStation(const TStationEdit& a, const TStationEdit& b)
{
    // Compares the station fields Read fills from widgets, the signal arrays and the link record.
    // The three program-wide settings are left out, so changing only them does not set
    // stationChanged.
    const T_KP& x = a.row;
    const T_KP& y = b.row;
    return x.NameKP == y.NameKP && x.IP == y.IP && x.Port == y.Port && x.IP2 == y.IP2 && x.Port2 == y.Port2
           && x.Passive == y.Passive && x.send_start_DT_passiv == y.send_start_DT_passiv && x.ASDU_Adr == y.ASDU_Adr
           && x.PereschetTI == y.PereschetTI && x.OPROS_KP == y.OPROS_KP
           && x.Interval_opros_counters_101 == y.Interval_opros_counters_101
           && x.Interval_CLOCK_SYNC_103 == y.Interval_CLOCK_SYNC_103 && x.Time_To_OPC == y.Time_To_OPC
           && x.Popravka_Time == y.Popravka_Time && x.Kol_TS == y.Kol_TS && x.Kol_TI == y.Kol_TI && x.TS_arr == y.TS_arr
           && x.TI_arr == y.TI_arr && a.prm == b.prm;
}

// The drop-down cells: an editable list, so typed text is kept as typed.
class TComboDelegate final : public QStyledItemDelegate {
public:
    // The kind is kept because ColumnItems depends on both the table kind and the column.
    TComboDelegate(TSignalKind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A column with no item list gets the ordinary text editor.
        const std::vector<std::string>* items = ColumnItems(kind_, index.column());
        if (!items)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* box = new QComboBox(parent);
        // Editable, so a cell whose text is none of the items keeps that text instead of being
        // replaced by an item; FindCellFault then reports it on OK.
        box->setEditable(true);
        for (const std::string& item : *items)
            box->addItem(Q(item));
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // setCurrentText shows the cell's text even when it is not in the list.
        if (auto* box = qobject_cast<QComboBox*>(editor))
            box->setCurrentText(index.data().toString());
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // The grid holds texts only: the box's current text is written, never an index.
        if (auto* box = qobject_cast<QComboBox*>(editor))
            model->setData(index, box->currentText());
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    TSignalKind kind_;
};

// The validator refuses the forbidden characters as they are typed. It is parented to the line
// edit, so it is deleted with it.
QLineEdit* TextField(const char* name, const std::string& forbidden, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setValidator(new TCfgTextValidator(forbidden, e));
    return e;
}

// A field may show a value outside lo..hi. RefuseWhatCannotBeStored finds it through Refusal when
// OK is pressed.
TIntegerField* Spin(const char* name, const char* caption, int lo, int hi, QWidget* parent)
{
    auto* s = new TIntegerField(caption, lo, hi, parent);
    s->setObjectName(name);
    return s;
}

QCheckBox* Check(const char* name, const char* caption, QWidget* parent)
{
    auto* c = new QCheckBox(Q(caption), parent);
    c->setObjectName(name);
    return c;
}

// Once OK has refused what is not in range, the typed value itself.
int Value(const TIntegerField* s) { return s->ShownValue(); }

} // namespace

// The link dialog is created once and reused for each "Дополнительно" press.
TDev_prop_Dlg::TDev_prop_Dlg(TPrompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts)
{
    setObjectName("TDev_prop_Dlg");
    setWindowTitle(Q("Настройки КП"));
    linkDialog_ = new TFormParam104(prompts_, this);
    // ClientParamModal runs the link dialog through this function object rather than calling exec
    // itself, so what counts as acceptance can be replaced.
    showLinkDialog = [](TFormParam104& dialog) { return dialog.exec() == QDialog::Accepted; };

    tabs_ = new QTabWidget(this);
    // BuildPage stores each grid in StringGrid_TS or StringGrid_TIT, so Grid(kind) works only
    // after both pages are built.
    tabs_->addTab(BuildPage(TSignalKind::TS), Q("Дискретные значения (Телесигналы)"));
    tabs_->addTab(BuildPage(TSignalKind::TIT), Q("Аналоговые значения (Телеизмерения)"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(texts::Ok), QDialogButtonBox::AcceptRole);
    ok->setObjectName("OKBtn");
    ok->setDefault(true);
    buttons->addButton(Q(texts::Cancel), QDialogButtonBox::RejectRole)->setObjectName("CancelBtn");
    QPushButton* more = buttons->addButton(Q("Дополнительно"), QDialogButtonBox::ActionRole);
    more->setObjectName("ButtonMore");
    // Acceptance goes through OKBtnClick, which calls accept only after its checks pass; Cancel
    // rejects directly.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OKBtnClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(more, &QPushButton::clicked, this, [this] { ClientParamModal(); });

    auto* layout = new QVBoxLayout(this);
    // BuildFields creates every field widget that BeforeShowOptionsUstr and Read use.
    layout->addWidget(BuildFields());
    layout->addWidget(tabs_, 1);
    layout->addWidget(buttons);
}

QWidget* TDev_prop_Dlg::BuildFields()
{
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    // Written unquoted: no ',' and no '"' (blanks at the ends are cut on OK).
    Name_dev_e = TextField("Name_dev_e", ",\"", panel);
    IP_e = TextField("IP_e", ",\"", panel);
    // The main port starts at 1, the reserve port at 0.
    Port_e = Spin("Port_e", "Порт", 1, MaxPort, panel);
    ASDU_Adr = Spin("ASDU_Adr", "Адрес ASDU", 1, MaxCommonAddress, panel);
    IP2_e = TextField("IP2_e", ",\"", panel);
    IP2_e->setToolTip(Q("IP адрес резервный (дополнительный)"));
    Port2_e = Spin("Port2_e", "IP порт резервный", 0, MaxPort, panel);
    Port2_e->setToolTip(Q("IP порт резервный"));
    CB_Passive = Check("CB_Passive", "Пассивный (cервер)", panel); // Latin c
    CB_Passive->setToolTip(Q("Работает как сервер. Принимает на IP порт входящие соединения"));
    CB_Start_DT = Check("CB_Start_DT", "Выдавать START_DT при пассивном", panel);
    CB_Pereschet = Check("CB_Pereschet", "Пересчитывать из физического значения в инженерное", panel);
    CB_Time_to_OPC = Check("CB_Time_to_OPC", "Передавать по ОРС метки времени МЭК-104", panel);
    // As many hours as "iec104.cfg" takes: a larger one could not be saved.
    SE_Time_Popravka =
        Spin("SE_Time_Popravka", "Поправка времени", -MaxTimeCorrectionHours, MaxTimeCorrectionHours, panel);
    // Starts at no correction; an existing station's value replaces it in BeforeShowOptionsUstr.
    SE_Time_Popravka->setValue(0);
    Period_opros = Spin("Period_opros", "Периодический опрос", 0, MaxPeriodMinutes, panel);
    Period_opros->setToolTip(Q("Период посылки команды общий опрос КП <100> C_IC_NA. Если 0 - команда не посылается "));
    SE_opros_conters_101 = Spin("SE_opros_conters_101", "Опрос счетчиков", 0, MaxPeriodMinutes, panel);
    SE_opros_conters_101->setToolTip(
        Q("Период посылки команды опроса счетчиков <101> C_CI_NA. Если 0 - команда не посылается "));
    SE_CLOCK_SYNC_103 = Spin("SE_CLOCK_SYNC_103", "Синхронизация времени (мин)", 0, MaxPeriodMinutes, panel);
    SE_CLOCK_SYNC_103->setToolTip(
        Q("Период посылки команды синхронизации часов <103> C_CS_NA. Если 0 - команда не посылается "));
    CB_UseWebServer = Check("CB_UseWebServer", "Использовать WEB-сервер", panel);
    SE_Port_WebServ = Spin("SE_Port_WebServ", "Порт WEB-сервера", MinWebPort, MaxPort, panel);
    CB_Save_Obmen_v_File = Check("CB_Save_Obmen_v_File", "Сохранять обмен в файл (Только для тестирования!)", panel);

    // Two columns of captioned fields, then the switches two by two: narrow
    // enough for a 1024-pixel screen.
    auto label = [panel](const char* text) { return new QLabel(Q(text), panel); };
    auto withUnit = [panel](QWidget* field, const char* unit) {
        auto* box = new QWidget(panel);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(field, 1);
        row->addWidget(new QLabel(Q(unit), box));
        return box;
    };
    // Each entry is one grid row of two caption/field pairs, in columns 0–1 and 2–3. A nullptr
    // leaves that cell empty: the reserve port has no caption of its own, and the web-server
    // switch has no field.
    const std::pair<QWidget*, QWidget*> fields[][2] = {
        {{label("Имя устройства"), Name_dev_e}, {label("Адрес ASDU"), ASDU_Adr}},
        {{label("IP адрес"), IP_e}, {label("Порт"), Port_e}},
        {{label("IP адрес резервный \n(дополнительный)"), IP2_e}, {nullptr, Port2_e}},
        {{label("Поправка времени"), withUnit(SE_Time_Popravka, "час")},
         {label("Периодический опрос"), withUnit(Period_opros, "мин.  (0 -нет)")}},
        {{label("Опрос счетчиков"), withUnit(SE_opros_conters_101, "мин.  (0 -нет)")},
         {label("Синхронизация\nвремени (мин)"), SE_CLOCK_SYNC_103}},
        {{CB_UseWebServer, nullptr}, {label("Порт WEB-сервера"), SE_Port_WebServ}},
    };
    int r = 0;
    for (const auto& row : fields) {
        for (int half = 0; half < 2; ++half) {
            const auto& [caption, field] = row[half];
            if (caption)
                grid->addWidget(caption, r, 2 * half);
            if (field)
                grid->addWidget(field, r, 2 * half + 1);
        }
        ++r;
    }
    QCheckBox* const switches[] = {CB_Passive, CB_Start_DT, CB_Pereschet, CB_Time_to_OPC};
    // With i = 0..3 the switches go to rows r, r, r+1, r+1 and columns 0, 2, 0, 2, each spanning
    // two columns; the save-to-file switch then spans all four on row r+2.
    for (int i = 0; i < 4; ++i)
        grid->addWidget(switches[i], r + i / 2, 2 * (i % 2), 1, 2);
    grid->addWidget(CB_Save_Obmen_v_File, r + 2, 0, 1, 4);
    // Only the two field columns stretch, so the captions keep their width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return panel;
}

QWidget* TDev_prop_Dlg::BuildPage(TSignalKind kind)
{
    const bool ts = kind == TSignalKind::TS;
    auto* page = new QWidget(this);
    auto* grid = new QTableWidget(page);
    grid->setObjectName(ts ? "StringGrid_TS" : "StringGrid_TIT");
    grid->setItemDelegate(new TComboDelegate(kind, grid));
    // Header drags only change the visual order; the handler below turns each drag into a real
    // move of rows.
    grid->verticalHeader()->setSectionsMovable(true);
    (ts ? StringGrid_TS : StringGrid_TIT) = grid;
    SetTable(TSignalTable(kind));
    // SetTable blocks the grid's signals, so only user edits reach CellChanged.
    connect(grid, &QTableWidget::itemChanged, this, [this, kind](QTableWidgetItem* item) { CellChanged(kind, item); });
    // Rows dragged by their header: the signal order is the row order.
    connect(grid->verticalHeader(), &QHeaderView::sectionMoved, this, [this, kind, grid](int, int from, int to) {
        // A header move changes only visual indexes, and the grid's items stay at their logical
        // rows, so Table still gives the order from before the drag.
        TSignalTable t = Table(kind);
        const QSignalBlocker quiet(grid->verticalHeader());
        // Undoes the visual move with the header's signals blocked, so the undo does not call this
        // handler again; SetTable then shows the moved row in a plain order.
        grid->verticalHeader()->moveSection(to, from);
        // A drag from or onto the header row, or past the data rows, is only undone. For from = 2,
        // to = 5: row 2 is erased, the later rows shift up, and it is inserted at 5, so former
        // rows 3..5 become 2..4.
        if (from >= 1 && to >= 1 && from <= t.DataRows() && to <= t.DataRows()) {
            auto row = t.rows[static_cast<std::size_t>(from)];
            t.rows.erase(t.rows.begin() + from);
            t.rows.insert(t.rows.begin() + to, std::move(row));
        }
        SetTable(t);
    });

    auto* bar = new QHBoxLayout;
    // The _TS or _TIT suffix keeps the object names of the two pages' buttons apart.
    auto tool = [&](const char* name, const char* tip, const char* text, auto fn) {
        auto* b = new QToolButton(page);
        b->setObjectName(QString(name) + (ts ? "_TS" : "_TIT"));
        b->setToolTip(Q(tip));
        b->setText(Q(text));
        connect(b, &QToolButton::clicked, this, fn);
        bar->addWidget(b);
    };
    tool("AddRow", ts ? "Добавить строку в конец таблицы" : "Добавить переменную", "+",
         [this, kind] { RowCommand(kind, [](TSignalTable& t, int) { AddRowAtEnd(t); }); });
    tool("InsertRow", "Добавить строку там где курсор", "↳",
         [this, kind] { RowCommand(kind, [](TSignalTable& t, int row) { InsertRowAt(t, row); }); });
    tool("DeleteRow", ts ? "Удалить строку" : "Удалить переменную", "−",
         [this, kind] { RowCommand(kind, [](TSignalTable& t, int row) { DeleteRowAt(t, row); }); });
    tool("SaveCsv", "Сохранить таблицу в файл", "→CSV", [this, kind] {
        // The chosen name may lack ".csv"; SaveCsv adds it through CsvFileName.
        const QString name = QFileDialog::getSaveFileName(this, {}, {}, QStringLiteral("*.csv"));
        if (!name.isEmpty())
            SaveCsv(kind, name.toStdString());
    });
    tool("LoadCsv", "Загрузить таблицу из файла", "CSV→", [this, kind] {
        const QString name = QFileDialog::getOpenFileName(this, {}, {}, QStringLiteral("*.csv"));
        if (!name.isEmpty())
            LoadCsv(kind, name.toStdString());
    });
    bar->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(bar);
    layout->addWidget(grid, 1);
    return page;
}

QTableWidget* TDev_prop_Dlg::Grid(TSignalKind kind) const
{
    return kind == TSignalKind::TS ? StringGrid_TS : StringGrid_TIT;
}

// The header row comes from the TSignalTable constructor, not from the grid. Column 0 and any cell
// without an item are read as empty strings. The hidden column is read like the others, so it
// keeps its text through each rebuild.
TSignalTable TDev_prop_Dlg::Table(TSignalKind kind) const
{
    const QTableWidget* grid = Grid(kind);
    TSignalTable t(kind);
    for (int r = 1; r < grid->rowCount(); ++r) {
        std::vector<std::string> row(static_cast<std::size_t>(t.Columns()));
        for (int c = 1; c < t.Columns(); ++c)
            if (const QTableWidgetItem* item = grid->item(r, c))
                row[static_cast<std::size_t>(c)] = item->text().toStdString();
        t.rows.push_back(std::move(row));
    }
    return t;
}

void TDev_prop_Dlg::SetTable(const TSignalTable& t)
{
    QTableWidget* grid = Grid(t.kind);
    // Blocking signals keeps the rebuild from calling CellChanged for each new item.
    const QSignalBlocker quiet(grid);
    // clear drops all items, so the grid shows only what t holds.
    grid->clear();
    grid->setColumnCount(t.Columns());
    grid->setRowCount(static_cast<int>(t.rows.size()));
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r) {
        // Column 0 gets no item. The header row's items are only enabled, so they cannot be
        // selected or edited.
        for (int c = 1; c < t.Columns(); ++c) {
            auto* item = new QTableWidgetItem(Q(t.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
            if (r == 0)
                item->setFlags(Qt::ItemIsEnabled);
            grid->setItem(r, c, item);
        }
    }
    ShowHeaderRow(grid);
    grid->setColumnHidden(4, true); // the comment is never stored
    grid->resizeColumnsToContents();
}

void TDev_prop_Dlg::CellChanged(TSignalKind kind, QTableWidgetItem* item)
{
    // A '"' in a name would end the quoted name on reading: dropped as the
    // cell is left, as the name fields refuse it as it is typed.
    if (item->row() < 1 || item->column() != 1)
        return;
    std::string text = item->text().toStdString();
    // std::erase returns how many '"' were removed. The text is written back only then, with
    // signals blocked so setText does not call this again.
    if (std::erase(text, '"') > 0) {
        const QSignalBlocker quiet(Grid(kind));
        item->setText(Q(text));
    }
}

void TDev_prop_Dlg::RowCommand(TSignalKind kind, const std::function<void(TSignalTable&, int)>& command)
{
    TSignalTable t = Table(kind);
    // currentRow is -1 with no current cell and 0 on the header row; the command receives it as it
    // is.
    const int current = Grid(kind)->currentRow();
    command(t, current);
    SetTable(t);
    // The cursor returns to the same row number when it still exists. Deleting the last of five
    // data rows leaves six grid rows with the cursor on row 5; after the delete there are five
    // grid rows, so no cell becomes current.
    if (current >= 1 && current < Grid(kind)->rowCount())
        Grid(kind)->setCurrentCell(current, 1);
}

void TDev_prop_Dlg::SaveCsv(TSignalKind kind, const std::string& chosen)
{
    const std::string name = CsvFileName(chosen);
    // QSaveFile writes elsewhere and replaces the target only on commit, so a failed write leaves
    // an existing file as it was.
    QSaveFile f(Q(name));
    const std::string bytes = ExportCsv(Table(kind));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0 || !f.commit()) {
        prompts_.Info(texts::CsvNotSaved + name + ": " + f.errorString().toStdString());
        return;
    }
    // The message names the file with ".csv" added, as it was written.
    prompts_.Info("Сохранено в " + name);
}

void TDev_prop_Dlg::LoadCsv(TSignalKind kind, const std::string& path)
{
    QFile f(Q(path));
    if (!f.open(QIODevice::ReadOnly)) {
        prompts_.Info(texts::CsvNotRead + path + ": " + f.errorString().toStdString());
        return;
    }
    const TSignalTable now = Table(kind);
    // ImportCsv works on this copy, so a refused file leaves the grid untouched, and the copy can
    // be compared with what was shown.
    TSignalTable t = now;
    // The raw bytes are passed unchanged; ImportCsv decides the encoding itself.
    if (const auto refused = ImportCsv(t, f.readAll().toStdString())) {
        prompts_.Info(*refused);
        return;
    }
    // Two cases ask first: a file that would empty a table holding signals, and a file giving
    // exactly the rows already shown. When both tables have no stored rows, the second case
    // applies.
    if (StoredRows(t) == 0 && StoredRows(now) > 0) {
        if (!prompts_.ConfirmWarning("В файле " + path + " нет ни одного сигнала: таблица станет пустой. Загрузить?"))
            return;
    } else if (t.rows == now.rows
               && !prompts_.ConfirmWarning("Файл " + path + " ничего не меняет: в таблице те же строки. Загрузить?"))
        return;
    SetTable(t);
}

// An n that is no station index means a new station. The record is kept in record_ for the link
// dialog and for Read.
void TDev_prop_Dlg::BeforeShowOptionsUstr(const TServiceContext& ctx, int n, const TPrmn& record)
{
    record_ = record;
    TSignalTable ts(TSignalKind::TS), tit(TSignalKind::TIT);
    if (!ctx.Stations.IsKpIndex(n)) {
        // base_.row holds the row the dialog started from. Read begins from it, so fields no
        // widget shows are carried through.
        base_.row = T_KP{};
        Name_dev_e->setText(Q(texts::NewStationPrefix + std::to_string(n)));
        IP_e->setText(QStringLiteral("127.0.0.1"));
        Port_e->setValue(2404);
        ASDU_Adr->setValue(1);
        IP2_e->clear();
        for (int i = 1; i < NewStationRows; ++i) {
            AddRowAtEnd(ts);
            AddRowAtEnd(tit);
        }
    } else {
        const T_KP& kp = ctx.Stations.KpTable[static_cast<std::size_t>(n)];
        base_.row = kp;
        Name_dev_e->setText(Q(kp.NameKP));
        IP_e->setText(Q(kp.IP));
        IP2_e->setText(Q(kp.IP2));
        Port2_e->setValue(kp.Port2);
        CB_Passive->setChecked(kp.Passive);
        CB_Start_DT->setChecked(kp.send_start_DT_passiv);
        CB_Pereschet->setChecked(kp.PereschetTI);
        CB_Time_to_OPC->setChecked(kp.Time_To_OPC);
        SE_Time_Popravka->setValue(kp.Popravka_Time);
        Period_opros->setValue(kp.OPROS_KP);
        SE_opros_conters_101->setValue(kp.Interval_opros_counters_101);
        SE_CLOCK_SYNC_103->setValue(kp.Interval_CLOCK_SYNC_103);
        // The shown port is the link record's, not the station row's.
        Port_e->setValue(record.Port);
        ASDU_Adr->setValue(kp.ASDU_Adr);
        FillSignalTable(ts, kp);
        FillSignalTable(tit, kp);
    }
    // Edit replaces these three right after with the command's values.
    CB_UseWebServer->setChecked(ctx.Switches.UseWebServer);
    SE_Port_WebServ->setValue(ctx.Switches.Port_WebServ);
    CB_Save_Obmen_v_File->setChecked(ctx.Switches.Save_Obmen_v_File.Get());
    SetTable(ts);
    SetTable(tit);
}

TStationEdit TDev_prop_Dlg::Read() const
{
    TStationEdit edit;
    // Starting from base_.row keeps the fields no widget edits. Value gives the typed number even
    // when out of range, so values for storing are read after RefuseWhatCannotBeStored passes.
    edit.row = base_.row;
    T_KP& kp = edit.row;
    kp.NameKP = CfgFieldText(Name_dev_e);
    kp.IP = CfgFieldText(IP_e);
    kp.Port = Value(Port_e);
    kp.IP2 = CfgFieldText(IP2_e);
    kp.Port2 = Value(Port2_e);
    kp.Passive = CB_Passive->isChecked();
    kp.send_start_DT_passiv = CB_Start_DT->isChecked();
    kp.ASDU_Adr = Value(ASDU_Adr);
    kp.PereschetTI = CB_Pereschet->isChecked();
    kp.OPROS_KP = Value(Period_opros);
    kp.Interval_opros_counters_101 = Value(SE_opros_conters_101);
    kp.Interval_CLOCK_SYNC_103 = Value(SE_CLOCK_SYNC_103);
    kp.Time_To_OPC = CB_Time_to_OPC->isChecked();
    kp.Popravka_Time = Value(SE_Time_Popravka);
    StoreSignalTable(Table(TSignalKind::TS), kp);
    StoreSignalTable(Table(TSignalKind::TIT), kp);
    // The link record as the "Дополнительно" dialog last left it.
    edit.prm = record_;
    edit.UseWebServer = CB_UseWebServer->isChecked();
    edit.Port_WebServ = Value(SE_Port_WebServ);
    edit.Save_Obmen_v_File = CB_Save_Obmen_v_File->isChecked();
    return edit;
}

bool TDev_prop_Dlg::RefuseWhatCannotBeStored()
{
    // The integer fields are checked in this order, then the TS table, then the TIT table. Only
    // the first fault is refused, so the user meets faults one at a time.
    for (TIntegerField* field : {Port_e, ASDU_Adr, Port2_e, SE_Time_Popravka, Period_opros, SE_opros_conters_101,
                                 SE_CLOCK_SYNC_103, SE_Port_WebServ})
        if (const auto why = field->Refusal()) {
            RefuseField(prompts_, field, *why);
            return true;
        }
    for (const TSignalKind kind : {TSignalKind::TS, TSignalKind::TIT})
        if (const auto fault = FindCellFault(Table(kind))) {
            const char* page = kind == TSignalKind::TS ? "Дискретные значения" : "Аналоговые значения";
            RefuseCell(prompts_, Grid(kind), fault->row, fault->column, page + std::string(", ") + fault->message);
            return true;
        }
    return false;
}

bool TDev_prop_Dlg::RefuseLinkFields()
{
    // Only port and ASDU address are copied into the record before the link dialog opens, so only
    // they are checked there.
    for (TIntegerField* field : {Port_e, ASDU_Adr})
        if (const auto why = field->Refusal()) {
            RefuseField(prompts_, field, *why);
            return true;
        }
    return false;
}

void TDev_prop_Dlg::OKBtnClick()
{
    // What the station cannot hold as typed is refused: the dialog stays,
    // on that field or cell, and nothing is stored in its place.
    if (RefuseWhatCannotBeStored())
        return;
    // Duplicate addresses only warn; the dialog is accepted regardless.
    for (const TSignalKind kind : {TSignalKind::TS, TSignalKind::TIT})
        if (const auto warning = FindDuplicateAddress(Table(kind)))
            prompts_.Info(*warning);
    accept();
}

void TDev_prop_Dlg::ClientParamModal()
{
    if (RefuseLinkFields())
        return;
    // The record takes the dialog's current port, name, host and ASDU address, so the link dialog
    // shows them.
    record_.Port = Value(Port_e);
    record_.Name.SetText(Name_dev_e->text().toStdString());
    record_.Host.SetText(IP_e->text().toStdString());
    record_.CommonAsduAddress = Value(ASDU_Adr);
    linkDialog_->OutParamForm(record_);
    // On acceptance, host and name go back into the fields and the whole record is replaced. On
    // cancel, the record keeps the values copied in above.
    if (showLinkDialog(*linkDialog_)) {
        const TLinkFields fields = linkDialog_->Fields();
        IP_e->setText(Q(fields.host));
        Name_dev_e->setText(Q(fields.name));
        record_ = linkDialog_->Result();
    }
    // Either way, port and ASDU address are shown from the record, and the record is marked
    // working.
    Port_e->setValue(record_.Port);
    ASDU_Adr->setValue(record_.CommonAsduAddress);
    record_.prWork1 = 1;
}

void TDev_prop_Dlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Typing starts in the first field, never on a button: a blank typed
    // into the name would press OK.
    Name_dev_e->setFocus();
    Name_dev_e->selectAll();
}

bool TDev_prop_Dlg::Edit(const TServiceContext& ctx, int n, TStationEdit& edit)
{
    // The order matters. The station is filled first, then the three program-wide settings are
    // overwritten, then the shown state is read, so the comparison starts from exactly what the
    // user saw.
    BeforeShowOptionsUstr(ctx, n, edit.prm);
    // The command's program-wide settings: after a download, the device's.
    CB_UseWebServer->setChecked(edit.UseWebServer);
    SE_Port_WebServ->setValue(edit.Port_WebServ);
    CB_Save_Obmen_v_File->setChecked(edit.Save_Obmen_v_File);
    // What the dialog shows at first, to tell a change from a mere OK.
    const TStationEdit shown = Read();
    if (exec() != QDialog::Accepted)
        return false;
    edit = Read();
    // Only a difference in station values counts as a change; pressing OK without one keeps
    // stationChanged false.
    edit.stationChanged = !SameStation(shown, edit);
    return true;
}

} // namespace gw::desktop
