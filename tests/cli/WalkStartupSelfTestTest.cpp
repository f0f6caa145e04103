/*
 * Runs the start-up checks of a walk in a sandbox with an empty collection and compares their
 * three ✓ lines in order. It also checks the gate that holds coroutines back: nobody passes before
 * release, and both an early and a late waiter pass after it.
 */
#include "cli/SelfTest.hpp"
#include "cli/WalkStartupSelfTest.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "live/client/Await.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

struct WalkStartup : ::testing::Test {
    static void SetUpTestSuite() {
        // Qt refers to these for as long as the application lives, so they cannot be plain locals.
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

TEST_F(WalkStartup, AGateOpensOnceForEveryWaiterBeforeAndAfter) {
    CLI::StartupGate gate;
    int passed = 0;
    auto waiter = [&]() -> QCoro::Task<> {
        co_await gate.wait();
        ++passed;
    };
    // The task runs up to the gate as soon as it is made; the count of zero below shows it waiting
    // there.
    QCoro::Task<> early = waiter();
    EXPECT_EQ(passed, 0);
    gate.release();
    blockingWait(std::move(early));
    // Releasing an open gate again must be harmless, and the waiter made after it must not block.
    gate.release();
    blockingWait(waiter());
    EXPECT_EQ(passed, 2);
    EXPECT_TRUE(gate.open());
}

} // namespace
} // namespace vellorin
