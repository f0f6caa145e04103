#include "ui/GradeStyle.hpp"

namespace vellorin::GradeStyle {

QString name(int grade, TeacherLanguage language) {
    static const char* const names[2][5] = {{"", "À revoir", "Difficile", "Correct", "Facile"},
                                            {"", "Again", "Hard", "Good", "Easy"}};
    if (grade < 0 || grade > 4) grade = 0;
    return QString::fromUtf8(names[language == TeacherLanguage::en ? 1 : 0][grade]);
}

QColor colour(int grade) {
    switch (grade) {
    case 1: return QColor("#d0342c");
    case 2: return QColor("#e67e22");
    case 3: return QColor("#1e8449");
    case 4: return QColor("#2a6fdb");
    default: return QColor("#8e8e93");
    }
}

} // namespace vellorin::GradeStyle
