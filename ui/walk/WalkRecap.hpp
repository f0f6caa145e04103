// The recap of a finished walk: its header (how many cards, the tally of
// grades, how to use the list), one row per graded card with the grade
// corrector, and the sheet that shows one graded card whole. Corrections go
// through the walk, which writes them; the rows redraw from it.
#pragma once

#include "live/walk/TutorEngine.hpp"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;

class QPushButton;

namespace vellorin {

class GradeCorrector;

// "✔ 2 Good   ✖ 1 Again" as rich text of our own words; empty without grades 1 to 4.
QString gradeTally(const std::vector<int>& grades);

class WalkRecapHeader : public QWidget {
public:
    explicit WalkRecapHeader(QWidget* parent = nullptr);
    void set(const std::vector<TutorEngine::Result>& results, const std::optional<std::string>& notice);
    QString countText() const;

private:
    QLabel* count_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* tally_ = nullptr;
    QLabel* hint_ = nullptr;
};

// One graded card: what was asked and heard, the kept mark, and the grade corrector.
class WalkRecapRow : public QWidget {
public:
    // `talk`, when given, opens a conversation about the card; its button
    // waits until the walk has let go of the audio.
    WalkRecapRow(const TutorEngine& engine, const TutorEngine::Result& result,
                 std::function<void(int)> regrade, std::function<void()> open, QWidget* parent = nullptr,
                 std::function<void()> talk = {});
    GradeCorrector* corrector() const { return corrector_; }
    QPushButton* talkButton() const { return talk_; }
    QWidget* about() const { return about_; }

private:
    QWidget* about_ = nullptr;
    GradeCorrector* corrector_ = nullptr;
    QPushButton* talk_ = nullptr;
};

// One graded card whole: question, expected answer, what was heard, the
// tutor's feedback, and the grade corrector.
class ReviewDetailDialog : public QDialog {
public:
    ReviewDetailDialog(const TutorEngine::Result& result, std::function<void(int)> regrade, QWidget* parent,
                       std::function<void()> talk = {});
    void setGrade(int grade);
    QPushButton* talkButton() const { return talk_; }

private:
    GradeCorrector* corrector_ = nullptr;
    QPushButton* talk_ = nullptr;
};

} // namespace vellorin
