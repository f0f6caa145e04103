/*
 * Decides on each tick whether a listening turn carries on or ends, testing its rules in a fixed
 * order where the first match wins. Interruption comes first, then a stalled microphone, then
 * speech over playback; once playback is done come the duration ceiling, the limits for hearing
 * nothing and the silence after words. Clocks and hold marks persist between ticks, so ticks must
 * arrive in time order. Each ending goes through end(), which adds the flags this state implies.
 */
#include "live/speech/TurnEnd.hpp"

#include "live/speech/SpeechRecognizer.hpp"

namespace vellorin {

TurnEndDetector::TurnEndDetector(TurnLimits limits, TimePoint start, int64_t countAtStart, bool playback,
                                 bool takeStarted, std::function<bool(const std::string&)> interruptIf)
    : limits(limits), turnStart(start), lastProgress(start), lastCount(countAtStart), playing(playback),
      takeStarted(takeStarted), interruptIf(std::move(interruptIf)) {}

TurnEndDetector::Outcome TurnEndDetector::end(std::string reason, bool cutShort) {
    Outcome outcome;
    outcome.step = Step::ended;
    outcome.reason = std::move(reason);
    outcome.cutShort = cutShort;
    outcome.playbackEnded = playbackEndedThisTick;
    outcome.heldInVain = unmatchedHoldStart.has_value();
    return outcome;
}

TurnEndDetector::Outcome TurnEndDetector::advance(const Tick& tick) {
    const auto now = tick.now;
    playbackEndedThisTick = false;

    // The learner spoke again during the unmatched hold, or words came: the turn goes on as any other,
    // however it ends. A room's talk far under the voice does not count; it would only be heard as more speech.
    const bool unmatched = isUnmatchedSpeech(tick.transcript);
    if (unmatchedHoldStart && ((tick.lastLoudVoice && *tick.lastLoudVoice > *unmatchedHoldStart) ||
                               (!unmatched && tick.lastEventAt > *unmatchedHoldStart)))
        unmatchedHoldStart.reset();

    if (interruptIf && interruptIf("")) return end("interrupted", true);

    // The watchdog applies once the take plays, or when no playback holds it back.
    if (tick.bufferCount == lastCount) {
        if ((takeStarted || !playing) && now - lastProgress >= watchdog) {
            Outcome outcome = end("the microphone stopped");
            outcome.microphoneStopped = true;
            return outcome;
        }
    } else {
        lastProgress = now;
    }
    lastCount = tick.bufferCount;

    if (playing) {
        if (tick.playbackDone) {
            playing = false;
            takeStarted = true;
            turnStart = now;
            // Buffers may have stood still through the playback: after 4 s of it, the 1.5 s
            // watchdog would otherwise fire on the next tick with an unchanged count.
            lastProgress = now;
            playbackEndedThisTick = true;
        } else {
            if (tick.transcript.empty()) return {};
            if (tick.lastVoice && now - *tick.lastVoice <= playbackVoiceQuiet) return {};
            auto quiet = now - tick.lastEventAt;
            // If interruptIf declines the words, or is empty, they still end the turn once the
            // silence endpoint is reached.
            if (quiet >= transcriptStillBeforeInterrupt && interruptIf && interruptIf(tick.transcript)) {
                return end("interrupted playback", true);
            }
            if (quiet < limits.silenceEndpoint) return {};
            return end("speech during playback", true);
        }
    }

    auto carryOn = [this] {
        Outcome outcome;
        outcome.step = playbackEndedThisTick ? Step::playbackEnded : Step::carryOn;
        outcome.playbackEnded = playbackEndedThisTick;
        return outcome;
    };

    auto elapsed = now - turnStart;
    if (elapsed >= limits.maxDuration) return end("hit the " + secondsText(limits.maxDuration) + " ceiling");

    if (tick.transcript.empty()) {
        bool recentVoice = tick.lastVoice && now - *tick.lastVoice <= noSpeechVoiceGrace;
        if (elapsed >= limits.noSpeechTimeout && !recentVoice) {
            return end("nothing said in " + secondsText(limits.noSpeechTimeout));
        }
        // A recent voice puts off only the timeout above: with a voice heard 1.5 s ago that one
        // waits, yet wordsBy still ends the turn.
        if (limits.wordsBy && elapsed >= *limits.wordsBy) return end("no words in " + secondsText(*limits.wordsBy));
        return carryOn();
    }

    auto quiet = now - tick.lastEventAt;
    auto voiceQuiet = [&](std::chrono::milliseconds grace) { return !tick.lastVoice || now - *tick.lastVoice > grace; };
    const bool wouldEnd = quiet >= limits.silenceEndpoint && voiceQuiet(afterSpeechVoiceGrace);
    // With a 1 s silence endpoint, an unmatched transcript begins its hold after 1 s unchanged,
    // then needs 2.5 s unchanged and more than 2.2 s without voice to end. The mark limits
    // holdBegan to one tick per hold.
    if (unmatched && wouldEnd && !unmatchedHoldStart) {
        unmatchedHoldStart = now;
        Outcome outcome = carryOn();
        outcome.holdBegan = true;
        return outcome;
    }
    const auto extra = unmatched ? unmatchedHold : std::chrono::milliseconds(0);
    if (quiet < limits.silenceEndpoint + extra) {
        holdStart.reset();
        return carryOn();
    }
    if (!holdStart) holdStart = now;
    if (voiceQuiet(afterSpeechVoiceGrace + extra)) return end("silence after speech");
    // Only a voice still within its grace gets here. The 8 s count from when the text had been
    // still long enough, and start over if it changes.
    if (now - *holdStart >= longestVoiceHold) {
        return end("voice held the turn open for " + secondsText(longestVoiceHold));
    }
    return carryOn();
}

// The hold mark is still set from that tick, so the outcome also carries heldInVain.
TurnEndDetector::Outcome TurnEndDetector::endAtHold() {
    return end("silence after speech");
}

// Words without any voice can qualify. A voice 350 ms ago with text changed 200 ms ago does not
// yet.
bool TurnEndDetector::speechLooksOver(const Tick& tick) {
    return (!tick.transcript.empty() || tick.lastVoice) && (!tick.lastVoice || tick.now - *tick.lastVoice >= settleAfter) &&
           tick.now - tick.lastEventAt >= settleAfter;
}

std::chrono::milliseconds TurnEndDetector::drainLimit(const Outcome& outcome) {
    return outcome.microphoneStopped || outcome.cutShort ? std::chrono::milliseconds(1000)
                                                         : std::chrono::milliseconds(5000);
}

} // namespace vellorin
