#include "LoopbackFlood.hpp"

#include <QTcpServer>
#include <QTcpSocket>

namespace vellorin::test {

LoopbackFlood::LoopbackFlood() {
    start();
    listening.acquire();
    baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

LoopbackFlood::~LoopbackFlood() {
    quit();
    wait();
}

void LoopbackFlood::run() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port = server.serverPort();
    listening.release();
    auto written = this->written;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, written] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [written](qint64 n) { *written += n; });
            // A megabyte kept queued: the kernel takes what the client reads.
            auto pump = [socket] {
                static const QByteArray chunk = QByteArray::number(1 << 16, 16) + "\r\n" +
                                                QByteArray(1 << 16, 'x') + "\r\n";
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (1 << 20))
                    socket->write(chunk);
            };
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answered, pump] {
                socket->readAll();
                if (std::exchange(*answered, true)) return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
                pump();
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
            });
        }
    });
    exec();
}

} // namespace vellorin::test
