/*
 * Turns SIGTERM, SIGINT and SIGHUP into an ordinary event-loop quit. The handler writes the
 * signal's number into a pipe, and the notifier on its read end emits quitting before asking the
 * application to quit. The write end is process-wide because a signal handler receives no object.
 */
#include "ui/shell/QuitOnSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vellorin {

namespace {

std::atomic<int> writeEnd{-1};

// Only what a signal handler may do: the byte wakes the event loop, which quits.
void caught(int signal) {
    // The write can change errno under the code the signal interrupted.
    const int saved = errno;
    // The next one is the system's: a quit that hangs can still be ended.
    ::signal(signal, SIG_DFL);
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd.load(), &number, 1);
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    // Non-blocking, so the drain loop below ends once the pipe is empty. On failure no handler is
    // installed.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeEnd.store(fds_[1]);
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        bool any = false;
        while (::read(fds_[0], &number, 1) == 1)
            any = true;
        if (!any) return;
        emit quitting(number);
        QCoreApplication::quit();
    });
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        // A signal already ignored stays ignored, as SIGHUP is under nohup.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = caught;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, &previous_[signal]) == 0) handled_.insert(signal);
    }
}

QuitOnSignals::~QuitOnSignals() {
    // Handlers go back before the pipe closes, so later signals no longer reach caught.
    for (int signal : handled_)
        ::sigaction(signal, &previous_[signal], nullptr);
    writeEnd.store(-1);
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
}

} // namespace vellorin
