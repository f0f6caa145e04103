// The local collection family over generated collections: a full-sized one
// passes, and so does a small one: every card it holds still loads.
#include "cli/selftest/LocalCollectionChecks.hpp"

#include "cli/CLI.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// Each size gets its own sandbox, generated collection and sync manager, so the second run can't
// find the first one's files. The run must pass, print its closing lines and leave the
// process-wide overrides as it found them.
TEST(LocalCollectionChecks, PassOnAFullCollectionAndOnASmallOne) {
    struct Case {
        int64_t cards;
        // The failure text expected, or nullopt when the checks should pass.
        std::optional<std::string> failure;
    };
    for (const Case& c : std::vector<Case>{{15'000, std::nullopt}, {500, std::nullopt}}) {
        testing::TestSandbox sandbox;
        const fs::path home = sandbox.root() / "support";
        const fs::path cloud = sandbox.root() / "cloud";
        // Points the home, configuration and support folders into the sandbox before anything is
        // written or synced.
        Environment::Override environment({{"HOME", sandbox.home().string()},
                                           {"XDG_CONFIG_HOME", (sandbox.root() / "config").string()},
                                           {"VERUDUVA_HOME", home.string()}});
        SyntheticCollection plan;
        plan.seed = 5;
        plan.cardCount = c.cards;
        plan.reviewCount = c.cards;
        plan.deviceCount = 1;
        plan.contentEditCount = 0;
        plan.write(home, cloud);
        SyncConfig::setSyncRootOverride(cloud);
        // The last service asks for the sync root at each call instead of capturing `cloud`, so it
        // follows the override if that changes during the checks.
        SyncManager sync(SyncConfig::inSupportFolder(home, std::nullopt, {"mac-test", "Test"}),
                         SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return SyncConfig::syncRootOverride(); }});
        std::ostringstream out;
        // Kept rather than asserted in the catch, so that a pass and a failure meet in one
        // comparison, reported with the card count and the output so far.
        std::optional<std::string> failed;
        try {
            CLI::localCollectionChecks(sandbox.root() / "sandbox", cloud, sync, out);
        } catch (const CLI::TestFailure& failure) {
            failed = failure.failure;
        }
        EXPECT_EQ(failed, c.failure) << c.cards << " cards\n" << out.str();
        if (!c.failure) {
            EXPECT_NE(out.str().find("  ✓ with the shared folder deleted, " + std::to_string(c.cards) + " cards still load\n"),
                      std::string::npos)
                << out.str();
            EXPECT_NE(out.str().find("cannot replace this phone’s cards or history\n"), std::string::npos);
        }
        // The checks must put back what they switch: no mirror preference, no directory override,
        // and the sync root still the one set above.
        EXPECT_FALSE(LocalCollection::preferMirror());
        EXPECT_FALSE(LocalCollection::directoryOverride());
        EXPECT_EQ(SyncConfig::syncRootOverride(), cloud);
        // The override outlives this scope, so it is cleared last, after the comparison that needs
        // it; otherwise later tests would inherit this sandbox's folder.
        SyncConfig::setSyncRootOverride(std::nullopt);
    }
}

} // namespace
} // namespace vellorin
