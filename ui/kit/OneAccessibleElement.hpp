// A widget drawn from several labels that a screen reader reads as one
// element: its accessible name, with no children of its own to step through.
#pragma once

class QWidget;

namespace vellorin {

// Marks `widget` as one element; its accessible name is what is read.
void readAsOneElement(QWidget& widget);

} // namespace vellorin
