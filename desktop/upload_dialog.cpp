/*
 * Runs a device transfer from a modal dialog. Run fills the fields and keeps pointers to the
 * caller's record, password, transfer and stop for the one exec; OK checks the fields, copies them
 * into the record and starts the transfer on worker_. The worker's queued TransferFinished signal
 * makes the window's thread join it and accept, and Cancel during a run only stops the transfer,
 * so the dialog closes the same way. After exec, Run joins any thread still running and rethrows
 * what the transfer threw.
 */
#include "desktop/upload_dialog.h"

#include "desktop/field_refusal.h"
#include "desktop/http_transfer.h"
#include "desktop/integer_field.h"
#include "desktop/link_params.h"
#include "desktop/texts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace gw::desktop {

namespace {

QLineEdit* Field(const char* name, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

} // namespace

Tdlg_upload_conf::Tdlg_upload_conf(TPrompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts)
{
    setObjectName("Tdlg_upload_conf");
    Ed_IP_addr1 = Field("Ed_IP_addr1", this);
    SE_port = new TIntegerField("порт", 1, MaxPort, this);
    SE_port->setObjectName("SE_port");
    MaskEdit_pwd_up = Field("MaskEdit_pwd_up", this);
    MaskEdit_pwd_up->setEchoMode(QLineEdit::Password);
    Ed_login_upl = Field("Ed_login_upl", this);
    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("IP-адрес"), Ed_IP_addr1);
    form->addRow(QString::fromUtf8("порт"), SE_port);
    form->addRow(QString::fromUtf8("Пароль"), MaskEdit_pwd_up);
    auto* loginCaption = new QLabel(QString::fromUtf8("Логин"), this);
    form->addRow(loginCaption, Ed_login_upl);
    // The login row is hidden but kept, so Fill and Take still carry dev.login through unchanged.
    loginCaption->hide();
    Ed_login_upl->hide();
    laRunning = new QLabel(QString::fromUtf8(texts::TransferRunning), this);
    laRunning->setObjectName("laRunning");
    pbRunning = new QProgressBar(this);
    pbRunning->setObjectName("pbRunning");
    pbRunning->setRange(0, 0); // no steps to count: it shows that something runs
    pbRunning->setTextVisible(false);
    auto* buttons = new QDialogButtonBox(this);
    OKBtn = buttons->addButton(QString::fromUtf8(texts::Ok), QDialogButtonBox::AcceptRole);
    OKBtn->setObjectName("OKBtn");
    // Enter in a field presses OK.
    OKBtn->setDefault(true);
    CancelBtn = buttons->addButton(QString::fromUtf8(texts::Cancel), QDialogButtonBox::RejectRole);
    CancelBtn->setObjectName("CancelBtn");
    connect(buttons, &QDialogButtonBox::accepted, this, &Tdlg_upload_conf::OKBtnClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &Tdlg_upload_conf::reject);
    // The transfer's thread signals its end; the window's thread joins it.
    connect(this, &Tdlg_upload_conf::TransferFinished, this, &Tdlg_upload_conf::TransferEnded, Qt::QueuedConnection);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(laRunning);
    layout->addWidget(pbRunning);
    layout->addWidget(buttons);
    ShowRunning(false);
}

Tdlg_upload_conf::~Tdlg_upload_conf() { EndTransfer(); }

void Tdlg_upload_conf::Fill(const std::string& caption, const TConfDev& dev)
{
    setWindowTitle(QString::fromStdString(caption));
    Ed_IP_addr1->setText(QString::fromStdString(dev.IP_addr));
    SE_port->setText(QString::number(dev.port));
    Ed_login_upl->setText(QString::fromStdString(dev.login));
}

void Tdlg_upload_conf::Take(TConfDev& dev, std::string& password) const
{
    // The address is trimmed as OK checks it; login and password are taken as typed.
    dev.IP_addr = Ed_IP_addr1->text().trimmed().toStdString();
    dev.port = SE_port->ShownValue();
    dev.login = Ed_login_upl->text().toStdString();
    password = MaskEdit_pwd_up->text().toStdString();
}

bool Tdlg_upload_conf::Run(const std::string& caption, TConfDev& dev, std::string& password,
                           const std::function<void()>& transfer, TTransferStop& stop)
{
    Fill(caption, dev);
    // Valid only while exec runs; OKBtnClick uses them and does nothing once transfer_ is cleared.
    dev_ = &dev;
    password_ = &password;
    transfer_ = &transfer;
    stop_ = &stop;
    failure_ = nullptr;
    started_ = false;
    exec();
    // When the loop ended before TransferEnded ran, this stops and joins the thread, so failure_
    // is final before it is read.
    EndTransfer();
    dev_ = nullptr;
    password_ = nullptr;
    transfer_ = nullptr;
    stop_ = nullptr;
    // started_ is true in this case; the caller learns why the transfer failed, TTransferStopped
    // after Cancel included.
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return started_;
}

void Tdlg_upload_conf::OKBtnClick()
{
    // A second OK while a transfer runs is ignored.
    if (TransferRunning() || !transfer_)
        return;
    const std::string address = Ed_IP_addr1->text().trimmed().toStdString();
    if (!IsDeviceAddress(address)) {
        RefuseField(prompts_, Ed_IP_addr1,
                    FieldRefusal("IP-адрес", address, "IPv4-адрес из четырёх чисел от 0 до 255 или имя узла"));
        return;
    }
    if (const auto why = SE_port->Refusal()) {
        RefuseField(prompts_, SE_port, *why);
        return;
    }
    Take(*dev_, *password_);
    started_ = true;
    ShowRunning(true);
    // failure_ is written on this thread before the signal and read by Run only after join, which
    // orders the two.
    worker_ = std::thread([this] {
        try {
            (*transfer_)();
        } catch (...) {
            failure_ = std::current_exception();
        }
        Q_EMIT TransferFinished(QPrivateSignal());
    });
}

void Tdlg_upload_conf::TransferEnded()
{
    // Run has already waited for it when the loop ended first.
    if (!TransferRunning())
        return;
    worker_.join();
    ShowRunning(false);
    // Accepted whether the transfer succeeded, failed or was stopped; Run tells these apart
    // through failure_.
    accept();
}

void Tdlg_upload_conf::reject()
{
    if (!TransferRunning()) {
        QDialog::reject();
        return;
    }
    // The thread ends within moments of the stop; its end closes the dialog.
    stop_->Stop();
    // Disabled so the stop is asked only once; ShowRunning(false) enables it again.
    CancelBtn->setEnabled(false);
}

void Tdlg_upload_conf::ShowRunning(bool running)
{
    for (QWidget* w : {static_cast<QWidget*>(Ed_IP_addr1), static_cast<QWidget*>(SE_port),
                       static_cast<QWidget*>(MaskEdit_pwd_up), static_cast<QWidget*>(OKBtn)})
        w->setEnabled(!running);
    // Cancel stays usable while running, as the only way to stop.
    CancelBtn->setEnabled(true);
    laRunning->setVisible(running);
    pbRunning->setVisible(running);
}

void Tdlg_upload_conf::EndTransfer()
{
    if (!worker_.joinable())
        return;
    // Stopping first makes the join return promptly instead of waiting for the deadline.
    stop_->Stop();
    worker_.join();
    ShowRunning(false);
}

} // namespace gw::desktop
