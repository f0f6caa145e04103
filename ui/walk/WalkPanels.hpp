// The small views the walk screen is built from: the card counter, whose-turn
// badge, the verdict after each graded answer, and the two end panels (a
// walk stopped by a failure; a run with nothing left, shared with on-screen
// review). None keeps state of its own: the screen
// sets them from the walk engine each time it changes, and each rebuilds its
// texts in the teacher language of that moment.
#pragma once

#include "live/walk/TutorEngine.hpp"
#include "ui/kit/Grades.hpp"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QPushButton;
class QProgressBar;
class QVBoxLayout;

namespace vellorin {

// Text styles, relative to the application's font.
namespace WalkFont {
enum class Style { body, callout, caption, caption2, subheadline, title2, title3, largeTitle };
QFont of(Style style, QFont::Weight weight = QFont::Normal);
} // namespace WalkFont

// A label for outside text: always plain text, word-wrapped.
QLabel* plainLabel(const std::string& text, WalkFont::Style style, QWidget* parent = nullptr);

class WalkCounter : public QLabel {
public:
    explicit WalkCounter(QWidget* parent = nullptr);
    void set(int index, int total);
};

class WalkPhaseBadge : public QWidget {
public:
    explicit WalkPhaseBadge(QWidget* parent = nullptr);
    void set(const TutorEngine::Phase& phase);
    // The text shown, empty when the phase shows no badge.
    QString text() const;

private:
    QLabel* label_ = nullptr;
    QProgressBar* busy_ = nullptr;
};

class WalkVerdict : public QWidget {
public:
    WalkVerdict(TutorEngine& engine, int inset, QWidget* parent = nullptr);
    // Redraws from the engine and the outcome of the answer just graded.
    void set(const GradeOutcome& outcome);
    QPushButton* talkButton() const { return talk_; }
    QString gradeText() const;
    QString expectedText() const;

private:
    TutorEngine& engine_;
    QLabel* symbol_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* interval_ = nullptr;
    QLabel* capped_ = nullptr;
    QLabel* feedback_ = nullptr;
    QLabel* enrichment_ = nullptr;
    QLabel* expected_ = nullptr;
    QPushButton* talk_ = nullptr;
    QLabel* hint_ = nullptr;
};

// The empty-state panel: a large mark, a title, description lines, then actions.
class EndPanel : public QWidget {
public:
    explicit EndPanel(QWidget* parent = nullptr);
    QString title() const;
    QString description() const;
    QPushButton* doneButton() const { return done_; }

protected:
    void setContent(const std::string& mark, const std::string& title, const std::vector<std::string>& lines);
    QPushButton* done_ = nullptr;
    QVBoxLayout* actions_ = nullptr;

private:
    QLabel* mark_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
};

class WalkStoppedView : public EndPanel {
public:
    WalkStoppedView(std::function<void()> done, QWidget* parent = nullptr);
    void set(const std::string& message);
};

class SessionCompleteView : public EndPanel {
public:
    SessionCompleteView(std::function<void()> done, std::function<void()> undo = {},
                        QWidget* parent = nullptr);
    void set(int reviewed, const std::optional<std::string>& notice, bool canUndo);
    QPushButton* undoButton() const { return undo_; }

private:
    QPushButton* undo_ = nullptr;
};

} // namespace vellorin
