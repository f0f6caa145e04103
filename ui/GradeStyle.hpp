// How every screen names and colours a grade: 1 Again, 2 Hard, 3 Good,
// 4 Easy, in the teacher language; 0 (no grade) has no name and is grey.
#pragma once

#include "core/base/TeacherLanguage.hpp"

#include <QColor>
#include <QString>

namespace vellorin::GradeStyle {

QString name(int grade, TeacherLanguage language);
QColor colour(int grade);

} // namespace vellorin::GradeStyle
