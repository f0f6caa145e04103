// Awaiting a long-lived object's next signal: emissions that pile up before
// the waiting coroutine resumes must neither end a later wait nor reach the
// coroutine once it has ended.
#include "ClientFixture.hpp"

#include "live/client/WalkSignal.hpp"

namespace vellorin::test {
namespace {

TEST(NextEmission, EmissionsQueuedForOneWaitEndNoOther) {
    application();
    QObject sender;
    int woken = 0;
    bool over = false;
    auto waiter = [&]() -> QCoro::Task<> {
        for (int i = 0; i < 2; ++i) {
            QCoro::Task<> next = nextEmission(&sender, &QObject::objectNameChanged);
            co_await std::move(next);
            ++woken;
        }
        over = true;
    };
    QCoro::Task<> running = waiter();
    // Two emissions before the first wait resumes: they end that wait only.
    sender.setObjectName("a");
    sender.setObjectName("b");
    ASSERT_TRUE(waitUntil([&] { return woken == 1; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(woken, 1);

    // The last wait ends with one more emission behind it; the coroutine is gone when that one is delivered.
    sender.setObjectName("c");
    sender.setObjectName("d");
    ASSERT_TRUE(waitUntil([&] { return over; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(woken, 2);
}

} // namespace
} // namespace vellorin::test
