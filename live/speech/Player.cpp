/*
 * Runs an external player program as a child process and suspends the calling coroutine until that
 * process ends. The mutex guards two pieces of shared state, the program override and a pointer to
 * the process playing now. Each play call owns its process and publishes it through that pointer;
 * a newer play or a stop terminates it there and changes the pointer, which is how the older call
 * learns that its end was no failure.
 */
#include "live/speech/Player.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

#include <memory>
#include <mutex>

namespace vellorin {

namespace {

std::mutex lock;
QProcess* current = nullptr; // the playback running now, owned by its play call
std::optional<std::string> programOverride;

} // namespace

void Player::setProgram(std::optional<std::string> program) {
    std::lock_guard guard(lock);
    programOverride = std::move(program);
}

std::string Player::program() {
    std::lock_guard guard(lock);
    return programOverride.value_or("paplay");
}

QCoro::Task<> Player::play(std::filesystem::path url, std::stop_token stop) {
    std::string executable = program();
    if (executable.empty()) co_return; // the null player
    QString found = QStandardPaths::findExecutable(QString::fromStdString(executable));
    // A name containing a slash is taken as a path, whatever the PATH search gave; if nothing is
    // there, the start below reports it.
    if (executable.find('/') != std::string::npos) found = QString::fromStdString(executable);
    if (found.isEmpty()) {
        throw PlayerError(PlayerError::Kind::cannotStart, "no audio player: " + executable + " is not installed");
    }

    auto process = std::make_unique<QProcess>();
    process->setProgram(found);
    process->setArguments({QString::fromStdString(url.string())});
    // Its complaints are kept to say why it failed.
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    {
        std::lock_guard guard(lock);
        // This only asks the older player to end; its own play call notices the exit and cleans
        // up.
        if (current) current->terminate();
        current = process.get();
    }
    // The finished signal is watched before the start, so an exit that comes
    // at once is never missed.
    bool ended = false;
    QObject::connect(process.get(), &QProcess::finished, process.get(), [&ended] { ended = true; });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [&ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended = true;
    });
    process->start();
    if (!process->waitForStarted(5000)) {
        std::string reason = process->errorString().toStdString();
        {
            std::lock_guard guard(lock);
            // Cleared only if still ours, since a newer playback may have put its own process
            // here.
            if (current == process.get()) current = nullptr;
        }
        throw PlayerError(PlayerError::Kind::cannotStart, "the audio player could not be started: " + reason);
    }
    bool askedToStop = false;
    while (!ended && process->state() != QProcess::NotRunning) {
        if (stop.stop_requested() && !askedToStop) {
            process->terminate();
            askedToStop = true;
        }
        // Suspending lets the event loop deliver the process's signals; a stop request is noticed
        // at the next wake, about 20 ms later.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    bool replaced = false; // by a newer playback or a stop
    {
        std::lock_guard guard(lock);
        if (current == process.get()) {
            current = nullptr;
        } else {
            replaced = true;
        }
    }
    // A player ended by SIGTERM counts as CrashExit, so a requested end looks like a failure until
    // the flags below rule it out.
    const bool failed = process->exitStatus() == QProcess::CrashExit || process->exitCode() != 0;
    if (failed && !replaced && !askedToStop) {
        // Keeps the last 300 bytes, trimmed first so that a final newline does not become a
        // trailing "; ".
        QByteArray said = process->readAllStandardError().right(300).trimmed();
        said.replace('\n', "; ");
        std::string why = said.isEmpty() ? "exit status " + std::to_string(process->exitCode()) : said.toStdString();
        throw PlayerError(PlayerError::Kind::failed, executable + " could not play " + url.filename().string() +
                                                         ": " + why);
    }
}

void Player::stop() {
    std::lock_guard guard(lock);
    if (current) current->terminate();
    current = nullptr;
}

} // namespace vellorin
