// The daily walk reminders of the running application. The desktop's
// notification service cannot hold a notification for later, so this object
// keeps the plan itself: the pending reminders live in a JSON file in the
// support folder, and a timer shows each one through the notification
// centre at its moment while the application runs (the tray keeps it running
// when the window is closed). "Pending" means that file; "authorized" means a
// notification server answers.
//
// Each refresh plans on the calling thread (the main thread) and then
// replaces every pending reminder by the plan: reminders switched off, no
// collection or no notification server leave none. Nothing here throws or
// logs. In scratch mode, or outside the desktop application, nothing reaches
// the notification centre and the plan file is never written.
#pragma once

#include "core/stats/StatsCalendar.hpp"
#include "core/walk/WalkReminderPlan.hpp"

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace vellorin {

struct Store;

// The desktop's notification service, or a test's stand-in.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    // Whether a notification server answers.
    virtual QCoro::Task<bool> available() = 0;
    // Shows one reminder now, with the default sound; failures are dropped.
    virtual void show(const WalkReminder::Pending& reminder) = 0;
};

class WalkReminders : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    enum class Process { desktopApplication, other };

    // `planFile` holds the pending reminders; `process` says whether this is
    // the desktop application (only it may notify).
    WalkReminders(NotificationCenter& center, std::filesystem::path planFile, Process process, Clock clock = {},
                  StatsCalendar calendar = StatsCalendar::current(), QObject* parent = nullptr);

    // Not in scratch mode and running as the desktop application.
    bool canUseNotificationCenter() const;
    // Plans the coming week from the stored settings and the collection (none:
    // no collection), then replaces the pending reminders in the background.
    void refresh(const Store* store);
    // Removes this feature's pending reminders.
    QCoro::Task<void> clearPending();
    // Replaces this feature's pending reminders by the plan, when a server answers.
    QCoro::Task<void> apply(std::vector<WalkReminder::ScheduledDay> planned);
    // Whether a notification server answers (the permission the settings page asks for).
    QCoro::Task<bool> requestAuthorization();

    // The pending reminders, as the plan file holds them.
    std::vector<WalkReminder::Pending> pending() const;
    // Shows every pending reminder whose moment has come and drops it from the plan.
    void fireDue();

signals:
    void pendingChanged();

private:
    void write(const std::vector<WalkReminder::Pending>& pending);
    void arm();
    double now() const;

    NotificationCenter& center_;
    std::filesystem::path planFile_;
    Process process_;
    Clock clock_;
    StatsCalendar calendar_;
    QTimer timer_;
};

} // namespace vellorin
