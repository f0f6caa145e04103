// The grade buttons keep their whole words: the answer buttons under a card
// with long French delays, and the grade correction whose chosen grade is
// drawn in bold after the row was laid out for another grade.
#include "ui/kit/Grades.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

// The widest line of a button's text in the given font.
int lineWidth(const QPushButton& button, const QFont& font) {
    int widest = 0;
    for (const QString& line : button.text().split('\n'))
        widest = std::max(widest, QFontMetrics(font).horizontalAdvance(line));
    return widest;
}

QFont bold(QFont font) {
    font.setBold(true);
    return font;
}

TEST(GradeButtonsTest, AnswerButtonsFitTheirLongestDelay) {
    testing_support::ensureApplication();
    TeacherLanguageHeld french(TeacherLanguage::fr);
    AnswerButtons answers(AnswerButtons::Fill::no, false, {});
    answers.setIntervals({{1, "dans 10 min"}, {2, "dans 1 j"}, {3, "dans 12 j"}, {4, "dans 36500 j"}});
    answers.show();
    QApplication::processEvents();
    int width = -1;
    for (int grade = 1; grade <= 4; ++grade) {
        const QPushButton* button = answers.button(grade);
        if (!button->isVisible()) continue;
        // Four pixels of padding each side.
        const int needed = lineWidth(*button, bold(button->font())) + 8;
        if (grade == 4) ASSERT_GT(needed, 86) << "the longest delay fits the usual width in this font";
        EXPECT_GE(button->width(), needed) << "grade " << grade;
        if (width >= 0) {
            EXPECT_EQ(button->width(), width) << "the buttons share one width";
        }
        width = button->width();
    }
    // The next card's short delays keep that width: buttons that moved would move under the pointer.
    answers.setIntervals({{1, "dans 1 min"}, {2, "dans 1 j"}, {3, "dans 2 j"}, {4, "dans 3 j"}});
    QApplication::processEvents();
    EXPECT_EQ(answers.button(3)->width(), width);
}

TEST(GradeButtonsTest, ACorrectorLaidOutForOneGradeFitsAnotherInBold) {
    testing_support::ensureApplication();
    TeacherLanguageHeld french(TeacherLanguage::fr);
    for (const ControlSize size : {ControlSize::small, ControlSize::regular}) {
        GradeCorrector corrector({}, size);
        corrector.setCurrent(3);
        corrector.show();
        QApplication::processEvents();
        // A stamped history row takes the next review's grade without a new layout pass.
        for (int grade = 1; grade <= 4; ++grade) {
            corrector.setCurrent(grade);
            const QPushButton* button = corrector.button(grade);
            // Ten pixels of padding each side.
            EXPECT_GE(button->width(), lineWidth(*button, bold(button->font())) + 20) << "grade " << grade;
        }
    }
}

} // namespace
} // namespace vellorin
