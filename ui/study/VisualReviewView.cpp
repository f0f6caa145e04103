#include "ui/study/VisualReviewView.hpp"

#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/app/ReviewRecorder.hpp"
#include "live/study/VisualSession.hpp"
#include "ui/card/CardWebView.hpp"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <chrono>

namespace vellorin {

namespace {

bool english() { return TeacherLanguage::current() == TeacherLanguage::en; }
QString tr2(const char* en, const char* fr) { return QString::fromUtf8(english() ? en : fr); }

constexpr const char* passFailKey = "visualPassFailGrading";
constexpr int noticeMilliseconds = 6000;

const char* gradeName(int grade, bool en) {
    static const char* const names[2][4] = {{"À revoir", "Difficile", "Correct", "Facile"},
                                            {"Again", "Hard", "Good", "Easy"}};
    return names[en ? 1 : 0][grade - 1];
}

const char* gradeColour(int grade) {
    static const char* const colours[4] = {"#d64541", "#e08a1e", "#2e9d48", "#2f73d8"};
    return colours[grade - 1];
}

double currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

VisualReviewView::VisualReviewView(std::unique_ptr<VisualSession> session, std::function<void()> onExit,
                                   QWidget* parent)
    : QWidget(parent), session_(std::move(session)), onExit_(std::move(onExit)) {
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("reviewToolbar");
    exitAction_ = toolbar_->addAction(QString(), [this] { onExit_(); });
    toolbar_->addSeparator();
    deleteAction_ = toolbar_->addAction(QString(), [this] { confirmDelete(); });
    undoAction_ = toolbar_->addAction(QString(), [this] { session_->undo(); });
    modeAction_ = toolbar_->addAction(QString(), [this] {
        Settings::shared().setBoolean(passFailKey, !passFail());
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
    face_ = new CardWebView(reviewPage_);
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

    auto* answerArea = new QWidget(reviewPage_);
    auto* area = new QVBoxLayout(answerArea);
    area->setContentsMargins(12, 12, 12, 12);
    area->setSpacing(8);
    progress_ = new QLabel(answerArea);
    progress_->setObjectName("progress");
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setTextFormat(Qt::PlainText);
    area->addWidget(progress_);
    failure_ = new QLabel(answerArea);
    failure_->setObjectName("failureNotice");
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setStyleSheet("color: #c0392b;");
    failure_->hide();
    area->addWidget(failure_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    showAnswer_ = new QPushButton(answerArea);
    showAnswer_->setObjectName("showAnswer");
    showAnswer_->setDefault(true);
    showAnswer_->setFocusPolicy(Qt::NoFocus);
    showAnswer_->setMinimumHeight(44);
    connect(showAnswer_, &QPushButton::clicked, this, [this] { session_->setRevealed(true); });
    buttons->addWidget(showAnswer_);
    for (int grade = 1; grade <= 4; ++grade) {
        auto* button = new QPushButton(answerArea);
        button->setObjectName(QStringLiteral("grade%1").arg(grade));
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumSize(110, 44);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; }").arg(gradeColour(grade)));
        connect(button, &QPushButton::clicked, this, [this, grade] { session_->grade(grade); });
        buttons->addWidget(button);
        gradeButtons_[grade - 1] = button;
    }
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

    // A click into the card page would take the keys from the screen.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && face_->isAncestorOf(now) && isVisible()) setFocus(Qt::OtherFocusReason);
    });
    connect(session_.get(), &VisualSession::changed, this, [this] { redraw(); });
    connect(session_.get(), &VisualSession::notice, this, [this](const QString& text) {
        failure_->setText(text);
        failure_->show();
        const uint64_t generation = ++failureGeneration_;
        QTimer::singleShot(noticeMilliseconds, this, [this, generation] {
            if (generation == failureGeneration_) failure_->hide();
        });
    });
    redraw();
}

VisualReviewView::~VisualReviewView() = default;

bool VisualReviewView::passFail() const { return Settings::shared().boolean(passFailKey).value_or(false); }

void VisualReviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void VisualReviewView::redraw() {
    const bool en = english();
    const VisualSession& run = *session_;
    const bool finished = run.finished();
    toolbar_->setVisible(!finished);
    exitAction_->setText(tr2("Exit", "Quitter"));
    exitAction_->setToolTip(tr2("Leave the session (Esc)", "Quitter la séance (Échap)"));
    deleteAction_->setText(tr2("Delete", "Supprimer"));
    deleteAction_->setToolTip(tr2("Delete this card — Ctrl+Backspace deletes without asking, Ctrl+Z brings it back",
                                  "Supprimer cette carte — Ctrl+Retour arrière supprime sans demander, Ctrl+Z la "
                                  "rétablit"));
    deleteAction_->setEnabled(run.current().has_value());
    undoAction_->setText(tr2("Undo", "Annuler"));
    undoAction_->setToolTip(tr2("Undo the last answer (Ctrl+Z)", "Annuler la dernière réponse (Ctrl+Z)"));
    undoAction_->setEnabled(run.canUndo());
    const bool twoButtons = passFail();
    modeAction_->setText(twoButtons ? tr2("4 buttons", "4 boutons") : tr2("2 buttons", "2 boutons"));
    modeAction_->setToolTip(twoButtons ? tr2("Switch back to Anki's 4 buttons (Again, Hard, Good, Easy)",
                                             "Revenir aux 4 boutons d’Anki (À revoir, Difficile, Correct, Facile)")
                                       : tr2("Two-button Pass / Fail mode (Again and Good)",
                                             "Mode Réussi / À revoir à 2 boutons (À revoir et Correct)"));

    // The notice shows while the next undo would bring that same card back.
    const auto undoes = run.undoesDeletion();
    const bool noticeShows = deleted_ && undoes && undoes->cid == *deleted_;
    if (deleted_ && !noticeShows) deleted_.reset();
    deletedLabel_->setText(tr2("Card deleted — Ctrl+Z brings it back", "Carte supprimée — Ctrl+Z la rétablit"));
    deletedUndo_->setText(tr2("Undo", "Annuler"));

    if (finished) {
        pages_->setCurrentWidget(completePage_);
        completeTitle_->setText(tr2("Session complete", "Séance terminée"));
        const int64_t reviewed = run.reviewed();
        completeCount_->setText(reviewed == 1 ? tr2("1 card reviewed", "1 carte révisée")
                                              : QString::number(reviewed) +
                                                    tr2(" cards reviewed", " cartes révisées"));
        completeDone_->setText(tr2("Done", "Terminé"));
        completeUndo_->setText(tr2("Undo last", "Annuler la dernière"));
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

    const Store* store = run.model().store();
    face_->setVisible(store && run.current());
    if (store && run.current())
        face_->showCard(*run.current(), run.revealed() ? Renderer::Side::back : Renderer::Side::front, *store,
                        "card");

    const VisualSession::Counts counts = run.remainingCounts();
    QString progress = QStringLiteral("%1 %2 · %3 %4 · %5 %6")
                           .arg(tr2("New", "Nouvelles"))
                           .arg(counts.new_)
                           .arg(tr2("Learning", "En cours"))
                           .arg(counts.learning)
                           .arg(tr2("Due", "À revoir"))
                           .arg(counts.review);
    progress_->setText(progress);

    const bool revealed = run.revealed();
    showAnswer_->setText(tr2("Show Answer", "Afficher la réponse"));
    showAnswer_->setToolTip(tr2("Show the answer (Space). Then 1–4 grade it, Space is Good.",
                                "Afficher la réponse (Espace). Puis 1–4 pour noter, Espace pour Correct."));
    showAnswer_->setVisible(!revealed);
    const auto captions = run.current() ? run.model().previewIntervals(*run.current(), currentTime())
                                        : std::map<int, std::string>{};
    for (int grade = 1; grade <= 4; ++grade) {
        QPushButton* button = gradeButtons_[grade - 1];
        QString text = QString::fromUtf8(gradeName(grade, en));
        if (auto caption = captions.find(grade); caption != captions.end())
            text += "\n" + QString::fromStdString(caption->second);
        button->setText(text);
        button->setVisible(revealed && (!twoButtons || grade == 1 || grade == 3));
    }
    if (afterRedraw_) afterRedraw_();
}

bool VisualReviewView::shortcutsLive() const { return !confirming_; }

void VisualReviewView::deleteCurrent() {
    if (!session_->current()) return;
    const int64_t id = session_->current()->cid;
    if (!session_->deleteCurrent()) return;
    deleted_ = id;
    showDeletedNotice();
    redraw();
}

void VisualReviewView::showDeletedNotice() {
    // A second deletion within the wait shows the notice for a full wait again.
    const uint64_t generation = ++noticeGeneration_;
    QTimer::singleShot(noticeMilliseconds, this, [this, generation] {
        if (generation != noticeGeneration_) return;
        deleted_.reset();
        redraw();
    });
}

void VisualReviewView::confirmDelete() {
    if (!session_->current() || confirming_) return;
    confirming_ = true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(tr2("Delete this card?", "Supprimer cette carte\u00a0?"));
    box.setInformativeText(tr2("It stops coming up. Its review history is kept, and Browse can restore it.",
                               "Elle ne reviendra plus. Son historique est conservé et tu peux la rétablir "
                               "depuis Parcourir."));
    QPushButton* remove = box.addButton(tr2("Delete", "Supprimer"), QMessageBox::DestructiveRole);
    box.addButton(tr2("Cancel", "Annuler"), QMessageBox::RejectRole);
    box.exec();
    confirming_ = false;
    if (box.clickedButton() == remove) deleteCurrent();
}

void VisualReviewView::keyPressEvent(QKeyEvent* event) {
    if (!shortcutsLive()) return QWidget::keyPressEvent(event);
    VisualSession& run = *session_;
    const bool command = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    bool handled = true;
    if (key == Qt::Key_Space && !run.finished()) {
        if (!run.revealed()) {
            run.setRevealed(true);
        } else {
            run.grade(3);
        }
    } else if (key >= Qt::Key_1 && key <= Qt::Key_4 && run.revealed() && run.current()) {
        run.grade(key - Qt::Key_0);
    } else if (key == Qt::Key_Escape) {
        onExit_();
    } else if (key == Qt::Key_Z && command) {
        run.undo();
    } else if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && command && run.current()) {
        deleteCurrent();
    } else if (key == Qt::Key_D && command && run.current()) {
        confirmDelete();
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
