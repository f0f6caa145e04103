#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/SyncTestCommand.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/Files.hpp"
#include "core/log/ReviewLog.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

struct SyncSelfTest : ::testing::Test {
    // The run's failure, or "" when every guarantee held.
    std::string failureOf(const CLI::SyncSubjects& subjects = {}) {
        out.str("");
        try {
            CLI::syncTest(out, subjects);
        } catch (const CLI::TestFailure& failure) {
            return failure.failure;
        }
        return "";
    }
    int lines(std::string_view start) const {
        int count = 0;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);) count += line.starts_with(start);
        return count;
    }
    SelfTest::Sandbox sandbox{"syncselftest", "Learner"};
    SelfTest::Home& home = sandbox.enter("support");
    std::ostringstream out;
};

// Cards written in this program live in its content log, not in the bundle: the run finds them there.
TEST_F(SyncSelfTest, ACollectionMadeHereRunsEveryCheck) {
    CollectionSetup::startEmpty(home.support);
    const std::string before = readFile(home.config.contentURL.parent_path() / "data" / "bundle.json");
    ASSERT_EQ(failureOf(), "") << out.str();
    EXPECT_EQ(lines("  – "), 2) << out.str(); // no card: the two checks of its schedule say so

    CLI::walkDecks({"Capitales"}, *home.sync, home.config);
    const std::string content = readFile(home.config.contentURL);
    ASSERT_EQ(failureOf(), "") << out.str();
    EXPECT_EQ(lines("  – "), 0) << out.str();
    EXPECT_EQ(lines("  ✓ "), 28) << out.str();
    EXPECT_EQ(readFile(home.config.contentURL), content);
    EXPECT_EQ(readFile(home.config.contentURL.parent_path() / "data" / "bundle.json"), before);
}

// A restore that takes a log with a line it cannot read for an empty one brings
// back a review the log already holds: the run names it.
TEST_F(SyncSelfTest, AReviewRestoredTwiceIsCaught) {
    CollectionSetup::startEmpty(home.support);
    CLI::walkDecks({"Capitales"}, *home.sync, home.config);
    CLI::SyncSubjects twice;
    twice.restore = [](SyncManager& sync) {
        const std::string before = readFileIfExists(sync.config.localLogURL).value_or("");
        int64_t added = sync.restore();
        if (before.find("cannot be parsed") != std::string::npos) {
            ReviewLog::appendRaw(before.substr(0, before.find('\n') + 1), sync.config.localLogURL);
            ++added;
        }
        return added;
    };
    EXPECT_EQ(failureOf(twice), "restore appends and never rewrites existing lines, and brings each missing review once");
    EXPECT_NE(out.str().find("— +8 → 9 reviews, 8 of them distinct\n"), std::string::npos) << out.str();
}

} // namespace
} // namespace vellorin
