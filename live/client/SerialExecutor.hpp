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

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace vellorin {

class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <typename Work> QCoro::Task<std::invoke_result_t<Work&>> run(Work work) {
        using Result = std::invoke_result_t<Work&>;
        struct Outcome {
            std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
            std::exception_ptr error;
        };
        auto outcome = std::make_shared<Outcome>();
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> done = promise->future();
        pool.start([outcome, promise, work = std::make_shared<Work>(std::move(work))] {
            promise->start();
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*work)();
                } else {
                    outcome->value.emplace((*work)());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            promise->finish();
        });
        co_await done;
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>) co_return std::move(*outcome->value);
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
