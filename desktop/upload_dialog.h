#pragma once
// Tdlg_upload_conf: the device address, port and password of a transfer.
// The password stays in the field for the run. OK refuses an address that
// is neither an IPv4 address nor a host name, and a port that is no integer
// 1..65535, naming the field: nothing is sent to a device nobody typed.
//
// OK starts the transfer on a thread of its own and the dialog stays open,
// showing that it runs: its fields and OK are disabled meanwhile. Cancel,
// Escape and the close box stop it: its connection is shut down at once and
// the dialog closes as soon as its thread has ended, the transfer failing
// with TTransferStopped. It closes too when the transfer ends by itself. The
// window's loop turns all the while (the service tick, the grids, repaints);
// when that loop ends (the program closing), the transfer is stopped too.

#include "desktop/remote_config.h"
#include "desktop/transfer_stop.h"

#include <QDialog>

#include <exception>
#include <thread>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace gw::desktop {

class TIntegerField;
class TPrompts;

class Tdlg_upload_conf final : public QDialog, public TTransferDialogPort {
    Q_OBJECT
public:
    explicit Tdlg_upload_conf(TPrompts& prompts, QWidget* parent = nullptr);
    ~Tdlg_upload_conf() override;

    void Fill(const std::string& caption, const TConfDev& dev);
    void Take(TConfDev& dev, std::string& password) const;
    bool Run(const std::string& caption, TConfDev& dev, std::string& password, const std::function<void()>& transfer,
             TTransferStop& stop) override;
    bool TransferRunning() const { return worker_.joinable(); }

    void reject() override;

Q_SIGNALS:
    void TransferFinished(QPrivateSignal);

private:
    void OKBtnClick();
    void TransferEnded();
    void ShowRunning(bool running);
    // Stops a transfer the dialog's loop left running (the program ending)
    // and waits for its thread, which the stop wakes wherever it waits.
    void EndTransfer();

    TPrompts& prompts_;
    QLineEdit* Ed_IP_addr1 = nullptr;
    TIntegerField* SE_port = nullptr;
    QLineEdit* MaskEdit_pwd_up = nullptr;
    QLineEdit* Ed_login_upl = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QLabel* laRunning = nullptr;
    QProgressBar* pbRunning = nullptr;

    // Of the Run in progress: where OK puts the fields, what it starts and
    // how it is stopped, whether it started it and what the transfer threw.
    TConfDev* dev_ = nullptr;
    std::string* password_ = nullptr;
    const std::function<void()>* transfer_ = nullptr;
    TTransferStop* stop_ = nullptr;
    std::exception_ptr failure_;
    bool started_ = false;
    std::thread worker_;
};

} // namespace gw::desktop
