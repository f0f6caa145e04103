// The deleting-during-a-session family over a self-test sandbox: it holds on
// a generated collection and adds exactly the grade's line and its undo's to
// the review log; a second run stops at the deck that already exists; and
// without a Basic note type it fails at once, writing nothing.
#include "cli/selftest/SessionDeleteChecks.hpp"

#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Files.hpp"
#include "core/content/Authoring.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/SyntheticCollection.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

struct SessionDeleteChecks : ::testing::Test {
    SessionDeleteChecks() {
        static int argc = 1;
        static char name[] = "cli_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    size_t logLines() const { return ReviewLog::readLog(home.config.localLogURL).entries.size(); }
    std::string run() {
        std::ostringstream out;
        CLI::sessionDeleteChecks(*home.sync, home.config.localLogURL, out);
        return out.str();
    }

    SelfTest::Sandbox sandbox{"sessiondelete", "Session"};
    SelfTest::Home& home = sandbox.enter("support");
};

TEST_F(SessionDeleteChecks, HoldOnAGeneratedCollectionAndStopAtTheDeckTheSecondTime) {
    SyntheticCollection collection;
    collection.cardCount = 200;
    collection.reviewCount = 600;
    collection.deviceCount = 1;
    collection.write(home.support, home.cloud);
    // Basic as Anki makes it: one card a note.
    nlohmann::json bundle = nlohmann::json::parse(readFile(home.support / "data" / "bundle.json"));
    for (auto& [key, notetype] : bundle["notetypes"].items())
        if (notetype["name"] == "Basic") notetype["templates"] = nlohmann::json::array({notetype["templates"][0]});
    writeFileAtomically(home.support / "data" / "bundle.json", bundle.dump());
    const size_t before = logLines();

    EXPECT_EQ(run(), "  ✓ a card deleted mid-session hands its place to the next new card, as Anki does (5 → 5; one "
                     "studied, 4 → 4); undo takes the stand-in back, and the reviews are untouched\n");
    EXPECT_EQ(logLines(), before + 2);

    EXPECT_THROW(run(), Authoring::DeckError);
}

TEST_F(SessionDeleteChecks, WithoutABasicNotetypeFailAtOnceAndWriteNothing) {
    SyntheticCollection collection;
    collection.cardCount = 20;
    nlohmann::json bundle = nlohmann::json::parse(collection.bundleJson());
    for (auto& [key, notetype] : bundle["notetypes"].items())
        if (notetype["name"] == "Basic") notetype["name"] = "Basic (and reversed card)";
    writeFileAtomically(home.support / "data" / "bundle.json", bundle.dump());
    try {
        run();
        ADD_FAILURE() << "no failure";
    } catch (const CLI::TestFailure& failure) {
        EXPECT_EQ(failure.failure, "no collection, or no Basic notetype, to study");
    }
    EXPECT_FALSE(std::filesystem::exists(home.config.contentURL));
}

} // namespace
} // namespace vellorin
