/*
 * Builds the refusal message for a typed value and brings the refused field or grid cell into view
 * before that message appears. Both refusal paths switch every enclosing tab page to the one
 * holding the widget, move the focus there, and only then call Info, so the field is already
 * visible when the user reads the message.
 */
#include "desktop/field_refusal.h"

#include "desktop/prompts.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

namespace gw::desktop {

namespace {

// Every tab page on the way from the window down to w becomes the current one.
void ShowTabsOf(QWidget* w)
{
    for (QWidget* up = w; up; up = up->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(up))
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i) == w || tabs->widget(i)->isAncestorOf(w))
                    tabs->setCurrentIndex(i);
}

} // namespace

std::string FieldRefusal(const std::string& caption, const std::string& typed, const std::string& takes)
{
    // An empty entry reads as «пусто» instead of a pair of empty quotes followed by "не подходит".
    const std::string shown = typed.empty() ? "пусто" : "«" + typed + "» не подходит";
    return "«" + caption + "»: " + shown + ", нужно " + takes;
}

std::string IntegerRange(long long minimum, long long maximum)
{
    return "целое число от " + std::to_string(minimum) + " до " + std::to_string(maximum);
}

void RefuseField(TPrompts& prompts, QWidget* field, const std::string& message)
{
    ShowTabsOf(field);
    field->setFocus();
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->selectAll();
    prompts.Info(message);
}

void RefuseCell(TPrompts& prompts, QTableWidget* grid, int row, int column, const std::string& message)
{
    ShowTabsOf(grid);
    grid->setCurrentCell(row, column);
    grid->scrollToItem(grid->item(row, column));
    grid->setFocus();
    prompts.Info(message);
}

} // namespace gw::desktop
