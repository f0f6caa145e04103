#include "ui/kit/DiscardGuard.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "ui/kit/DeleteConfirmation.hpp"
#include "ui/kit/WindowContent.hpp"
#include "ui/kit/UiText.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace vellorin {

DiscardGuard::DiscardGuard(QWidget& sheet, std::function<bool()> unsaved, std::function<void()> close)
    : QObject(&sheet), sheet_(sheet), unsaved_(std::move(unsaved)), close_(std::move(close)) {
    sheet.installEventFilter(this);
}

void DiscardGuard::leave() {
    if (confirmation_) return;
    if (!unsaved_ || !unsaved_()) {
        closeNow();
        return;
    }
    confirmation_ = new QMessageBox(&sheet_);
    confirmation_->setObjectName("discardConfirmation");
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_->setIcon(QMessageBox::Warning);
    confirmation_->setText(uiText("Discard what you typed?", "Abandonner ce que tu as tapé\u00a0?"));
    confirmation_->setInformativeText(uiText("It has not been saved.", "Ce n’est pas enregistré."));
    // Return and Escape keep the typing: only a deliberate choice throws it away.
    QPushButton* discard = addDeleteButtons(*confirmation_, uiText("Discard", "Abandonner"),
                                            uiText("Keep editing", "Continuer"));
    discard->setObjectName("confirmDiscard");
    connect(confirmation_, &QMessageBox::finished, this, [this, discard] {
        const bool chosen = confirmation_ && confirmation_->clickedButton() == discard;
        confirmation_ = nullptr;
        if (chosen) closeNow();
    });
    confirmation_->open();
}

void DiscardGuard::closeNow() {
    // The close this brings about is let through; a later one is asked about again.
    const QPointer<DiscardGuard> self(this);
    leaving_ = true;
    if (close_) close_();
    if (self) leaving_ = false;
}

bool DiscardGuard::eventFilter(QObject* watched, QEvent* event) {
    // The sheet may be put in a dialog after it was made: its window is watched from its first showing.
    if (watched == &sheet_ && event->type() == QEvent::Show && window_ != sheet_.window()) {
        if (window_ && window_ != &sheet_) window_->removeEventFilter(this);
        window_ = sheet_.window();
        if (window_ != &sheet_) window_->installEventFilter(this);
    }
    if (watched != window_) return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        leave();
        return true;
    }
    if (event->type() == QEvent::Close && !leaving_ && unsaved_ && unsaved_()) {
        event->ignore();
        leave();
        return true;
    }
    return false;
}

} // namespace vellorin
