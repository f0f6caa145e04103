// Listening turns over a real sound server: takes said into the virtual
// microphone of tests/with-pulse.sh, heard by the listener's own capture
// engine, conversion, turn ends and recognizer, as a learner's answer reaches
// a walk, and compared with the same takes played as recordings. Skipped
// beside any other sound server.
#include "Recorded.hpp"
#include "VirtualMicrophone.hpp"
#include "core/base/Diag.hpp"
#include "live/speech/SpeechListener.hpp"
#include "live/speech/SpeechModels.hpp"
#include "live/speech/WaitFor.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace std::chrono_literals;
using testing::VirtualMicrophone;

class ListenerOverTheSoundServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::ensureCoreApplication(); }
    void SetUp() override {
        if (!VirtualMicrophone::available()) GTEST_SKIP() << "needs the private sound server of tests/with-pulse.sh";
        microphone.emplace();
        Diag::setDirectoryOverride(speech.folder());
    }
    void TearDown() override {
        if (listener) listener->shutdown();
        Diag::setDirectoryOverride(std::nullopt);
    }

    // A listener over the microphone, capturing, as a walk keeps it from its start.
    void open(const std::string& language) {
        auto home = Hearing::resolve(language);
        ASSERT_TRUE(home);
        ASSERT_TRUE(vellorin::waitFor(SpeechModels::shared().install(*home, {*home})));
        listener = std::make_shared<SpeechListener>(*home, SpeechListener::Dependencies{});
        listener->startCapture();
        ASSERT_TRUE(VirtualMicrophone::flowing(listener->sink()));
    }

    // An answer turn over `take`, said `after` the turn began (before it, when negative).
    ListenResult heardLive(const std::filesystem::path& take, std::chrono::milliseconds after = 300ms) {
        if (after < 0ms) {
            microphone->say(take);
            QEventLoop wait;
            QTimer::singleShot(-after, &wait, &QEventLoop::quit);
            wait.exec();
        } else {
            QTimer::singleShot(after, [this, take] { microphone->say(take); });
        }
        auto result = vellorin::waitFor(listener->listen(std::nullopt, 1800ms, 30000ms, 8000ms, std::nullopt));
        microphone->waitUntilSaid();
        return result;
    }

    static ListenResult heardRecorded(const std::filesystem::path& take, const std::string& language,
                                      const ExpectedSpeech& expected) {
        auto recorded = vellorin::waitFor(SpeechListener::prepare({{take, std::nullopt}}, language));
        recorded->expectSpeech(expected);
        auto result = vellorin::waitFor(recorded->listen(std::nullopt, 1800ms, 30000ms, 8000ms, std::nullopt));
        recorded->shutdown();
        return result;
    }

    testing::RecordedSpeech speech;
    std::optional<VirtualMicrophone> microphone;
    std::shared_ptr<SpeechListener> listener;
};

const ExpectedSpeech frenchCard{{"la tour Eiffel"},
                                {"le château de Versailles", "l'arc de triomphe", "Victor Hugo", "la Seine"},
                                {"stop", "on arrête", "on en parle", "répète"}};
const ExpectedSpeech englishCard{{"the mitochondria"},
                                 {"the nucleus", "the ribosome", "George Washington", "the Pacific Ocean"},
                                 {"stop", "let's stop", "repeat"}};

struct Said {
    const char* text;
    const char* voice;
    const char* heard; // what it is heard as
};

// Takes whose scores stand well clear of the margins, so that where the
// speech falls among the recognizer's 10 ms frames (a recording always at
// one place, the microphone's anywhere) cannot change what they are heard as.
TEST_F(ListenerOverTheSoundServer, AnswersAndCommandsAreHeardAsTheirRecordingsAre) {
    const std::pair<const char*, std::vector<Said>> languages[] = {
        {"fr", {{"la tour Eiffel", "fr", "la tour Eiffel"}, {"on arrête", "fr", "on arrête"}}},
        {"en", {{"the mitochondria", "en-us", "the mitochondria"}, {"stop", "en-us", "stop"}}},
    };
    for (const auto& [language, takes] : languages) {
        const ExpectedSpeech& expected = std::string(language) == "fr" ? frenchCard : englishCard;
        open(language);
        listener->expectSpeech(expected);
        for (const Said& said : takes) {
            SCOPED_TRACE(std::string(said.text) + " by " + said.voice);
            const auto take = speech.say(said.text, said.voice);
            const auto live = heardLive(take);
            EXPECT_TRUE(live.spoken);
            EXPECT_FALSE(live.microphoneStopped);
            EXPECT_EQ(live.transcript, said.heard);
            EXPECT_EQ(heardRecorded(take, language, expected).transcript, said.heard);
        }
        listener->shutdown();
    }
}

// A learner who answers as the tutor's voice stops begins before the turn is set up.
TEST_F(ListenerOverTheSoundServer, AnAnswerBegunBeforeTheTurnKeepsItsFirstWord) {
    open("fr");
    listener->expectSpeech(frenchCard);
    const auto take = speech.say("la tour Eiffel", "fr");
    EXPECT_EQ(heardLive(take, -400ms).transcript, "la tour Eiffel");
}

// A process's first turn, whose streaming search starts from the model's own
// channel estimate: it hears the room as unmatched speech before the voice is
// confirmed, and then nothing new. That heard is shown once the voice is, so
// the turn ends on the answer's silence, not on its 8 s without speech.
TEST_F(ListenerOverTheSoundServer, TheFirstTurnEndsOnTheAnswersSilence) {
    open("en");
    // The English starter deck's first card, as a walk expects it.
    ExpectedSpeech card{{"Canberra"},
                        {"The sinoatrial node", "Dopamine", "1789", "Double jeopardy", "Jane Austen",
                         "The mitochondrion", "Stagflation", "Albert Einstein", "The vagus nerve", "Jupiter"},
                        commandWords("en")};
    listener->expectSpeech(card);
    const auto take = speech.say("Canberra", "en-us");
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        // Muted while the question played, as in a walk: the turn hears no room before the answer.
        listener->sink().deafen();
        listener->sink().hear(0ms);
        const auto heard = heardLive(take, 100ms);
        EXPECT_EQ(heard.transcript, "Canberra");
        EXPECT_LT(heard.totalSeconds, 4.0);
    }
}

// Silence from a microphone that delivers is no stopped microphone, and no answer.
TEST_F(ListenerOverTheSoundServer, SilenceEndsTheTurnWithNothingHeard) {
    open("fr");
    listener->expectSpeech(frenchCard);
    auto result = vellorin::waitFor(listener->listen(std::nullopt, 1800ms, 30000ms, 2500ms, std::nullopt));
    EXPECT_FALSE(result.microphoneStopped);
    EXPECT_FALSE(result.spoken);
    EXPECT_EQ(result.transcript, "");
    EXPECT_NEAR(result.totalSeconds, 2.5, 0.3);
}


// The reply after a verdict as the walk listens for it: over the verdict with
// the microphone muted, heard again 0.18 s after it, the learner speaking a
// moment later; a stop said then is heard in either language.
TEST_F(ListenerOverTheSoundServer, AStopSaidAfterAVerdictIsHeard) {
    const std::tuple<const char*, const char*, const char*, const char*> languages[] = {
        {"en", "let's stop", "en-us", "The sinoatrial node"},
        {"fr", "on arrête", "fr", "Le nœud sinusal"},
    };
    for (const auto& [language, stop, voice, answer] : languages) {
        SCOPED_TRACE(language);
        open(language);
        ExpectedSpeech reply;
        reply.commands = commandWords(language);
        for (const char* more : {"yes", "no", "oui", "non"}) reply.commands.push_back(more);
        reply.competitors = {answer};
        listener->expectSpeech(reply);
        const auto take = speech.say(stop, voice);
        BufferSink* sink = &listener->sink();
        VirtualMicrophone* learner = &*microphone;
        sink->deafen();
        SpeechListener::WhileSpeaking verdict = [sink, learner, take](std::stop_token) -> QCoro::Task<> {
            co_await QCoro::sleepFor(800ms);
            sink->hear(180ms);
            QTimer::singleShot(450ms, [learner, take] { learner->say(take); });
        };
        auto heard = vellorin::waitFor(listener->listen(std::nullopt, 1200ms, 12000ms, 1500ms, 3500ms, {}, verdict,
                                                        [](const std::string&) { return false; }));
        microphone->waitUntilSaid();
        EXPECT_EQ(heard.transcript, stop);
        listener->shutdown();
    }
}

} // namespace
} // namespace vellorin
