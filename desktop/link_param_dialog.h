#pragma once
// TFormParam104: the IEC 104 link parameters of one channel. It shows a
// record, and on OK holds the confirmed one and hands the name, host and
// port to the station dialog. Every numeric edit takes digits only, so a
// confirmation can never stop half-way: a field that is empty or out of its
// range is refused, its page shown, the field selected and the message
// naming it and what it takes.

#include "desktop/link_params.h"

#include <QDialog>

#include <functional>
#include <map>

class QLineEdit;

namespace gw::desktop {

class TPrompts;

class TFormParam104 final : public QDialog {
    Q_OBJECT
public:
    explicit TFormParam104(TPrompts& prompts, QWidget* parent = nullptr);

    void OutParamForm(const TPrmn& record);
    void ButtonDefaultClick();
    // OK: InParamForm, and the dialog closes as confirmed; false when it stays.
    bool BitBtn1Click();
    // The edits into the record, whole, or false (and nothing changed) with
    // the field that cannot be taken refused.
    bool InParamForm();
    const TPrmn& Result() const { return pprm1_; }
    TLinkFields Fields() const;
    void SetFields(const TLinkFields& fields);

private:
    QLineEdit* Edit(const char* name, bool numeric);
    QWidget* Group(const char* title, std::initializer_list<std::pair<const char*, QWidget*>> rows, QWidget* parent);

    TPrompts& prompts_;
    std::map<std::string, QLineEdit*> edits_;
    std::map<std::string, std::string> captions_; // of the edits, for the refusals
    TPrmn pprm1_{};
};

} // namespace gw::desktop
