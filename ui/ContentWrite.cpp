#include "ui/ContentWrite.hpp"

#include "live/study/ReviewRecorder.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <exception>
#include <qcoro/qcorotask.h>

namespace vellorin {

namespace {

void writeThenRead(QWidget& view, std::function<QCoro::Task<void>()> write,
                   std::function<void(std::optional<std::string> failure)> done) {
    QPointer<QWidget> focus = view.focusWidget();
    view.setEnabled(false);
    [](QPointer<QWidget> self, QPointer<QWidget> focus, std::function<QCoro::Task<void>()> write,
       std::function<void(std::optional<std::string>)> done) -> QCoro::Task<> {
        std::optional<std::string> failure;
        try {
            // The task is named before it is awaited: a temporary inside co_await is destroyed twice by this compiler.
            auto writing = write();
            co_await writing;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!self) co_return;
        self->setEnabled(true);
        done(std::move(failure));
        // Where `done` put the focus (the editor's fresh fields), it stays: the
        // field focused before may be on its way out, and focusing it again
        // would take the focus back and forth for good.
        if (!self || !focus) co_return;
        const QWidget* now = QApplication::focusWidget();
        if (!now || !self->isAncestorOf(now)) focus->setFocus();
    }(QPointer<QWidget>(&view), focus, std::move(write), std::move(done));
}

} // namespace

void writeContent(QWidget& view, ReviewRecorder& model, std::vector<ContentRecord> lines,
                  std::function<void(std::optional<std::string> failure)> done) {
    writeThenRead(
        view, [&model, lines = std::move(lines)]() mutable { return model.appendContentThenRead(std::move(lines)); },
        std::move(done));
}

void writeReview(QWidget& view, ReviewRecorder& model, ReviewLogEntry entry,
                 std::function<void(std::optional<std::string> failure)> done) {
    writeThenRead(
        view, [&model, entry = std::move(entry)]() mutable { return model.appendThenRead(std::move(entry)); },
        std::move(done));
}

} // namespace vellorin
