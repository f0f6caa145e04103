/*
 * Runs one spoken conversation over a WebSocket. open returns the event stream and starts connect,
 * which fetches an endpoint, upgrades, and calls receive before sending the start message. From
 * then on the socket's signals and a watchdog timer turn what arrives into events. Whatever
 * reaches the stream goes through deliver, whose finished flag lets one final event through and
 * drops the rest. The other methods pick up the shared socket under the lock and act on it in its
 * own thread.
 */
#include "live/dive/DiveLink.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include "live/client/WalkSignal.hpp"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include <fmt/format.h>

namespace vellorin {

namespace {

std::shared_ptr<QWebSocket> newSocket() {
    // deleteLater: the last holder may be the capture thread.
    auto socket = std::shared_ptr<QWebSocket>(new QWebSocket(), [](QWebSocket* s) { s->deleteLater(); });
    // A message over the limit makes the socket close with CloseCodeTooMuchData, which the
    // disconnected handler in receive turns into a failure event.
    socket->setMaxAllowedIncomingMessageSize(DiveProtocol::maxIncomingMessage);
    socket->setMaxAllowedIncomingFrameSize(DiveProtocol::maxIncomingMessage);
    return socket;
}

// Shared by four bounds: the size of one message, transcript bytes, voice received ahead of
// playing, and bytes still waiting to be sent.
std::string tooMuchText() {
    return inEnglish() ? "Veruduva sent more than a conversation can take, so it was stopped."
                           : "Veruduva a envoy\u00e9 plus qu\u2019une conversation ne peut recevoir : elle a \u00e9t\u00e9 arr\u00eat\u00e9e.";
}

// The teacher's voice on the wire: bytes per second of 16-bit mono PCM.
constexpr double voiceBytesPerSecond = 2.0 * DiveProtocol::sampleRate;

// What the receiving keeps count of to hold the service to its bounds.
struct Watch {
    QElapsedTimer sinceStart; // since "dive.start" left
    QElapsedTimer sinceWord;  // since the last message of any kind
    // Set by parsed text events alone, so audio frames don't end the wait for the first word.
    bool heard = false;      // a readable event has come
    int64_t text = 0;        // bytes of transcript deltas
    double voiceAhead = 0;   // bytes of voice received beyond what has had time to play
    QElapsedTimer voiceClock;
};

} // namespace

ProxyDiveLink::ProxyDiveLink(std::shared_ptr<VeruduvaClient> client) : client(std::move(client)) {}

ProxyDiveLink::~ProxyDiveLink() {
    Socket socket;
    {
        std::lock_guard guard(lock);
        socket = std::move(task);
    }
    // Cuts the socket's signals so its handlers don't run for a link that is going away; the
    // socket is deleted later, once its last holder lets go.
    if (socket) socket->disconnect();
}

std::shared_ptr<DiveEventStream> ProxyDiveLink::open(DiveCard card, std::optional<QByteArray> image,
                                                     TeacherLanguage language, std::optional<DiveWalk> walk) {
    auto stream = std::make_shared<DiveEventStream>();
    {
        // The stream is stored before connect starts, since deliver drops events while there is
        // none.
        std::lock_guard guard(lock);
        continuation = stream;
    }
    connect(std::move(card), std::move(image), language, std::move(walk));
    return stream;
}

void ProxyDiveLink::sendOn(const Socket& socket, QByteArray bytes, bool text) {
    auto step = [socket, bytes = std::move(bytes), text] {
        // Checked on the socket's thread at the moment of sending, as the state may have changed
        // since the call was posted. Data for an unconnected socket is dropped.
        if (socket->state() != QAbstractSocket::ConnectedState) return;
        if (text) socket->sendTextMessage(QString::fromUtf8(bytes));
        else socket->sendBinaryMessage(bytes);
    };
    // A socket is used on its own thread only; the capture thread posts to it.
    if (QThread::currentThread() == socket->thread()) step();
    else QMetaObject::invokeMethod(socket.get(), std::move(step), Qt::QueuedConnection);
}

void ProxyDiveLink::send(QByteArray audio) {
    Socket socket;
    {
        std::lock_guard guard(lock);
        if (finished) return;
        socket = task;
    }
    if (socket) sendOn(socket, std::move(audio), false);
}

void ProxyDiveLink::end() {
    Socket socket;
    {
        std::lock_guard guard(lock);
        // Set even when no socket exists yet or the upgrade is under way, where the closing
        // message would be dropped: connect reads the flag and ends with "learner" instead of
        // starting the conversation.
        cancelled = true;
        if (finished) return;
        socket = task;
    }
    if (socket) sendOn(socket, QByteArray::fromStdString(DiveProtocol::end()), true);
}

void ProxyDiveLink::cancel() {
    Socket socket;
    {
        std::lock_guard guard(lock);
        cancelled = true;
        socket = task;
    }
    if (!socket) return;
    // No event is delivered here. Once receiving, the disconnected handler reports the ending;
    // during the upgrade, connect wakes and sees the flag.
    auto step = [socket] { socket->close(QWebSocketProtocol::CloseCodeNormal); };
    if (QThread::currentThread() == socket->thread()) step();
    else QMetaObject::invokeMethod(socket.get(), step, Qt::QueuedConnection);
}

// finished is tested and set under one lock, so if a timeout and a disconnect both bring a final
// event, the first wins. finish follows the push because the stream drops events once closed.
void ProxyDiveLink::deliver(DiveEvent event, bool last) {
    std::shared_ptr<DiveEventStream> sink;
    {
        std::lock_guard guard(lock);
        if (finished) return;
        if (last) finished = true;
        sink = continuation;
    }
    if (!sink) return;
    sink->push(std::move(event));
    if (last) sink->finish();
}

void ProxyDiveLink::stop(QWebSocket* socket, std::string message) {
    Diag::log("dive: stopped \u2014 " + message);
    // Delivered before closing: the close raises disconnected, whose "connection" ending would
    // otherwise take the place of this failure.
    deliver(DiveEvent::failed(std::move(message), std::nullopt), true);
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

// An error text holding "status code: 401" gives 401. A result of 0 makes connect report that the
// service couldn't be reached rather than that it refused.
int ProxyDiveLink::refusedStatus(const QString& errorText) {
    static const QRegularExpression status(QStringLiteral("status code:? *(\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch match = status.match(errorText);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QCoro::Task<> ProxyDiveLink::connect(DiveCard card, std::optional<QByteArray> image, TeacherLanguage language,
                                     std::optional<DiveWalk> walk) {
    // Keeps the link alive across each co_await below, even if its owner drops it meanwhile.
    auto self = shared_from_this();
    // The connecting runs after open() has returned, as on a task of its own.
    {
        auto later = std::make_shared<WalkSignal>();
        QTimer::singleShot(0, later.get(), [later] { later->fire(); });
        QCoro::Task<> yielding = later->wait();
        co_await std::move(yielding);
    }
    std::string start;
    try {
        // The start message carries the language passed to open, while the upgrade header and the
        // error texts follow inEnglish().
        start = DiveProtocol::start(card, image, inLanguage(language, "en", "fr"), walk);
    } catch (const std::exception&) {
        deliver(DiveEvent::failed(inEnglish() ? "Couldn't describe that card to the teacher."
                                               : "Impossible de d\u00e9crire cette carte au professeur.",
                               std::nullopt),
             true);
        co_return;
    }
    // Allows one renewed sign-in, so the loop runs twice at most: a second 401 falls through to
    // the failure message.
    bool retryAllowed = true;
    for (;;) {
        VeruduvaClient::DiveEndpoint endpoint;
        std::optional<std::string> endpointProblem;
        try {
            // Named tasks: g++ 12 mishandles temporaries inside co_await expressions.
            QCoro::Task<VeruduvaClient::DiveEndpoint> asking = client->diveEndpoint();
            endpoint = co_await std::move(asking);
        } catch (const std::exception& error) {
            endpointProblem = error.what();
        }
        if (endpointProblem) {
            deliver(DiveEvent::failed(*endpointProblem, std::nullopt), true);
            co_return;
        }
        QNetworkRequest upgrade(endpoint.url);
        upgrade.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + endpoint.token));
        upgrade.setRawHeader("x-veruduva-language", inEnglish() ? "en" : "fr");
        upgrade.setTransferTimeout(static_cast<int>(upgradeTimeout.count()));
        Socket socket = newSocket();
        bool stopNow = false;
        {
            // Testing cancelled and recording the socket under one lock leaves no gap: either this
            // sees the flag, or end and cancel find the socket.
            std::lock_guard guard(lock);
            stopNow = cancelled;
            if (!stopNow) task = socket;
        }
        if (stopNow) {
            deliver(DiveEvent::ended("learner", std::nullopt), true);
            co_return;
        }
        // Connected, refused, failed or out of time: whichever comes first.
        auto settled = std::make_shared<WalkSignal>();
        // Four things can fire settled, so its firing alone doesn't mean success; this flag tells
        // them apart.
        auto connected = std::make_shared<bool>(false);
        QWebSocket* raw = socket.get();
        QMetaObject::Connection onConnected = QObject::connect(raw, &QWebSocket::connected, settled.get(), [settled, connected] {
            *connected = true;
            settled->fire();
        });
        QMetaObject::Connection onFailed = QObject::connect(
            raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), settled.get(), [settled](QAbstractSocket::SocketError) { settled->fire(); });
        QMetaObject::Connection onClosed =
            QObject::connect(raw, &QWebSocket::disconnected, settled.get(), [settled] { settled->fire(); });
        QTimer::singleShot(upgradeTimeout, settled.get(), [settled] { settled->fire(); });
        raw->open(upgrade);
        QCoro::Task<> opening = settled->wait();
        co_await std::move(opening);
        QObject::disconnect(onConnected);
        QObject::disconnect(onFailed);
        QObject::disconnect(onClosed);
        // The socket may have connected and dropped again before this coroutine resumed, so its
        // current state is tested too.
        const bool opened = *connected && raw->state() == QAbstractSocket::ConnectedState;
        bool endedMeanwhile = false;
        {
            std::lock_guard guard(lock);
            endedMeanwhile = cancelled;
        }
        if (endedMeanwhile) {
            // Ended while the upgrade was on its way: nothing was said yet, and an upgrade cut short
            // by that end is no failure to connect.
            if (opened) socket->close(QWebSocketProtocol::CloseCodeNormal);
            deliver(DiveEvent::ended("learner", std::nullopt), true);
            co_return;
        }
        if (opened) {
            // The receiving is in place before "dive.start" leaves, so no reply is missed.
            receive(socket);
            socket->sendTextMessage(QString::fromStdString(start));
            co_return;
        }
        int status = refusedStatus(socket->errorString());
        if (status == 401 && retryAllowed) {
            retryAllowed = false;
            // A failed renewal isn't reported here: the loop asks for the endpoint again and
            // reports whatever that attempt meets.
            try {
                QCoro::Task<> renewing = client->authenticate();
                co_await std::move(renewing);
            } catch (...) {
            }
            continue;
        }
        Diag::log(fmt::format("dive: couldn't connect (HTTP {}) \u2014 {}", status, socket->errorString().toStdString()));
        const bool en = inEnglish();
        std::string message =
            status != 0 ? (en ? fmt::format("Veruduva refused the conversation (HTTP {}).", status)
                              : fmt::format("Veruduva a refus\u00e9 la conversation (HTTP {}).", status))
                        : (en ? std::string("Couldn't reach Veruduva. Check the connection and try again.")
                              : std::string("Impossible de joindre Veruduva. V\u00e9rifie ta connexion et r\u00e9essaie."));
        deliver(DiveEvent::failed(std::move(message), std::nullopt), true);
        co_return;
    }
}

void ProxyDiveLink::receive(Socket socket) {
    // Handlers hold the link weakly. The link owns the socket, so a strong pointer inside the
    // socket's own connections would keep both alive in a circle.
    std::weak_ptr<ProxyDiveLink> weak = weak_from_this();
    QWebSocket* raw = socket.get();
    auto watch = std::make_shared<Watch>();
    watch->sinceStart.start();
    watch->sinceWord.start();
    watch->voiceClock.start();
    // A service that never answers, falls silent, or is sent more than it reads (each ping it
    // sends is answered) ends the conversation rather than holding it and the memory for ever.
    auto* watchdog = new QTimer(raw);
    // The timer is a child of the socket and is deleted with it. Polling means a passed limit is
    // noticed up to about 100 ms late.
    watchdog->setInterval(100);
    const std::chrono::milliseconds firstWord = firstWordTimeout, silence = silenceTimeout;
    QObject::connect(watchdog, &QTimer::timeout, raw, [weak, raw, watch, firstWord, silence] {
        auto link = weak.lock();
        if (!link) return;
        const bool en = inEnglish();
        if (!watch->heard && watch->sinceStart.elapsed() > firstWord.count())
            link->stop(raw, en ? "Veruduva didn't answer. Try again in a moment."
                               : "Veruduva n\u2019a pas r\u00e9pondu. R\u00e9essaie dans un instant.");
        else if (watch->heard && watch->sinceWord.elapsed() > silence.count())
            link->stop(raw, en ? "Veruduva stopped answering, so the conversation ended."
                               : "Veruduva ne r\u00e9pond plus : la conversation s\u2019est arr\u00eat\u00e9e.");
        else if (raw->bytesToWrite() > DiveProtocol::maxUnsent) link->stop(raw, tooMuchText());
    });
    watchdog->start();
    QObject::connect(raw, &QWebSocket::binaryMessageReceived, raw, [weak, raw, watch](const QByteArray& frame) {
        auto link = weak.lock();
        if (!link) return;
        watch->sinceWord.restart();
        // restart returns the milliseconds since the previous frame, turned here into the bytes
        // that could have played in that time. With 2 seconds of voice ahead, a 1-second frame
        // arriving 500 ms later leaves 2.5 seconds ahead. The floor at zero keeps a pause from
        // counting as credit for a later burst.
        const double played = double(watch->voiceClock.restart()) / 1000 * voiceBytesPerSecond;
        watch->voiceAhead = std::max(0.0, watch->voiceAhead - played) + double(frame.size());
        if (watch->voiceAhead > DiveProtocol::maxVoiceAheadSeconds * voiceBytesPerSecond) {
            link->stop(raw, tooMuchText());
            return;
        }
        link->deliver(DiveEvent::teacherAudio(frame), false);
    });
    QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [weak, raw, watch](const QString& text) {
        auto link = weak.lock();
        if (!link) return;
        watch->sinceWord.restart();
        // An unreadable message has already restarted the silence clock, but is otherwise ignored.
        std::optional<DiveEvent> event = parse(text.toStdString());
        if (!event) return;
        watch->heard = true;
        // Adds up the bytes of both sides' transcripts over the whole conversation; the sum is
        // never reset.
        if (event->kind == DiveEvent::Kind::teacherText || event->kind == DiveEvent::Kind::learnerText)
            watch->text += int64_t(event->text.size());
        if (watch->text > DiveProtocol::maxConversationText) {
            link->stop(raw, tooMuchText());
            return;
        }
        // Read now, because the event is moved into deliver on the next line.
        bool last = event->isFinal();
        link->deliver(std::move(*event), last);
        if (last) raw->close(QWebSocketProtocol::CloseCodeNormal);
    });
    // Also runs after closes started by stop, cancel or a final event. It reports the ending when
    // nothing else has; otherwise deliver ignores it.
    QObject::connect(raw, &QWebSocket::disconnected, raw, [weak, raw] {
        auto link = weak.lock();
        if (!link) return;
        // The socket itself refused a message past its bound.
        if (raw->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            link->deliver(DiveEvent::failed(tooMuchText(), std::nullopt), true);
        else link->deliver(DiveEvent::ended("connection", std::nullopt), true);
    });
}

} // namespace vellorin
