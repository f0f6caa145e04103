// The hearing checks over the real listener and recognizer: a take that says
// something else than its moment is named with what was heard, and a machine
// without the synthesizer says it has no data instead of passing.
#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/TutorTestCommand.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>

namespace vellorin {
namespace {

struct HearingChecks : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    HearingChecks() {
        TeacherLanguage::setOverride(TeacherLanguage::fr);
        CollectionSetup::startEmpty(home.support);
    }
    ~HearingChecks() override { TeacherLanguage::setOverride(std::nullopt); }
    std::string run(CLI::Record record) {
        try {
            blockingWait(CLI::hearingChecks(out, home.support, *home.sync, home.config, std::move(record)));
        } catch (const CLI::TestFailure& failure) {
            return failure.failure;
        }
        return "";
    }
    SelfTest::Sandbox sandbox{"hearing", "Hearing"};
    SelfTest::Home& home = sandbox.enter("support");
    std::ostringstream out;
};

TEST_F(HearingChecks, AMomentThatSaysSomethingElseIsNamedWithWhatWasHeard) {
    // «on creuse» said as an answer: heard, but no conversation is asked for.
    auto misspoken = [](const std::string& text, const std::filesystem::path& folder) {
        return CLI::recording(text == "on creuse" ? "Pablo Picasso" : text, folder);
    };
    const std::string failure = run(misspoken);
    EXPECT_TRUE(failure.starts_with("after a verdict, «on creuse» was heard as «")) << failure;
    EXPECT_TRUE(failure.ends_with("» and taken as none, not dive(asked: \"\")")) << failure;
    EXPECT_EQ(out.str(), "");
}

TEST_F(HearingChecks, NoSynthesizerIsNoDataNotAPass) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (sandbox.folder() / "nothing-here").c_str(), 1);
    const std::string failure = run({});
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(failure.starts_with("NO DATA: espeak-ng could not be run (")) << failure;
    EXPECT_TRUE(failure.ends_with("), so nothing was said to the walk")) << failure;
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace vellorin
