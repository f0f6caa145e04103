// The desktop's notification service (freedesktop notifications over the
// session bus) as the walk reminders' notification centre. The service only
// shows a notification now; the reminders keep their own plan.
#pragma once

#include "live/app/WalkReminders.hpp"

namespace vellorin {

class DesktopNotifications final : public NotificationCenter {
public:
    // True when a notification server answers on the session bus.
    QCoro::Task<bool> available() override;
    void show(const WalkReminder::Pending& reminder) override;
};

} // namespace vellorin
