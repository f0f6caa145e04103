#include "ui/kit/ContentWrite.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/study/ReviewRecorder.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace vellorin {

namespace {

// The notice of a refused sync, on the outermost window: a sheet may close once written.
void tellDiskDoubt(QWidget& window) {
    auto* box = new QMessageBox(QMessageBox::Warning, "Veruduva", QString::fromStdString(diskDoubtNotice()),
                                QMessageBox::Ok, &window);
    box->setObjectName("diskDoubt");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool writeThenRead(QWidget& view, ReviewRecorder& model, std::function<QCoro::Task<void>()> write,
                   std::function<void(std::optional<std::string> failure)> done, DiskDoubt doubt) {
    QPointer<QWidget> focus = view.focusWidget();
    QWidget* outermost = &view;
    while (outermost->parentWidget()) outermost = outermost->parentWidget();
    // A ...ThenRead ends once its lines' sync is made or refused: a refusal is counted by then.
    const uint64_t refusedBefore = model.syncsRefused();
    view.setEnabled(false);
    return whenReadBack(view, std::move(write),
                        [view = QPointer<QWidget>(&view), focus, done = std::move(done), &model, refusedBefore,
                         window = QPointer<QWidget>(outermost), doubt](std::optional<std::string> failure) {
                            view->setEnabled(true);
                            const bool doubted = !failure && model.syncsRefused() != refusedBefore;
                            done(std::move(failure));
                            if (doubted && doubt == DiskDoubt::toldOnTheWindow && window) tellDiskDoubt(*window);
                            // Where `done` put the focus (the editor's fresh fields), it stays: the
                            // field focused before may be on its way out, and focusing it again
                            // would take the focus back and forth for good.
                            if (!view || !view->isVisible()) return;
                            const QWidget* now = QApplication::focusWidget();
                            if (now && view->isAncestorOf(now)) return;
                            // A field gone, or hidden since (a button the change took away), gives way to the next.
                            QWidget* target = focus && focus->isVisible() && focus->isEnabled() ? focus.data() : nullptr;
                            for (QWidget* next = view->nextInFocusChain(); !target && next && next != view;
                                 next = next->nextInFocusChain())
                                if (view->isAncestorOf(next) && next->isVisible() && next->isEnabled() &&
                                    (next->focusPolicy() & Qt::TabFocus))
                                    target = next;
                            if (target) target->setFocus();
                        });
}

} // namespace

bool writeContent(QWidget& view, ReviewRecorder& model, std::vector<ContentRecord> lines,
                  std::function<void(std::optional<std::string> failure)> done, DiskDoubt doubt) {
    return writeThenRead(
        view, model,
        [&model, lines = std::move(lines)]() mutable {
            return model.appendContentThenRead(std::move(lines));
        },
        std::move(done), doubt);
}

bool writeReview(QWidget& view, ReviewRecorder& model, ReviewLogEntry entry,
                 std::function<void(std::optional<std::string> failure)> done) {
    return writeThenRead(
        view, model,
        [&model, entry = std::move(entry)]() mutable { return model.appendThenRead(std::move(entry)); },
        std::move(done), DiskDoubt::toldOnTheWindow);
}

std::string diskDoubtNotice() {
    return inCurrent("Saved, but the disk did not confirm it keeps the change: a power cut now could lose it.",
                     "Enregistr\u00e9, mais le disque n\u2019a pas confirm\u00e9 qu\u2019il garde la "
                     "modification\u00a0: une coupure de courant maintenant pourrait la perdre.");
}

} // namespace vellorin
