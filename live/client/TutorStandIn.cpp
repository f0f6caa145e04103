/*
 * Answers the client's operations in memory, with no network. An in-process call enters at send,
 * which hands the request to reply and the result to deliver, where delay, dropped connection and
 * body cap take effect; another caller may use reply alone and apply those itself. Reply logs the
 * request, runs the hook, then takes the first that fits of a queued script, speech, or the
 * synchronous answer. The accepted token, script queues, request log and proposed picture are
 * plain members without a lock, so one instance belongs to one thread.
 */
#include "live/client/TutorStandIn.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"

#include <QProcess>
#include <QUrlQuery>
#include <QtEndian>
#include <cmath>
#include <nlohmann/json.hpp>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>

namespace vellorin {

namespace {

TutorStandIn::Scripted jsonReply(int status, const nlohmann::json& body) {
    // The last two values are a zero delay and no dropped connection, so deliver passes such a
    // reply on at once.
    return {status,
            QByteArray::fromStdString(writeJson(body)),
            {{"Content-Type", "application/json"}},
            {},
            false};
}

TutorStandIn::Scripted envelope(int status, const std::string& code, const std::string& message) {
    return TutorStandIn::refusal(status, code, message);
}

// Lower case, accents and punctuation gone, single spaces.
std::string normalised(const std::string& input) {
    std::string out;
    bool space = false;
    // Decomposing first turns an accented letter into its base letter followed by a mark, which
    // the loop then drops. "L'Été !" becomes "l ete".
    for (char32_t scalar : text::toScalars(text::nfd(text::folded(input)))) {
        // A mark is skipped without setting space, otherwise every accent would split its word in
        // two.
        if (text::isMark(scalar)) continue;
        if (text::isLetterOrNumber(scalar)) {
            // A gap is written only before the next letter, so punctuation at either end leaves no
            // space and a run of it leaves one.
            if (space && !out.empty()) out += ' ';
            space = false;
            text::appendUtf8(out, scalar);
        } else {
            space = true;
        }
    }
    return out;
}

std::string field(simdjson::dom::object object, std::string_view key) {
    // No value reads as an empty string, so callers cannot tell an absent key from an empty one.
    auto value = json::optionalString(object, key);
    return value ? std::string(*value) : std::string();
}

// A 0.4 s tone at 440 Hz, 16 kHz mono 16-bit, as a WAV file.
QByteArray tone() {
    // 16000 * 2 / 5 is 6400 samples; multiplying first keeps the integer division exact. With two
    // bytes each behind the 44-byte header the file has 12844 bytes.
    const int rate = 16000, samples = rate * 2 / 5;
    QByteArray wav(44 + samples * 2, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, wav.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, wav.data() + at); };
    memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out the first eight bytes of the file: 12844 - 8 = 12836.
    put32(4, quint32(36 + samples * 2));
    memcpy(wav.data() + 8, "WAVEfmt ", 8);
    // The format chunk is 16 bytes long: PCM, one channel, the sample rate, the bytes per second
    // (32000), the bytes per sample frame, and the bits per sample. All the numbers are
    // little-endian, as WAV demands.
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(wav.data() + 36, "data", 4);
    put32(40, quint32(samples * 2));
    for (int i = 0; i < samples; ++i) {
        // The peak of 8000 stays well inside the 16-bit range. The cast by way of qint16 keeps the
        // bit pattern of negative samples.
        put16(44 + i * 2, quint16(qint16(8000 * std::sin(2 * M_PI * 440 * i / rate))));
    }
    return wav;
}

} // namespace

TutorStandIn::Scripted TutorStandIn::refusal(int status, const std::string& code, const std::string& message) {
    // An ordered_json keeps the keys as inserted, where nlohmann::json would sort them.
    nlohmann::ordered_json body = {{"error", {{"code", code}, {"message", message}, {"requestId", "stand-in"}}}};
    return {status,
            QByteArray::fromStdString(writeJson(body)),
            {{"Content-Type", "application/json"}},
            {},
            false};
}

TutorStandIn::TutorStandIn(std::string acceptedToken) : accepted(std::move(acceptedToken)) {}

// Replies for one path queue up and are used in the order they were added, one per request.
void TutorStandIn::script(const QString& path, Scripted reply) { scripted[path].push_back(std::move(reply)); }

std::string TutorStandIn::verdictFor(const std::string& expected, const std::string& transcript) {
    const std::string want = normalised(expected), said = normalised(transcript);
    // An expected answer with no letter or digit normalises to nothing and is never "correct",
    // even against an equally empty transcript.
    if (!want.empty() && want == said) return "correct";
    // Either text may contain the other: "Paris" against "it is Paris" is partial. Both must be
    // non-empty, because find reports an empty string as present in any text. The search goes by
    // characters, not by whole words.
    if (!want.empty() && !said.empty() &&
        (want.find(said) != std::string::npos || said.find(want) != std::string::npos)) {
        return "partial";
    }
    return "wrong";
}

QCoro::Task<QByteArray> TutorStandIn::speech(QString text, QString language) {
    // The process lives in the coroutine's frame, so it outlasts both waits below.
    QProcess process;
    const QString voice = language == QLatin1String("fr") ? QStringLiteral("fr") : QStringLiteral("en");
    // The "--" ends the options, so a text that begins with a dash is spoken and not read as a
    // switch.
    const QStringList arguments{QStringLiteral("--stdout"), QStringLiteral("-v"), voice, QStringLiteral("--"), text};
    co_await qCoro(process).start(QStringLiteral("espeak-ng"), arguments);
    const bool finished = co_await qCoro(process).waitForFinished(std::chrono::seconds(10));
    // A program that is missing, fails or takes over ten seconds leaves the audio empty, which
    // selects the tone below.
    QByteArray audio = finished && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
    // 44 bytes is a bare WAV header; output no longer than that holds no sound.
    co_return audio.size() > 44 ? audio : tone();
}

QCoro::Task<TutorStandIn::Scripted> TutorStandIn::reply(ServiceRequest request) {
    // Logged before the hook runs, so the hook already finds this request in received(). A script
    // the hook queues for the same path still applies to this request, since the queues are looked
    // up afterwards.
    requests.push_back(request);
    if (onRequest) onRequest(request);
    const QString path = request.url.path();
    // A script wins over everything below, the token check included. A used-up queue stays in the
    // map, hence the test for empty.
    if (auto queued = scripted.find(path); queued != scripted.end() && !queued->second.empty()) {
        Scripted next = std::move(queued->second.front());
        queued->second.pop_front();
        co_return next;
    }
    if (path == QLatin1String("/v1/tutor/speak")) {
        // A missing header is an empty optional, which differs from any value and so is refused
        // too.
        if (request.header("Authorization") != "Bearer " + QByteArray::fromStdString(accepted)) {
            co_return envelope(401, "unauthorized", "The bearer token was not accepted.");
        }
        // Declared outside the try block because the parsed object dies with its parser there;
        // field returns copies.
        std::string text, language;
        try {
            simdjson::dom::parser parser;
            auto object = json::asObject(json::parse(parser, request.body.toStdString()));
            text = field(object, "text");
            language = field(object, "language");
        } catch (const std::exception&) {
            co_return envelope(400, "invalid_request", "The body is not a JSON object.");
        }
        QByteArray audio = co_await speech(QString::fromStdString(text), QString::fromStdString(language));
        // The MP3 reply differs only in its tag and content type; the bytes behind the tag are the
        // same audio.
        if (!speaksMP3) co_return Scripted{200, audio, {{"Content-Type", "audio/wav"}}, {}, false};
        // An ID3v2.4 header with no frames: the tag a service's MP3 begins with.
        co_return Scripted{200, QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + audio,
                           {{"Content-Type", "audio/mpeg"}}, {}, false};
    }
    co_return answer(request, path);
}

// The order of checks decides which refusal a request gets: token, then method, then body, then
// path. An unknown path therefore gets 404 only when it comes with the token, as a POST and with a
// JSON object; as a GET with the token it gets 405.
TutorStandIn::Scripted TutorStandIn::answer(const ServiceRequest& request, const QString& path) {
    if (path == QLatin1String("/v1/readiness")) {
        return jsonReply(200, {{"ready", true},
                               {"service", "tutor stand-in"},
                               {"environment", "production"},
                               {"problems", nlohmann::json::array()}});
    }
    const bool open = path == QLatin1String("/v1/funnel") || path == QLatin1String("/v1/tutor/cards");
    const bool authorised =
        request.header("Authorization") == "Bearer " + QByteArray::fromStdString(accepted);
    if (!open && !authorised) return envelope(401, "unauthorized", "The bearer token was not accepted.");
    if (path == QLatin1String("/v1/tutor/config")) {
        if (request.method != ServiceRequest::Method::get) return envelope(405, "invalid_request", "GET only.");
        const std::string language = QUrlQuery(request.url).queryItemValue(QStringLiteral("language")).toStdString();
        return jsonReply(200, {{"voiceFingerprint", "stand-in-voice-" + language}, {"language", language}});
    }
    if (request.method != ServiceRequest::Method::post) return envelope(405, "invalid_request", "POST only.");
    // The parser owns the memory that body points into, so it must live as long as the last field
    // read below.
    simdjson::dom::parser parser;
    simdjson::dom::object body;
    try {
        body = json::asObject(json::parse(parser, request.body.toStdString()));
    } catch (const std::exception&) {
        return envelope(400, "invalid_request", "The body is not a JSON object.");
    }
    // Any other language, or none, gets the French texts.
    const bool english = field(body, "language") == "en";
    if (path == QLatin1String("/v1/tutor/grade")) {
        const std::string back = field(body, "back");
        // The 0.9 remains only for a wrong answer; the other two verdicts set their own
        // confidence.
        Grade grade{verdictFor(back, field(body, "transcript")), "", std::nullopt, 0.9};
        if (grade.verdict == "correct") {
            grade.feedback = english ? "Correct." : "Exact.";
            grade.confidence = 0.95;
            grade.enrichment = english ? "Well remembered." : "Bien retenu.";
        } else if (grade.verdict == "partial") {
            grade.feedback = (english ? "Almost: " : "Presque : ") + back;
            grade.confidence = 0.6;
        } else {
            grade.feedback = (english ? "The answer was " : "La réponse était ") + back;
        }
        // The hook runs after the default grade is filled in and before the reply is built, so
        // whatever it changes is what the client reads.
        if (grading) grading(back, field(body, "transcript"), grade);
        nlohmann::json reply = {{"contentVerdict", grade.verdict},
                                {"spokenFeedback", grade.feedback},
                                {"confidence", grade.confidence},
                                {"enrichment", nullptr}};
        if (grade.enrichment) reply["enrichment"] = *grade.enrichment;
        return jsonReply(200, reply);
    }
    if (path == QLatin1String("/v1/tutor/variants")) {
        const std::string front = field(body, "front");
        return jsonReply(200, {{"variants",
                                {(english ? "In other words: " : "Autrement dit : ") + front,
                                 (english ? "Tell me: " : "Dis-moi : ") + front}}});
    }
    if (path == QLatin1String("/v1/tutor/mnemonic")) {
        return jsonReply(200, {{"mnemonic", (english ? "Picture " : "Imagine ") + field(body, "back") + "."}});
    }
    if (path == QLatin1String("/v1/tutor/image")) {
        nlohmann::json reply = {{"image", nullptr}};
        // The picture is parsed back from its text so that it is nested as an object and not as a
        // quoted string.
        if (proposed) reply["image"] = nlohmann::json::parse(proposed->json());
        return jsonReply(200, reply);
    }
    if (path == QLatin1String("/v1/tutor/cards")) {
        nlohmann::json cards = nlohmann::json::array();
        int64_t count = 4;
        if (auto wanted = json::optionalInt64(body, "count")) count = *wanted;
        const std::string source = field(body, "source");
        size_t start = 0;
        // One card per sentence of the source, as many as asked.
        while (int64_t(cards.size()) < count && start < source.size()) {
            // With "Paris is big. Lyon too." the first end is 12, giving back "Paris is big" and
            // front "Complete: Paris "; the search resumes at 13 and finds "Lyon too". Then start
            // equals the size and the loop ends with two cards, though four were asked for.
            size_t end = source.find_first_of(".!?\n", start);
            // Text after the last stop counts as a sentence; start then passes the size and ends
            // the loop.
            if (end == std::string::npos) end = source.size();
            std::string sentence = text::trimmed(source.substr(start, end - start));
            // Blank pieces, as between the dots of "...", make no card and do not count towards
            // the number asked.
            if (!sentence.empty()) {
                cards.push_back({{"front", (english ? "Complete: " : "Complète : ") + sentence.substr(0, sentence.size() / 2)},
                                 {"back", sentence}});
            }
            start = end + 1;
        }
        const std::string deck = field(body, "deck");
        return jsonReply(200, {{"deck", deck.empty() ? (english ? "Generated cards" : "Cartes générées") : deck},
                               {"cards", cards}});
    }
    if (path == QLatin1String("/v1/tutor/session/close")) return jsonReply(200, nlohmann::json::object());
    if (path == QLatin1String("/v1/funnel")) return {204, {}, {}, {}, false};
    return envelope(404, "not_found", "No such operation.");
}

QCoro::Task<ServiceResponse> TutorStandIn::send(ServiceRequest request) {
    // Both limits are copied before the request is moved into reply.
    const auto timeout = request.timeout;
    const int64_t cap = request.maxBodyBytes;
    Scripted scripted = co_await reply(std::move(request));
    co_return co_await deliver(std::move(scripted), timeout, cap);
}

QCoro::Task<ServiceResponse> TutorStandIn::deliver(Scripted scripted, std::chrono::milliseconds timeout, int64_t cap) {
    if (scripted.delay.count() > 0) {
        // A delay equal to the time-out already counts as too late. With a delay of 90 s and a
        // limit of 60 s the caller waits 60 s, as it would on a real network. The 4 is
        // TransportError::timeoutCode, which makes timedOut() true.
        if (scripted.delay >= timeout) {
            co_await QCoro::sleepFor(timeout);
            throw TransportError("The request timed out.", 4);
        }
        co_await QCoro::sleepFor(scripted.delay);
    }
    // Checked after the delay, so a connection can also drop late.
    if (scripted.dropConnection) throw TransportError("The connection was closed.", 2);
    ServiceResponse response;
    response.status = scripted.status;
    response.headers = std::move(scripted.headers);
    response.body = std::move(scripted.body);
    // A body of exactly the cap passes whole; one byte more is cut and flagged, with status and
    // headers kept.
    if (response.body.size() > cap) {
        response.body.truncate(qsizetype(cap));
        response.overCap = true;
    }
    co_return response;
}

} // namespace vellorin
