/*
 * Borrows most colours from gradeColor and fixes the other two here, so a change to a grade's
 * colour also changes the ones named after it.
 */
#include "ui/kit/Palette.hpp"

#include "ui/kit/Grades.hpp"

namespace vellorin::Palette {

QColor accent() { return gradeColor(4); }
QColor warning() { return gradeColor(2); }
QColor error() { return QColor(0xc0, 0x39, 0x2b); }
QColor success() { return gradeColor(3); }
QColor secondary(int alpha) {
    QColor colour = gradeColor(0);
    colour.setAlpha(alpha);
    return colour;
}
QColor heard() { return QColor(0x30, 0xb0, 0xc7); }

} // namespace vellorin::Palette
