// The desktop's notification service (freedesktop notifications over the
// session bus) as the walk reminders' notification centre. The service only
// shows a notification now; the reminders keep their own plan.
#pragma once

#include "live/app/WalkReminders.hpp"

#include <QDBusConnection>

namespace vellorin {

class DesktopNotifications final : public NotificationCenter {
public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus()) : bus_(std::move(bus)) {}

    // True when a notification server answers on the session bus.
    QCoro::Task<bool> available() override;
    void show(const WalkReminder::Pending& reminder) override;

private:
    QDBusConnection bus_;
};

} // namespace vellorin
