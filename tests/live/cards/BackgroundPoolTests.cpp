// Background pools: their tasks yield the cores by a higher nice, and the
// other pools' threads stay at the process's own.
#include "live/client/Await.hpp"
#include "live/client/PoolTask.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace vellorin {
namespace {

int threadNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(errno, 0);
    return nice;
}

QCoreApplication& poolTestApp() {
    static int argc = 1;
    static char name[] = "background-pool-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

TEST(BackgroundPool, ItsTasksRunNicerAndOtherPoolsStayAtTheProcesssOwn) {
    poolTestApp();
    const int own = threadNice();
    ASSERT_LT(own, backgroundNice) << "the tests run at a nice that leaves no room";
    QThreadPool normal;
    normal.setMaxThreadCount(1);
    QThreadPool background;
    background.setMaxThreadCount(1);
    markBackground(background);

    // Twice on each: a reused background thread stays down, and a normal
    // pool's thread is never raised by what ran elsewhere.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(blockingWait(runOnPool(background, threadNice)), backgroundNice);
        EXPECT_EQ(blockingWait(runOnPool(normal, threadNice)), own);
    }

    // A freeing handed to the background pool runs there too.
    struct Witness {
        explicit Witness(std::atomic<int>& into) : seen(into) {}
        ~Witness() { seen = threadNice(); }
        std::atomic<int>& seen;
    };
    std::atomic<int> seen{-100};
    auto freshPool = std::make_unique<QThreadPool>();
    markBackground(*freshPool);
    releaseOnPool(*freshPool, std::make_shared<Witness>(seen));
    freshPool->waitForDone();
    EXPECT_EQ(seen.load(), backgroundNice);
    // The caller's own thread is left alone.
    EXPECT_EQ(threadNice(), own);
}

} // namespace
} // namespace vellorin
