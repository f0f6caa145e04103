/*
 * Runs a visual review on screen: a toolbar, the card with its answer area and tools, and a
 * closing panel once the run has finished. Buttons and keys act on the session, whose changed
 * signal leads back to redraw(), which sets texts, visibility and the page from the session's
 * state. After a card is drawn, a short timer loads the page likely to come next. The editor, the
 * delete question, the picture panel and the dive sheet switch the shortcuts off while they are
 * open, and a busy session stops both controls and keys.
 */
#include "ui/study/VisualReviewView.hpp"

#include "live/app/AppModel.hpp"
#include "ui/dive/DiveView.hpp"

#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/store/AnswerImage.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/MnemonicCoach.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "live/study/VisualSession.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/editor/EditorSheet.hpp"
#include "ui/kit/DeleteConfirmation.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/OpeningKeyRepeats.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/study/CardTools.hpp"
#include "ui/study/SessionProgressToggle.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <chrono>

namespace vellorin {

namespace {


constexpr const char* passFailKey = "visualPassFailGrading";
// Both the failure text and the deletion notice stay up this long.
constexpr int noticeMilliseconds = 6000;
constexpr int prepareDelayMs = 30;

// Seconds since the system clock's epoch, with fractions.
double currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// Takes over the session and, when `face` is given, a card view made elsewhere, which moves in
// here instead of a new one being built. `coach` and `dives` may be null: the hook or dive button
// is then not made, and the rest of the class tests for that before using it.
VisualReviewView::VisualReviewView(std::unique_ptr<VisualSession> session, std::function<void()> onExit,
                                   MnemonicCoach* coach, QWidget* parent, std::shared_ptr<DiveLibrary> dives,
                                   CardWebView* face)
    : QWidget(parent), session_(std::move(session)), onExit_(std::move(onExit)), coach_(coach),
      dives_(std::move(dives)) {
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("reviewToolbar");
    exitAction_ = toolbar_->addAction(QString(), [this] { onExit_(); });
    toolbar_->addSeparator();
    editAction_ = toolbar_->addAction(QString(), [this] { editCurrent(); });
    deleteAction_ = toolbar_->addAction(QString(), [this] { confirmDelete(); });
    undoAction_ = toolbar_->addAction(QString(), [this] { session_->undo(); });
    modeAction_ = toolbar_->addAction(QString(), [this] {
        // The button mode is a setting and not part of the run, so no session signal follows from
        // it and redraw() is called by hand.
        Settings::shared().setBoolean(passFailKey, !AnswerButtons::passFail());
        redraw();
    });
    outer->addWidget(toolbar_);

    auto* stackHost = new QWidget(this);
    pages_ = new QStackedLayout(stackHost);
    outer->addWidget(stackHost, 1);

    // The card and its answer area.
    reviewPage_ = new QWidget(stackHost);
    auto* review = new QVBoxLayout(reviewPage_);
    review->setContentsMargins(0, 0, 0, 0);
    review->setSpacing(0);
    face_ = face ? face : new CardWebView(reviewPage_);
    if (face) {
        face_->setParent(reviewPage_);
        // Qt hides a widget when its parent changes, so a view taken over must be shown again.
        face_->show();
    }
    face_->setObjectName("cardFace");
    review->addWidget(face_, 1);

    deletedNotice_ = new QWidget(reviewPage_);
    deletedNotice_->setObjectName("deletedNotice");
    auto* notice = new QHBoxLayout(deletedNotice_);
    notice->setContentsMargins(14, 8, 14, 8);
    notice->setSpacing(10);
    deletedLabel_ = new QLabel(deletedNotice_);
    deletedUndo_ = new QPushButton(deletedNotice_);
    deletedUndo_->setObjectName("deletedUndo");
    deletedUndo_->setFlat(true);
    deletedUndo_->setFocusPolicy(Qt::NoFocus);
    connect(deletedUndo_, &QPushButton::clicked, this, [this] {
        session_->undo();
        // redraw() shows the notice only while an id is held here, so dropping the id ends it.
        deleted_.reset();
        redraw();
    });
    notice->addStretch();
    notice->addWidget(deletedLabel_);
    notice->addWidget(deletedUndo_);
    notice->addStretch();
    review->addWidget(deletedNotice_);

    auto* divider = new QFrame(reviewPage_);
    divider->setFrameShape(QFrame::HLine);
    review->addWidget(divider);

    answerArea_ = new QWidget(reviewPage_);
    QWidget* answerArea = answerArea_;
    auto* area = new QVBoxLayout(answerArea);
    area->setContentsMargins(12, 12, 12, 12);
    area->setSpacing(8);
    progressToggle_ = new SessionProgressToggle(*session_, answerArea);
    area->addWidget(progressToggle_, 0, Qt::AlignCenter);
    failure_ = new QLabel(answerArea);
    failure_->setObjectName("failureNotice");
    failure_->setAlignment(Qt::AlignCenter);
    // Plain text shows a message with angle brackets as written, where automatic detection could
    // read it as markup.
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setStyleSheet(QString("color: %1;").arg(Palette::error().name()));
    failure_->hide();
    area->addWidget(failure_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    showAnswer_ = new QPushButton(answerArea);
    showAnswer_->setObjectName("showAnswer");
    showAnswer_->setDefault(true);
    // A click on the button must not take the focus, because the Space or digit that grades next
    // is read by this view.
    showAnswer_->setFocusPolicy(Qt::NoFocus);
    showAnswer_->setMinimumHeight(44);
    connect(showAnswer_, &QPushButton::clicked, this, [this] { session_->setRevealed(true); });
    buttons->addWidget(showAnswer_);
    answers_ = new AnswerButtons(AnswerButtons::Fill::no, false, [this](Grade grade) { session_->grade(grade); },
                                 answerArea);
    buttons->addWidget(answers_);
    buttons->addStretch();
    area->addLayout(buttons);
    review->addWidget(answerArea);
    pages_->addWidget(reviewPage_);

    // The session-complete panel.
    completePage_ = new QWidget(stackHost);
    completePage_->setObjectName("sessionComplete");
    auto* complete = new QVBoxLayout(completePage_);
    complete->addStretch();
    completeTitle_ = new QLabel(completePage_);
    completeTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = completeTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    completeTitle_->setFont(titleFont);
    complete->addWidget(completeTitle_);
    completeCount_ = new QLabel(completePage_);
    completeCount_->setObjectName("reviewedCount");
    completeCount_->setAlignment(Qt::AlignCenter);
    complete->addWidget(completeCount_);
    auto* completeButtons = new QHBoxLayout;
    completeButtons->addStretch();
    completeDone_ = new QPushButton(completePage_);
    completeDone_->setDefault(true);
    connect(completeDone_, &QPushButton::clicked, this, [this] { onExit_(); });
    completeButtons->addWidget(completeDone_);
    completeUndo_ = new QPushButton(completePage_);
    completeUndo_->setObjectName("undoLast");
    completeUndo_->setFlat(true);
    connect(completeUndo_, &QPushButton::clicked, this, [this] { session_->undo(); });
    completeButtons->addWidget(completeUndo_);
    completeButtons->addStretch();
    complete->addLayout(completeButtons);
    complete->addStretch();
    pages_->addWidget(completePage_);

    // The card tools at the card's bottom-trailing corner, on the answer side.
    tools_ = new QWidget(reviewPage_);
    tools_->setObjectName("cardTools");
    auto* toolRow = new QHBoxLayout(tools_);
    toolRow->setContentsMargins(14, 14, 14, 14);
    toolRow->setSpacing(8);
    // A picture's lines may be read back after the button moved to another card, or went with this view.
    picture_ = new AnswerImageButton(
        session_->model(),
        [self = QPointer<VisualReviewView>(this)] {
            if (self) self->session_->refreshFromStore();
        },
        this, tools_);
    toolRow->addWidget(picture_);
    if (dives_) {
        diveButton_ = new DiveButton([this] { openDive(); }, false, tools_);
        toolRow->addWidget(diveButton_);
    }
    if (coach_) {
        hook_ = new MnemonicButton(*coach_, this, tools_);
        toolRow->addWidget(hook_);
    }
    tools_->hide();

    // A click into the card page would take the keys from the screen.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // face_ is null once takeFace() has handed it on, and the visibility test keeps a hidden
        // review from pulling the focus to itself.
        if (now && face_ && face_->isAncestorOf(now) && isVisible()) setFocus(Qt::OtherFocusReason);
    });
    // The handlers that grade, reveal or undo mostly call the session and stop there; the screen
    // follows through this signal.
    connect(session_.get(), &VisualSession::changed, this, [this] { redraw(); });
    connect(session_.get(), &VisualSession::notice, this, [this](const QString& text) {
        failure_->setText(text);
        failure_->show();
        // Each message takes a new number, and a timer hides the label only if its own number is
        // still the latest. With messages at 0 and 4 seconds, the first timer fires at 6, finds
        // the number changed and does nothing; the second hides the label at 10.
        const uint64_t generation = ++failureGeneration_;
        QTimer::singleShot(noticeMilliseconds, this, [this, generation] {
            if (generation == failureGeneration_) failure_->hide();
        });
    });
    redraw();
}

// VisualSession is a complete type here, which the unique_ptr needs to delete it.
VisualReviewView::~VisualReviewView() = default;

// Hands the card view to the caller and leaves face_ null; a second call returns null. From then
// on redraw() stops before it draws a card, and placeTools(), the focus handler and a waiting
// prepare timer do nothing. Leaving the layout does not change the parent, so the view is still
// deleted with the review page unless the caller gives it another one.
CardWebView* VisualReviewView::takeFace() {
    CardWebView* face = std::exchange(face_, nullptr);
    if (face) reviewPage_->layout()->removeWidget(face);
    return face;
}

void VisualReviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shortcuts are read in keyPressEvent(), so the view needs the focus as soon as it
    // appears, without a click first.
    setFocus(Qt::OtherFocusReason);
}

// Brings the controls in line with the session in this order: toolbar, deletion notice, card
// tools, and then either the closing panel or the card with its answer buttons. afterRedraw_ runs
// at the end of a full pass; it is skipped while the run is busy and after the face has been
// handed over.
void VisualReviewView::redraw() {
    const VisualSession& run = *session_;
    // While a deletion or an undo is read back the screen holds still, its controls off.
    for (QWidget* control :
         {static_cast<QWidget*>(toolbar_), answerArea_, deletedNotice_, completePage_, tools_})
        control->setEnabled(!run.busy());
    if (run.busy()) return;
    const bool finished = run.finished();
    toolbar_->setVisible(!finished);
    exitAction_->setText(uiText("Exit", "Quitter"));
    exitAction_->setToolTip(uiText("Leave the session (Esc)", "Quitter la séance (Échap)"));
    editAction_->setText(uiText("Edit", "Modifier"));
    editAction_->setToolTip(uiText("Edit this card (E)", "Modifier cette carte (E)"));
    editAction_->setEnabled(run.current().has_value());
    deleteAction_->setText(uiText("Delete", "Supprimer"));
    deleteAction_->setToolTip(uiText("Delete this card — Ctrl+Backspace deletes without asking, Ctrl+Z brings it back",
                                  "Supprimer cette carte — Ctrl+Retour arrière supprime sans demander, Ctrl+Z la "
                                  "rétablit"));
    deleteAction_->setEnabled(run.current().has_value());
    undoAction_->setText(uiText("Undo", "Annuler"));
    undoAction_->setToolTip(uiText("Undo the last answer (Ctrl+Z)", "Annuler la dernière réponse (Ctrl+Z)"));
    undoAction_->setEnabled(run.canUndo());
    const bool twoButtons = AnswerButtons::passFail();
    // The button names the mode a click switches to, not the one in force.
    modeAction_->setText(twoButtons ? uiText("4 buttons", "4 boutons") : uiText("2 buttons", "2 boutons"));
    modeAction_->setToolTip(twoButtons ? uiText("Switch back to Anki's 4 buttons (Again, Hard, Good, Easy)",
                                             "Revenir aux 4 boutons d’Anki (À revoir, Difficile, Correct, Facile)")
                                       : uiText("Two-button Pass / Fail mode (Again and Good)",
                                             "Mode Réussi / À revoir à 2 boutons (À revoir et Correct)"));

    // The notice shows while the next undo would bring that same card back.
    const auto undoes = run.undoesDeletion();
    // deleted_ holds the id of the card last deleted from this screen. If that is card 7, the
    // notice stays while the next undo is the deletion of 7. Once the next undo would be something
    // else, the id is dropped and the notice does not come back for it.
    const bool noticeShows = deleted_ && undoes && undoes->cid == *deleted_;
    if (deleted_ && !noticeShows) deleted_.reset();
    deletedLabel_->setText(uiText("Card deleted — Ctrl+Z brings it back", "Carte supprimée — Ctrl+Z la rétablit"));
    deletedUndo_->setText(uiText("Undo", "Annuler"));

    // A new card shows its question: the hook panel closes.
    if (wasRevealed_ && !run.revealed() && hook_) hook_->setShowing(false);
    // Stored only after the test above, which needs the old value to see the change from answer to
    // question.
    wasRevealed_ = run.revealed();
    const Store* store = run.model().store();
    // The tools belong to the answer side, and their tests below read both the card and the store,
    // so all of these must hold first.
    const bool tools = !finished && store && run.current() && run.revealed();
    if (tools) {
        // The row's buttons are set before the row is shown: a widget that appears under the
        // pointer costs a round trip to the display server for the pointer's place, one for the row
        // rather than one for each button.
        const BundleCard& card = *run.current();
        picture_->setCard(card.cid);
        picture_->setVisible(AnswerImage::canAdd(card, *store));
        if (hook_) hook_->setCard(card, *store);
        if (diveButton_) {
            // Hiding the button also switches off the T key, which tests its visibility.
            diveButton_->setVisible(DiveCard::hasWords(card, *store));
            diveButton_->setHasEarlier(!dives_->store().conversations(card.cid).empty());
        }
        tools_->setVisible(true);
        // placeTools() returns at once for a hidden row, so the row has to be shown before this
        // call.
        placeTools();
    } else {
        tools_->setVisible(false);
        // The panels belong to the row's buttons and must not stay open once the row is gone.
        if (picture_->showing()) picture_->setShowing(false);
        if (hook_ && hook_->showing()) hook_->setShowing(false);
    }

    if (finished) {
        pages_->setCurrentWidget(completePage_);
        completeTitle_->setText(uiText("Session complete", "Séance terminée"));
        const int64_t reviewed = run.reviewed();
        completeCount_->setText(reviewed == 1 ? uiText("1 card reviewed", "1 carte révisée")
                                              : QString::number(reviewed) +
                                                    uiText(" cards reviewed", " cartes révisées"));
        completeDone_->setText(uiText("Done", "Terminé"));
        completeUndo_->setText(uiText("Undo last", "Annuler la dernière"));
        completeUndo_->setVisible(run.canUndo());
        // Deleting the last card leaves the notice over the panel.
        deletedNotice_->setParent(noticeShows ? completePage_ : reviewPage_);
        if (noticeShows) static_cast<QVBoxLayout*>(completePage_->layout())->addWidget(deletedNotice_);
        deletedNotice_->setVisible(noticeShows);
        if (afterRedraw_) afterRedraw_();
        return;
    }
    if (deletedNotice_->parent() != reviewPage_) {
        deletedNotice_->setParent(reviewPage_);
        static_cast<QVBoxLayout*>(reviewPage_->layout())->insertWidget(1, deletedNotice_);
    }
    deletedNotice_->setVisible(noticeShows);
    pages_->setCurrentWidget(reviewPage_);

    if (!face_) return; // handed over as the run is left
    // Without a store or a current card the view is hidden, so the previous card does not stay on
    // screen.
    face_->setVisible(store && run.current());
    if (store && run.current()) {
        face_->showCard(*run.current(), run.revealed() ? Renderer::Side::back : Renderer::Side::front, *store,
                        "card");
        prepareAhead();
    }

    progressToggle_->redraw();

    const bool revealed = run.revealed();
    showAnswer_->setText(uiText("Show Answer", "Afficher la réponse"));
    showAnswer_->setToolTip(uiText("Show the answer (Space). Then 1–4 grade it, Space is Good.",
                                "Afficher la réponse (Espace). Puis 1–4 pour noter, Espace pour Correct."));
    showAnswer_->setVisible(!revealed);
    // The captions are worked out for the present moment at each full redraw. Without a current
    // card the buttons get an empty map.
    const auto captions = run.current() ? run.model().previewIntervals(*run.current(), currentTime())
                                        : std::map<int, std::string>{};
    answers_->setIntervals(captions);
    answers_->setVisible(revealed);
    // Only a pass that got as far as the answer controls ends here; the closing panel makes the
    // same call before its own return.
    if (afterRedraw_) afterRedraw_();
}

// While the learner reads, the page the next key most likely shows is loaded
// out of sight: this card's answer, or the question of the card queued after
// it. Once the key's own page has loaded, so as not to delay it (the first
// page made ahead also starts a render process of its own); a guess that
// turns out wrong costs nothing but the usual load.
void VisualReviewView::prepareAhead() { prepareAheadOnceLoaded(++prepareGeneration_); }

// Waits 30 ms, then either loads the next page or, if the face is not ready, starts another wait.
// prepareAhead() raises the generation on each call, so an older chain of waits ends at its next
// timer and only the newest goes on. If number 4 is waiting when a redraw makes it 5, the timer
// for 4 returns without loading anything.
void VisualReviewView::prepareAheadOnceLoaded(uint64_t generation) {
    QTimer::singleShot(prepareDelayMs, this, [this, generation] {
        if (generation != prepareGeneration_ || !face_) return;
        if (!face_->loaded()) {
            prepareAheadOnceLoaded(generation);
            return;
        }
        // The run may have moved on during the wait, so the card and the store are read again here
        // and not captured when the timer starts.
        const VisualSession& run = *session_;
        const Store* store = run.model().store();
        if (run.finished() || !store || !run.current()) return;
        if (!run.revealed()) {
            face_->prepareCard(*run.current(), Renderer::Side::back, *store, "card");
        } else if (const std::vector<BundleCard> next = run.upcoming(1); !next.empty()) {
            // With an empty list no card follows, and nothing is loaded ahead.
            face_->prepareCard(next.front(), Renderer::Side::front, *store, "card");
        }
    });
}

// An open hook panel leaves the keys to the screen; the editor, the delete
// question and the picture panel take them.
bool VisualReviewView::shortcutsLive() const {
    // confirmDelete() and editCurrent() raise their flags around the windows they open, while the
    // picture panel and the dive sheet are asked for directly.
    return !confirming_ && !editing_ && !picture_->showing() && !diveSheet_;
}

// Opens a sheet only on the answer side of a card that DiveCard::hasWords() accepts, and not while
// another sheet is there. QDialog::open() returns at once, so what has to happen after closing
// sits in the finished handler: the keys come back to this view, and redraw() looks again for
// earlier conversations on the card.
void VisualReviewView::openDive() {
    VisualSession& run = *session_;
    const Store* store = run.model().store();
    if (!dives_ || diveSheet_ || !store || !run.current() || !run.revealed() || !DiveCard::hasWords(*run.current(), *store))
        return;
    auto dive = std::make_shared<DiveSession>(*run.current(), run.model().sharedStore(), dives_, &AppModel::diveImage,
                                              std::nullopt, DiveSession::Microphone::own());
    diveSheet_ = new DiveSheet(std::move(dive), this);
    connect(diveSheet_, &QDialog::finished, this, [this] {
        setFocus(Qt::OtherFocusReason);
        redraw();
    });
    diveSheet_->open();
}

void VisualReviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTools();
}

// Lays the tool row over the card's bottom right corner. The row is in no layout, so it must be
// placed again after a resize and whenever redraw() shows it. In Qt right() is x + width - 1,
// hence the + 1: a face at x 0 and 800 wide has right() 799, and a row 120 wide goes to 800 - 120
// = 680. raise() keeps the row above the card, and open panels are placed last because the row has
// just moved.
void VisualReviewView::placeTools() {
    if (!tools_->isVisible() || !face_) return;
    tools_->adjustSize();
    const QRect card = face_->geometry();
    tools_->move(card.right() + 1 - tools_->width(), card.bottom() + 1 - tools_->height());
    tools_->raise();
    if (hook_ && hook_->showing()) hook_->panel()->place();
    if (picture_->showing()) picture_->panel()->place();
}

// Shows the hook panel for the H key, and asks the coach only if the card has no active hook and
// none is being written for it. Pressing H again during the writing therefore just shows the
// panel. Writing for another card does not count, so this card's request is still made.
void VisualReviewView::askForHook() {
    const Store* store = session_->model().store();
    const auto& card = session_->current();
    if (!hook_ || !store || !card) return;
    const bool hasHook = coach_->hooks().active.contains(card->cid);
    const bool writingHere =
        coach_->status().kind == MnemonicCoach::Status::Kind::writing && coach_->working() == card->cid;
    if (!hasHook && !writingHere) coach_->ask(*card, *store, false);
    hook_->setShowing(true);
}

// editing_ is raised around the editor call, so the shortcuts stay off and a second call returns
// at once until the editor is done. Nothing opens without a current card or while the run is busy.
void VisualReviewView::editCurrent() {
    if (!session_->current() || editing_ || session_->busy()) return;
    editing_ = true;
    execCardEditorSheet(this, session_->model(), session_->current()->cid);
    editing_ = false;
    // The editor may have changed or deleted the card.
    session_->refreshFromStore();
    setFocus(Qt::OtherFocusReason);
}

// Deletes without asking; confirmDelete() puts the question first and then comes here. The id is
// read beforehand because the session may have moved to another card afterwards. If the session
// refuses, nothing is remembered and no notice appears. A redraw set off by the deletion itself
// would run before deleted_ is set, so redraw() is called once more at the end.
void VisualReviewView::deleteCurrent() {
    if (!session_->current()) return;
    const int64_t id = session_->current()->cid;
    if (!session_->deleteCurrent()) return;
    deleted_ = id;
    showDeletedNotice();
    redraw();
}

// Starts the wait after which the notice goes; showing it is left to redraw(). Only the notice
// ends with the wait: Ctrl+Z is still passed to the session afterwards.
void VisualReviewView::showDeletedNotice() {
    // A second deletion within the wait shows the notice for a full wait again.
    const uint64_t generation = ++noticeGeneration_;
    QTimer::singleShot(noticeMilliseconds, this, [this, generation] {
        if (generation != noticeGeneration_) return;
        deleted_.reset();
        redraw();
    });
}

// Asks before deleting, for the toolbar button and Ctrl+D. exec() runs an event loop of its own,
// so confirming_ keeps a second question from opening and the shortcuts from acting until the box
// closes.
void VisualReviewView::confirmDelete() {
    if (!session_->current() || confirming_ || session_->busy()) return;
    confirming_ = true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(uiText("Delete this card?", "Supprimer cette carte\u00a0?"));
    box.setInformativeText(uiText("It stops coming up. Its review history is kept, and Browse can restore it.",
                               "Elle ne reviendra plus. Son historique est conservé et tu peux la rétablir "
                               "depuis Parcourir."));
    QPushButton* remove = addDeleteButtons(box, uiText("Delete", "Supprimer"), uiText("Cancel", "Annuler"));
    box.exec();
    confirming_ = false;
    // Only a click on the delete button removes the card; cancelling or closing the box leaves it
    // as it is.
    if (box.clickedButton() == remove) deleteCurrent();
}

// Turns keys into steps of the run. The order of the tests matters: a busy run first, then held
// keys, then Escape for the picture panel, then anything else that is open, and only after these
// the shortcuts. A key without a use here goes on to QWidget, which leaves it to the parent
// widgets.
void VisualReviewView::keyPressEvent(QKeyEvent* event) {
    // Keys pressed while the run is read back are dropped, not handed to the window around.
    if (session_->busy()) return event->accept();
    // A held key repeats: a held Space would reveal and grade card after card, a held Delete
    // remove them. Only letters and digits act again; any other repeat passes on unhandled.
    const int key = event->key();
    const bool letterOrDigit =
        (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z);
    if (event->isAutoRepeat() && !letterOrDigit) return QWidget::keyPressEvent(event);
    // The picture panel takes no focus, so the screen's Escape is the only key that can close it.
    if (key == Qt::Key_Escape && picture_->showing()) {
        picture_->setShowing(false);
        return event->accept();
    }
    if (!shortcutsLive()) return QWidget::keyPressEvent(event);
    VisualSession& run = *session_;
    // True when Ctrl is among the modifiers, so Ctrl+Shift+Z undoes as well.
    const bool command = event->modifiers() & Qt::ControlModifier;
    bool handled = true;
    // One key carries the run forward: the first Space shows the answer, the second grades it
    // Good. After the last card Space is passed on unhandled.
    if (key == Qt::Key_Space && !run.finished()) {
        if (!run.revealed()) {
            run.setRevealed(true);
        } else {
            run.grade(Grade::good);
        }
    } else if (key >= Qt::Key_1 && key <= Qt::Key_4 && run.revealed() && run.current()) {
        // Qt numbers the digit keys in sequence, so Key_3 - Key_0 is 3 and becomes Grade(3).
        // Before the answer shows, digits are passed on and grade nothing.
        run.grade(Grade(key - Qt::Key_0));
    } else if (key == Qt::Key_Escape) {
        onExit_();
    } else if (key == Qt::Key_Z && command) {
        run.undo();
    } else if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && command && run.current()) {
        // Without Ctrl, Backspace and Delete fall through unhandled, so a stray press removes no
        // card.
        deleteCurrent();
    } else if (key == Qt::Key_D && command && run.current()) {
        confirmDelete();
    } else if (key == Qt::Key_E && run.current()) {
        new OpeningKeyRepeats(key, this);
        editCurrent();
    } else if (key == Qt::Key_T && run.revealed() && run.current() && diveButton_ && diveButton_->isVisible()) {
        new OpeningKeyRepeats(key, this);
        openDive();
    } else if (key == Qt::Key_H && run.revealed() && run.current() && run.model().store() && hook_) {
        askForHook();
    } else {
        handled = false;
    }
    if (handled) {
        event->accept();
    } else {
        QWidget::keyPressEvent(event);
    }
}

} // namespace vellorin
