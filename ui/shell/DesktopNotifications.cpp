/*
 * Speaks to the notification server over D-Bus without blocking the event loop: the availability
 * check suspends until its call ends, while showing a reminder sends the call and drops the reply.
 */
#include "ui/shell/DesktopNotifications.hpp"

#include "ui/shell/DesktopEntry.hpp"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <memory>
#include <qcoro/qcorosignal.h>

namespace vellorin {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr int answerTimeoutMs = 3000;

} // namespace

QCoro::Task<bool> DesktopNotifications::available() {
    QDBusConnection bus = bus_;
    if (!bus.isConnected()) co_return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(service, path, service, "GetServerInformation");
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(ask, answerTimeoutMs));
    if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    // No answer within 3000 ms ends the call as an error too, so a silent server counts as
    // unavailable.
    co_return !watcher->isError();
}

void DesktopNotifications::show(const WalkReminder::Pending& reminder) {
    if (!bus_.isConnected()) return;
    const QString application = QString::fromUtf8(desktopFileName.data(),
                                                  static_cast<int>(desktopFileName.size()));
    QVariantMap hints{{"desktop-entry", application}, {"sound-name", "message-new-instant"}};
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, service, "Notify");
    // Argument order and types must match the Notify signature, hence the unsigned 0u: it replaces
    // no earlier notification. The empty list offers no actions, and -1 leaves the expiry to the
    // server.
    notify << QString("Veruduva") << 0u << application << QString::fromStdString(reminder.title)
           << QString::fromStdString(reminder.body) << QStringList() << hints << -1;
    bus_.asyncCall(notify);
}

} // namespace vellorin
