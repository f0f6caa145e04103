// Blocking work handed to a thread pool and awaited from a coroutine: the
// coroutine resumes on its own thread with the work's result, or its
// exception rethrown there. On a background pool the work runs at
// backgroundNice.
#pragma once

#include "live/cards/ReleaseOnPool.hpp"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace vellorin {

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> runOnPool(QThreadPool& pool, Work work, int priority = 0) {
    using Result = std::invoke_result_t<Work&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    pool.start(
        [outcome, promise, work = std::make_shared<Work>(std::move(work)), background = isBackground(pool)] {
            if (background) yieldToForeground();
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
        },
        priority);
    co_await done;
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*outcome->value);
}

} // namespace vellorin
