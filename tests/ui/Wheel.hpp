// A notch of the mouse wheel as the window system delivers it: it focuses
// what takes focus from the wheel, and while ignored it goes on to the parents
// (the pane that scrolls). A posted event goes to its receiver alone.
#pragma once

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace vellorin::testing_support {

// Down the page by default; whether some widget took the event.
inline bool turnWheel(QWidget* over, int notches = -1) {
    const QPointF at = QRectF(over->rect()).center();
    QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // Sending would mark the event as the program's own.
    QApplication::instance()->notify(over, &wheel);
    return wheel.isAccepted();
}

} // namespace vellorin::testing_support
