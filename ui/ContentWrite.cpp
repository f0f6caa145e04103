#include "ui/ContentWrite.hpp"

#include "live/study/ReviewRecorder.hpp"

#include <QPointer>
#include <QWidget>
#include <exception>
#include <qcoro/qcorotask.h>

namespace vellorin {

void writeContent(QWidget& view, ReviewRecorder& model, std::vector<ContentRecord> lines,
                  std::function<void(std::optional<std::string> failure)> done) {
    QPointer<QWidget> focus = view.focusWidget();
    view.setEnabled(false);
    [](QPointer<QWidget> self, QPointer<QWidget> focus, ReviewRecorder& model, std::vector<ContentRecord> lines,
       std::function<void(std::optional<std::string>)> done) -> QCoro::Task<> {
        std::optional<std::string> failure;
        try {
            // The task is named before it is awaited: a temporary inside co_await is destroyed twice by this compiler.
            auto writing = model.appendContentThenRead(std::move(lines));
            co_await writing;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!self) co_return;
        self->setEnabled(true);
        if (focus) focus->setFocus();
        done(std::move(failure));
    }(QPointer<QWidget>(&view), focus, model, std::move(lines), std::move(done));
}

} // namespace vellorin
