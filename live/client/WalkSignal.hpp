// A one-shot event of the walk (a verdict finished playing) that several
// coroutines on the main thread may wait for, before or after it fired.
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

} // namespace vellorin
