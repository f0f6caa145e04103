#include "LoopbackService.hpp"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <qcoro/qcorotimer.h>

namespace vellorin::test {

namespace {

// Copies what the reply needs, since the coroutine that uses it may still run after the request
// object is gone. A method other than GET becomes post.
ServiceRequest toServiceRequest(const QHttpServerRequest& request) {
    ServiceRequest converted;
    converted.method =
        request.method() == QHttpServerRequest::Method::Get ? ServiceRequest::Method::get : ServiceRequest::Method::post;
    converted.url = request.url();
    for (const auto& [name, value] : request.headers()) converted.headers.emplace_back(name, value);
    converted.body = request.body();
    return converted;
}

QCoro::Task<> respond(QPointer<LoopbackService> server, TutorStandIn* standIn, ServiceRequest request,
                      std::shared_ptr<QHttpServerResponder> responder, QPointer<QTcpSocket> socket) {
    TutorStandIn::Scripted reply = co_await standIn->reply(std::move(request));
    if (reply.delay.count() > 0) co_await QCoro::sleepFor(reply.delay);
    // During the waits above the event loop may destroy the server or the socket; the guarded
    // pointers are then null and nothing is written.
    if (!server || !socket) co_return;
    if (reply.dropConnection) {
        socket->abort();
        co_return;
    }
    responder->writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    bool typed = false;
    for (const auto& [name, value] : reply.headers) {
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        responder->writeHeader(name, value);
    }
    if (!typed) responder->writeHeader("Content-Type", "application/octet-stream");
    responder->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder->writeBody(reply.body);
}

QCoro::Task<> trickleTo(QPointer<QTcpSocket> socket, QByteArray body, std::chrono::milliseconds every) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n");
    // The full length is already announced, so a body of 5 bytes at 20 ms takes about 100 ms to
    // complete.
    for (char byte : body) {
        co_await QCoro::sleepFor(every);
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) co_return;
        socket->write(&byte, 1);
    }
}
} // namespace

void LoopbackService::trickle(const QString& path, QByteArray body, std::chrono::milliseconds every) {
    trickles[path] = {std::move(body), every};
}

LoopbackService::LoopbackService(std::chrono::milliseconds lifetimeLength) {
    const quint16 port = listen(QHostAddress::LocalHost, 0);
    baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    lifetime.setSingleShot(true);
    connect(&lifetime, &QTimer::timeout, this, [this] {
        for (auto* server : servers()) server->close();
        dive.closeAll();
    });
    // Without a receiver of this signal no upgrade is ever taken.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) dive.take(nextPendingWebSocketConnection());
    });
    lifetime.start(lifetimeLength);
}

LoopbackService::~LoopbackService() = default;

bool LoopbackService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // With the limit at 2000, request 2000 is still handled and 2001 is aborted; returning true
    // keeps it from missingHandler.
    if (++count > requestLimit) {
        socket->abort();
        return true;
    }
    // An upgrade taken here must be left unanswered: the socket goes on to the
    // WebSocket handshake. A refused one is answered by missingHandler.
    if (LoopbackDive::isConversation(request)) {
        refusedStatus = dive.verdict(request, standIn.acceptedToken());
        return refusedStatus == 0;
    }
    if (auto slow = trickles.find(request.url().path()); slow != trickles.end()) {
        // Moved out before the erase, which destroys the entry. A trickle therefore serves one
        // request, and the next on that path is answered normally.
        auto [body, every] = std::move(slow->second);
        trickles.erase(slow);
        trickleTo(socket, std::move(body), every);
        return true;
    }
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    respond(this, &standIn, toServiceRequest(request), responder, socket);
    return true;
}

void LoopbackService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    if (refusedStatus != 0 && LoopbackDive::isConversation(request)) {
        // Resetting the status to 0 keeps it from answering a later request. Unlike abort,
        // disconnectFromHost lets the written refusal go out first.
        socket->write(LoopbackDive::refusal(std::exchange(refusedStatus, 0)));
        socket->disconnectFromHost();
        return;
    }
    socket->abort();
}

} // namespace vellorin::test
