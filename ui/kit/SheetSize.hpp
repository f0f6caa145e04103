// A sheet opens at a size of its own, which a small screen may not hold: a
// fitted sheet is no larger than the free area of its screen, and its body
// scrolls when that is less than the body's minimum, so that no button falls
// off the screen.
#pragma once

#include <QSize>

class QWidget;

namespace vellorin {

// `body` in a frameless scroll area that gives it all the room there is and
// asks for the body's own size; the body's default button becomes its
// dialog's, so that Return presses it.
QWidget* sheetBody(QWidget* body, QWidget* parent);

// Sizes `sheet` to `preferred` (its own size hint when invalid) and centres it
// over its window, within the free area of the screen that window is on; a
// window of its own is centred on its screen. The minimum size shrinks to that
// area where it is larger.
void fitToScreen(QWidget& sheet, QSize preferred = {});

} // namespace vellorin
