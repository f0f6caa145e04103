// The plain-text label that wraps, used for the titles, captions and texts
// of the sheets and screens: its font scaled, in the secondary colour when
// asked, its text selectable with the mouse when asked.
#pragma once

class QLabel;
class QWidget;

namespace vellorin {

QLabel* wrappedLabel(QWidget* parent, double scale = 1.0, bool secondary = false, bool selectable = false);

// Gives a label made elsewhere the same font, colour and selection.
void dressLabel(QLabel* label, double scale, bool secondary, bool selectable);

} // namespace vellorin
