// The application's ears over the speech listener of the real microphone.
#pragma once

#include "live/walk/WalkEars.hpp"

namespace vellorin {

class Microphone : public WalkEars {
public:
    explicit Microphone(std::shared_ptr<SpeechListener> listener) : listener(std::move(listener)) {}

    // The ears over this computer's microphone, heard in the teacher language.
    // Throws STTError (no access, no model); the microphone opens at startCapture().
    static QCoro::Task<std::shared_ptr<WalkEars>> open();

    void startCapture() override;
    void mute() override;
    void unmute(Duration delay) override;
    void shutdown() override;
    QCoro::Task<> expect(std::set<std::string> languages) override;
    void expectSpeech(std::optional<ExpectedSpeech> expected) override;
    QCoro::Task<ListenResult> listen(std::optional<std::string> language, Duration silenceEndpoint,
                                     Duration maxDuration, Duration noSpeechTimeout, std::optional<Duration> wordsBy,
                                     OnUpdate onUpdate, WhileSpeaking whileSpeaking, InterruptIf interruptIf,
                                     std::stop_token stop) override;

    const std::shared_ptr<SpeechListener> listener;
};

} // namespace vellorin
