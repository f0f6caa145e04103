// The conversation's entry in the desktop's media players, over MPRIS: the
// service "org.mpris.MediaPlayer2.vellorin" on the session bus, whose Play,
// Pause, PlayPause and Stop end the conversation.
#include "live/dive/DiveRemote.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vellorin {

namespace {

const QString mprisService = QStringLiteral("org.mpris.MediaPlayer2.vellorin");
const QString mprisPath = QStringLiteral("/org/mpris/MediaPlayer2");

// CanQuit and CanRaise read false, which is why Raise and Quit are left empty. Qt exports this
// adaptor together with the parent object that MprisRemote registers.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ no)
    Q_PROPERTY(bool CanRaise READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisRoot(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Veruduva"); }
    QStringList none() const { return {}; }
public slots:
    void Raise() {}
    void Quit() {}
};

// All four transport calls run the same callback, and the status reads "Playing" for as long as
// the entry exists. The callback is reached through a pointer into MprisRemote, which owns it and
// must outlive this adaptor.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanControl READ yes)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanSeek READ no)
public:
    MprisPlayer(QObject* parent, std::function<void()>* command) : QDBusAbstractAdaptor(parent), command(command) {}
    QString playbackStatus() const { return QStringLiteral("Playing"); }
    QVariantMap metadata() const { return data; }
    bool yes() const { return true; }
    bool no() const { return false; }
    QVariantMap data;
public slots:
    void Play() { run(); }
    void Pause() { run(); }
    void PlayPause() { run(); }
    void Stop() { run(); }
    void Next() {}
    void Previous() {}

private:
    void run() {
        if (*command) (*command)();
    }
    std::function<void()>* command;
};

// Holds at most one claim at a time. Outside claim(), host is set only while the entry is on the
// bus, and release() uses it to tell whether there is anything to withdraw.
class MprisRemote final : public DiveRemote {
public:
    void claim(std::string title, std::string artist, std::function<void()> handler) override {
        // Withdraws an earlier claim first; its object would otherwise still occupy the path and
        // the new registration would fail.
        release();
        command = std::move(handler);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        host = std::make_unique<QObject>();
        // The host owns both adaptors as their QObject parent, so resetting it deletes them.
        new MprisRoot(host.get());
        auto* player = new MprisPlayer(host.get(), &command);
        // Filled before registration, so the first client to read Metadata finds it complete.
        // MPRIS wants the track id as an object path and the artist as a list.
        player->data = {{QStringLiteral("mpris:trackid"),
                         QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/veruduva/dive")))},
                        {QStringLiteral("xesam:title"), QString::fromStdString(title)},
                        {QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(artist)}},
                        {QStringLiteral("mpris:length"), qlonglong(0)}};
        // The object goes up before the name, so a client that sees the name appear finds the
        // object there. When the name is already taken, say by a second running instance, the
        // object is withdrawn again and no entry is shown.
        if (!bus.registerObject(mprisPath, host.get()) || !bus.registerService(mprisService)) {
            bus.unregisterObject(mprisPath);
            host.reset();
        }
    }
    void release() override {
        command = nullptr;
        // Makes a second release, or one after a claim that found no bus, leave the bus alone.
        if (!host) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(mprisService);
        bus.unregisterObject(mprisPath);
        host.reset();
    }
    ~MprisRemote() override { release(); }

private:
    std::function<void()> command;
    std::unique_ptr<QObject> host;
};

} // namespace

std::shared_ptr<DiveRemote> DiveRemote::system() { return std::make_shared<MprisRemote>(); }

} // namespace vellorin

#include "DiveRemote.moc"
