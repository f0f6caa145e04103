// One call at a time, in the order the calls came.
//
// The objects that serialize their own calls (the question preparer, the
// speech-model manager) own one executor. `run` hands blocking work to the
// executor's own worker thread, after every piece handed over before it, and
// resumes the awaiting coroutine on its own thread with the result or the
// exception. `turn` is for coroutine sections that must not interleave with
// one another across their suspension points: turns are granted in the order
// asked, one at a time, and a turn ends when its value dies. Both are used
// from the thread that owns the executor; the destructor waits for the work
// already handed over.
#pragma once

#include "live/client/PoolTask.hpp"

#include <QPromise>
#include <QThreadPool>
#include <deque>
#include <memory>
#include <qcoro/qcorotask.h>
#include <utility>

namespace vellorin {

class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <typename Work> QCoro::Task<std::invoke_result_t<Work&>> run(Work work) {
        return runOnPool(pool, std::move(work));
    }

    class Turn {
    public:
        Turn(Turn&& other) noexcept : owner(std::exchange(other.owner, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class SerialExecutor;
        explicit Turn(SerialExecutor* owner) : owner(owner) {}
        SerialExecutor* owner;
    };

    QCoro::Task<Turn> turn();

private:
    void release();

    QThreadPool pool;
    bool held = false;
    std::deque<std::shared_ptr<QPromise<void>>> waiting;
};

} // namespace vellorin
