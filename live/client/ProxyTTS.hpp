// The tutor service's voice for one walk: every line is spoken by the
// service; a reply of 999 bytes or fewer is asked for once more and never
// passed on (two short replies are a malformed response), nor is a reply
// that does not begin as a sound file.
#pragma once

#include "live/client/VeruduvaClient.hpp"
#include "live/speech/TTSProvider.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vellorin {

class ProxyTTS final : public ServiceSpeech {
public:
    ProxyTTS(std::shared_ptr<VeruduvaClient> client, std::string voiceFingerprint,
             std::optional<std::string> walkSession);

    // Reads the service's voice for the teacher language and gives its provider.
    static QCoro::Task<std::shared_ptr<ProxyTTS>> speechProvider(std::shared_ptr<VeruduvaClient> client,
                                                                 std::optional<std::string> walkSession);

    QCoro::Task<QByteArray> synthesize(std::string text) override;
    QCoro::Task<QByteArray> synthesizeQuestion(std::string text) override;
    std::string voiceFingerprint() const override { return fingerprint; }
    const std::optional<std::string>& walkSession() const { return session; }

private:
    QCoro::Task<QByteArray> usableAudio(std::string text, VeruduvaClient::SpeechKind kind);

    std::shared_ptr<VeruduvaClient> client;
    std::string fingerprint;
    std::optional<std::string> session;
};

} // namespace vellorin
