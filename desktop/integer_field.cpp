#include "desktop/integer_field.h"

#include "desktop/field_refusal.h"

#include <QRegularExpressionValidator>

#include <algorithm>
#include <charconv>

namespace gw::desktop {

namespace {

std::optional<long long> Integer(const std::string& text)
{
    long long v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return v;
}

} // namespace

TIntegerField::TIntegerField(std::string caption, int minimum, int maximum, QWidget* parent)
    : QLineEdit(parent), caption_(std::move(caption)), minimum_(minimum), maximum_(maximum)
{
    // Digits only, a minus only where the range has negative numbers; as
    // many digits as the largest value of an int has.
    const QString pattern = minimum < 0 ? QStringLiteral("-?[0-9]{0,10}") : QStringLiteral("[0-9]{0,10}");
    setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), this));
    // Before anything is set: 0, or the end of the range nearest to it.
    setValue(std::clamp(0, minimum, maximum));
}

void TIntegerField::setValue(long long value) { setText(QString::number(value)); }

std::optional<int> TIntegerField::Value() const
{
    const auto v = Integer(text().toStdString());
    if (!v || *v < minimum_ || *v > maximum_)
        return std::nullopt;
    return static_cast<int>(*v);
}

int TIntegerField::ShownValue() const
{
    const auto v = Integer(text().toStdString());
    return v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
}

std::optional<std::string> TIntegerField::Refusal() const
{
    if (Value())
        return std::nullopt;
    return FieldRefusal(caption_, text().toStdString(), IntegerRange(minimum_, maximum_));
}

} // namespace gw::desktop
