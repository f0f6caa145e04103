/*
 * Looks up a grade's name, colour and mark in fixed tables indexed by the grade itself, so each
 * table needs five entries in the same order.
 */
#include "core/study/GradeStyle.hpp"

#include "core/base/TeacherLanguage.hpp"

namespace vellorin::GradeStyle {

namespace {

// Any grade out of range becomes 0, not the nearest end: 5 gives 0, not 4.
int clamped(int grade) {
    return grade < 0 || grade > 4 ? 0 : grade;
}

} // namespace

std::string name(int grade) {
    static const char* const english[] = {"", "Again", "Hard", "Good", "Easy"};
    static const char* const french[] = {"", "\u00C0 revoir", "Difficile", "Correct", "Facile"};
    return (inEnglish() ? english : french)[clamped(grade)];
}

std::string color(int grade) {
    static const char* const colors[] = {"#8e8e93", "#ff3b30", "#ff9500", "#34c759", "#007aff"};
    return colors[clamped(grade)];
}

std::string symbol(int grade) {
    // Circled cross, half-filled circle, check mark, star.
    static const char* const symbols[] = {"", "\u2716", "\u25D2", "\u2714", "\u2605"};
    return symbols[clamped(grade)];
}

std::vector<int> answerGrades(bool passFail) {
    // The grades keep their usual numbers, so Good stays 3 and the tables above still fit.
    if (passFail) return {1, 3};
    return {1, 2, 3, 4};
}

} // namespace vellorin::GradeStyle
