// Qt Network as the client's transport: no redirects followed, the body read
// in pieces as it arrives and cut at the cap, one time limit on the whole
// request.
#include "live/client/ServiceTransport.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace vellorin {

namespace {

std::optional<QByteArray> findHeader(const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                                     const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

// Qt reads ahead into a reply's buffer without limit unless told; with a
// bounded buffer a body that streams faster than it is read waits in the
// socket instead of in memory.
constexpr qint64 readBufferBytes = 1 << 20;

class NetworkTransport final : public ServiceTransport {
public:
    QCoro::Task<ServiceResponse> send(ServiceRequest request) override {
        QNetworkRequest built(request.url);
        built.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Qt's own transfer time-out starts again with every byte: a service
        // that trickles would hold the request for ever. The limit is ours.
        built.setTransferTimeout(0);
        for (const auto& [name, value] : request.headers) built.setRawHeader(name, value);
        QNetworkReply* raw = request.method == ServiceRequest::Method::get ? manager.get(built)
                                                                           : manager.post(built, request.body);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) {
            r->disconnect();
            r->abort();
            r->deleteLater();
        });
        auto result = std::make_shared<ServiceResponse>();
        const int64_t cap = request.maxBodyBytes;
        // The size reaches Qt's network thread only once the request is handed
        // to it, which for a request with a body happens in a queued call after
        // post() returns: the size is set again in the queued call behind it,
        // before the network thread can read any of the reply.
        const qint64 readBuffer = std::clamp<qint64>(cap + 1, 1, readBufferBytes);
        raw->setReadBufferSize(readBuffer);
        QMetaObject::invokeMethod(raw, [raw, readBuffer] { raw->setReadBufferSize(readBuffer); }, Qt::QueuedConnection);
        auto timedOut = std::make_shared<bool>(false);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, raw, [raw, timedOut] {
            if (raw->isFinished()) return;
            *timedOut = true;
            raw->abort();
        });
        limit.start(request.timeout);
        auto take = [raw, result, cap] {
            if (result->overCap || !raw->isOpen()) return;
            const int64_t room = cap + 1 - result->body.size();
            result->body.append(raw->read(std::max<int64_t>(0, std::min<int64_t>(raw->bytesAvailable(), room))));
            if (result->body.size() > cap) {
                result->body.truncate(qsizetype(cap));
                result->overCap = true;
                raw->abort();
            }
        };
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, result, cap] {
            bool known = false;
            const qint64 announced = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > cap && !result->overCap) {
                result->overCap = true;
                raw->abort();
            }
        });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
        if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
        limit.stop();
        if (*timedOut) throw TransportError::timeout();
        take();

        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A connection lost after the status came leaves the body short of what was sent: that is
        // no reply (a picture cut short still decodes, its missing part grey). An HTTP error status
        // is a reply all the same.
        const bool lost = raw->error() > QNetworkReply::NoError &&
                          raw->error() < QNetworkReply::ProxyConnectionRefusedError;
        if (!result->overCap && (!status.isValid() || lost) && raw->error() != QNetworkReply::NoError) {
            throw TransportError(raw->errorString().toStdString(), int(raw->error()));
        }
        result->status = status.isValid() ? status.toInt() : 0;
        for (const auto& [name, value] : raw->rawHeaderPairs()) result->headers.emplace_back(name, value);
        co_return std::move(*result);
    }

private:
    QNetworkAccessManager manager;
};

} // namespace

std::optional<QByteArray> ServiceRequest::header(const QByteArray& name) const { return findHeader(headers, name); }

void ServiceRequest::setHeader(QByteArray name, QByteArray value) {
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::optional<QByteArray> ServiceResponse::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

std::shared_ptr<ServiceTransport> ServiceTransport::shared() {
    // One access manager per thread (Qt ties it to its thread), kept for the
    // life of the process: clients come and go, the connection pool stays.
    thread_local auto* transport = new std::shared_ptr<ServiceTransport>(std::make_shared<NetworkTransport>());
    return *transport;
}

} // namespace vellorin
