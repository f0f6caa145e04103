/*
 * Lets the first process on a support folder answer for it and sends the arguments of later ones
 * there over a local socket. A start first tries to connect; only when nobody takes the message
 * does it listen itself. A message is a four-byte length followed by a serialised string list,
 * written by the sending side and collected piecewise by the receiving side, so both must change
 * together. The process-wide pointer to the listening instance is set and cleared along with the
 * server.
 */
#include "ui/shell/SingleInstance.hpp"

#include "core/base/Config.hpp"
#include "core/base/Environment.hpp"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <unistd.h>

namespace vellorin {

namespace {

constexpr int connectMs = 1000;
constexpr int writeMs = 2000;
// 1048576 bytes for the list, the length prefix not counted. The bound also keeps the later sum of
// 4 + size from overflowing.
constexpr quint32 largestMessage = 1 << 20;

SingleInstance* listeningInstance = nullptr;

} // namespace

QString SingleInstance::socketFor(const std::filesystem::path& home) {
    std::error_code error;
    // Resolves links and relative parts, so that two spellings of one folder lead to the same
    // socket; the folder itself need not exist yet.
    std::filesystem::path folder = std::filesystem::weakly_canonical(home, error);
    if (error) folder = home.lexically_normal();
    // The zero byte keeps the user number and the path apart in what is hashed. A hash also gives
    // a name of fixed length, whatever the folder's, as the system allows only short socket paths.
    const QByteArray key = QCryptographicHash::hash(
        QByteArray::number(static_cast<qulonglong>(::getuid())) + '\0' + QByteArray::fromStdString(folder.string()),
        QCryptographicHash::Sha256);
    // The runtime folder is the user's own; the temporary folder is shared, so
    // the name there also carries the user and the socket is the user's only.
    const std::optional<std::string> runtime = Environment::value("XDG_RUNTIME_DIR");
    const QString place = runtime && !runtime->empty() && runtime->front() == '/'
                              ? QString::fromStdString(*runtime)
                              : QDir::tempPath();
    return place + QStringLiteral("/veruduva-%1-%2").arg(::getuid()).arg(QString::fromLatin1(key.toHex().left(24)));
}

QString SingleInstance::socketForThisHome() {
    try {
        return socketFor(Config::intendedSupportDirectory());
    } catch (const std::exception&) {
        // An empty name turns the mechanism off: handOffOrListen and listen both return false at
        // once, and the application starts alone.
        return {};
    }
}

SingleInstance::SingleInstance(QString socket, QObject* parent) : QObject(parent), socket_(std::move(socket)) {}

SingleInstance::~SingleInstance() {
    stopListening();
}

SingleInstance* SingleInstance::current() {
    return listeningInstance;
}

bool SingleInstance::listening() const {
    return server_ && server_->isListening();
}

bool SingleInstance::handOffOrListen(const QStringList& arguments) {
    if (socket_.isEmpty()) return false;
    QLocalSocket peer;
    peer.connectToServer(socket_);
    if (peer.waitForConnected(connectMs)) {
        QByteArray message;
        QDataStream writer(&message, QIODevice::WriteOnly);
        writer << quint32(0) << arguments;
        // The length before the list: the reader waits for the whole of it.
        writer.device()->seek(0);
        // The four bytes reserved above are not part of the announced length. An empty list is
        // serialised as a four-byte count, so the message has 8 bytes and announces 4.
        writer << static_cast<quint32>(message.size() - 4);
        peer.write(message);
        // The wait also returns false when nothing was left to write, hence the second test.
        const bool sent = peer.waitForBytesWritten(writeMs) || peer.bytesToWrite() == 0;
        peer.disconnectFromServer();
        if (sent) return true;
    }
    listen();
    return false;
}

bool SingleInstance::listen() {
    if (socket_.isEmpty()) return false;
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    }
    // Nobody answered: a socket left there is that of an instance that ended without closing it.
    if (!server_->isListening() && !server_->listen(socket_)) {
        QLocalServer::removeServer(socket_);
        server_->listen(socket_);
    }
    if (server_->isListening()) listeningInstance = this;
    return server_->isListening();
}

void SingleInstance::stopListening() {
    if (listeningInstance == this) listeningInstance = nullptr;
    // The server object is kept, with its connection to accept, so that a later listen can open it
    // again.
    if (server_) server_->close();
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // The socket deletes itself after disconnecting; the guard is null from then on, and a
        // late call of the reader returns.
        QPointer<QLocalSocket> guard(peer);
        auto read = [this, guard] {
            if (!guard) return;
            // Peeking leaves the bytes in the socket, so an incomplete message is looked at again
            // in full when more arrives.
            QByteArray available = guard->peek(guard->bytesAvailable());
            if (available.size() < 4) return;
            quint32 size = 0;
            QDataStream header(available.left(4));
            header >> size;
            if (size > largestMessage) {
                guard->abort();
                return;
            }
            if (static_cast<quint32>(available.size()) < 4 + size) return;
            guard->read(4);
            QStringList arguments;
            QDataStream body(guard->read(size));
            body >> arguments;
            guard->disconnectFromServer();
            emit activated(arguments);
        };
        connect(peer, &QLocalSocket::readyRead, this, read);
        // Bytes that came before the connection above was made may raise no further readyRead.
        read();
    }
}

} // namespace vellorin
