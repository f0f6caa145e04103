// The plain-text label that wraps, used for the titles, captions and texts
// of the sheets and screens: its font scaled, in the secondary colour when
// asked, its text selectable with the mouse when asked.
#pragma once

class QLabel;
class QString;
class QWidget;

namespace vellorin {

QLabel* wrappedLabel(QWidget* parent, double scale = 1.0, bool secondary = false, bool selectable = false);

// The same label holding `text`.
QLabel* wrappedLabel(const QString& text, QWidget* parent = nullptr, double scale = 1.0, bool secondary = false);

// Makes a label of another kind such a label, and gives it back.
QLabel* wrapLabel(QLabel* label, double scale = 1.0, bool secondary = false, bool selectable = false);

// Gives a label made elsewhere the same font, colour and selection.
void dressLabel(QLabel* label, double scale, bool secondary, bool selectable);

} // namespace vellorin
