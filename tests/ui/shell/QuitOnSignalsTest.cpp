// Termination, interrupt and hang-up quit the event loop as the Quit command does, so that what a quit
// saves is saved; a signal the process was started ignoring stays ignored.
#include "ui/shell/QuitOnSignals.hpp"

#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

namespace vellorin {
namespace {

TEST(QuitOnSignals, EachSignalQuitsTheEventLoopOnItsThread) {
    testing_support::ensureApplication();
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::optional<int> quitting;
        bool quitSeen = false;
        {
            QuitOnSignals quit;
            QObject::connect(&quit, &QuitOnSignals::quitting, [&](int caught) { quitting = caught; });
            const QMetaObject::Connection seen =
                QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitSeen = true; });
            QTimer::singleShot(0, [signal] { ::raise(signal); });
            // Were the signal not taken over, it would end the test process here.
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            guard.start(10'000);
            EXPECT_EQ(QApplication::exec(), 0);
            QObject::disconnect(seen);
        }
        EXPECT_EQ(quitting, signal);
        EXPECT_TRUE(quitSeen);
        struct sigaction after {};
        ::sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, SIG_DFL) << "the process's own handling comes back";
    }
}

TEST(QuitOnSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    testing_support::ensureApplication();
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &before);
    {
        const QuitOnSignals quit;
        EXPECT_EQ(quit.handled(), (std::set<int>{SIGTERM, SIGINT}));
    }
    ::sigaction(SIGHUP, &before, nullptr);
}

} // namespace
} // namespace vellorin
