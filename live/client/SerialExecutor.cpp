/*
 * Lets one turn exist at a time by passing it from a dying Turn to the oldest waiting promise, and
 * runs blocking work on a pool limited to one thread.
 */
#include "live/client/SerialExecutor.hpp"

namespace vellorin {

SerialExecutor::SerialExecutor() {
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
}

SerialExecutor::~SerialExecutor() { pool.waitForDone(); }

SerialExecutor::Turn::~Turn() {
    // A Turn that was moved from has no owner, so each grant is released once.
    if (owner) owner->release();
}

QCoro::Task<SerialExecutor::Turn> SerialExecutor::turn() {
    if (!held) {
        held = true;
        co_return Turn(this);
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> granted = promise->future();
    waiting.push_back(promise);
    co_await granted;
    co_return Turn(this);
}

void SerialExecutor::release() {
    if (waiting.empty()) {
        held = false;
        return;
    }
    // The turn passes straight to the next in line; `held` stays set.
    auto next = std::move(waiting.front());
    waiting.pop_front();
    next->finish();
}

} // namespace vellorin
