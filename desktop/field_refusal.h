#pragma once
// The one way a dialog refuses what the user typed: the field is shown (the
// tabs that hold it switched to it, the focus in it, its text selected) and
// the message names the field, what was typed and what it takes. Nothing
// typed is ever clamped, defaulted or zeroed instead.

#include <string>

class QTableWidget;
class QWidget;

namespace gw::desktop {

class TPrompts;

// «Порт»: «99999» не подходит, нужно целое число от 1 до 65535
std::string FieldRefusal(const std::string& caption, const std::string& typed, const std::string& takes);
// "целое число от 1 до 65535"
std::string IntegerRange(long long minimum, long long maximum);

// The field shown for correction, then the message.
void RefuseField(TPrompts& prompts, QWidget* field, const std::string& message);
// A grid's cell shown for correction (its editor not opened), then the message.
void RefuseCell(TPrompts& prompts, QTableWidget* grid, int row, int column, const std::string& message);

} // namespace gw::desktop
