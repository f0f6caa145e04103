// The two devices of a scripted walk, for the self-tests: ears that answer
// every listen with the next line of a script at once (and "on arrête" once
// the script is used up, so every scripted walk ends), and audio that plays
// nothing but keeps the bytes of every clip in order, so a check can read
// back what the tutor said.
#pragma once

#include "live/walk/WalkEars.hpp"

#include <QByteArray>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vellorin {

class ScriptedEars : public WalkEars {
public:
    // How long a listen for an answer was prepared to wait.
    struct AnswerWindow {
        Duration noSpeech{0};
        Duration longest{0};
        bool operator==(const AnswerWindow&) const = default;
    };

    explicit ScriptedEars(std::vector<std::string> answers = {});

    void startCapture() override {}
    void mute() override {}
    void unmute(Duration) override {}
    void shutdown() override {}
    QCoro::Task<> expect(std::set<std::string>) override;
    // Every listen takes the next answer; only listens for an answer (no
    // `wordsBy`) leave a window.
    QCoro::Task<ListenResult> listen(std::optional<std::string> language, Duration silenceEndpoint,
                                     Duration maxDuration, Duration noSpeechTimeout, std::optional<Duration> wordsBy,
                                     OnUpdate onUpdate, WhileSpeaking whileSpeaking, InterruptIf interruptIf,
                                     std::stop_token stop) override;

    int count() const;
    std::vector<AnswerWindow> windows() const;

private:
    mutable std::mutex lock;
    std::deque<std::string> answers;
    int listens = 0;
    std::vector<AnswerWindow> answerWindows;
};

class SilentAudio : public TutorAudio {
public:
    void beginSession() override {}
    void endSession() override {}
    // Keeps the clip's bytes, or "(no such clip)" when it cannot be read.
    QCoro::Task<> play(std::filesystem::path url) override;
    void stopPlayback() override {}

    std::vector<QByteArray> played;
};

} // namespace vellorin
