// The turn-end rules tick by tick on a clock that moves only when the test
// moves it.
#include "live/speech/TurnEnd.hpp"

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
    std::optional<TimePoint> lastVoice;
    TurnEndDetector detector;
    bool sawPlaybackEnd = false;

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
            auto outcome = detector.advance({now, count, lastVoice, transcript, lastEventAt, playbackDone});
            if (outcome.playbackEnded) sawPlaybackEnd = true;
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
