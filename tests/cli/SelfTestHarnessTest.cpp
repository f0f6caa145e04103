// The shared harness of the offline self-tests: check lines, the stopping
// rule, and a sandbox whose homes the support folder follows and which leaves
// nothing behind.
#include "cli/selftest/SelfTest.hpp"

#include "cli/CLI.hpp"
#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/log/SyncConfig.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

TEST(SelfTestHarness, CheckLinesAndTheStoppingRule) {
    EXPECT_EQ(SelfTest::checkLine("a name", true, ""), "  ✓ a name");
    EXPECT_EQ(SelfTest::checkLine("a name", false, "3 cards"), "  ✗ a name — 3 cards");
    std::ostringstream out;
    SelfTest::check(out, "held", true, "fine");
    try {
        SelfTest::check(out, "broken", false, "what it saw");
        FAIL() << "a broken property must stop the run";
    } catch (const CLI::TestFailure& failure) {
        EXPECT_STREQ(failure.what(), "FAILED: broken");
    }
    EXPECT_EQ(out.str(), "  ✓ held — fine\n  ✗ broken — what it saw\n");
}

TEST(SelfTestHarness, HomesAreFollowedAndTheSandboxGoesAway) {
    fs::path root;
    {
        SelfTest::Sandbox sandbox("harness", "Harness");
        root = sandbox.folder();
        EXPECT_EQ(root.parent_path(), fs::temp_directory_path());
        EXPECT_EQ(sandbox.name().size(), std::string("vellorin-harness-").size() + 8);
        auto& a = sandbox.enter("A");
        EXPECT_EQ(Config::supportDirectory(), root / "A");
        EXPECT_EQ(a.config.deviceID, "mac-harness-A");
        EXPECT_EQ(a.config.deviceName, "Harness Test A");
        EXPECT_EQ(SyncConfig::syncRootOverride(), root / "A" / "cloud");
        EXPECT_TRUE(fs::is_directory(root / "A" / "cloud" / "devices"));
        sandbox.enter("B");
        EXPECT_EQ(Config::supportDirectory(), root / "B");
        EXPECT_TRUE(fs::exists(root / "A"));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(SyncConfig::syncRootOverride().has_value());
}

// A sandbox a kill left (marked held, its lock gone with its process) is swept; one a living run holds,
// and one no self-test marked (an older build's, still running), are not.
TEST(SelfTestHarness, OnlySandboxesNoLivingRunHoldsAreSwept) {
    // Named for this process: two runs of the suite at once must not meet.
    const fs::path temporary = fs::temp_directory_path();
    const std::string pid = std::to_string(::getpid());
    const fs::path held = temporary / ("vellorin-synctest-held-" + pid);
    const fs::path left = temporary / ("vellorin-synctest-left-" + pid);
    const fs::path unmarked = temporary / ("vellorin-synctest-old-" + pid);
    {
        const SelfTest::HeldFolder holding(held);
        fs::create_directories(left / "A");
        writeFileAtomically(left / ".held", "");
        fs::create_directories(unmarked);
        SelfTest::sweepLeftSandboxes();
        EXPECT_TRUE(fs::exists(held / ".held"));
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(unmarked));
    }
    SelfTest::sweepLeftSandboxes();
    EXPECT_FALSE(fs::exists(held));
    fs::remove_all(unmarked);
}

} // namespace
} // namespace vellorin
