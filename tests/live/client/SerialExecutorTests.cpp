/*
 * Runs work on a serial executor and checks that it leaves the calling thread, keeps its order and
 * brings the awaiting coroutine back to its caller. Turns are the second subject: one holder
 * finishes before the next begins, even while it is suspended. Both tests start two coroutines
 * before blocking on the first, so that the two overlap.
 */
#include "ClientFixture.hpp"

#include "live/client/SerialExecutor.hpp"

#include <QThread>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace vellorin::test {
namespace {

TEST(SerialExecutor, RunsWorkOffThreadInOrderAndResumesOnTheCaller) {
    application();
    SerialExecutor executor;
    QThread* caller = QThread::currentThread();
    std::vector<int> order;
    auto job = [&](int n) -> QCoro::Task<QThread*> {
        QThread* worker = co_await executor.run([&order, n] {
            order.push_back(n); // only the executor's one worker touches it
            return QThread::currentThread();
        });
        EXPECT_EQ(QThread::currentThread(), caller);
        co_return worker;
    };
    auto first = job(1);
    auto second = job(2);
    EXPECT_NE(blockingWait(std::move(first)), caller);
    blockingWait(std::move(second));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // What the work throws on the worker reaches the awaiting caller with its type kept.
    EXPECT_THROW(blockingWait(executor.run([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
}

TEST(SerialExecutor, TurnsDoNotInterleaveAcrossSuspensions) {
    application();
    SerialExecutor executor;
    std::vector<std::string> trace;
    auto section = [&](std::string name) -> QCoro::Task<> {
        // Held in a local, the turn outlasts the sleep; without it, b would log its entry during
        // a's 20 ms.
        auto turn = co_await executor.turn();
        trace.push_back(name + " in");
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        trace.push_back(name + " out");
    };
    auto a = section("a");
    auto b = section("b");
    blockingWait(std::move(a));
    blockingWait(std::move(b));
    EXPECT_EQ(trace, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
}

} // namespace
} // namespace vellorin::test
