// The tutor stand-in behind a real HTTP server on 127.0.0.1 and a free port,
// with the conversation socket on the same port. It serves a bounded number
// of requests and stops by itself after its lifetime (a minute unless told).
#pragma once

#include "LoopbackDive.hpp"
#include "live/client/TutorStandIn.hpp"

#include <QAbstractHttpServer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace vellorin::test {

class LoopbackService : public QAbstractHttpServer {
public:
    explicit LoopbackService(std::chrono::milliseconds lifetime = std::chrono::minutes(1));
    ~LoopbackService() override;

    TutorStandIn standIn;
    LoopbackDive dive;
    // http://127.0.0.1:<port>/
    QUrl base() const { return baseURL; }
    // Requests answered so far over HTTP.
    int served() const { return count; }
    // Requests past this number get their connection closed.
    int requestLimit = 2000;
    // The next request to `path` is answered 200 with `body`, its length
    // announced, one byte every `every`: a service that is never silent long.
    void trickle(const QString& path, QByteArray body, std::chrono::milliseconds every);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QUrl baseURL;
    int count = 0;
    int refusedStatus = 0; // of the upgrade handleRequest just refused
    QTimer lifetime;
    std::map<QString, std::pair<QByteArray, std::chrono::milliseconds>> trickles;
};

} // namespace vellorin::test
