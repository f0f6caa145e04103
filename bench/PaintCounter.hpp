// Counts the paints of the widget it filters, for the screen benchmarks'
// "to the next paint" timings.
#pragma once

#include <QEvent>
#include <QObject>

namespace vellorin::bench {

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace vellorin::bench
