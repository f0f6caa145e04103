// How a walk hears the learner and speaks to him: one listening interface and
// one audio interface, so the same walk runs over the real microphone and
// player in the application and over scripted ones in tests and self-tests.
//
// Ears: made -> capturing (startCapture) -> languages expected -> per card:
// muted while a line plays, unmuted after a delay, the turn's speech
// expected, one turn -> shut down at the walk's end. The walk calls every
// member on the main thread; the only overlap is a verdict's playback
// unmuting while an after-verdict turn runs.
#pragma once

#include "live/speech/SpeechListener.hpp"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace vellorin {

class WalkEars {
public:
    using Duration = std::chrono::milliseconds;
    using OnUpdate = SpeechListener::OnUpdate;
    using WhileSpeaking = SpeechListener::WhileSpeaking;
    using InterruptIf = SpeechListener::InterruptIf;

    virtual ~WalkEars() = default;

    // Opens the microphone; again after shutdown. Throws when it cannot.
    virtual void startCapture() = 0;
    // Audio that arrives is not heard until unmute.
    virtual void mute() = 0;
    // Audio counts again from `delay` after now.
    virtual void unmute(Duration delay) = 0;
    virtual void shutdown() = 0;
    // Gets ready to hear answers in these language codes.
    virtual QCoro::Task<> expect(std::set<std::string> languages) = 0;
    // The speech the coming turns are judged against (a card's answer, the
    // replies after a verdict); none: the ears' default. Ears that need no
    // expectations ignore it.
    virtual void expectSpeech(std::optional<ExpectedSpeech> expected) { (void)expected; }
    // One listening turn; `stop` ends it with SpeechCancelled.
    virtual QCoro::Task<ListenResult> listen(std::optional<std::string> language, Duration silenceEndpoint,
                                             Duration maxDuration, Duration noSpeechTimeout,
                                             std::optional<Duration> wordsBy, OnUpdate onUpdate,
                                             WhileSpeaking whileSpeaking, InterruptIf interruptIf,
                                             std::stop_token stop) = 0;

    // The answer to a question: 1.8 s of silence ends it, at most
    // max(W + 22, 30) s, W s without speech (W the answer-wait setting).
    QCoro::Task<ListenResult> listenForAnswer(std::optional<std::string> language, OnUpdate onUpdate,
                                              std::stop_token stop);
    // The short reply after a verdict, in the home language: 1.2 s of
    // silence, at most 12 s, `window` without speech, no words by window + 2 s.
    QCoro::Task<ListenResult> listenAfterVerdict(Duration window, WhileSpeaking whileSpeaking,
                                                 InterruptIf interruptIf, std::stop_token stop);
};

// The walk's audio output: one session per walk, one line at a time.
class TutorAudio {
public:
    virtual ~TutorAudio() = default;
    // Prepares output for a walk; throwing ends the walk.
    virtual void beginSession() = 0;
    // Called once at the walk's end, also when beginSession never ran or failed.
    virtual void endSession() = 0;
    // Plays the file to its end; never throws (an unplayable file just returns).
    virtual QCoro::Task<> play(std::filesystem::path url) = 0;
    // Ends the line being played at once, so that a pending play returns.
    virtual void stopPlayback() = 0;
    // Whether lines are heard: false once playback showed that nothing can sound here.
    virtual bool canPlay() const { return true; }
};

} // namespace vellorin
