// The conversation screen: one deep dive from connecting until after its
// end: the card, who is speaking, the status and clock, the transcript as
// bubbles, the earlier conversations about the card, and the controls to
// mute, to end (or, inside a walk, to go back to the cards) and to close.
// It holds no conversation logic: it reads the session and calls it.
//
// DiveButton is the round button with which a card's screen offers a
// conversation; it is lit when conversations about the card are stored.
#pragma once

#include "live/app/LanguageWatch.hpp"
#include "live/dive/DiveSession.hpp"
#include "ui/kit/CornerLight.hpp"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vellorin {

class LineLimitedLabel;

// One speaker's meter: a disc that grows with the level, a symbol and a label.
class DiveMeter : public QWidget {
public:
    enum class Symbol { teacher, microphone, microphoneOff };
    explicit DiveMeter(QColor tint, QWidget* parent = nullptr);
    void show(const QString& label, Symbol symbol, bool active, float level);
    // 1 + min(level × 0.35, 0.25) while active, else 1.
    double scale() const;
    bool active() const { return active_; }
    QSize sizeHint() const override { return {76, 88}; }

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    QColor tint_;
    QString label_;
    Symbol symbol_ = Symbol::teacher;
    bool active_ = false;
    float level_ = 0;
};

class DiveView : public QWidget {
public:
    DiveView(std::shared_ptr<DiveSession> dive, std::function<void()> onClose, QWidget* parent = nullptr);
    ~DiveView() override;

    // "3 Jan 2026, 10:00 · 3 min": the heading of an earlier conversation.
    static QString when(const DiveRecord& record);

    DiveSession& dive() const { return *dive_; }
    // For tests and tools: the parts on screen.
    QPushButton* doneButton() const { return done_; }
    QPushButton* muteButton() const { return mute_; }
    QPushButton* endButton() const { return end_; }
    QToolButton* earlierToggle() const { return earlier_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* endLabel() const { return endLine_; }
    QLabel* walkHint() const { return hint_; }
    DiveMeter* teacherMeter() const { return teacher_; }
    DiveMeter* learnerMeter() const { return learner_; }
    // The bubbles drawn, in order (turns with text only).
    std::vector<QLabel*> bubbles() const;
    QLabel* problemLine() const { return problem_; }
    bool showingEarlier() const { return showingEarlier_; }
    bool atBottom() const { return atBottom_; }
    QScrollArea* transcript() const { return scroll_; }

protected:
    void showEvent(class QShowEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;

private:
    void redraw();
    void redrawTranscript();
    void rebuildEarlier();

    std::shared_ptr<DiveSession> dive_;
    std::function<void()> onClose_;
    bool showingEarlier_ = false;
    bool atBottom_ = true;
    int shownVersion_ = -1;
    std::optional<LanguageWatch> languageWatch_;

    QLabel* title_ = nullptr;
    QPushButton* done_ = nullptr;
    LineLimitedLabel* question_ = nullptr;
    LineLimitedLabel* answer_ = nullptr;
    QLabel* hint_ = nullptr;
    DiveMeter* teacher_ = nullptr;
    DiveMeter* learner_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* clock_ = nullptr;
    QToolButton* earlier_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QWidget* earlierBlocks_ = nullptr;
    std::vector<QWidget*> rows_;
    std::vector<QLabel*> bubbles_;
    QLabel* problem_ = nullptr;
    QWidget* footerButtons_ = nullptr;
    QPushButton* mute_ = nullptr;
    QPushButton* end_ = nullptr;
    QLabel* endLine_ = nullptr;
};

// The sheet a conversation opened outside a walk shows in: it starts the
// conversation, cannot be escaped or closed while it runs, and goes away with
// Done once it has ended. Deletes itself when closed.
class DiveSheet : public QDialog {
public:
    DiveSheet(std::shared_ptr<DiveSession> dive, QWidget* parent);
    DiveView* view() const { return view_; }
    void reject() override;

protected:
    void closeEvent(class QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool over() const;
    DiveView* view_;
};

class DiveButton : public CornerLight {
public:
    DiveButton(std::function<void()> action, bool hasEarlier, QWidget* parent = nullptr);
    void setHasEarlier(bool hasEarlier);
    bool hasEarlier() const { return hasEarlier_; }

private:
    std::function<void()> action_;
    bool hasEarlier_ = false;
};

} // namespace vellorin
