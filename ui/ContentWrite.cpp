#include "ui/ContentWrite.hpp"

#include "live/study/ReviewRecorder.hpp"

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
        if (focus) focus->setFocus();
        done(std::move(failure));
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
