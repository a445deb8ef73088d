#pragma once
// An integer field with a range that keeps what the user typed: a key that
// cannot be part of an integer is refused as it is typed (a letter, a sign
// where none may be), nothing typed is ever changed, and a text that is no
// integer in the range is refused by the dialog's OK with a message naming
// the field and what it takes. A value set into it is shown as it is, in
// the range or not, so the user sees what the file held.

#include <QLineEdit>

#include <optional>
#include <string>

namespace gw::desktop {

class TIntegerField final : public QLineEdit {
    Q_OBJECT
public:
    // caption: the field's name in the refusal message. The field starts
    // with 0, or the end of its range nearest to 0.
    TIntegerField(std::string caption, int minimum, int maximum, QWidget* parent = nullptr);

    void setValue(long long value);
    // The typed integer, when it is one within the range.
    std::optional<int> Value() const;
    // The typed integer, whatever its range; 0 for no integer. Only for what
    // a dialog compares, never for what it stores.
    int ShownValue() const;
    // Why OK cannot take the field as it stands; nothing when it can.
    std::optional<std::string> Refusal() const;
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

private:
    std::string caption_;
    int minimum_, maximum_;
};

} // namespace gw::desktop
