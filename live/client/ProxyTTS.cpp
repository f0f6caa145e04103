/*
 * Turns lines of text into audio through the tutor service client, asking for questions and
 * feedback as different kinds. The factory first reads the voice settings, and the provider then
 * keeps their fingerprint and the walk session for its lifetime. Both synthesize methods go
 * through usableAudio, which decides whether a reply can be returned, is worth one more request or
 * is a failure.
 */
#include "live/client/ProxyTTS.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"

namespace vellorin {

ProxyTTS::ProxyTTS(std::shared_ptr<VeruduvaClient> client, std::string voiceFingerprint,
                   std::optional<std::string> walkSession)
    : client(std::move(client)), fingerprint(std::move(voiceFingerprint)), session(std::move(walkSession)) {}

QCoro::Task<std::shared_ptr<ProxyTTS>> ProxyTTS::speechProvider(std::shared_ptr<VeruduvaClient> client,
                                                                std::optional<std::string> walkSession) {
    // Each task is made apart from its await: g++ 12 destroys the temporaries
    // of a co_await expression twice when the awaited task throws.
    auto reading = client->voiceConfig(std::string(TeacherLanguage::current().rawValue()), walkSession);
    auto config = co_await std::move(reading);
    co_return std::make_shared<ProxyTTS>(client, config.fingerprint, walkSession);
}

QCoro::Task<QByteArray> ProxyTTS::synthesize(std::string text) {
    auto audio = usableAudio(std::move(text), VeruduvaClient::SpeechKind::feedback);
    co_return co_await std::move(audio);
}

QCoro::Task<QByteArray> ProxyTTS::synthesizeQuestion(std::string text) {
    auto audio = usableAudio(std::move(text), VeruduvaClient::SpeechKind::question);
    co_return co_await std::move(audio);
}

// Only a short reply leads to a second request: an exception from speak leaves the loop at once.
// The language is read anew for each attempt.
QCoro::Task<QByteArray> ProxyTTS::usableAudio(std::string text, VeruduvaClient::SpeechKind kind) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The text is passed without a move because a second attempt needs it again.
        auto speaking = client->speak(text, kind, std::string(TeacherLanguage::current().rawValue()), session);
        QByteArray data = co_await std::move(speaking);
        // A reply of exactly shortReplyBytes still counts as short.
        if (data.size() > shortReplyBytes) {
            if (isAudio(std::string_view(data.constData(), static_cast<size_t>(data.size())))) co_return data;
            // Not worth a second request: a service that answers a line with
            // something else keeps doing so.
            Diag::log("tts: the service sent " + std::to_string(data.size()) + " bytes that are not audio; not kept");
            throw VeruduvaClient::Failure::malformedResponse();
        }
        Diag::log("tts: the service sent only " + std::to_string(data.size()) + " bytes (attempt " +
                  std::to_string(attempt) + "/2); not kept");
    }
    throw VeruduvaClient::Failure::malformedResponse();
}

} // namespace vellorin
