// The speech tools: the listen log's line and file, the hear command's JSON
// answers and refusals, and both without a sound server.
#include "cli/CLI.hpp"
#include "cli/SpeechCLI.hpp"

#include "cli/selftest/TutorTestCommand.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/speech/SpeechListener.hpp"
#include "RunMain.hpp"
#include "tests/core/base/SilentWave.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace vellorin {
namespace {

using testing::writeSilentWave;

// Both the environment variable and the teacher language override belong to the whole process, so
// what SetUp or a test changes has to be undone in TearDown, or later tests in the same binary
// would run with it.
class SpeechCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // libpulse reads the process's own environment: point it at nothing.
        const char* server = std::getenv("PULSE_SERVER");
        // Copied into a string before setenv runs, because the pointer from getenv may no longer
        // hold the old value once the variable is replaced. A null pointer leaves savedServer
        // empty, which means the variable was not set at all.
        if (server) savedServer = server;
        // The last argument makes setenv replace a value that is already there. The socket path
        // lies in this test's own sandbox, where no server listens.
        setenv("PULSE_SERVER", ("unix:" + (sandbox.root() / "no-sound-server").string()).c_str(), 1);
    }
    void TearDown() override {
        // A variable that was unset is removed again rather than set to an empty string, since the
        // two are different to whoever reads the environment.
        if (savedServer) setenv("PULSE_SERVER", savedServer->c_str(), 1);
        else unsetenv("PULSE_SERVER");
        TeacherLanguage::setOverride(std::nullopt);
    }
    testing::TestSandbox sandbox;
    std::optional<std::string> savedServer;
};

// Times are rounded to the millisecond, so 4.2126 becomes 4.213 and 0.8449 becomes 0.845. The
// whole line is compared, which also fixes the key order and the escaped slash in the transcript.
TEST_F(SpeechCommands, theListenLineRoundsItsTimesAndSortsItsKeys) {
    ListenResult result;
    result.transcript = "oui/non";
    result.totalSeconds = 4.2126;
    result.onsetSeconds = 0.8449;
    const double at = 1797350400; // 2026-12-15T16:00:00Z
    EXPECT_EQ(CLI::listenLogLine(result, {"la", "tour"}, at),
              R"({"context":["la","tour"],"onset_s":0.845,"total_s":4.213,"transcript":"oui\/non","ts":"2026-12-15T16:00:00Z"})");
    // With no onset and no context their keys are left out rather than written as null, while an
    // empty transcript is still written. 8.0004 rounds to 8.0 and keeps its decimal.
    ListenResult silence;
    silence.totalSeconds = 8.0004;
    EXPECT_EQ(CLI::listenLogLine(silence, {}, at), R"({"total_s":8.0,"transcript":"","ts":"2026-12-15T16:00:00Z"})");
}

TEST_F(SpeechCommands, theListenLogIsCreatedThenAppendedTo) {
    ListenResult result;
    result.transcript = "un";
    auto file = CLI::appendListenLog(result, {});
    EXPECT_EQ(file.filename(), "listen.jsonl");
    EXPECT_EQ(file.parent_path().filename(), "logs");
    result.transcript = "deux";
    CLI::appendListenLog(result, {});
    std::string text = readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // A last line cut short is ended before the next one.
    writeFileAtomically(file, text + R"({"transcript":"tr)");
    // The file now holds two whole lines and a fragment without a newline. The append adds one
    // newline to end the fragment and one after its own line, which makes four.
    CLI::appendListenLog(result, {});
    text = readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    // The fragment is kept as it was, and the new entry starts on a fresh line so that it stays
    // readable. Its total is 0.0 because the test never sets one.
    EXPECT_NE(text.find("{\"transcript\":\"tr\n{\"total_s\":0.0,\"transcript\":\"deux\""), std::string::npos) << text;
}

// The teacher language is English here, yet the model prepared is the French one. The progress
// line goes to the output before the sound server is tried, and the failure goes to the error
// stream with status 1.
TEST_F(SpeechCommands, listeningWithoutASoundServerFailsAfterPreparing) {
    TeacherLanguage::setOverride(TeacherLanguage::en);
    Outcome got = runMain({"listen"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "Preparing (fr-FR model, mic access)…\n");
    EXPECT_TRUE(got.err.starts_with("error: ")) << got.err;
    EXPECT_NE(got.err.find("sound server"), std::string::npos) << got.err;
}

TEST_F(SpeechCommands, hearAnswersInJsonAndRefusesALanguageItCannotHear) {
    auto silent = sandbox.root() / "silent.wav";
    writeSilentWave(silent, 1.5);
    struct Case {
        const char* name;
        CLI::Words words;
        std::optional<TeacherLanguage> teacher;
        Outcome expected;
    };
    // The language key repeats what was asked, while heard_as names the recognizer that was used:
    // en-GB is heard as en-US. A language without a recognizer is still answered in JSON on the
    // output, with status 1, whereas an unreadable file leaves the output empty and reports on the
    // error stream.
    const Case cases[] = {
        {"silence is empty", {"hear", silent.string(), "--language", "fr"}, std::nullopt,
         {0, R"({"dictation":false,"heard_as":"fr-FR","language":"fr","transcript":""})" "\n", ""}},
        {"the teacher language by default", {"hear", silent.string()}, TeacherLanguage::en,
         {0, R"({"dictation":false,"heard_as":"en-US","language":"en","transcript":""})" "\n", ""}},
        {"french without a teacher language", {"hear", silent.string()}, std::nullopt,
         {0, R"({"dictation":false,"heard_as":"fr-FR","language":"fr","transcript":""})" "\n", ""}},
        {"a region is accepted", {"hear", silent.string(), "--language", "en-GB"}, std::nullopt,
         {0, R"({"dictation":false,"heard_as":"en-US","language":"en-GB","transcript":""})" "\n", ""}},
        {"spanish", {"hear", silent.string(), "--language", "es"}, std::nullopt,
         {0, R"({"dictation":false,"heard_as":"es-ES","language":"es","transcript":""})" "\n", ""}},
        {"russian by dictation", {"hear", silent.string(), "--language", "ru"}, std::nullopt,
         {0, R"({"dictation":true,"heard_as":"ru-RU","language":"ru","transcript":""})" "\n", ""}},
        {"no recognizer", {"hear", silent.string(), "--language", "la"}, std::nullopt,
         {1, R"({"error":"no transcriber on this system hears la","language":"la"})" "\n", ""}},
        {"a missing file", {"hear", "missing.wav", "--language", "fr"}, std::nullopt,
         {1, "", "error: cannot read missing.wav as audio\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, with nullopt clearing it. Otherwise the English of the second row
        // would carry over to the third, which expects French.
        TeacherLanguage::setOverride(c.teacher);
        Outcome got = runMain(c.words);
        EXPECT_EQ(got.status, c.expected.status);
        EXPECT_EQ(got.out, c.expected.out);
        EXPECT_EQ(got.err, c.expected.err);
    }
}

// A take is heard as the walk hears it for the card it answers, a year said a little off included, and
// alike whatever language the teacher speaks.
TEST_F(SpeechCommands, hearHearsATakeAsTheWalkWouldWhateverTheTeacherLanguage) {
    CollectionSetup::startEmpty(Config::supportDirectory());
    // The cards go in through the command line itself. ASSERT ends the test on a failed add, as
    // the transcripts expected below depend on these answers being in the collection.
    for (const auto& [front, back] : std::vector<std::pair<std::string, std::string>>{
             {"En quelle année la Révolution française a-t-elle commencé ?", "1789"},
             {"Quelle est la capitale de l'Australie ?", "Canberra"},
             {"Quelle est la capitale du Canada ?", "Ottawa"},
             {"Qui a peint la Joconde ?", "Léonard de Vinci"}})
        ASSERT_EQ(runMain({"cards", "add", "--deck", "Culture", "--front", front, "--back", back}).status, 0);
    struct Case {
        const char* said;
        std::set<std::string> heard; // any of these
    };
    const Case cases[] = {
        {"mille sept cent quatre-vingt-neuf", {"1789", "mille sept cent quatre-vingt-neuf"}},
        // Nearer "1789" than any other card's answer, but not it: never heard as the card's year.
        {"mille sept cent quatre-vingt-treize", {"(paroles non reconnues)"}},
        {"Canberra", {"Canberra"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        // One recording serves both teacher languages, so a difference between the two outputs can
        // only come from the language setting.
        const std::filesystem::path take = CLI::recording(c.said, sandbox.root());
        std::vector<std::string> heard;
        for (TeacherLanguage teacher : {TeacherLanguage::en, TeacherLanguage::fr}) {
            TeacherLanguage::setOverride(teacher);
            Outcome got = runMain({"hear", take.string(), "--language", "fr"});
            EXPECT_EQ(got.status, 0) << got.err;
            heard.push_back(got.out);
        }
        EXPECT_EQ(heard[0], heard[1]);
        const std::string head = R"({"dictation":false,"heard_as":"fr-FR","language":"fr","transcript":")";
        // This has to be an ASSERT: the substr below cuts by the lengths of this head and tail,
        // and would throw or cut wrongly on output of another shape.
        ASSERT_TRUE(heard[0].starts_with(head) && heard[0].ends_with("\"}\n")) << heard[0];
        // The transcript is what remains without the head and the three closing characters, a
        // quote, a brace and a newline. For Canberra, 11 characters follow the head and 8 are
        // kept.
        EXPECT_TRUE(c.heard.contains(heard[0].substr(head.size(), heard[0].size() - head.size() - 3))) << heard[0];
    }
}

} // namespace
} // namespace vellorin
