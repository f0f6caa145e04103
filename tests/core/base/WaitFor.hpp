// Runs the event loop of a test until what it waits for holds, for tests with
// or without widgets.
//
// The thread sleeps between events rather than spinning: processEvents with a
// time limit returns at once when nothing is pending, so a loop of it takes a
// whole core, the one the work waited for (a pool's read, a sound thread)
// needs on a machine of two. A timer wakes the wait every few milliseconds to
// look at the condition again, as another thread may make it hold without an
// event.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace vellorin::testing_support {

// Runs the event loop until `condition` holds, at most `milliseconds`; whether it holds.
template <typename Condition> bool waitFor(Condition condition, int milliseconds = 20'000) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(5);
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return condition();
}

// Runs the event loop for `milliseconds`, for what has no end to wait for.
inline void runEventsFor(int milliseconds) {
    waitFor([] { return false; }, milliseconds);
}

} // namespace vellorin::testing_support
