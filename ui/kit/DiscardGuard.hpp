// Asks before a sheet throws away what the learner typed or pasted: its
// Cancel, Escape and the closing of its window all go through `leave`, which
// closes at once when nothing would be lost and otherwise once the learner
// chose Discard. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QMessageBox;
class QWidget;

namespace vellorin {

class DiscardGuard : public QObject {
public:
    // `unsaved`: whether closing now loses something; `close`: closes the sheet.
    DiscardGuard(QWidget& sheet, std::function<bool()> unsaved, std::function<void()> close);

    // Closes, after the question when something would be lost.
    void leave();
    // The question while it is open.
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeNow();

    QWidget& sheet_;
    std::function<bool()> unsaved_;
    std::function<void()> close_;
    QPointer<QWidget> window_;
    QPointer<QMessageBox> confirmation_;
    bool leaving_ = false;
};

} // namespace vellorin
