/*
 * Reports an onboarding event to the service at most once per marker file. recordOnce first rules
 * out overridden set-ups, then looks for the marker, writes it, and only then checks the address
 * and launches the request. An event therefore counts as recorded even when its request fails or
 * no address is available.
 */
#include "live/client/AppFunnel.hpp"

#include "core/base/Config.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/Settings.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace vellorin::AppFunnel {

namespace {
// Indexed by the value of Event, so the order must match the enum: tutor_door_viewed is 3 and
// takes the fourth name.
constexpr std::array<std::string_view, 4> names{"starter_deck_picked", "collection_imported",
                                                "empty_collection_started", "tutor_door_viewed"};

QCoro::Task<> send(ServiceRequest request) {
    try {
        ServiceResponse ignored = co_await ServiceTransport::shared()->send(std::move(request));
    } catch (const std::exception&) {
        // A lost report is never retried.
    }
}
} // namespace

std::string_view rawValue(Event event) { return names[size_t(event)]; }

ServiceRequest request(Event event, const QUrl& base) {
    ServiceRequest built;
    built.method = ServiceRequest::Method::post;
    QUrl url = base;
    QString path = url.path();
    // A base path of "/api" gives "/api/v1/funnel", and an empty one gives "/v1/funnel".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("v1/funnel"));
    built.url = url;
    built.setHeader("Content-Type", "application/json");
    built.setHeader("x-veruduva-surface", "app");
    const std::string body = writeJson(nlohmann::json{{"event", std::string(rawValue(event))}, {"platform", "linux"}});
    built.body = QByteArray(body.data(), qsizetype(body.size()));
    built.timeout = std::chrono::seconds(4);
    built.maxBodyBytes = 64 * 1024;
    return built;
}

void recordOnce(Event event) {
    for (const char* key : {"VERUDUVA_HOME", "VERUDUVA_SYNC_DIR", "VERUDUVA_API", "XCTestConfigurationFilePath"}) {
        if (Environment::value(key)) return;
    }
    if (Settings::shared().string("veruduvaAPI")) return;
    std::filesystem::path marker;
    try {
        marker = Config::supportDirectory() / ".funnel-sent" / std::string(rawValue(event));
    } catch (const std::exception&) {
        // Without a support folder nothing could remember the event, so it is not reported.
        return;
    }
    // With an error code, exists does not throw; a failed check counts as no marker.
    std::error_code error;
    if (std::filesystem::exists(marker, error)) return;
    try {
        writeFileAtomically(marker, "1");
    } catch (const std::exception&) {
        // The event may then be reported again later.
    }
    // With no address configured (and no built-in one) there is nowhere to
    // report to; only an https address is ever used for it.
    const QUrl base = VeruduvaClient::baseURL();
    if (base.isEmpty() || base.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return;
    // The task is dropped, yet the coroutine runs on by itself and swallows its own failures.
    send(request(event, base));
}

} // namespace vellorin::AppFunnel
