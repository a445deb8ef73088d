/*
 * Builds a two-tab dialog of link parameters in which each editable field is a QLineEdit kept in
 * edits_ under its object name, and Group records each field's caption in captions_ under that
 * same name. Fields reads every text into a TLinkFields as plain strings, and SetFields writes one
 * back, whether it comes from a record (OutParamForm) or from the defaults button. OK runs
 * InParamForm, which converts the texts through LinkRecordOf. A refused field is shown with its
 * caption and the dialog stays open. A good record is kept in pprm1_ and the dialog accepts.
 */
#include "desktop/link_param_dialog.h"

#include "desktop/cfg_text_validator.h"
#include "desktop/field_refusal.h"
#include "desktop/texts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace gw::desktop {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// These fields show fixed sizes. They are never put in edits_, so Fields and SetFields never read
// or change them.
QLineEdit* ReadOnly(const char* name, const char* value, QWidget* parent)
{
    auto* e = new QLineEdit(QString::fromUtf8(value), parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    return e;
}

} // namespace

TFormParam104::TFormParam104(TPrompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts)
{
    setObjectName("TFormParam104");
    setWindowTitle(QString::fromUtf8("Параметры протокола"));
    auto* tabs = new QTabWidget(this);
    auto* page1 = new QWidget(tabs);
    auto* page2 = new QWidget(tabs);
    auto* l1 = new QVBoxLayout(page1);
    // Edit runs while the initializer list is built, before Group is called, so each field already
    // has its object name when Group files its caption under that name.
    l1->addWidget(Group("Communication Parameters", {{"Device Name", Edit("EditDevName", false)}}, page1));
    l1->addWidget(Group("TCT/IP Parameters",
                        {{"Slave Host", Edit("EditHost", false)}, {"Slave TCP Port", Edit("EditPort", true)}}, page1));
    l1->addWidget(Group("Window Sizes", {{"k", Edit("Edit_k", true)}, {"w", Edit("Edit_w", true)}}, page1));
    l1->addWidget(Group("Timeouts (sec)",
                        {{"t0", Edit("Edit_t0", true)},
                         {"t1", Edit("Edit_t1", true)},
                         {"t2", Edit("Edit_t2", true)},
                         {"t3", Edit("Edit_t3", true)}},
                        page1));
    l1->addWidget(Group(
        "Connection Retries",
        {{"Retry Count", Edit("EditRetryCount", true)}, {"Retry Delay (sec)", Edit("EditRetryTimeout", true)}}, page1));
    auto* l2 = new QVBoxLayout(page2);
    l2->addWidget(Group("Applications Timeouts",
                        {{"Confirmation (ms)", Edit("EditConfirmationTimeout", true)},
                         {"Termination (ms)", Edit("EditTerminationTimeout", true)}},
                        page2));
    l2->addWidget(Group("Field Sizes",
                        {{"Common ASDU Address", ReadOnly("EditSzAsduAddress", "2", page2)},
                         {"Information Object Address", ReadOnly("EditSzInfObjddress", "3", page2)},
                         {"Cause of Trannsmition", ReadOnly("EditSzCOT", "2", page2)},
                         {"Link Address", ReadOnly("EditSzLinkAddress", "0", page2)}},
                        page2));
    l2->addWidget(Group("870 Protocol",
                        {{"Common ASDU Address", Edit("EditCommonASDUAddress", true)},
                         {"Originator Address", Edit("EditOriginatorAddress", true)},
                         {"Receive Buffer Length", Edit("EditReceiveBufferLength", true)}},
                        page2));
    auto* clock = new QWidget(page2);
    auto* clockRow = new QHBoxLayout(clock);
    auto* every = new QCheckBox(QStringLiteral("Perform every"), clock);
    every->setObjectName("CheckBoxClockSyn");
    clockRow->addWidget(every);
    clockRow->addWidget(Edit("EditClockSinhronizationTime", true));
    clockRow->addWidget(new QLabel(QStringLiteral("min"), clock));
    l2->addWidget(Group("Clock Sinhronization", {{"", clock}}, page2));
    // The interval field sits inside the row widget, so Group filed the empty caption under the
    // row's empty object name. The field's own caption for refusals is set here.
    captions_["EditClockSinhronizationTime"] = "Clock Sinhronization (min)";
    tabs->addTab(page1, QStringLiteral("Communication Parameters"));
    tabs->addTab(page2, QStringLiteral("870 Protocol"));

    auto* defaults = new QPushButton(QString::fromUtf8("Параметры по умолчанию"), this);
    defaults->setObjectName("ButtonDefault");
    // The defaults button has the reset role, so clicking it only refills the fields and never
    // closes the dialog.
    connect(defaults, &QPushButton::clicked, this, [this] { ButtonDefaultClick(); });
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(defaults, QDialogButtonBox::ResetRole);
    buttons->addButton(QString::fromUtf8(texts::Ok), QDialogButtonBox::AcceptRole)->setObjectName("BitBtn1");
    buttons->addButton(QString::fromUtf8(texts::Cancel), QDialogButtonBox::RejectRole)->setObjectName("BitBtn2");
    // Accepted goes to BitBtn1Click instead of accept, so a refused field keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { BitBtn1Click(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

QWidget* TFormParam104::Group(const char* title, std::initializer_list<std::pair<const char*, QWidget*>> rows,
                              QWidget* parent)
{
    auto* box = new QGroupBox(QString::fromUtf8(title), parent);
    auto* form = new QFormLayout(box);
    for (const auto& [caption, field] : rows) {
        form->addRow(QString::fromUtf8(caption), field);
        // InParamForm looks the refused field's name up here with at(), so every name LinkRecordOf
        // can report needs a caption from this loop or from the hand-set one.
        captions_[field->objectName().toStdString()] = caption;
    }
    return box;
}

QLineEdit* TFormParam104::Edit(const char* name, bool numeric)
{
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    // The validator checks only the shape: an optional minus and up to nine digits. An empty text
    // passes it, and values are judged only when OK converts the fields.
    if (numeric)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,9}"), e));
    else // the name and the host go into the station dialog's fields, which refuse these too
        e->setValidator(new TCfgTextValidator(",\"", e));
    // Fields, SetFields and InParamForm reach fields by this name with at(), which throws
    // std::out_of_range for a name never registered here.
    edits_[name] = e;
    return e;
}

TLinkFields TFormParam104::Fields() const
{
    auto t = [this](const char* name) { return edits_.at(name)->text().toStdString(); };
    // clang-format off
    return TLinkFields{t("EditDevName"),           t("EditHost"),
                       t("EditPort"),              t("Edit_k"),
                       t("Edit_w"),                t("Edit_t0"),
                       t("Edit_t1"),               t("Edit_t2"),
                       t("Edit_t3"),               t("EditRetryCount"),
                       t("EditRetryTimeout"),      t("EditConfirmationTimeout"),
                       t("EditTerminationTimeout"), t("EditCommonASDUAddress"),
                       t("EditOriginatorAddress"), t("EditReceiveBufferLength"),
                       t("EditClockSinhronizationTime")};
    // clang-format on
}

void TFormParam104::SetFields(const TLinkFields& f)
{
    const std::pair<const char*, const std::string*> all[] = {
        {"EditDevName", &f.name},
        {"EditHost", &f.host},
        {"EditPort", &f.port},
        {"Edit_k", &f.k},
        {"Edit_w", &f.w},
        {"Edit_t0", &f.t0},
        {"Edit_t1", &f.t1},
        {"Edit_t2", &f.t2},
        {"Edit_t3", &f.t3},
        {"EditRetryCount", &f.retryCount},
        {"EditRetryTimeout", &f.retryDelay},
        {"EditConfirmationTimeout", &f.confirmation},
        {"EditTerminationTimeout", &f.termination},
        {"EditCommonASDUAddress", &f.commonAddress},
        {"EditOriginatorAddress", &f.originatorAddress},
        {"EditReceiveBufferLength", &f.receiveBufferLength},
        {"EditClockSinhronizationTime", &f.clockMinutes},
    };
    for (const auto& [name, value] : all)
        edits_.at(name)->setText(Q(*value));
}

void TFormParam104::OutParamForm(const TPrmn& record) { SetFields(LinkFieldsOf(record)); }

void TFormParam104::ButtonDefaultClick() { SetFields(DefaultLinkFields()); }

// Returns whether the dialog accepted, so OK can be driven directly without the button box.
bool TFormParam104::BitBtn1Click()
{
    if (!InParamForm())
        return false;
    accept();
    return true;
}

bool TFormParam104::InParamForm()
{
    std::string bad, takes;
    // On failure LinkRecordOf names the refused field's object name in bad and what it takes in
    // takes. Both are used as keys and message text just below.
    const std::optional<TPrmn> record = LinkRecordOf(Fields(), &bad, &takes);
    if (!record) {
        QLineEdit* field = edits_.at(bad);
        RefuseField(prompts_, field, FieldRefusal(captions_.at(bad), field->text().toStdString(), takes));
        return false;
    }
    // pprm1_ changes only on a good record, so a refused OK leaves the previously accepted record
    // in place.
    pprm1_ = *record;
    return true;
}

} // namespace gw::desktop
