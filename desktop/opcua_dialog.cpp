/*
 * Edits the OPC UA settings: Fill puts a settings record into the check boxes, port field and
 * login edits, Store writes them back, and OKBtnClick accepts only when the port field has no
 * refusal. EditOpcUaSettings runs them in order: fill, keep a copy of what was shown, run the
 * dialog, and on OK store and pass both records to ForgetReplacedOpcUaLines. On Cancel the
 * caller's record keeps only what Fill itself wrote.
 */
#include "desktop/opcua_dialog.h"

#include "desktop/cfg_text_validator.h"
#include "desktop/field_refusal.h"
#include "desktop/integer_field.h"
#include "desktop/texts.h"
#include "service/cfgfile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace gw::desktop {

namespace {

// No ',' (the field separator), no '"' (the reader's quote), nothing
// Windows-1251 lacks: "iec104.cfg" could not hold it.
QValidator* CfgFieldValidator(QObject* parent) { return new TCfgTextValidator(",\"", parent); }

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

TOPC_UA_Dlg::TOPC_UA_Dlg(TPrompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts)
{
    setObjectName("TOPC_UA_Dlg");
    setWindowTitle(Q(texts::OpcUaCaption));
    CB_OPC_UA_use = new QCheckBox(Q(texts::OpcUaUse), this);
    CB_OPC_UA_use->setObjectName("CB_OPC_UA_use");
    CB_OPC_UA_writable = new QCheckBox(Q(texts::OpcUaWritable), this);
    CB_OPC_UA_writable->setObjectName("CB_OPC_UA_writable");
    // The port takes 1 to OpcUaMaxPort; what is out of range is reported by Refusal, checked on
    // OK.
    SE_OPC_UA_Port = new TIntegerField(texts::OpcUaPort, 1, OpcUaMaxPort, this);
    SE_OPC_UA_Port->setObjectName("SE_OPC_UA_Port");
    CB_OPC_UA_by_pwd = new QCheckBox(Q(texts::OpcUaByPwd), this);
    CB_OPC_UA_by_pwd->setObjectName("CB_OPC_UA_by_pwd");
    E_OPC_UA_username = new QLineEdit(this);
    E_OPC_UA_username->setObjectName("E_OPC_UA_username");
    // Each edit gets its own validator, parented to the dialog.
    E_OPC_UA_username->setValidator(CfgFieldValidator(this));
    E_OPC_UA_password = new QLineEdit(this);
    E_OPC_UA_password->setObjectName("E_OPC_UA_password");
    E_OPC_UA_password->setEchoMode(QLineEdit::Password);
    E_OPC_UA_password->setValidator(CfgFieldValidator(this));

    auto* form = new QFormLayout;
    form->addRow(CB_OPC_UA_use);
    form->addRow(CB_OPC_UA_writable);
    form->addRow(Q(texts::OpcUaPort), SE_OPC_UA_Port);
    form->addRow(CB_OPC_UA_by_pwd);
    form->addRow(Q(texts::OpcUaLogin), E_OPC_UA_username);
    form->addRow(Q(texts::OpcUaPassword), E_OPC_UA_password);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Q(texts::Ok), QDialogButtonBox::AcceptRole)->setObjectName("OKBtn");
    buttons->addButton(Q(texts::Cancel), QDialogButtonBox::RejectRole)->setObjectName("CancelBtn");
    // OK goes through OKBtnClick rather than straight to accept, so a refused port keeps the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &TOPC_UA_Dlg::OKBtnClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TOPC_UA_Dlg::Fill(TOpcUaSettings& settings)
{
    // A port of 0 becomes the default in the caller's own record, so it stays even when the dialog
    // is then cancelled.
    if (settings.OPC_UA_Port == 0)
        settings.OPC_UA_Port = OpcUaDefaultPort;
    CB_OPC_UA_use->setChecked(settings.OPC_UA_use);
    CB_OPC_UA_writable->setChecked(settings.OPC_UA_writable);
    SE_OPC_UA_Port->setValue(settings.OPC_UA_Port);
    CB_OPC_UA_by_pwd->setChecked(settings.OPC_UA_by_pwd);
    E_OPC_UA_username->setText(QString::fromStdString(settings.OPC_UA_username));
    E_OPC_UA_password->setText(QString::fromStdString(settings.OPC_UA_password));
}

void TOPC_UA_Dlg::Store(TOpcUaSettings& settings) const
{
    settings.OPC_UA_use = CB_OPC_UA_use->isChecked();
    settings.OPC_UA_writable = CB_OPC_UA_writable->isChecked();
    // Read after OKBtnClick found no refusal, so the value is within the field's range.
    settings.OPC_UA_Port = SE_OPC_UA_Port->ShownValue();
    settings.OPC_UA_by_pwd = CB_OPC_UA_by_pwd->isChecked();
    settings.OPC_UA_username = CfgFieldText(E_OPC_UA_username);
    settings.OPC_UA_password = CfgFieldText(E_OPC_UA_password);
}

void TOPC_UA_Dlg::OKBtnClick()
{
    // The field is refused with its reason and the dialog stays open for another try.
    if (const auto why = SE_OPC_UA_Port->Refusal()) {
        RefuseField(prompts_, SE_OPC_UA_Port, *why);
        return;
    }
    accept();
}

bool EditOpcUaSettings(TOPC_UA_Dlg& dialog, TOpcUaSettings& settings)
{
    dialog.Fill(settings);
    // Copied after Fill, so the copy already holds the default port when one was put in.
    const TOpcUaSettings shown = settings;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.Store(settings);
    ForgetReplacedOpcUaLines(settings, shown);
    return true;
}

} // namespace gw::desktop
