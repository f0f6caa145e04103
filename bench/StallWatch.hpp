// The longest time the event loop went without running a 5 ms timer, for the
// screen benchmarks' stalls of the main thread; counted from its making.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace vellorin::bench {

struct StallWatch {
    StallWatch() {
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        timer.start();
        last = clock.nsecsElapsed();
    }
    double longestMs() const { return static_cast<double>(longest) / 1e6; }
    // Starts the longest stall again from now.
    void restart() {
        longest = 0;
        last = clock.nsecsElapsed();
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

} // namespace vellorin::bench
