/*
 * Filters the whole application's key events, dropping auto-repeats of one key until its first
 * event that isn't a repeat, which passes through.
 */
#include "ui/kit/OpeningKeyRepeats.hpp"

#include <QApplication>
#include <QKeyEvent>

namespace vellorin {

OpeningKeyRepeats::OpeningKeyRepeats(int key, QObject* owner) : QObject(owner), key_(key) {
    qApp->installEventFilter(this);
}

bool OpeningKeyRepeats::eventFilter(QObject*, QEvent* event) {
    if (done_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) return false;
    const auto* pressed = static_cast<const QKeyEvent*>(event);
    if (pressed->key() != key_) return false;
    if (pressed->isAutoRepeat()) return true;
    done_ = true;
    // Deletion waits because this filter is still running.
    deleteLater();
    return false;
}

} // namespace vellorin
