// When a listening turn ends: the rules one 0.1 s tick applies, as a pure
// state machine over the values the tick reads (the time, the sink's buffer
// count, the last confirmed voice, the transcript and when it last changed,
// whether the caller's playback has finished).
//
// States: playing (the caller's playback runs; only words over it are
// watched) -> listening (from the start when there is no playback). The
// switch happens at most once and restarts the turn's clock and the
// watchdog's reference. After words, `holdStart` marks since when a recent
// voice has kept a finished-looking transcript open. A tick that ends the
// turn returns its reason and flags; the detector is not ticked again.
#pragma once

#include "live/speech/AudioBuffer.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vellorin {

struct TurnLimits {
    std::chrono::milliseconds silenceEndpoint;
    std::chrono::milliseconds maxDuration;
    std::chrono::milliseconds noSpeechTimeout;
    std::optional<std::chrono::milliseconds> wordsBy;
};

class TurnEndDetector {
public:
    using Clock = SpeechClock;
    using TimePoint = SpeechClock::TimePoint;

    static constexpr auto tick = std::chrono::milliseconds(100);
    static constexpr auto watchdog = std::chrono::milliseconds(1500);
    static constexpr auto playbackVoiceQuiet = std::chrono::milliseconds(600);
    static constexpr auto transcriptStillBeforeInterrupt = std::chrono::milliseconds(600);
    static constexpr auto noSpeechVoiceGrace = std::chrono::milliseconds(2000);
    static constexpr auto afterSpeechVoiceGrace = std::chrono::milliseconds(700);
    static constexpr auto longestVoiceHold = std::chrono::seconds(8);
    // How much longer a turn waits, for silence and for the voice, while its speech matched nothing
    // expected: the learner may be pausing inside an answer ("George", a pause, "Washington"), and a turn
    // ended there would be heard as nothing. The caller ends it where the hold begins (endAtHold) when
    // the turn's final search hears it as something expected after all.
    static constexpr auto unmatchedHold = std::chrono::milliseconds(1500);

    struct Tick {
        TimePoint now;
        int64_t bufferCount = 0;
        std::optional<TimePoint> lastVoice;
        std::string transcript; // trimmed
        TimePoint lastEventAt;
        bool playbackDone = false;
        std::optional<TimePoint> lastLoudVoice; // see VoiceActivity
    };

    enum class Step {
        carryOn,
        // The playback finished this tick: start the recorded take when none
        // was started, and measure the onset from now if nothing was heard.
        playbackEnded,
        ended,
    };

    struct Outcome {
        Step step = Step::carryOn;
        std::string reason;
        bool microphoneStopped = false; // reopen the microphone before returning
        bool cutShort = false;
        bool playbackEnded = false; // also set when the same tick ended the turn
        // This tick would have ended the turn but for the unmatched hold (see unmatchedHold).
        bool holdBegan = false;
        // The turn ended, however, with neither a loud voice nor words since the unmatched hold began: what
        // the hold waited for never came, and the turn is heard as it would have been where the hold began.
        bool heldInVain = false;
    };

    // `interruptIf` may be empty; `playback` says whether the caller gave one;
    // `takeStarted` whether the recorded take already plays.
    TurnEndDetector(TurnLimits limits, TimePoint start, int64_t countAtStart, bool playback, bool takeStarted,
                    std::function<bool(const std::string&)> interruptIf);

    Outcome advance(const Tick& tick);
    // At the tick a hold began: the turn ends there after all, heard as it was then.
    Outcome endAtHold();

    TimePoint start() const { return turnStart; }
    bool playbackRunning() const { return playing; }

    // After words, or a voice without them, once the voice and the
    // transcript have been still a moment, the speech looks over: the final
    // search may begin while the turn waits out its silence (a search begun
    // in a pause within the answer is begun again after it). A voice without
    // words is searched too: the streaming search can miss what the final
    // one hears, and the turn would then wait out its no-speech time.
    static constexpr auto settleAfter = std::chrono::milliseconds(300);
    static bool speechLooksOver(const Tick& tick);

    // The drain limit of an ended turn.
    static std::chrono::milliseconds drainLimit(const Outcome& outcome);

private:
    Outcome end(std::string reason, bool cutShort = false);

    TurnLimits limits;
    TimePoint turnStart;
    TimePoint lastProgress;
    int64_t lastCount;
    std::optional<TimePoint> holdStart;
    std::optional<TimePoint> unmatchedHoldStart;
    bool playing;
    bool takeStarted;
    bool playbackEndedThisTick = false;
    std::function<bool(const std::string&)> interruptIf;
};

} // namespace vellorin
