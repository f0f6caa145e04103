#include "ui/kit/WheelGuard.hpp"

#include <QEvent>
#include <QWidget>

namespace vellorin {

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
        // Ignored, the event goes on to the pane around the control.
        event->ignore();
        return true;
    }
};

} // namespace

void scrollPastUnlessFocused(QWidget* control) {
    // The wheel would otherwise focus the control first.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

} // namespace vellorin
