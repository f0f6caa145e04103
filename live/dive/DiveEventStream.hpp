// The link's stream of events towards the session: unbounded, in order, ended
// once. Events may be pushed from any thread; they are taken on the stream's
// own thread (the main thread).
#pragma once

#include "live/dive/DiveProtocol.hpp"
#include "live/client/WalkSignal.hpp"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <deque>
#include <mutex>
#include <memory>
#include <optional>

namespace vellorin {

class DiveEventStream : public QObject {
    Q_OBJECT
public:
    void push(DiveEvent event);
    // No more events after those already pushed.
    void finish();
    // The next event, or none once the stream has ended and is drained.
    QCoro::Task<std::optional<DiveEvent>> next();

private:
    void onOwnThread(std::function<void()> step);
    void wake();

    // The one waiter, woken once: each wait has a signal of its own, since a
    // signal awaited through QCoro must not fire twice.
    std::shared_ptr<WalkSignal> waiter;
    std::mutex lock;
    std::deque<DiveEvent> queue;
    bool closed = false;
};

} // namespace vellorin
