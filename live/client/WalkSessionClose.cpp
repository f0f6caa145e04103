// The close report's saved form and the classification of the error that
// ended a walk.
#include "live/client/WalkSessionClose.hpp"

#include "live/client/ServiceFailure.hpp"
#include "live/client/ServiceTransport.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "live/speech/STTError.hpp"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

namespace vellorin {

namespace {
// Indexed by the numeric value of Step, so the order must match the enumerators and a new step
// needs its entry here. The names are also written to saved reports: renaming one makes older
// files undecodable, and prune then deletes them.
constexpr std::array<std::string_view, 8> stepNames{"setup",    "audio",  "preflight", "microphone",
                                                    "question", "listen", "grade",     "save"};

bool serviceCodeKept(const std::string& code) {
    return code == "ai_unavailable" || code == "invalid_session" || code == "rate_limit_exceeded" ||
           code == "invalid_request";
}
} // namespace

std::string_view WalkFailure::rawValue(Step step) { return stepNames[size_t(step)]; }

// Linear search, the inverse of rawValue; an unknown name gives none, which decoded turns into an
// error.
std::optional<WalkFailure::Step> WalkFailure::stepFromRawValue(std::string_view raw) {
    for (size_t i = 0; i < stepNames.size(); ++i) {
        if (stepNames[i] == raw) return Step(i);
    }
    return std::nullopt;
}

// Rethrows the stored exception so that the catch clauses can sort it by type into a short code
// and, where one exists, a number. A null error throws nothing and keeps "other".
WalkFailure::WalkFailure(Step step, std::exception_ptr error) : step(step), code("other") {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ServiceFailure& failure) {
        switch (failure.kind) {
        case ServiceFailure::Kind::service:
            // Only the listed service codes pass through; the rest collapse to "http", with the
            // status kept either way. For example "rate_limit_exceeded" with 429 stays as it is,
            // while an unlisted code with 500 becomes "http" and 500.
            code = serviceCodeKept(failure.code) ? failure.code : "http";
            number = failure.status;
            break;
        case ServiceFailure::Kind::offline:
            code = "network";
            // Without a URL code the number stays unset, so the saved report omits it.
            if (failure.urlCode) number = *failure.urlCode;
            break;
        case ServiceFailure::Kind::keychainRefused:
            code = "keychain";
            number = failure.keychainStatus;
            break;
        case ServiceFailure::Kind::notSignedIn:
            code = "signed_out";
            break;
        case ServiceFailure::Kind::malformedResponse:
            code = "invalid_response";
            break;
        }
    } catch (const STTError& speech) {
        switch (speech.kind) {
        case STTError::Kind::localeUnsupported: code = "unsupported_language"; break;
        case STTError::Kind::micDenied: code = "mic_permission"; break;
        case STTError::Kind::noAudioFormat: code = "audio_format"; break;
        case STTError::Kind::microphoneUnavailable: code = "mic_unavailable"; break;
        case STTError::Kind::modelUnavailable: code = "speech_model"; break;
        }
    } catch (const TransportError& transport) {
        code = "network";
        if (transport.code) number = *transport.code;
    } catch (const std::filesystem::filesystem_error& file) {
        // Must stand before the std::system_error clause: filesystem_error derives from it and
        // would otherwise be reported as "posix".
        code = "file";
        number = file.code().value();
    } catch (const FileError&) {
        code = "file";
    } catch (const std::system_error& system) {
        code = "posix";
        number = system.code().value();
    } catch (...) {
        // Any other error keeps "other" with no number.
    }
}

// Optional parts are left out rather than written as null: no "failure" without a failure, no
// "number" without a number, no "endedAtMs" without an end time. The key names must stay in step
// with decoded, which reads the same ones back.
std::string WalkSessionClose::encoded() const {
    nlohmann::json object = {{"sessionRef", sessionRef},       {"startedAtMs", startedAtMs},
                             {"cards", cards},                 {"queuedCards", queuedCards},
                             {"ttsSeconds", ttsSeconds},       {"ttsCachedSeconds", ttsCachedSeconds},
                             {"upstreamErrors", upstreamErrors}, {"micDrops", micDrops},
                             {"endReason", endReason}};
    if (failure) {
        nlohmann::json saved = {{"step", std::string(WalkFailure::rawValue(failure->step))}, {"code", failure->code}};
        if (failure->number) saved["number"] = *failure->number;
        object["failure"] = saved;
    }
    if (endedAtMs) object["endedAtMs"] = *endedAtMs;
    return writeJson(object);
}

// Throws when a required field is missing or has the wrong type, so a partly filled report is
// never returned. During prune such an exception costs the file, so a newly required field would
// discard the reports saved before it existed.
WalkSessionClose WalkSessionClose::decoded(std::string_view text) {
    // The parser owns the memory behind the parsed object, so it has to live until the last field
    // has been read.
    simdjson::dom::parser parser;
    auto object = json::asObject(json::parse(parser, text), "close report");
    WalkSessionClose report;
    report.sessionRef = json::requiredString(object, "sessionRef");
    report.startedAtMs = json::requiredInt64(object, "startedAtMs");
    report.cards = json::requiredInt64(object, "cards");
    report.queuedCards = json::requiredInt64(object, "queuedCards");
    report.ttsSeconds = json::requiredInt64(object, "ttsSeconds");
    report.ttsCachedSeconds = json::requiredInt64(object, "ttsCachedSeconds");
    report.upstreamErrors = json::requiredInt64(object, "upstreamErrors");
    report.micDrops = json::requiredInt64(object, "micDrops");
    report.endReason = json::requiredString(object, "endReason");
    if (auto saved = json::optionalObject(object, "failure")) {
        auto step = WalkFailure::stepFromRawValue(json::requiredString(*saved, "step"));
        // An unknown step rejects the whole report instead of dropping just its failure.
        if (!step) throw JsonReadError(JsonReadError::Kind::wrongType, "failure.step: not a walk step");
        // Restores the code and number as they were saved, without classifying an exception again.
        report.failure = WalkFailure(*step, std::string(json::requiredString(*saved, "code")),
                                     json::optionalInt64(*saved, "number"));
    }
    // Absence is accepted here, but prune deletes a report without an end time because its age
    // cannot be judged.
    report.endedAtMs = json::optionalInt64(object, "endedAtMs");
    return report;
}

} // namespace vellorin
