/*
 * Checks that a walk speaks its first question without waiting for rewordings or the microphone,
 * and that the check itself notices a walk that does wait. The good run must print three ✓ lines.
 * The slow run wraps the real preparer in one that delays its questions, and must fail at the
 * second check within a bounded time. A last test covers the gate that holds waiting coroutines
 * until it is released.
 */
#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/WalkStartupChecks.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "live/client/Await.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <sstream>

namespace vellorin {
namespace {

struct WalkStartup : ::testing::Test {
    static void SetUpTestSuite() {
        // QCoreApplication refers to argc and argv as long as it lives, hence the statics; an
        // existing instance is reused because Qt allows just one.
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    SelfTest::Sandbox sandbox{"startup", "Startup"};
    SelfTest::Home& home = sandbox.enter("support");
};

TEST_F(WalkStartup, TheFirstQuestionWaitsForNeitherRewordingsNorTheMicrophone) {
    CollectionSetup::startEmpty(home.support);
    std::ostringstream out;
    blockingWait(CLI::startupChecks(out, home.support, *home.sync, home.config));
    EXPECT_EQ(out.str(),
              "  ✓ tiny MP3 replies are retried once and never kept; stale question and verdict copies are replaced\n"
              "  ✓ the first question is spoken while rewordings are held; they are saved afterwards\n"
              "  ✓ question audio starts while the microphone opens, with the saved variant rotation\n");
}

// A preparer whose every question takes three seconds to be ready.
class Slow final : public TutorPreparer {
public:
    explicit Slow(std::shared_ptr<TutorPreparer> inner) : inner(std::move(inner)) {}
    std::string sessionRef() const override { return inner->sessionRef(); }
    QCoro::Task<Ask> prepared(BundleCard card) override {
        // The delay comes before the inner preparer is asked, so even a question it already holds
        // arrives three seconds late.
        co_await QCoro::sleepFor(std::chrono::seconds(3));
        QCoro::Task<Ask> preparing = inner->prepared(std::move(card));
        co_return co_await std::move(preparing);
    }
    // Look-ahead requests are dropped, so no question is prepared early and the delay cannot be
    // hidden.
    void warm(BundleCard) override {}
    bool isReady(int64_t cardID) const override { return inner->isReady(cardID); }
    QCoro::Task<AudioCache::Audio> lineAudio(std::string text) override {
        QCoro::Task<AudioCache::Audio> fetching = inner->lineAudio(std::move(text));
        co_return co_await std::move(fetching);
    }
    std::optional<std::string> hook(int64_t cardID) const override { return inner->hook(cardID); }

private:
    std::shared_ptr<TutorPreparer> inner;
};

TEST_F(WalkStartup, AFirstQuestionLaterThanTwoSecondsFailsWithoutHanging) {
    CollectionSetup::startEmpty(home.support);
    std::ostringstream out;
    const auto started = std::chrono::steady_clock::now();
    try {
        blockingWait(CLI::startupChecks(out, home.support, *home.sync, home.config,
                                        [](std::shared_ptr<TutorPreparer> inner) { return std::make_shared<Slow>(inner); }));
        ADD_FAILURE() << "a walk that kept its first question for three seconds passed";
    } catch (const CLI::TestFailure& failure) {
        EXPECT_EQ(failure.failure, "the first question waited for rewordings held by the service");
    }
    // Failing is not enough: ten seconds leave room for the three-second delay but not for a walk
    // left waiting on a held service.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The audio check runs before the first-question check, so its ✓ line is already written when
    // the failure is thrown.
    EXPECT_EQ(out.str(), "  ✓ tiny MP3 replies are retried once and never kept; stale question and verdict copies are "
                         "replaced\n");
}

TEST_F(WalkStartup, AGateOpensOnceForEveryWaiterBeforeAndAfter) {
    CLI::StartupGate gate;
    int passed = 0;
    // The closure must outlive its tasks, because the coroutine reaches gate and passed through it
    // after being suspended.
    auto waiter = [&]() -> QCoro::Task<> {
        co_await gate.wait();
        ++passed;
    };
    QCoro::Task<> early = waiter();
    // A QCoro task starts running when it is called, so zero here means that it is suspended at
    // the closed gate.
    EXPECT_EQ(passed, 0);
    gate.release();
    blockingWait(std::move(early));
    // A second release must change nothing, and a waiter that comes afterwards must pass at once.
    gate.release();
    blockingWait(waiter());
    EXPECT_EQ(passed, 2);
    EXPECT_TRUE(gate.open());
}

} // namespace
} // namespace vellorin
