/*
 * Answers the tutor client's requests inside the process, from a table that maps a host name to a
 * script. A test usually calls started, which makes a service, installs its script under a fresh
 * host and returns a client whose base address has that host. Each request then goes through send,
 * which looks up the script, awaits its reply and delivers it under the request's own time limit
 * and size cap. The service counts gradings and records closed walks under its lock, so read those
 * fields under the same lock while requests may be running.
 */
#include "live/client/ServiceStandIn.hpp"

#include "core/base/Json.hpp"

#include <QUuid>
#include <atomic>
#include <map>

namespace vellorin {

namespace {

std::mutex scriptsLock;
std::map<QString, ServiceStandIn::Script>& scripts() {
    static std::map<QString, ServiceStandIn::Script> table;
    return table;
}

QByteArray bytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

// Anything but a JSON object, including unparsable bytes, becomes an empty object, so callers can
// look up keys without checking the type first.
nlohmann::json objectOf(const QByteArray& body) {
    nlohmann::json parsed = json::parseTreeOrDiscarded(std::string_view(body.constData(), size_t(body.size())));
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

// "ID3" is how an MP3 tag begins, and the 1,024 spaces alone take a clip of empty text past the
// 999 bytes that ProxyTTS treats as short.
QByteArray clip(const char* prefix, const std::string& text) {
    return QByteArray(prefix) + QByteArray(1024, ' ') + bytes(text);
}

ServiceStandIn::Reply jsonReply(const nlohmann::ordered_json& body) {
    return {200, bytes(writeJson(body)), {{"content-type", "application/json"}}, {}, false};
}

ServiceStandIn::Reply audioReply(QByteArray clip) { return {200, std::move(clip), {{"content-type", "audio/mpeg"}}, {}, false}; }

} // namespace

std::shared_ptr<ServiceTransport> ServiceStandIn::session(const QString& host, Script script) {
    {
        std::lock_guard guard(scriptsLock);
        scripts()[host] = std::move(script);
    }
    return std::make_shared<ServiceStandIn>();
}

QCoro::Task<ServiceResponse> ServiceStandIn::send(ServiceRequest request) {
    // The script is copied under the lock and run after it is released, because it may suspend and
    // must not block other lookups meanwhile. The copy also keeps the closure alive while its
    // coroutine reads the captures.
    Script script;
    {
        std::lock_guard guard(scriptsLock);
        if (auto found = scripts().find(request.url.host()); found != scripts().end()) script = found->second;
    }
    Reply reply{599, {}, {}, {}, false};
    if (script) {
        Asked asked{request.url.path(QUrl::FullyDecoded), request.body};
        reply = co_await script(std::move(asked));
    }
    co_return co_await TutorStandIn::deliver(std::move(reply), request.timeout, request.maxBodyBytes);
}

QByteArray ScriptedService::question(const std::string& text) { return clip("ID3 question — ", text); }
QByteArray ScriptedService::line(const std::string& text) { return clip("ID3 line — ", text); }

ServiceStandIn::Reply ScriptedService::reply(const ServiceStandIn::Asked& asked) {
    const QString& path = asked.path;
    if (path == QLatin1String("/v1/tutor/config")) {
        return jsonReply({{"voiceFingerprint", voiceFingerprint}, {"language", "fr"}});
    }
    if (path == QLatin1String("/v1/tutor/variants")) return jsonReply({{"variants", nlohmann::json::array()}});
    if (path == QLatin1String("/v1/tutor/speak")) {
        const nlohmann::json body = objectOf(asked.body);
        // A missing or non-string text counts as empty; get would throw on another type.
        const std::string text = body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : "";
        const bool isQuestion = body.contains("kind") && body["kind"] == "question";
        // Questions are answered before linesUnsaid is consulted, so a question with a listed text
        // is still spoken.
        if (isQuestion) return audioReply(question(text));
        if (plan.linesUnsaid.contains(text)) {
            return ServiceStandIn::refusal(502, "ai_unavailable", "The teacher's voice didn't arrive. Try again.");
        }
        return audioReply(line(text));
    }
    if (path == QLatin1String("/v1/tutor/grade")) {
        // Counted before the comparison, so with nth = 2 the first grading succeeds, the second is
        // refused and the third succeeds again.
        ++verdictCount;
        if (plan.verdictFails && plan.verdictFails->nth == verdictCount) {
            return ServiceStandIn::refusal(plan.verdictFails->status, plan.verdictFails->code,
                                           plan.verdictFails->message);
        }
        return jsonReply({{"contentVerdict", "correct"},
                          {"spokenFeedback", "Oui, c'est ça."},
                          {"enrichment", nullptr},
                          {"confidence", 0.95}});
    }
    if (path == QLatin1String("/v1/tutor/session/close")) {
        // A body that is not an object is recorded as an empty one, so the vector still has one
        // entry per close request.
        closedWalkBodies.push_back(objectOf(asked.body));
        return {204, {}, {}, {}, false};
    }
    return ServiceStandIn::refusal(404, "not_found", "Nothing here.");
}

ServiceStandIn::Script ScriptedService::script(std::shared_ptr<ScriptedService> service) {
    return [service](ServiceStandIn::Asked asked) -> QCoro::Task<ServiceStandIn::Reply> {
        // The guard never spans a suspension, since reply is an ordinary call and nothing is
        // awaited here.
        std::lock_guard guard(service->lock);
        co_return service->reply(asked);
    };
}

// The counter alone makes names differ within the process. They must be lower case: QUrl lowers a
// host, and send looks it up by exact match.
QString ScriptedService::freshHost() {
    static std::atomic<int> made{0};
    return QStringLiteral("scripted-%1-%2.invalid")
        .arg(++made)
        .arg(QUuid::createUuid().toString(QUuid::Id128).left(8).toLower());
}

std::shared_ptr<VeruduvaClient> ScriptedService::testClient(const QString& host,
                                                            std::shared_ptr<ServiceTransport> session) {
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(host);
    return std::make_shared<VeruduvaClient>(base, false, std::move(session), std::nullopt,
                                            [] { return Keychain::Read::found("scripted"); });
}

std::pair<std::shared_ptr<ScriptedService>, std::shared_ptr<VeruduvaClient>> ScriptedService::started(Plan plan) {
    auto service = std::make_shared<ScriptedService>(std::move(plan));
    // The same host must go to the script table and to the client, or requests would find no
    // script and get a 599.
    const QString host = freshHost();
    auto session = ServiceStandIn::session(host, script(service));
    return {service, testClient(host, std::move(session))};
}

} // namespace vellorin
