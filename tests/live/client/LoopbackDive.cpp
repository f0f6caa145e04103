#include "LoopbackDive.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace vellorin::test {

namespace {

QByteArray header(const QHttpServerRequest& request, const char* name) {
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

void sendJson(QWebSocket& socket, const nlohmann::json& message) {
    socket.sendTextMessage(QString::fromStdString(message.dump()));
}

// One conversation's own state, shared by the socket's handlers.
struct Conversation {
    bool started = false;
    bool ended = false;
    bool replied = false;
    int frames = 0;
    QElapsedTimer clock;
};

} // namespace

bool LoopbackDive::isConversation(const QHttpServerRequest& request) {
    return header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
           request.url().path().endsWith(QLatin1String("/v1/tutor/dive"));
}

int LoopbackDive::verdict(const QHttpServerRequest& request, const std::string& acceptedToken) {
    upgrades.push_back({request.url().path(), header(request, "authorization"), header(request, "x-veruduva-language")});
    if (!refusals.empty()) {
        const int status = refusals.front();
        refusals.pop_front();
        return status;
    }
    return upgrades.back().authorization == QByteArray::fromStdString("Bearer " + acceptedToken) ? 0 : 401;
}

QByteArray LoopbackDive::refusal(int status) {
    const QByteArray body = QByteArray::fromStdString(
        nlohmann::json{{"error", {{"code", status == 401 ? "unauthorized" : "unavailable"},
                                  {"message", status == 401 ? "Sign in again." : "Try again later."},
                                  {"requestId", "stand-in"}}}}
            .dump());
    return "HTTP/1.1 " + QByteArray::number(status) + " Refused\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray LoopbackDive::teacherVoice() {
    constexpr int rate = 24000, samples = rate / 10;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto sample = int16_t(std::lround(8000 * std::sin(2 * M_PI * 440 * i / rate)));
        const auto bits = uint16_t(sample);
        pcm[2 * i] = char(bits & 0xff); // little-endian
        pcm[2 * i + 1] = char(bits >> 8);
    }
    return pcm;
}

QByteArray LoopbackDive::spoken(const std::string& words, bool english) {
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), QStringLiteral("-v"),
                                               english ? QStringLiteral("en") : QStringLiteral("fr"),
                                               QString::fromStdString(words)});
    if (!espeak.waitForFinished(15000) || espeak.exitCode() != 0) return {};
    const QByteArray wav = espeak.readAllStandardOutput();
    // RIFF chunks after the 12-byte header: "fmt " gives the rate, "data" the samples.
    int rate = 0;
    QByteArray samples;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        // espeak-ng writes a streaming size (0x7fffffff) for its data chunk.
        const auto size = qsizetype(std::min<quint32>(qFromLittleEndian<quint32>(wav.constData() + at + 4),
                                                      quint32(wav.size() - at - 8)));
        if (id == "fmt " && size >= 8) rate = int(qFromLittleEndian<quint32>(wav.constData() + at + 12));
        if (id == "data") samples = wav.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    if (rate <= 0 || samples.size() < 2) return {};
    // Linear resampling to the wire's 24 kHz.
    const qsizetype in = samples.size() / 2;
    const auto out = qsizetype(double(in) * 24000 / rate);
    QByteArray pcm(out * 2, Qt::Uninitialized);
    const auto* from = reinterpret_cast<const uchar*>(samples.constData());
    auto sampleAt = [&](qsizetype i) { return double(qFromLittleEndian<qint16>(from + 2 * std::min(i, in - 1))); };
    for (qsizetype i = 0; i < out; ++i) {
        const double x = double(i) * rate / 24000;
        const auto left = qsizetype(x);
        const double value = sampleAt(left) + (sampleAt(left + 1) - sampleAt(left)) * (x - double(left));
        qToLittleEndian<qint16>(qint16(std::lround(std::clamp(value, -32768.0, 32767.0))),
                                reinterpret_cast<uchar*>(pcm.data()) + 2 * i);
    }
    return pcm;
}

std::vector<QByteArray> LoopbackDive::voiceFor(const std::string& words, bool english) const {
    if (!script.spokenVoice) return {teacherVoice()};
    const QByteArray pcm = spoken(words, english);
    if (pcm.isEmpty()) return {teacherVoice()};
    std::vector<QByteArray> frames;
    for (qsizetype at = 0; at < pcm.size(); at += 4800) frames.push_back(pcm.mid(at, 4800));
    return frames;
}

void LoopbackDive::take(std::unique_ptr<QWebSocket> owned) {
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    open.emplace_back(socket);
    auto state = std::make_shared<Conversation>();
    state->clock.start();
    connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket, state](const QString& text) {
        const bool first = !state->started;
        state->started = true;
        if (state->ended) return;
        auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
        received.push_back(message.is_discarded() ? nlohmann::json() : message);
        const std::string type = message.is_object() && message.value("type", nlohmann::json()).is_string()
                                     ? message["type"].get<std::string>()
                                     : std::string();
        if (first && type != "dive.start") {
            state->ended = true;
            sendJson(*socket, {{"type", "dive.error"}, {"message", "The conversation must open with dive.start."},
                               {"code", "bad_start"}});
        } else if (type == "dive.start" && first) {
            if (failAfterStart) {
                state->ended = true;
                sendJson(*socket, {{"type", "dive.error"}, {"message", *failAfterStart}, {"code", "scripted"}});
                return;
            }
            if (script.stall) return;
            const bool english = message.value("language", "") == "en";
            std::string question;
            if (message.contains("card") && message["card"].is_object())
                question = message["card"].value("question", "");
            sendJson(*socket, {{"type", "dive.ready"}});
            if (script.extraTeacherText) {
                const std::string line =
                    script.opening.value_or((english ? "Let's talk about: " : "Parlons de : ") + question);
                sendJson(*socket, {{"type", "teacher.text"}, {"delta", line}});
                for (const QByteArray& frame : voiceFor(line, english)) socket->sendBinaryMessage(frame);
            }
            if (script.closeMidTurn) {
                // Dropped without a close frame once what was said has gone out.
                state->ended = true;
                QTimer::singleShot(50, socket, [socket] { socket->abort(); });
                return;
            }
            if (script.oversized) socket->sendTextMessage(QString(5 * 1024 * 1024, QLatin1Char('x')));
            if (script.endsWith) {
                state->ended = true;
                sendJson(*socket, {{"type", "dive.ended"}, {"reason", *script.endsWith},
                                   {"seconds", script.endSeconds}});
            }
        } else if (type == "dive.end") {
            if (script.ignoreEnd) return;
            state->ended = true;
            sendJson(*socket, {{"type", "dive.ended"}, {"reason", "learner"},
                               {"seconds", state->clock.elapsed() / 1000}});
        }
        // Anything else is a message the stand-in does not know: ignored, as the service does.
        if (state->ended) QTimer::singleShot(2000, socket, [socket] { socket->close(); }); // the client closes first
    });
    connect(socket, &QWebSocket::binaryMessageReceived, socket, [this, socket, state](const QByteArray& frame) {
        ++audioFrames;
        audioBytes += frame.size();
        if (script.countFromSpeech && state->frames == 0 &&
            std::all_of(frame.begin(), frame.end(), [](char byte) { return byte == 0; }))
            return;
        ++state->frames;
        if (state->ended || state->replied || script.replyAfterFrames <= 0 || state->frames < script.replyAfterFrames)
            return;
        state->replied = true;
        sendJson(*socket, {{"type", "learner.text"}, {"delta", script.heardLearner}});
        sendJson(*socket, {{"type", "teacher.text"}, {"delta", script.reply}});
        for (const QByteArray& frame : voiceFor(script.reply, true)) socket->sendBinaryMessage(frame);
    });
    connect(socket, &QWebSocket::disconnected, socket, [this, socket] { closeCodes.push_back(socket->closeCode()); });
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

LoopbackDive::~LoopbackDive() {
    // The sockets are children, deleted only after this object's members; a
    // socket going down then would tell its handlers, which write into them.
    for (const QPointer<QWebSocket>& socket : open)
        if (socket) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            delete socket.data();
        }
}

void LoopbackDive::closeAll() {
    for (const QPointer<QWebSocket>& socket : open)
        if (socket) socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

} // namespace vellorin::test
