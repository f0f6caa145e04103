// The turn-end rules tick by tick on a clock that moves only when the test
// moves it.
#include "live/speech/TurnEnd.hpp"

#include "live/speech/SpeechRecognizer.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace std::chrono_literals;
using TimePoint = SpeechClock::TimePoint;

// Drives a detector the way a turn does: one tick per 0.1 s, audio arriving
// at every tick unless the microphone is stopped.
struct Turn {
    explicit Turn(TurnLimits limits, bool playback = false, std::function<bool(const std::string&)> interrupt = {})
        : detector(limits, start, 0, playback, !playback, std::move(interrupt)) {}

    TimePoint start = TimePoint{} + 1000s;
    TimePoint now = start;
    int64_t count = 0;
    bool micRunning = true;
    bool playbackDone = false;
    std::string transcript;
    TimePoint lastEventAt = start;
    std::optional<TimePoint> lastVoice, lastLoudVoice;
    TurnEndDetector detector;
    bool sawPlaybackEnd = false;
    std::vector<TimePoint> holdsBegun;

    void say(std::string words) {
        transcript = std::move(words);
        lastEventAt = now;
    }

    // Ticks until the turn ends or `limit` has passed; `each` runs before each tick.
    std::optional<TurnEndDetector::Outcome> run(std::chrono::milliseconds limit,
                                                const std::function<void(Turn&)>& each = {}) {
        auto until = now + limit;
        while (now < until) {
            now += TurnEndDetector::tick;
            if (micRunning) count += 1;
            if (each) each(*this);
            auto outcome = detector.advance({now, count, lastVoice, transcript, lastEventAt, playbackDone, lastLoudVoice});
            if (outcome.playbackEnded) sawPlaybackEnd = true;
            if (outcome.holdBegan) holdsBegun.push_back(now);
            if (outcome.step == TurnEndDetector::Step::ended) return outcome;
        }
        return std::nullopt;
    }

    double elapsed() const { return seconds(now - start); }
};

const TurnLimits answer{1800ms, 30000ms, 8000ms, std::nullopt};

TEST(TurnEnd, silenceEndsAtTheNoSpeechTimeoutExactly) {
    Turn turn(answer);
    auto outcome = turn.run(40s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "nothing said in 8.0 seconds");
    EXPECT_DOUBLE_EQ(turn.elapsed(), 8.0);
    EXPECT_FALSE(outcome->microphoneStopped);
    EXPECT_EQ(TurnEndDetector::drainLimit(*outcome), 5000ms);
}

TEST(TurnEnd, aMurmurKeepsTheTurnOpenUntilWordsByOrTheCeiling) {
    auto murmur = [](Turn& turn) {
        if (turn.count % 15 == 0) turn.lastVoice = turn.now; // a voice every 1.5 s
    };
    Turn withoutWordsBy(answer);
    auto ceiling = withoutWordsBy.run(60s, murmur);
    ASSERT_TRUE(ceiling);
    EXPECT_EQ(ceiling->reason, "hit the 30.0 seconds ceiling");
    EXPECT_DOUBLE_EQ(withoutWordsBy.elapsed(), 30.0);

    Turn withWordsBy({1200ms, 12000ms, 2500ms, 4500ms});
    auto wordsBy = withWordsBy.run(60s, murmur);
    ASSERT_TRUE(wordsBy);
    EXPECT_EQ(wordsBy->reason, "no words in 4.5 seconds");
    EXPECT_NEAR(withWordsBy.elapsed(), 4.5, 1e-9);
}

TEST(TurnEnd, wordsByShorterThanTheNoSpeechTimeoutEndsFirst) {
    Turn turn({1800ms, 30000ms, 8000ms, 3000ms});
    auto outcome = turn.run(40s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "no words in 3.0 seconds");
    EXPECT_NEAR(turn.elapsed(), 3.0, 1e-9);
}

TEST(TurnEnd, aPauseOfTheSilenceEndpointEndsTheTurnAfterWords) {
    Turn turn(answer);
    turn.run(2s);
    turn.lastVoice = turn.now;
    turn.say("paris");
    auto spokeAt = turn.now;
    auto outcome = turn.run(10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "silence after speech");
    // Still exactly at the endpoint (1.8 s) ends the turn; the voice is long quiet by then.
    EXPECT_NEAR(seconds(turn.now - spokeAt), 1.8, 1e-9);
}

// Speech that matched nothing yet may be a learner pausing inside an answer: where the turn would end, it
// waits 1.5 s longer for silence and for the voice. Where the learner's voice did not come back, it says so:
// the turn is then heard as far as the tick the wait began (the last, where the voice came back before).
TEST(TurnEnd, unmatchedSpeechWaitsLongerForTheRestOfTheAnswer) {
    const std::string unmatched = unmatchedSpeechMarker("en");
    struct Case {
        const char* name;
        std::string said;
        std::optional<double> voiceAgainAt, roomTalkAt; // seconds after the first words
        std::string saidAgain;                          // with the voice that came back
        double endsAt;
        std::vector<double> holdsBegin;
        bool inVain;
    } cases[] = {
        {"a matched answer ends at the endpoint", "paris", std::nullopt, std::nullopt, "", 1.8, {}, false},
        {"unmatched speech and silence", unmatched, std::nullopt, std::nullopt, "", 3.3, {1.8}, true},
        // Heard as far as 0.8 s after the voice came back, as a turn without the wait would have been.
        {"the rest of the answer after a pause", unmatched, 2.4, std::nullopt, "", 4.7, {1.8, 3.2}, true},
        {"the room's talk far under the voice", unmatched, std::nullopt, 2.4, "", 4.7, {1.8}, true},
        {"the rest heard as an answer", unmatched, 2.4, std::nullopt, "paris", 2.4 + 1.8, {1.8}, false},
        {"the rest heard as an answer, said softly", unmatched, std::nullopt, 2.4, "paris", 2.4 + 1.8, {1.8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Turn turn(answer);
        turn.run(1s);
        turn.say(c.said);
        turn.lastVoice = turn.lastLoudVoice = turn.now;
        const auto spokeAt = turn.now;
        auto at = [&](std::optional<double> s) { return s && std::abs(seconds(turn.now - spokeAt) - *s) < 1e-9; };
        auto outcome = turn.run(20s, [&](Turn& t) {
            if (at(c.voiceAgainAt)) {
                t.lastVoice = t.lastLoudVoice = t.now;
                if (!c.saidAgain.empty()) t.say(c.saidAgain);
            }
            if (at(c.roomTalkAt)) {
                t.lastVoice = t.now;
                if (!c.saidAgain.empty()) t.say(c.saidAgain);
            }
        });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->reason, "silence after speech");
        EXPECT_NEAR(seconds(turn.now - spokeAt), c.endsAt, 1e-9);
        ASSERT_EQ(turn.holdsBegun.size(), c.holdsBegin.size());
        for (size_t i = 0; i < c.holdsBegin.size(); ++i)
            EXPECT_NEAR(seconds(turn.holdsBegun[i] - spokeAt), c.holdsBegin[i], 1e-9) << i;
        EXPECT_EQ(outcome->heldInVain, c.inVain);
    }
    // The room's talk holding the turn to its longest hold: still heard as where the hold began.
    Turn talk(answer);
    talk.say(unmatched);
    talk.lastVoice = talk.lastLoudVoice = talk.now;
    auto held = talk.run(20s, [](Turn& t) {
        if (!t.holdsBegun.empty()) t.lastVoice = t.now;
    });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->reason, "voice held the turn open for 8.0 seconds");
    EXPECT_TRUE(held->heldInVain);
    // Heard as something expected after all, the turn ends where the hold began.
    Turn turn(answer);
    turn.say(unmatched);
    turn.lastVoice = turn.lastLoudVoice = turn.now;
    EXPECT_FALSE(turn.run(1900ms));
    ASSERT_EQ(turn.holdsBegun.size(), 1u);
    auto ended = turn.detector.endAtHold();
    EXPECT_EQ(ended.step, TurnEndDetector::Step::ended);
    EXPECT_EQ(ended.reason, "silence after speech");
    EXPECT_TRUE(ended.heldInVain);
}

TEST(TurnEnd, speechThatStartsInTheLastTickBeforeTheTimeoutKeepsTheTurn) {
    Turn turn(answer);
    turn.run(7900ms);
    turn.say("paris");
    turn.lastVoice = turn.now;
    auto outcome = turn.run(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "silence after speech");
    EXPECT_NEAR(turn.elapsed(), 7.9 + 1.8, 1e-9);
}

TEST(TurnEnd, aVoiceHoldsAFinishedTranscriptOpenForEightSecondsAtMost) {
    Turn turn(answer);
    turn.say("paris");
    auto outcome = turn.run(20s, [](Turn& t) { t.lastVoice = t.now; });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "voice held the turn open for 8.0 seconds");
    // The hold starts once the transcript is still for the endpoint.
    EXPECT_NEAR(turn.elapsed(), 1.8 + 8.0, 1e-9);
}

TEST(TurnEnd, aChangingTranscriptEndsOnlyAtTheCeiling) {
    Turn turn(answer);
    auto outcome = turn.run(60s, [](Turn& t) {
        if (t.count % 10 == 0) t.say(t.transcript + " mot");
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "hit the 30.0 seconds ceiling");
}

TEST(TurnEnd, anInterruptionForTheEmptyTextEndsAtTheNextTick) {
    bool interrupt = false;
    Turn turn(answer, false, [&](const std::string& text) { return interrupt && text.empty(); });
    turn.run(1s);
    interrupt = true;
    auto outcome = turn.run(1s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "interrupted");
    EXPECT_TRUE(outcome->cutShort);
    EXPECT_EQ(TurnEndDetector::drainLimit(*outcome), 1000ms);
    EXPECT_NEAR(turn.elapsed(), 1.1, 1e-9);
}

TEST(TurnEnd, theWatchdogEndsAStoppedMicrophoneAfterOneAndAHalfSeconds) {
    Turn turn(answer);
    turn.run(1s);
    turn.micRunning = false;
    auto stoppedAt = turn.now;
    auto outcome = turn.run(10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "the microphone stopped");
    EXPECT_TRUE(outcome->microphoneStopped);
    EXPECT_EQ(TurnEndDetector::drainLimit(*outcome), 1000ms);
    EXPECT_NEAR(seconds(turn.now - stoppedAt), 1.5, 1e-9);
}

TEST(TurnEnd, theWatchdogWaitsForAPlaybackWhoseTakeHasNotStarted) {
    Turn turn(answer, true);
    turn.micRunning = false; // a muted recording plays nothing until the playback ends
    EXPECT_FALSE(turn.run(5s));
    turn.playbackDone = true;
    auto outcome = turn.run(5s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "the microphone stopped");
    // The watchdog counts from the tick that saw the playback end.
    EXPECT_NEAR(turn.elapsed(), 5.1 + 1.5, 1e-9);
}

TEST(TurnEnd, playbackThatEndsWithNothingHeardRestartsTheClock) {
    Turn turn(answer, true);
    turn.run(3s);
    turn.playbackDone = true;
    auto outcome = turn.run(20s);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(turn.sawPlaybackEnd);
    EXPECT_EQ(outcome->reason, "nothing said in 8.0 seconds");
    EXPECT_NEAR(seconds(turn.now - turn.detector.start()), 8.0, 1e-9);
    EXPECT_NEAR(turn.elapsed(), 3.1 + 8.0, 1e-9);
}

TEST(TurnEnd, wordsOverThePlayback) {
    struct Case {
        const char* name;
        bool interruptAnswers;
        const char* reason;
        double secondsAfterWords;
    };
    for (const Case& c : {// The voice must be quiet for more than 0.6 s.
                          Case{"interruption once voice and text are still", true, "interrupted playback", 0.7},
                          Case{"speech still for the endpoint", false, "speech during playback", 1.2}}) {
        SCOPED_TRACE(c.name);
        Turn turn({1200ms, 12000ms, 2500ms, 4500ms}, true,
                  [&](const std::string& text) { return c.interruptAnswers && !text.empty(); });
        turn.run(1s);
        turn.say("stop");
        turn.lastVoice = turn.now;
        auto wordsAt = turn.now;
        auto outcome = turn.run(5s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->reason, c.reason);
        EXPECT_TRUE(outcome->cutShort);
        EXPECT_NEAR(seconds(turn.now - wordsAt), c.secondsAfterWords, 1e-9);
    }
}

TEST(TurnEnd, aVoiceStillGoingOverThePlaybackDefersTheJudgement) {
    Turn turn({1200ms, 12000ms, 2500ms, 4500ms}, true, [](const std::string& text) { return !text.empty(); });
    turn.say("stop");
    auto voiceUntil = turn.now + 3s;
    auto outcome = turn.run(10s, [&](Turn& t) {
        if (t.now <= voiceUntil) t.lastVoice = t.now;
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reason, "interrupted playback");
    EXPECT_NEAR(seconds(turn.now - voiceUntil), 0.7, 1e-9);
}

// The final search may begin once the voice and the words are still a
// moment, long before the turn ends.
TEST(TurnEnd, speechLooksOverOnceTheVoiceIsQuietAndTheWordsStill) {
    const TimePoint now = TimePoint{} + 1000s;
    struct Case {
        const char* name;
        std::string transcript;
        std::optional<std::chrono::milliseconds> voiceAgo;
        std::chrono::milliseconds wordsAgo;
        bool over;
    };
    const Case cases[] = {
        {"nothing heard", "", std::nullopt, 5000ms, false},
        {"a voice 0.2 s ago", "Canberra", 200ms, 1000ms, false},
        {"a voice 0.3 s ago", "Canberra", 300ms, 1000ms, true},
        {"no voice confirmed at all", "Canberra", std::nullopt, 300ms, true},
        {"words that just changed", "Canberra", 2000ms, 200ms, false},
        // The streaming search can miss words the final one hears: a voice gone quiet is searched.
        {"a voice 0.3 s ago and no words", "", 300ms, 5000ms, true},
        {"a voice 0.2 s ago and no words", "", 200ms, 5000ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TimePoint> lastVoice;
        if (c.voiceAgo) lastVoice = now - *c.voiceAgo;
        TurnEndDetector::Tick tick{now, 0, lastVoice, c.transcript, now - c.wordsAgo, false};
        EXPECT_EQ(TurnEndDetector::speechLooksOver(tick), c.over);
    }
}

} // namespace
} // namespace vellorin
