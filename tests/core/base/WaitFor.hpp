// Runs the event loop of a test until what it waits for holds, for tests with
// or without widgets.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vellorin::testing_support {

// Runs the event loop until `condition` holds, at most `milliseconds`; whether it holds.
template <typename Condition> bool waitFor(Condition condition, int milliseconds = 20'000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

} // namespace vellorin::testing_support
