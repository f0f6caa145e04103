/*
 * Hands events from any thread to one waiting coroutine. push and finish move their work onto the
 * stream's thread, change the queue or the closed flag under the lock, then wake the waiter; next
 * takes from the queue or suspends until woken. Once closed, later pushes are dropped.
 */
#include "live/dive/DiveEventStream.hpp"

#include <QThread>

namespace vellorin {

void DiveEventStream::onOwnThread(std::function<void()> step) {
    // The waiter checks the queue and starts listening in one step of the
    // stream's thread, so a push must land there too, never in between.
    if (QThread::currentThread() == thread()) step();
    else QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void DiveEventStream::push(DiveEvent event) {
    onOwnThread([this, event = std::move(event)]() mutable {
        {
            std::lock_guard guard(lock);
            if (closed) return;
            queue.push_back(std::move(event));
        }
        wake();
    });
}

void DiveEventStream::finish() {
    onOwnThread([this] {
        {
            std::lock_guard guard(lock);
            if (closed) return;
            closed = true;
        }
        wake();
    });
}

void DiveEventStream::wake() {
    // The waiter is cleared before it fires, so a second wake can't fire the same signal again.
    if (auto woken = std::exchange(waiter, nullptr)) woken->fire();
}

QCoro::Task<std::optional<DiveEvent>> DiveEventStream::next() {
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (!queue.empty()) {
                DiveEvent event = std::move(queue.front());
                queue.pop_front();
                co_return event;
            }
            // Checked after the queue, so events pushed before finish are still handed out.
            if (closed) co_return std::nullopt;
        }
        auto signal = std::make_shared<WalkSignal>();
        waiter = signal;
        QCoro::Task<> waiting = signal->wait();
        co_await std::move(waiting);
    }
}

} // namespace vellorin
