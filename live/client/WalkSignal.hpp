// A one-shot event of the walk (a verdict finished playing) that several
// coroutines on the main thread may wait for, before or after it fired.
//
// nextEmission awaits a long-lived object's next signal. qCoro(object,
// signal) must not be used for that: it resumes through a call queued to the
// object, and each emission before the resume queues one more; those run
// after the waiting coroutine has gone on or ended and touch its freed frame.
// Here the emissions reach a signal local to the wait, which fires once and
// takes its queued call with it when the wait ends.
#pragma once

#include <QObject>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace vellorin {

class WalkSignal : public QObject {
    Q_OBJECT
public:
    bool done() const { return done_; }
    void fire() {
        if (done_) return;
        done_ = true;
        emit fired();
    }
    QCoro::Task<> wait() {
        if (!done_) co_await qCoro(this, &WalkSignal::fired);
    }

signals:
    void fired();

private:
    bool done_ = false;
};

template <typename Sender, typename Signal> QCoro::Task<> nextEmission(Sender* sender, Signal signal) {
    WalkSignal emitted;
    QObject::connect(sender, signal, &emitted, &WalkSignal::fire);
    QCoro::Task<> waiting = emitted.wait();
    co_await std::move(waiting);
}

} // namespace vellorin
