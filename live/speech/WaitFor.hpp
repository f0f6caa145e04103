// Runs a coroutine to its end from synchronous code (the command line, the
// tests), spinning a local event loop meanwhile. QCoro's own waitFor never
// returns when the task throws before its first suspension; this one checks
// for an ended task before it starts the loop.
#pragma once

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace vellorin {

namespace detail {

struct WaitState {
    bool done = false;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
};

template <typename T> QCoro::Task<> finishInto(QCoro::Task<T> task, std::optional<T>* value, WaitState* state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            value->emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}

inline QCoro::Task<> finishVoid(QCoro::Task<> task, WaitState* state) {
    try {
        co_await task;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}

} // namespace detail

template <typename T> T waitFor(QCoro::Task<T> task) {
    detail::WaitState state;
    std::optional<T> value;
    QEventLoop loop;
    state.loop = &loop;
    auto runner = detail::finishInto(std::move(task), &value, &state);
    if (!state.done) loop.exec();
    if (state.error) std::rethrow_exception(state.error);
    return std::move(*value);
}

inline void waitFor(QCoro::Task<> task) {
    detail::WaitState state;
    QEventLoop loop;
    state.loop = &loop;
    auto runner = detail::finishVoid(std::move(task), &state);
    if (!state.done) loop.exec();
    if (state.error) std::rethrow_exception(state.error);
}

} // namespace vellorin
