// The parts a form or a sheet is built of, alike on every screen that has
// them: a group's header and footer, a titled group with its footer, a
// control after its name, and widgets side by side.
#pragma once

#include <initializer_list>
#include <optional>

class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

namespace vellorin {

// A group's header above its controls: a semibold caption in the secondary colour, on one line.
QLabel* sectionHeader(QWidget* parent = nullptr);

// A group's footer under it: a smaller wrapping text in the secondary colour.
QLabel* sectionFooter(QWidget* parent = nullptr);

// A titled box and, under it, its footer; the box's rows go in `rows`.
struct Section {
    QWidget* widget = nullptr;
    QVBoxLayout* rows = nullptr;
};
Section section(const QString& title, const std::optional<QString>& footer);

// A control after its name, the control taking the room left.
QWidget* labelledRow(const QString& label, QWidget* control);

// Widgets side by side, `spacing` apart; a null part is a stretch.
QWidget* row(std::initializer_list<QWidget*> parts, int spacing = 10);

} // namespace vellorin
