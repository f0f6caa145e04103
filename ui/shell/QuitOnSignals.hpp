// Termination, interrupt and hang-up (a logout, Ctrl+C in the terminal, the
// terminal closed) quit the application as its Quit does, so that what the
// quit saves is saved: the conversation in progress, the backups owed, the
// kept deck list. A signal the process was started ignoring (nohup) stays
// ignored; a second one while the quit runs ends the process at once.
#pragma once

#include <QObject>

#include <csignal>
#include <set>

class QSocketNotifier;

namespace vellorin {

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // The signals taken over.
    const std::set<int>& handled() const { return handled_; }

signals:
    // Emitted on the main thread as the quit begins.
    void quitting(int signal);

private:
    std::set<int> handled_;
    struct sigaction previous_[NSIG] {};
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vellorin
