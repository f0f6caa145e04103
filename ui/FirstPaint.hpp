// Runs an action once, right after a widget has been painted for the first
// time: the application starts reading its collection only once its window
// is on screen.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vellorin {

class FirstPaint : public QObject {
public:
    FirstPaint(QWidget& widget, std::function<void()> action) : QObject(&widget), action_(std::move(action)) {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && action_) {
            watched->removeEventFilter(this);
            // After this paint has been flushed to the screen.
            QTimer::singleShot(0, this, [action = std::move(action_)] { action(); });
            action_ = nullptr;
        }
        return false;
    }

private:
    std::function<void()> action_;
};

} // namespace vellorin
