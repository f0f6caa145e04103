#include "ui/kit/ContentWrite.hpp"

#include "live/study/ReviewRecorder.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace vellorin {

namespace {

bool writeThenRead(QWidget& view, std::function<QCoro::Task<void>()> write,
                   std::function<void(std::optional<std::string> failure)> done) {
    QPointer<QWidget> focus = view.focusWidget();
    view.setEnabled(false);
    return whenReadBack(view, std::move(write),
                        [view = QPointer<QWidget>(&view), focus, done = std::move(done)](std::optional<std::string> failure) {
                            view->setEnabled(true);
                            done(std::move(failure));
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
                  std::function<void(std::optional<std::string> failure)> done) {
    return writeThenRead(
        view,
        [&model, lines = std::move(lines)]() mutable {
            return model.appendContentThenRead(std::move(lines));
        },
        std::move(done));
}

bool writeReview(QWidget& view, ReviewRecorder& model, ReviewLogEntry entry,
                 std::function<void(std::optional<std::string> failure)> done) {
    return writeThenRead(
        view, [&model, entry = std::move(entry)]() mutable { return model.appendThenRead(std::move(entry)); },
        std::move(done));
}

} // namespace vellorin
