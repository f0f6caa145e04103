#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/TutorTestCommand.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/AnswerWait.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "live/walk/Microphone.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace vellorin {
namespace {

// The microphone mode over listeners of recorded takes where the microphone would be.
struct MicrophoneMode : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    MicrophoneMode() {
        TeacherLanguage::setOverride(TeacherLanguage::fr);
        AnswerWait::setOverrideSeconds(8);
        CollectionSetup::startEmpty(home.support);
    }
    ~MicrophoneMode() override {
        AnswerWait::setOverrideSeconds(std::nullopt);
        TeacherLanguage::setOverride(std::nullopt);
    }
    std::string run(std::vector<SpeechListener::Take> takes, CLI::EarsOver earsOver = {},
                    std::function<double()> seconds = {}) {
        auto open = [takes]() { return SpeechListener::prepare(takes, "fr"); };
        try {
            blockingWait(
                CLI::walkThroughTheMicrophone(out, home.support, *home.sync, home.config, open, earsOver, seconds));
        } catch (const CLI::TestFailure& failure) {
            return failure.failure;
        }
        return "";
    }
    SelfTest::Sandbox sandbox{"microphone", "Microphone"};
    SelfTest::Home& home = sandbox.enter("support");
    std::ostringstream out;
};

// The takes keep the listener's pace, so a loaded machine hears them as an idle one does.
TEST_F(MicrophoneMode, TwoSpokenAnswersAreHeardGradedAndWritten) {
    const auto folder = home.support / "takes";
    std::filesystem::create_directories(folder);
    std::vector<SpeechListener::Take> takes;
    for (const std::string& said : {CLI::fixtureAnswer(0), CLI::fixtureAnswer(1), std::string("on arrête")}) {
        takes.push_back({CLI::recording(said, folder), std::nullopt});
    }
    // The recorded takes are shorter than a person's answers: the walk's own length is the other test's.
    EXPECT_EQ(run(takes, {}, [] { return 4.0; }), "");
    // What to say comes before the walk listens.
    const std::string said = out.str();
    EXPECT_TRUE(said.starts_with("    answer two questions aloud after each is asked («")) << said;
    const size_t told = said.find("), then say «on arrête» (or «let's stop») after the second verdict\n"
                                  "  ✓ the walk's loop hears through this machine's microphone: two answers listened for (");
    EXPECT_NE(told, std::string::npos) << said;
    for (const char* pair : {"«Pablo Picasso» to “Qui a peint Guernica — Microphone ?”",
                             "«Myron» to “Quel sculpteur a fait le Discobole — Microphone ?”"}) {
        EXPECT_LT(said.find(pair), told) << pair;
    }
    EXPECT_NE(out.str().find("), graded and written, and stopped when told to\n"), std::string::npos) << out.str();
}

// The same walk, over in under 3 s, was answered by no person.
TEST_F(MicrophoneMode, AWalkOverInUnderThreeSecondsHeardNoOne) {
    const auto folder = home.support / "takes";
    std::filesystem::create_directories(folder);
    std::vector<SpeechListener::Take> takes;
    for (const std::string& said : {CLI::fixtureAnswer(0), CLI::fixtureAnswer(1), std::string("on arrête")}) {
        takes.push_back({CLI::recording(said, folder), std::nullopt});
    }
    const std::string failure = run(takes, {}, [] { return 2.9; });
    EXPECT_TRUE(failure.starts_with("through the microphone the walk ended finished(reviewed: 2)")) << failure;
    EXPECT_NE(failure.find(", in 2 s with "), std::string::npos) << failure;
}

// The microphone whose wait for an answer to begin is cut to 0.3 s, so that
// unanswered turns end at once; everything else is the walk's.
struct QuickToGiveUp final : Microphone {
    using Microphone::Microphone;
    QCoro::Task<ListenResult> listen(std::optional<std::string> language, Duration silenceEndpoint,
                                     Duration maxDuration, Duration noSpeechTimeout, std::optional<Duration> wordsBy,
                                     OnUpdate onUpdate, WhileSpeaking whileSpeaking, InterruptIf interruptIf,
                                     std::stop_token stop) override {
        co_return co_await Microphone::listen(std::move(language), silenceEndpoint, maxDuration,
                                              std::min<Duration>(noSpeechTimeout, std::chrono::milliseconds(300)),
                                              wordsBy, std::move(onUpdate), std::move(whileSpeaking),
                                              std::move(interruptIf), stop);
    }
};

TEST_F(MicrophoneMode, SilenceGradedAsNoAnswerIsNoProofOfHearing) {
    // Three unanswered turns end the walk after two reviews, as two answers would.
    const std::string failure =
        run({SpeechListener::Take::silence(), SpeechListener::Take::silence(), SpeechListener::Take::silence()},
            [](std::shared_ptr<SpeechListener> listener) { return std::make_shared<QuickToGiveUp>(listener); });
    EXPECT_TRUE(failure.ends_with(" buffers from the microphone, heard [\"\", \"\"]")) << failure;
    // Everything else held: the walk alone lasts 3 s or more, and silence is sound from the microphone.
    EXPECT_TRUE(std::regex_search(failure, std::regex(" in ([3-9]|[1-9][0-9]+) s with [1-9][0-9]* buffers "))) << failure;
    EXPECT_TRUE(failure.starts_with("through the microphone the walk ended finished(reviewed: 2) (notice: none), "
                                    "wrote reviews for cards [1, 2], said [\"question 1\", \"verdict\", "
                                    "\"question 2\", \"verdict\""))
        << failure;
    EXPECT_EQ(out.str().find("  ✓ "), std::string::npos) << out.str();
}

} // namespace
} // namespace vellorin
