// Listening turns over recorded takes: the whole path from the sink through
// voice detection, conversion and the recognizer to the turn's end, at the
// listener's own pace, on answers spoken by espeak-ng.
#include "Recorded.hpp"
#include "core/base/Diag.hpp"
#include "live/speech/STTError.hpp"
#include "live/speech/SpeechListener.hpp"
#include "live/speech/SpeechModels.hpp"
#include "live/speech/SpeechThreads.hpp"
#include "live/speech/WaitFor.hpp"
#include "tests/core/base/WaitFor.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace std::chrono_literals;

class Listener : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::ensureCoreApplication(); }
    void SetUp() override { Diag::setDirectoryOverride(speech.folder()); }
    void TearDown() override { Diag::setDirectoryOverride(std::nullopt); }

    std::shared_ptr<SpeechListener> over(std::vector<SpeechListener::Take> takes, const std::string& language) {
        return vellorin::waitFor(SpeechListener::prepare(std::move(takes), language));
    }

    static ListenResult answer(SpeechListener& listener, std::optional<std::string> language = std::nullopt,
                               SpeechListener::WhileSpeaking playback = {}) {
        return vellorin::waitFor(listener.listen(language, 1200ms, 12000ms, 2500ms, std::nullopt, {}, playback));
    }

    testing::RecordedSpeech speech;
};

const ExpectedSpeech frenchCard{{"la tour Eiffel"}, {"le château de Versailles", "l'arc de triomphe"},
                                {"stop", "on arrête", "on en parle"}};

TEST_F(Listener, takesAreHeardOneATurnThenSilence) {
    auto listener = over({{speech.say("la tour Eiffel", "fr"), std::nullopt},
                          {speech.say("le pont neuf", "fr+f3"), std::nullopt},
                          {speech.say("on arrête", "fr"), std::nullopt}},
                         "fr");
    listener->expectSpeech(frenchCard);
    listener->startCapture();
    EXPECT_EQ(listener->micFormat(), (AudioFormat{22050.0, 1}));

    auto heard = answer(*listener);
    EXPECT_EQ(heard.transcript, "la tour Eiffel");
    EXPECT_TRUE(heard.spoken);
    ASSERT_TRUE(heard.onsetSeconds);
    EXPECT_GT(*heard.onsetSeconds, 0.5); // after the 0.6 s lead-in, give or take a buffer
    EXPECT_LT(*heard.onsetSeconds, 2.0);

    auto wrong = answer(*listener);
    EXPECT_NE(wrong.transcript, "la tour Eiffel");
    EXPECT_FALSE(wrong.transcript.empty()); // said, though not expected
    EXPECT_TRUE(wrong.spoken);

    EXPECT_EQ(answer(*listener).transcript, "on arrête");

    auto silent = answer(*listener);
    EXPECT_EQ(silent.transcript, "");
    EXPECT_FALSE(silent.spoken);
    EXPECT_FALSE(silent.onsetSeconds);
    EXPECT_NEAR(silent.totalSeconds, 2.5, 0.15);
    listener->shutdown();
}

TEST_F(Listener, englishAnswersAreHeardInTheirLanguage) {
    auto listener = over({{speech.say("the mitochondria", "en-us"), std::nullopt}}, "fr");
    listener->expectSpeech(ExpectedSpeech{{"the mitochondria"}, {"the nucleus", "the ribosome"}, {"stop"}});
    vellorin::waitFor(listener->expect({"en"}));
    EXPECT_EQ(vellorin::waitFor(listener->hearing(std::string("en-GB"))), (Hearing{"en-US", false}));
    EXPECT_EQ(answer(*listener, "en").transcript, "the mitochondria");
}

TEST_F(Listener, aMicrophoneThatStopsEndsTheTurnAfterTheWatchdog) {
    auto listener = over({{speech.say("la tour Eiffel", "fr"), 300ms}}, "fr");
    listener->expectSpeech(frenchCard);
    auto result = answer(*listener);
    EXPECT_TRUE(result.microphoneStopped);
    EXPECT_EQ(result.transcript, "");
    EXPECT_NEAR(result.totalSeconds, 0.3 + 1.5, 0.25);
}

// The caller's playback, muted as the walk mutes its question: the take
// starts when it ends, and the clock restarts then.
QCoro::Task<> playFor(std::chrono::milliseconds length, std::stop_token stop) {
    auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until && !stop.stop_requested()) co_await QCoro::sleepFor(20ms);
}

TEST_F(Listener, aPlaybackRestartsTheClockWhenItEnds) {
    auto listener = over({{speech.say("la tour Eiffel", "fr"), std::nullopt}}, "fr");
    listener->expectSpeech(frenchCard);
    listener->startCapture();
    listener->sink().deafen();
    auto playback = [&listener](std::stop_token stop) -> QCoro::Task<> {
        co_await playFor(1000ms, stop);
        listener->sink().hear(0ms);
    };
    auto result = answer(*listener, std::nullopt, playback);
    EXPECT_EQ(result.transcript, "la tour Eiffel");
    ASSERT_TRUE(result.onsetSeconds);
    EXPECT_LT(*result.onsetSeconds, 2.0); // from the end of the playback, not its start
}

// The window quitting mid-turn stops the walk as its screens go, after the
// event loop has ended: the turn never wakes again to see the stop, so the
// stop itself must let the recognizer's thread go, or the program's end
// waits for that thread for ever.
TEST_F(Listener, aStopLetsTheRecognizerGoWithoutTheTurnWaking) {
    auto listener = over({SpeechListener::Take::silence()}, "fr");
    listener->expectSpeech(frenchCard);
    std::stop_source stop;
    auto turn = listener->listen(std::nullopt, 1200ms, 600s, 600s, std::nullopt, {}, {}, {}, stop.get_token());
    testing_support::runEventsFor(300);

    stop.request_stop();
    EXPECT_TRUE(speechThreads().waitForDone(5000));
    EXPECT_THROW(vellorin::waitFor(std::move(turn)), SpeechCancelled);
}

TEST_F(Listener, aLanguageWithoutARecognizerIsRefused) {
    try {
        over({}, "la");
        FAIL() << "no recognizer hears Latin";
    } catch (const STTError& error) {
        EXPECT_EQ(error.kind, STTError::Kind::localeUnsupported);
    }
}

} // namespace
} // namespace vellorin
