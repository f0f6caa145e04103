/*
 * Turns text into speech through the service client and refuses replies too short to be usable
 * audio. The factory asks the service for the voice's fingerprint before it builds the object;
 * both synthesize calls then differ only in the kind they hand to the shared retry loop.
 */
#include "live/speech/ProxyTTS.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"

namespace vellorin {

namespace {
std::string teacherCode() {
    // A language other than English falls back to "fr".
    return TeacherLanguage::current() == TeacherLanguage::en ? "en" : "fr";
}
} // namespace

ProxyTTS::ProxyTTS(std::shared_ptr<VeruduvaClient> client, std::string voiceFingerprint,
                   std::optional<std::string> walkSession)
    : client(std::move(client)), fingerprint(std::move(voiceFingerprint)), session(std::move(walkSession)) {}

QCoro::Task<std::shared_ptr<ProxyTTS>> ProxyTTS::speechProvider(std::shared_ptr<VeruduvaClient> client,
                                                                std::optional<std::string> walkSession) {
    auto config = co_await client->voiceConfig(teacherCode(), walkSession);
    co_return std::make_shared<ProxyTTS>(client, config.fingerprint, walkSession);
}

QCoro::Task<QByteArray> ProxyTTS::synthesize(std::string text) {
    co_return co_await usableAudio(std::move(text), VeruduvaClient::SpeechKind::feedback);
}

QCoro::Task<QByteArray> ProxyTTS::synthesizeQuestion(std::string text) {
    co_return co_await usableAudio(std::move(text), VeruduvaClient::SpeechKind::question);
}

QCoro::Task<QByteArray> ProxyTTS::usableAudio(std::string text, VeruduvaClient::SpeechKind kind) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The text is not moved in, because a second attempt sends it again. An exception from
        // here ends the call at once; only short replies are retried.
        QByteArray data = co_await client->speak(text, kind, teacherCode(), session);
        if (data.size() > shortReplyBytes) co_return data;
        Diag::log("tts: the service sent only " + std::to_string(data.size()) + " bytes (attempt " +
                  std::to_string(attempt) + "/2); not kept");
    }
    throw VeruduvaClient::Failure::malformedResponse();
}

} // namespace vellorin
