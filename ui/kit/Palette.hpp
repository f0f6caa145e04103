// The window's named colours, one value each. Where a grade means the same,
// the colour is the grade's: the accent of a call to action is Easy's blue, a
// warning Hard's orange, a success Good's green, the secondary grey that of
// no grade. An error, a destructive action and what the learner said have a
// colour of their own.
#pragma once

#include <QColor>

namespace vellorin::Palette {

QColor accent();
QColor warning();
QColor error();
QColor success();
// With an alpha for fills and hairlines drawn over the window.
QColor secondary(int alpha = 255);
QColor heard();

} // namespace vellorin::Palette
