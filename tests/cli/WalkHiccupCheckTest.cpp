/*
 * Checks the self-check that makes the voice fail a chosen number of times while a walk prepares a
 * card ahead. One failure must be survived, none must be reported as a broken set-up, and two must
 * be reported as a card that never recovered. The fixture's run() turns the outcome into text,
 * empty for success, and the ✓ lines collect in the shared stream.
 */
#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/WalkHiccupCheck.hpp"
#include "live/client/Await.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

namespace vellorin {
namespace {

struct WalkHiccup : ::testing::Test {
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    std::string run(int failures) {
        try {
            blockingWait(CLI::walkSurvivesAHiccup(out, card, home.config.variantsURL, home.support, *home.sync, failures));
        } catch (const CLI::TestFailure& failure) {
            // The failure member holds the bare message, without the "FAILED: " that what() puts
            // before it.
            return failure.failure;
        }
        return "";
    }
    // A card already reviewed once and open to voice, with the same number for card and note.
    BundleCard card = [] {
        BundleCard made;
        made.cid = 42;
        made.nid = 42;
        made.home_deck = "Art";
        made.spoken_question = "Qui a peint Guernica ?";
        made.expected_answer = "Picasso";
        made.voice_eligible = true;
        made.reviews = 1;
        return made;
    }();
    SelfTest::Sandbox sandbox{"hiccup", "Hiccup"};
    SelfTest::Home& home = sandbox.enter("support");
    std::ostringstream out;
};

TEST_F(WalkHiccup, AFailedLookAheadIsPreparedAgainAndHiccupsAreToldFromAnswers) {
    EXPECT_EQ(run(1), "");
    EXPECT_EQ(out.str(),
              "  ✓ a look-ahead that met a hiccup is prepared again when the walk reaches the card\n"
              "  ✓ a 502, a dropped connection or a timeout is a hiccup; a refusal is an answer\n"
              "  ✓ the walk tries once more after a hiccup — not twice, not after an answer, not while stopping\n");
    // The variant written for the card stands in the sandbox's variants file.
    std::ifstream variants(home.config.variantsURL);
    // Reading one line is enough: the first line of the file must already hold the reworded
    // question.
    std::string line;
    std::getline(variants, line);
    EXPECT_NE(line.find("\"tutortest ?\""), std::string::npos) << line;
}

TEST_F(WalkHiccup, AVoiceThatNeverFailsOrNeverRecoversIsNamed) {
    EXPECT_EQ(run(0), "the voice was to fail its first question, and did not");
    // Audio saved by the first run would answer the second without asking the voice, so the two
    // planned failures would never happen. The cache is emptied to force new requests.
    std::filesystem::remove_all(home.support / "tts-cache");
    const std::string kept = run(2);
    EXPECT_TRUE(kept.starts_with("reached after the service had recovered, the card still failed (")) << kept;
    EXPECT_NE(kept.find("— the failed look-ahead was kept"), std::string::npos) << kept;
    // Both runs fail before the first ✓ line, so the shared stream is still empty.
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace vellorin
