#pragma once
// TDev_prop_Dlg ("Настройки КП"): one station's connection, periodic
// requests, time options, its two signal tables and the three program-wide
// settings. It works on copies: nothing outside it changes until the
// station command stores its result after OK, so Cancel cancels everything,
// the link parameters behind "Дополнительно" included.

#include "desktop/link_params.h"
#include "desktop/signal_table.h"
#include "desktop/station_edit.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;

namespace gw::desktop {

class TIntegerField;
class TFormParam104;
class TPrompts;

// Field limits (the ports' and the common address's: desktop/link_params.h).
constexpr int MaxPeriodMinutes = 65000;
constexpr int MinWebPort = 80;
constexpr int MaxTimeCorrectionHours = 24;

class TDev_prop_Dlg final : public QDialog, public TStationDialogPort {
    Q_OBJECT
public:
    TDev_prop_Dlg(TPrompts& prompts, QWidget* parent = nullptr);

    // Fills from station n, or the defaults of a new one (n > KpCount).
    void BeforeShowOptionsUstr(const TServiceContext& ctx, int n, const TPrmn& record);
    TStationEdit Read() const;
    // A field or cell that cannot be stored as typed is refused (shown, with
    // a message naming it, and the dialog stays); else the duplicate-address
    // warnings (never blocking), then accept.
    void OKBtnClick();
    // "Дополнительно": the link parameters of the working record.
    void ClientParamModal();
    bool Edit(const TServiceContext& ctx, int n, TStationEdit& edit) override;

    TSignalTable Table(TSignalKind kind) const;
    void SetTable(const TSignalTable& table);
    // The CSV commands of a page, with the file already chosen. An import
    // that would empty the table or change nothing asks first.
    void SaveCsv(TSignalKind kind, const std::string& chosen);
    void LoadCsv(TSignalKind kind, const std::string& path);
    // How the link dialog is shown (tests answer it without a modal loop).
    std::function<bool(TFormParam104&)> showLinkDialog;
    TFormParam104& LinkDialog() { return *linkDialog_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The first field or cell that cannot be stored as typed, refused; false when there is none.
    bool RefuseWhatCannotBeStored();
    // The fields the link parameters take, refused the same way.
    bool RefuseLinkFields();
    QWidget* BuildFields();
    QWidget* BuildPage(TSignalKind kind);
    QTableWidget* Grid(TSignalKind kind) const;
    void CellChanged(TSignalKind kind, QTableWidgetItem* item);
    void RowCommand(TSignalKind kind, const std::function<void(TSignalTable&, int)>& command);

    TPrompts& prompts_;
    TFormParam104* linkDialog_ = nullptr;
    TPrmn record_{};
    TStationEdit base_; // the parts of the row the dialog does not show

    QLineEdit* Name_dev_e = nullptr;
    QLineEdit* IP_e = nullptr;
    TIntegerField* Port_e = nullptr;
    TIntegerField* ASDU_Adr = nullptr;
    QLineEdit* IP2_e = nullptr;
    TIntegerField* Port2_e = nullptr;
    QCheckBox* CB_Passive = nullptr;
    QCheckBox* CB_Start_DT = nullptr;
    QCheckBox* CB_Pereschet = nullptr;
    QCheckBox* CB_Time_to_OPC = nullptr;
    TIntegerField* SE_Time_Popravka = nullptr;
    TIntegerField* Period_opros = nullptr;
    TIntegerField* SE_opros_conters_101 = nullptr;
    TIntegerField* SE_CLOCK_SYNC_103 = nullptr;
    QCheckBox* CB_UseWebServer = nullptr;
    TIntegerField* SE_Port_WebServ = nullptr;
    QCheckBox* CB_Save_Obmen_v_File = nullptr;
    QTableWidget* StringGrid_TS = nullptr;
    QTableWidget* StringGrid_TIT = nullptr;
    QTabWidget* tabs_ = nullptr;
};

} // namespace gw::desktop
