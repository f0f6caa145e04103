// The screen of one visual study run: the card face, Show Answer, the answer
// buttons captioned with the delay each grade gives, the run's counts, a
// toolbar (leave, edit, delete, undo, two or four buttons), the keys, a delete
// confirmation and a short-lived notice after a deletion with its own undo.
// On the answer side the card tools sit at the card's corner: the answer
// picture and the memory hook.
// When the run is finished it shows the session-complete panel.
//
// The card shows in the sandboxed card web view; other outside text (errors)
// is shown as plain text only. The screen redraws from the session whenever
// the session says it changed, and reads the teacher language at each redraw.
// While the session reads a deletion or an undo back it holds still, its
// controls off, keeping the keys and dropping them.
#pragma once

#include "ui/dive/DiveView.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolBar;
class QAction;

namespace vellorin {

class AnswerButtons;
class AnswerImageButton;
class CardWebView;
class DiveButton;
class DiveLibrary;
class DiveSheet;
class MnemonicButton;
class MnemonicCoach;
class SessionProgressToggle;
class VisualSession;

class VisualReviewView : public QWidget {
public:
    // The view owns the session; `onExit` leaves the screen. Without a coach
    // the memory-hook tool is left out.
    // Without a conversation library no conversation is offered. A given
    // card face, already started (and maybe holding the first card's page
    // ready), is taken instead of a fresh one.
    VisualReviewView(std::unique_ptr<VisualSession> session, std::function<void()> onExit,
                     MnemonicCoach* coach = nullptr, QWidget* parent = nullptr,
                     std::shared_ptr<DiveLibrary> dives = nullptr, CardWebView* face = nullptr);
    ~VisualReviewView() override;

    // Hands the card face over as the run is left, so that the next run
    // starts from an engine view already up; the view shows no card after.
    CardWebView* takeFace();

    VisualSession& session() const { return *session_; }
    // Called with every key the screen handles, for the benchmark's drawing probe.
    void setAfterRedraw(std::function<void()> afterRedraw) { afterRedraw_ = std::move(afterRedraw); }

    // The delete flow as the toolbar and keys use it.
    void deleteCurrent();
    // The card editor sheet for the card on screen, as Edit and E open it.
    void editCurrent();

    MnemonicButton* hookTool() const { return hook_; }
    AnswerImageButton* pictureTool() const { return picture_; }
    DiveButton* diveTool() const { return diveButton_; }
    // The conversation sheet while one is open.
    DiveSheet* diveSheet() const { return diveSheet_; }
    // Opens a conversation about the card on screen (the button and T).
    void openDive();

protected:
    void keyPressEvent(class QKeyEvent* event) override;
    void showEvent(class QShowEvent* event) override;
    void resizeEvent(class QResizeEvent* event) override;

private:
    void redraw();
    bool shortcutsLive() const;
    void confirmDelete();
    void showDeletedNotice();
    void placeTools();
    void askForHook();
    void prepareAhead();
    void prepareAheadOnceLoaded(uint64_t generation);

    std::unique_ptr<VisualSession> session_;
    std::function<void()> onExit_;
    std::function<void()> afterRedraw_;

    QStackedLayout* pages_ = nullptr;
    QWidget* reviewPage_ = nullptr;
    QWidget* completePage_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* editAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* modeAction_ = nullptr;
    CardWebView* face_ = nullptr;
    SessionProgressToggle* progressToggle_ = nullptr;
    QWidget* answerArea_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* showAnswer_ = nullptr;
    AnswerButtons* answers_ = nullptr;
    QWidget* deletedNotice_ = nullptr;
    QLabel* deletedLabel_ = nullptr;
    QPushButton* deletedUndo_ = nullptr;
    QLabel* completeTitle_ = nullptr;
    QLabel* completeCount_ = nullptr;
    QPushButton* completeDone_ = nullptr;
    QPushButton* completeUndo_ = nullptr;
    QWidget* tools_ = nullptr;
    AnswerImageButton* picture_ = nullptr;
    MnemonicButton* hook_ = nullptr;
    MnemonicCoach* coach_ = nullptr;
    std::shared_ptr<DiveLibrary> dives_;
    DiveButton* diveButton_ = nullptr;
    QPointer<DiveSheet> diveSheet_;

    std::optional<int64_t> deleted_; // the card whose deletion notice may show
    uint64_t noticeGeneration_ = 0;
    uint64_t failureGeneration_ = 0;
    uint64_t prepareGeneration_ = 0;
    bool confirming_ = false;
    bool editing_ = false;
    bool wasRevealed_ = false;
};

} // namespace vellorin
