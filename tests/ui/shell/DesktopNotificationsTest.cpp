// The notification centre over a private message bus of the test's own, with
// a stand-in notification server: it is available only while a server
// answers, and a shown reminder arrives with its title and body.
#include "ui/shell/DesktopNotifications.hpp"

#include "live/client/Await.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

struct StandInServer : QDBusVirtualObject {
    QString introspect(const QString&) const override { return {}; }
    // Returning true for any member tells Qt D-Bus that the message was handled, so Qt sends no
    // error reply of its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetServerInformation") {
            connection.send(message.createReply(
                QVariantList{QString("stand-in"), QString("tests"), QString("1"), QString("1.2")}));
        } else if (message.member() == "Notify") {
            notified.push_back(message.arguments());
            // The reply carries an unsigned id, as the notification interface declares; a plain 1
            // would go out as a signed integer.
            connection.send(message.createReply(QVariant::fromValue(1u)));
        }
        return true;
    }
    std::vector<QVariantList> notified;
};

// The address stays empty when the daemon can't start or prints nothing within five seconds, and
// the test then skips itself.
struct DesktopNotificationsTest : ::testing::Test {
    DesktopNotificationsTest() {
        testing_support::ensureApplication();
        // Without forking, the daemon stays this QProcess's child, so kill reaches it. Its address
        // goes to descriptor 1, the standard output read below.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~DesktopNotificationsTest() override {
        // Qt keeps named connections open after their local handles are gone, so they are closed
        // here by the names the test used.
        QDBusConnection::disconnectFromBus("server");
        QDBusConnection::disconnectFromBus("client");
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QString address;
};

TEST_F(DesktopNotificationsTest, AvailableOnlyWhileAServerAnswersAndShowsWhatItIsGiven) {
    if (address.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection client = QDBusConnection::connectToBus(address, "client");
    ASSERT_TRUE(client.isConnected());
    DesktopNotifications center(client);
    // Nobody owns the notification service's name yet.
    EXPECT_FALSE(blockingWait(center.available()));

    QDBusConnection server = QDBusConnection::connectToBus(address, "server");
    StandInServer stand;
    // The object is registered before the name, so it can already answer when the name appears.
    ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/Notifications", &stand));
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    EXPECT_TRUE(blockingWait(center.available()));

    center.show({"org.veruduva.walk-reminder.2026-03-10", "Ready for your walk",
                 "2 cards ready for the voice tutor today.", 0});
    testing_support::waitFor([&] { return !stand.notified.empty(); }, 5000);
    ASSERT_EQ(stand.notified.size(), 1u);
    const QVariantList& notify = stand.notified[0];
    // Notify takes its arguments by position: 0 is the application's name, 3 the title and 4 the
    // body.
    ASSERT_EQ(notify.size(), 8);
    EXPECT_EQ(notify[0].toString(), "Veruduva");
    EXPECT_EQ(notify[3].toString(), "Ready for your walk");
    EXPECT_EQ(notify[4].toString(), "2 cards ready for the voice tutor today.");
}

} // namespace
} // namespace vellorin
