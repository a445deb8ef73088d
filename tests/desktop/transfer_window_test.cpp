// The configuration transfer as an engineer runs it from the configurator's
// window: the menu item, the transfer dialog shown modally in the window's
// loop, typed into and confirmed by clicks, against a real fieldgate on
// loopback and against a device that accepts and never answers.

#include "desktop_fixture.h"
#include "loopback_peer.h"

#include "core/cp1251.h"
#include "daemon/fieldgateservice.h"
#include "desktop/desktop_service.h"
#include "desktop/http_transfer.h"
#include "desktop/integer_field.h"
#include "desktop/main_window.h"
#include "desktop/opcda_server.h"
#include "desktop/station_dialog.h"
#include "desktop/texts.h"
#include "desktop/upload_dialog.h"
#include "service/cnfini.h"
#include "testkit/free_port.h"
#include "testkit/time_scale.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace gw::test {
namespace {

std::string CnfIni(bool web, int port, bool logs, const std::string& pwd)
{
    return "[UseWebServer]\r\nUseWebServer=" + std::string(web ? "1" : "0")
           + "\r\n[Port_WebServ]\r\nPort_WebServ=" + std::to_string(port)
           + "\r\n[Save_Obmen_v_File]\r\nSave_Obmen_v_File=" + (logs ? "1" : "0") + "\r\n[pwd]\r\npwd=" + pwd + "\r\n";
}

// The program's own settings: web server on 8080, exchange logs on.
const std::string OwnCnfIni = CnfIni(true, 8080, true, "own");

constexpr std::chrono::milliseconds Minute = std::chrono::minutes(1);
constexpr std::chrono::milliseconds Second = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

// How long fn took.
template <class F>
std::chrono::milliseconds Timed(F&& fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Acts on the modal dialog of type D once the window's loop shows it ready
// for a user (ReadyModal), as a user's typing and clicks arrive through that
// loop; it looks again on every turn of the loop until then. Only a failing
// program meets the waits: no such dialog within a minute (scaled), or one
// the act left open for as long, ends the test's wait as a failure.
template <class D>
void WhenShown(std::function<void(D&)> act,
               std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + Scaled(Minute))
{
    QTimer::singleShot(10, [act = std::move(act), giveUp]() mutable {
        if (auto* dialog = ReadyModal<D>()) {
            act(*dialog);
            QTimer::singleShot(Scaled(Minute), dialog, [dialog] {
                if (!dialog->isVisible())
                    return;
                ADD_FAILURE() << D::staticMetaObject.className() << " stayed open";
                dialog->done(QDialog::Rejected);
            });
        } else if (std::chrono::steady_clock::now() < giveUp)
            WhenShown<D>(std::move(act), giveUp);
        else
            ADD_FAILURE() << "no modal " << D::staticMetaObject.className();
    });
}

template <class W>
W* Child(QWidget& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The button a user sees (a dialog's own dialogs have theirs too).
QPushButton* ButtonOf(QWidget& dialog, const char* caption)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == QString::fromUtf8(caption))
            return b;
    ADD_FAILURE() << "no button " << caption;
    return nullptr;
}

// Replaces a field's text as a user does: select all, type.
void Retype(QLineEdit* field, const QString& text)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// A user's answer to the transfer dialog: address, port and password typed,
// then OK clicked. Fields that cannot be typed into end the dialog instead,
// so that the test fails rather than waits.
struct TTyped {
    std::string ip, port, password;
};

void AnswerTransferDialog(const TTyped& typed, std::string* caption = nullptr)
{
    WhenShown<desktop::Tdlg_upload_conf>([typed, caption](desktop::Tdlg_upload_conf& dialog) {
        if (caption)
            *caption = dialog.windowTitle().toStdString();
        auto* ip = Child<QLineEdit>(dialog, "Ed_IP_addr1");
        auto* port = Child<QLineEdit>(dialog, "SE_port");
        auto* password = Child<QLineEdit>(dialog, "MaskEdit_pwd_up");
        QPushButton* ok = ButtonOf(dialog, desktop::texts::Ok);
        if (!ip || !port || !password || !ok || !ip->isEnabled() || !port->isEnabled() || !password->isEnabled()
            || !ok->isEnabled()) {
            ADD_FAILURE() << "the transfer dialog cannot be used";
            dialog.done(QDialog::Rejected);
            return;
        }
        if (!typed.ip.empty())
            Retype(ip, QString::fromStdString(typed.ip));
        if (!typed.port.empty())
            Retype(port, QString::fromStdString(typed.port));
        if (!typed.password.empty())
            Retype(password, QString::fromStdString(typed.password));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
}

class TransferWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        local.Write("cnf.ini", OwnCnfIni);
        form.FormCreate();
        form.show();
    }
    QAction* Action(const char* name) { return form.findChild<QAction*>(name); }
    QListWidget* List() { return form.findChild<QListWidget*>("ListBox"); }

    TempDir local;
    desktop::TDesktopService service{local.path(), true};
    desktop::TNullOpcDaServer opcDa;
    RecordingPrompts prompts;
    desktop::TOPCForm form{service, opcDa, prompts, true};
};

// A fieldgate device whose web server is on a port of its own.
class TransferWindowDevice : public TransferWindow {
protected:
    void SetUp() override
    {
        TransferWindow::SetUp();
        webPort = FreePort();
        device.Write("iec104.cfg", ExampleStations({2404}));
        deviceCnf = CnfIni(true, webPort, false, "pw");
        device.Write("cnf.ini", deviceCnf);
        fieldgate = std::make_unique<TFieldgateService>(device.path() + "/", "127.0.0.1");
        fieldgate->Start();
        ASSERT_EQ(fieldgate->WebPort(), webPort);
    }

    void Download()
    {
        AnswerTransferDialog({"127.0.0.1", std::to_string(webPort), "pw"});
        Action("ReadRemote")->trigger();
        ASSERT_EQ(prompts.infos, std::vector<std::string>{"Конфигурация считана успешно "});
        prompts.infos.clear();
    }
    // The address and port come back from "conf_dev.ini", the password from
    // the last use: OK alone.
    void Upload()
    {
        AnswerTransferDialog({});
        Action("WriteRemote")->trigger();
        ASSERT_EQ(prompts.infos, std::vector<std::string>{"Конфигурация записана успешно "});
        prompts.infos.clear();
    }
    // The first station's dialog, opened as a user does: its line, then "Изменить".
    void EditFirstStation(std::function<void(desktop::TDev_prop_Dlg&)> act)
    {
        bool shown = false;
        WhenShown<desktop::TDev_prop_Dlg>([&shown, act = std::move(act)](desktop::TDev_prop_Dlg& dialog) {
            shown = true;
            act(dialog);
            QTest::mouseClick(ButtonOf(dialog, desktop::texts::Ok), Qt::LeftButton);
        });
        QListWidget* list = List();
        ASSERT_EQ(list->count(), 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(Child<QPushButton>(*form.findChild<QWidget*>("paClients"), "BitBtn2"), Qt::LeftButton);
        ASSERT_TRUE(shown);
    }
    bool DeviceRestarts()
    {
        // The device flags its restart once its answer has gone out.
        for (int i = 0; i < 1000 && !fieldgate->ReconfigureRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fieldgate->ReconfigureRequested();
    }

    TempDir device;
    int webPort = 0;
    std::string deviceCnf;
    std::unique_ptr<TFieldgateService> fieldgate;
};

TEST_F(TransferWindowDevice, DialogTypedIntoWhileModalDownloadsAndUploads)
{
    std::string caption;
    AnswerTransferDialog({"127.0.0.1", std::to_string(webPort), "pw"}, &caption);
    Action("ReadRemote")->trigger();
    EXPECT_EQ(caption, "Считать конфигурацию");
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Конфигурация считана успешно "});
    EXPECT_EQ(local.Read("iec104.cfg"), device.Read("iec104.cfg"));
    ASSERT_EQ(List()->count(), 1);
    EXPECT_TRUE(form.isEnabled());

    prompts.infos.clear();
    AnswerTransferDialog({}, &caption);
    Action("WriteRemote")->trigger();
    EXPECT_EQ(caption, "Записать конфигурацию");
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Конфигурация записана успешно "});
    EXPECT_TRUE(DeviceRestarts());
    EXPECT_EQ(device.Read("cnf.ini"), deviceCnf);
}

TEST_F(TransferWindowDevice, EditAfterADownloadKeepsTheDevicesOwnSettings)
{
    Download();
    // The station dialog shows the device's switches, and an edit of the
    // station alone leaves them as the device had them.
    EditFirstStation([&](desktop::TDev_prop_Dlg& dialog) {
        EXPECT_EQ(Child<desktop::TIntegerField>(dialog, "SE_Port_WebServ")->Value(), webPort);
        EXPECT_TRUE(Child<QCheckBox>(dialog, "CB_UseWebServer")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(dialog, "CB_Save_Obmen_v_File")->isChecked());
        Retype(Child<QLineEdit>(dialog, "Name_dev_e"), "Yuzhnaya");
    });
    EXPECT_EQ(service.Context().Stations.KpTable[1].NameKP, "Yuzhnaya");
    EXPECT_EQ(local.Read("cnf.ini"), deviceCnf);

    Upload();
    EXPECT_NE(device.Read("iec104.cfg").find("Yuzhnaya"), std::string::npos);
    EXPECT_EQ(device.Read("cnf.ini"), deviceCnf);
    TCnfIni stored;
    ReadCnfIni(device.path(), stored);
    EXPECT_EQ(stored.Port_WebServ, webPort);

    // A switch the user changes is the device's to have; the program's own
    // settings in memory stay as "cnf.ini" gave them at the start.
    EditFirstStation([](desktop::TDev_prop_Dlg& dialog) {
        QTest::mouseClick(Child<QCheckBox>(dialog, "CB_Save_Obmen_v_File"), Qt::LeftButton);
    });
    EXPECT_EQ(local.Read("cnf.ini"), CnfIni(true, webPort, true, "pw"));
    const TServiceSwitches& own = service.Context().Switches;
    EXPECT_EQ(own.Port_WebServ, 8080);
    EXPECT_TRUE(own.UseWebServer);
    EXPECT_TRUE(own.Save_Obmen_v_File.Get());
}

// A device "cnf.ini" that lacks one of the switches (the device reads its
// default): an edit of the station alone changes no switch, so the file
// reaches the device again as it came, the missing key not added.
TEST_F(TransferWindowDevice, EditOfTheStationAloneSendsBackACnfIniLackingASwitchUnchanged)
{
    fieldgate.reset();
    deviceCnf = "[UseWebServer]\r\nUseWebServer=1\r\n[Port_WebServ]\r\nPort_WebServ=" + std::to_string(webPort)
                + "\r\n[pwd]\r\npwd=pw\r\n";
    device.Write("cnf.ini", deviceCnf);
    fieldgate = std::make_unique<TFieldgateService>(device.path() + "/", "127.0.0.1");
    fieldgate->Start();
    ASSERT_EQ(fieldgate->WebPort(), webPort);

    Download();
    EditFirstStation([](desktop::TDev_prop_Dlg& dialog) {
        EXPECT_FALSE(Child<QCheckBox>(dialog, "CB_Save_Obmen_v_File")->isChecked());
        Retype(Child<QLineEdit>(dialog, "Name_dev_e"), "Yuzhnaya");
    });
    EXPECT_EQ(local.Read("cnf.ini"), deviceCnf);
    Upload();
    EXPECT_NE(device.Read("iec104.cfg").find("Yuzhnaya"), std::string::npos);
    EXPECT_EQ(device.Read("cnf.ini"), deviceCnf);
}

// An upload whose "cnf.ini" is gone after a download and an edit: the
// device keeps both of its files and does not restart.
TEST_F(TransferWindowDevice, UploadWithoutLocalCnfIniLeavesTheDeviceAsItWas)
{
    Download();
    EditFirstStation(
        [](desktop::TDev_prop_Dlg& dialog) { Retype(Child<QLineEdit>(dialog, "Name_dev_e"), "Yuzhnaya"); });
    std::filesystem::remove(local.File("cnf.ini"));
    AnswerTransferDialog({});
    Action("WriteRemote")->trigger();
    EXPECT_EQ(prompts.infos,
              std::vector<std::string>{"Ошибка cannot read " + local.File("cnf.ini")
                                       + ": No such file or directory; nothing was stored on the device"});
    EXPECT_EQ(device.Read("iec104.cfg"), ExampleStations({2404}));
    EXPECT_EQ(device.Read("cnf.ini"), deviceCnf);
    EXPECT_FALSE(fieldgate->ReconfigureRequested());
}

TEST_F(TransferWindow, EscapeCancelsTheTransferDialog)
{
    WhenShown<desktop::Tdlg_upload_conf>([](desktop::Tdlg_upload_conf& dialog) {
        QTest::keyClick(Child<QLineEdit>(dialog, "Ed_IP_addr1"), Qt::Key_Escape);
    });
    Action("ReadRemote")->trigger();
    EXPECT_TRUE(prompts.infos.empty());
    EXPECT_FALSE(std::filesystem::exists(local.File("conf_dev.ini")));
}

// A peer that accepts every connection and never answers.
class SilentDevice {
public:
    SilentDevice()
        : peer_([this](Poco::Net::StreamSocket client) {
              held_.push_back(std::move(client));
              ++accepted_;
          })
    {
    }
    int Port() const { return peer_.Port(); }
    int Accepted() const { return accepted_; }

private:
    std::vector<Poco::Net::StreamSocket> held_; // the peer's thread alone
    std::atomic<int> accepted_{0};
    LoopbackPeer peer_; // last: it fills the two above
};

// Calls act once, on the window's loop, when the dialog shows a transfer
// running and the device has taken its connection.
class WhenRunning {
public:
    WhenRunning(desktop::Tdlg_upload_conf& dialog, std::function<int()> accepted,
                std::function<void(desktop::Tdlg_upload_conf&)> act)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, &dialog, accepted, act] {
            auto* bar = dialog.findChild<QProgressBar*>("pbRunning");
            if (accepted() == 0 || !dialog.isVisible() || !bar || !bar->isVisible())
                return;
            timer_.stop();
            seen = true;
            act(dialog);
        });
        timer_.start(10);
    }
    bool seen = false;

private:
    QTimer timer_;
};

TEST_F(TransferWindow, SilentDeviceLeavesTheWindowTurningUntilTheTimeOut)
{
    desktop::TPocoHttpTransfer impatient(std::chrono::milliseconds(1000));
    form.SetHttpTransfer(impatient);
    auto& dialog = form.UploadDialog();
    SilentDevice silent;
    WhenRunning running(
        dialog, [&] { return silent.Accepted(); },
        [](desktop::Tdlg_upload_conf& shown) {
            EXPECT_FALSE(ButtonOf(shown, desktop::texts::Ok)->isEnabled());
            EXPECT_TRUE(ButtonOf(shown, desktop::texts::Cancel)->isEnabled());
            EXPECT_FALSE(shown.findChild<QLineEdit*>("Ed_IP_addr1")->isEnabled());
            EXPECT_FALSE(shown.grab().isNull());
        });
    AnswerTransferDialog({"127.0.0.1", std::to_string(silent.Port()), "pw"});
    const auto took = Timed([this] { Action("ReadRemote")->trigger(); });
    EXPECT_GE(took, 2 * Second);
    EXPECT_LE(took, 2 * Second + Scaled(Second));
    EXPECT_TRUE(running.seen);
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка Timeout"});
    EXPECT_FALSE(std::filesystem::exists(local.File("conf_dev.ini")));
    EXPECT_FALSE(dialog.isVisible());
}

// A device that answers a file a byte at a time, each byte well within any
// time-out for one read, until the client goes.
class TricklingDevice {
public:
    TricklingDevice() : peer_([this](Poco::Net::StreamSocket client) { Trickle(client); }) {}
    ~TricklingDevice() { leaving_ = true; }
    int Port() const { return peer_.Port(); }

private:
    void Trickle(Poco::Net::StreamSocket& client)
    {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\n";
        try {
            client.sendBytes(head.data(), static_cast<int>(head.size()));
            for (int i = 0; i < 100 && !leaving_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                client.sendBytes("1", 1);
            }
        } catch (const Poco::Exception&) {
            // The client has gone.
        }
    }

    std::atomic<bool> leaving_{false};
    LoopbackPeer peer_; // last: it stops on the above
};

// Nothing reaches a device while a local file cannot go: not even the probe
// (a connection would hold the transfer until its deadline, the device
// taking it meanwhile).
TEST_F(TransferWindow, UploadWithoutLocalCnfIniConnectsToNoDevice)
{
    local.Write("iec104.cfg", ExampleStations({2404}));
    std::filesystem::remove(local.File("cnf.ini"));
    SilentDevice silent;
    AnswerTransferDialog({"127.0.0.1", std::to_string(silent.Port()), "pw"});
    Action("WriteRemote")->trigger();
    ASSERT_EQ(prompts.infos.size(), 1u);
    EXPECT_EQ(prompts.infos[0].rfind("Ошибка cannot read " + local.File("cnf.ini"), 0), 0u) << prompts.infos[0];
    EXPECT_EQ(silent.Accepted(), 0);
    EXPECT_FALSE(form.UploadDialog().isVisible());
}

// The deadline is for the whole request, not for each read: the 20 s the
// device would take to send its file end at the client's 1 s, once for the
// probe (its failure ignored) and once for the station list.
TEST_F(TransferWindow, TricklingDeviceEndsTheTransferAtTheDeadline)
{
    desktop::TPocoHttpTransfer impatient(std::chrono::milliseconds(1000));
    form.SetHttpTransfer(impatient);
    TricklingDevice trickling;
    AnswerTransferDialog({"127.0.0.1", std::to_string(trickling.Port()), "pw"});
    // Two requests (the probe's failure ignored), each ended at its 1 s.
    const auto took = Timed([this] { Action("ReadRemote")->trigger(); });
    EXPECT_GE(took, 2 * Second);
    EXPECT_LE(took, 2 * Second + Scaled(Second));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка Timeout"});
    EXPECT_FALSE(std::filesystem::exists(local.File("iec104.cfg")));
    EXPECT_EQ(local.Read("cnf.ini"), OwnCnfIni);
    EXPECT_FALSE(form.UploadDialog().isVisible());
}

// The ways out of a running transfer: each ends it at once (the client's
// deadline, far off, would say "Timeout"), and the message says that nothing
// reached the device.
TEST_F(TransferWindow, CancelEscapeAndTheCloseBoxLeaveARunningTransfer)
{
    desktop::TPocoHttpTransfer patient(desktop::TransferTimeout);
    form.SetHttpTransfer(patient);
    local.Write("iec104.cfg", ExampleStations({2404}));
    const std::vector<std::pair<const char*, std::function<void(desktop::Tdlg_upload_conf&)>>> ways = {
        {"Cancel",
         [](desktop::Tdlg_upload_conf& d) { QTest::mouseClick(ButtonOf(d, desktop::texts::Cancel), Qt::LeftButton); }},
        {"Escape", [](desktop::Tdlg_upload_conf& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](desktop::Tdlg_upload_conf& d) { d.close(); }},
    };
    for (const auto& [way, leave] : ways) {
        SilentDevice silent;
        prompts.infos.clear();
        Clock::time_point leftAt{};
        WhenRunning running(
            form.UploadDialog(), [&] { return silent.Accepted(); },
            [&leftAt, &leave](desktop::Tdlg_upload_conf& d) {
                leftAt = Clock::now();
                leave(d);
            });
        AnswerTransferDialog({"127.0.0.1", std::to_string(silent.Port()), "pw"});
        Action("WriteRemote")->trigger();
        EXPECT_TRUE(running.seen) << way;
        EXPECT_LE(Clock::now() - leftAt, Scaled(Second)) << way;
        EXPECT_EQ(prompts.infos,
                  std::vector<std::string>{"Ошибка stopped by the user; nothing was stored on the device"})
            << way;
        EXPECT_FALSE(form.UploadDialog().isVisible()) << way;
        EXPECT_FALSE(std::filesystem::exists(local.File("conf_dev.ini"))) << way;
    }
}

// The main window closed during a transfer (its close box, SIGTERM, the
// tray's exit): the transfer is stopped and the program's loop ends.
TEST_F(TransferWindow, ClosingTheWindowDuringATransferEndsTheProgram)
{
    desktop::TPocoHttpTransfer patient(desktop::TransferTimeout);
    form.SetHttpTransfer(patient);
    SilentDevice silent;
    WhenRunning running(
        form.UploadDialog(), [&] { return silent.Accepted(); }, [this](desktop::Tdlg_upload_conf&) { form.close(); });
    AnswerTransferDialog({"127.0.0.1", std::to_string(silent.Port()), "pw"});
    QTimer::singleShot(0, &form, [this] { Action("ReadRemote")->trigger(); });
    const bool stillRunning = StillRunningAt(std::chrono::milliseconds(60000));
    EXPECT_TRUE(running.seen);
    EXPECT_FALSE(stillRunning);
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка stopped by the user"});
    EXPECT_FALSE(form.isVisible());
}

// A name resolver that does not answer, as one behind a dead DNS server: each
// question waits until the test is over, or until it gives up after 10 s
// (scaled) as the system's resolver does.
class SilentResolver {
public:
    ~SilentResolver()
    {
        {
            const std::lock_guard lock(state_->mutex);
            state_->over = true;
        }
        state_->changed.notify_all();
    }
    desktop::TResolve Resolve() const
    {
        return [state = state_](const std::string&) -> std::string {
            ++state->asked;
            std::unique_lock lock(state->mutex);
            state->changed.wait_for(lock, Scaled(std::chrono::seconds(10)), [&state] { return state->over; });
            throw desktop::TTransferError("Temporary failure in name resolution");
        };
    }
    int Asked() const { return state_->asked; }

private:
    // Shared with the questions, which may outlive the resolver.
    struct TState {
        std::mutex mutex;
        std::condition_variable changed;
        bool over = false;
        std::atomic<int> asked{0};
    };
    std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

// The device given by a name that is never resolved: the deadline counts from
// each request's start, the resolution included.
TEST_F(TransferWindow, ANameTheResolverNeverAnswersEndsAtTheDeadline)
{
    SilentResolver resolver;
    desktop::TPocoHttpTransfer impatient(std::chrono::milliseconds(1000), resolver.Resolve());
    form.SetHttpTransfer(impatient);
    AnswerTransferDialog({"rtu-7.substation", "810", "pw"});
    const auto took = Timed([this] { Action("ReadRemote")->trigger(); });
    EXPECT_GE(took, 2 * Second);
    EXPECT_LE(took, 2 * Second + Scaled(Second));
    EXPECT_EQ(resolver.Asked(), 2); // the probe's and the station list's
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка Timeout"});
    EXPECT_FALSE(std::filesystem::exists(local.File("conf_dev.ini")));
}

// Cancel, and the window closed, while the name is being resolved: each ends
// the transfer at once.
TEST_F(TransferWindow, CancelAndClosingLeaveANameTheResolverNeverAnswers)
{
    SilentResolver resolver;
    desktop::TPocoHttpTransfer patient(desktop::TransferTimeout, resolver.Resolve());
    form.SetHttpTransfer(patient);
    local.Write("iec104.cfg", ExampleStations({2404}));
    Clock::time_point leftAt{};
    WhenRunning cancel(
        form.UploadDialog(), [&resolver] { return resolver.Asked(); },
        [&leftAt](desktop::Tdlg_upload_conf& d) {
            leftAt = Clock::now();
            QTest::mouseClick(ButtonOf(d, desktop::texts::Cancel), Qt::LeftButton);
        });
    AnswerTransferDialog({"rtu-7.substation", "810", "pw"});
    Action("WriteRemote")->trigger();
    EXPECT_TRUE(cancel.seen);
    EXPECT_LE(Clock::now() - leftAt, Scaled(Second));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка stopped by the user; nothing was stored on the device"});

    prompts.infos.clear();
    const int asked = resolver.Asked();
    WhenRunning close(
        form.UploadDialog(), [&resolver, asked] { return resolver.Asked() - asked; },
        [this, &leftAt](desktop::Tdlg_upload_conf&) {
            leftAt = Clock::now();
            form.close();
        });
    AnswerTransferDialog({"rtu-7.substation", "810", "pw"});
    QTimer::singleShot(0, &form, [this] { Action("ReadRemote")->trigger(); });
    const bool stillRunning = StillRunningAt(Scaled(Minute));
    EXPECT_TRUE(close.seen);
    EXPECT_FALSE(stillRunning);
    EXPECT_LE(Clock::now() - leftAt, Scaled(Second));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка stopped by the user"});
}

// An address that is neither an IPv4 address nor a host name, or a port
// that is none: refused as typed, with the field shown; nothing is asked of
// a resolver or sent.
TEST_F(TransferWindow, AnAddressOrPortThatIsNoneIsRefusedAsTyped)
{
    SilentResolver resolver;
    desktop::TPocoHttpTransfer client(desktop::TransferTimeout, resolver.Resolve());
    form.SetHttpTransfer(client);
    struct Case {
        const char* ip;
        const char* port;
        const char* field;
        std::string message;
    };
    const std::string ipTakes = ", нужно IPv4-адрес из четырёх чисел от 0 до 255 или имя узла";
    const Case cases[] = {
        {"127.0.0.300", "810", "Ed_IP_addr1", "«IP-адрес»: «127.0.0.300» не подходит" + ipTakes},
        {"127.0.0.1.5", "810", "Ed_IP_addr1", "«IP-адрес»: «127.0.0.1.5» не подходит" + ipTakes},
        {"rtu 7", "810", "Ed_IP_addr1", "«IP-адрес»: «rtu 7» не подходит" + ipTakes},
        {"127.0.0.1", "70000", "SE_port", "«порт»: «70000» не подходит, нужно целое число от 1 до 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        prompts.infos.clear();
        bool refused = false;
        WhenShown<desktop::Tdlg_upload_conf>([&](desktop::Tdlg_upload_conf& dialog) {
            Retype(Child<QLineEdit>(dialog, "Ed_IP_addr1"), QString::fromUtf8(c.ip));
            Retype(Child<QLineEdit>(dialog, "SE_port"), QString::fromUtf8(c.port));
            QTest::mouseClick(ButtonOf(dialog, desktop::texts::Ok), Qt::LeftButton);
            refused = dialog.isVisible() && !dialog.TransferRunning();
            EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QLineEdit*>(c.field));
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        Action("ReadRemote")->trigger();
        EXPECT_TRUE(refused);
        EXPECT_EQ(prompts.infos, std::vector<std::string>{c.message});
    }
    EXPECT_EQ(resolver.Asked(), 0);
    EXPECT_FALSE(std::filesystem::exists(local.File("conf_dev.ini")));
    // Below the dialog too: the client refuses them, asking no resolver.
    desktop::TTransferStop stop;
    for (const char* ip : {"127.0.0.300", "127.0.0.1.5", "", "-rtu", "rtu.7"})
        EXPECT_THROW(client.Get(ip, 810, "iec104.cfg", "pw", stop), desktop::TTransferError) << ip;
    EXPECT_EQ(resolver.Asked(), 0);
}

// A device on loopback that answers every request by a rule of the test:
// status line, content type and body for a method and path.
class RuledDevice {
public:
    using TRule = std::function<std::string(const std::string& method, const std::string& path)>;
    explicit RuledDevice(TRule rule)
        : rule_(std::move(rule)), peer_([this](Poco::Net::StreamSocket client) { Answer(client); })
    {
    }
    int Port() const { return peer_.Port(); }

    static std::string Answer(const std::string& status, const std::string& type, const std::string& body)
    {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size())
               + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    void Answer(Poco::Net::StreamSocket& client)
    {
        try {
            std::string request;
            char buffer[4096];
            std::size_t headEnd = std::string::npos;
            while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
                const int n = client.receiveBytes(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::size_t length = request.find("Content-Length: ");
            const std::size_t body =
                length == std::string::npos || length > headEnd ? 0 : std::stoul(request.substr(length + 16));
            while (request.size() < headEnd + 4 + body) {
                const int n = client.receiveBytes(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::size_t space = request.find(' ');
            const std::string method = request.substr(0, space);
            const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
            const std::string answer = rule_(method, path);
            client.sendBytes(answer.data(), static_cast<int>(answer.size()));
            client.shutdownSend();
        } catch (const Poco::Exception&) {
            // The client has gone.
        }
    }

    TRule rule_;
    LoopbackPeer peer_; // last: it calls Answer
};

// What went wrong, in the user's words: an address and port nobody listens
// on, and the device's own one-line reason for a file it refused.
TEST_F(TransferWindow, RefusalsSayWhatHappened)
{
    const int nobody = FreePort();
    AnswerTransferDialog({"127.0.0.1", std::to_string(nobody), "pw"});
    Action("ReadRemote")->trigger();
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Ошибка 127.0.0.1:" + std::to_string(nobody)
                                                      + " cannot be reached: Connection refused"});

    prompts.infos.clear();
    local.Write("iec104.cfg", ExampleStations({2404}));
    RuledDevice device([](const std::string& method, const std::string& path) {
        if (method == "POST" && path == "/cnf.ini")
            return RuledDevice::Answer("400 Bad Request", "text/plain; charset=windows-1251",
                                       Utf8ToCp1251("cnf.ini line 3: «Port_WebServ=8o80» is no port\r\nmore text"));
        if (method == "POST")
            return RuledDevice::Answer("200 OK", "text/html", "stored");
        return RuledDevice::Answer("404 Not Found", "text/html", "<html>no such file</html>");
    });
    AnswerTransferDialog({"127.0.0.1", std::to_string(device.Port()), "pw"});
    Action("WriteRemote")->trigger();
    EXPECT_EQ(prompts.infos,
              std::vector<std::string>{"Ошибка the device refused cnf.ini: cnf.ini line 3: «Port_WebServ=8o80» "
                                       "is no port (HTTP 400 Bad Request); on the device: iec104.cfg "
                                       "stored, cnf.ini not stored"});
}

TEST_F(TransferWindowDevice, AWrongPasswordIsSaidSo)
{
    AnswerTransferDialog({"127.0.0.1", std::to_string(webPort), "wrong"});
    Action("ReadRemote")->trigger();
    EXPECT_EQ(prompts.infos,
              std::vector<std::string>{"Ошибка wrong password: the device did not accept it (HTTP 401 Unauthorized)"});
    EXPECT_FALSE(std::filesystem::exists(local.File("iec104.cfg")));
}

} // namespace
} // namespace gw::test
