// The statistics self-test runs twice in one process, each time in a sandbox
// of its own, and leaves no sandbox and no mirror switch behind.
#include "cli/selftest/StatsTestCommand.hpp"

#include "core/collection/LocalCollection.hpp"
#include "core/log/SyncConfig.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

TEST(StatsTestCommand, PassesTwiceAndLeavesNothingBehind) {
    std::set<std::string> sandboxes;
    for (int time = 0; time < 2; ++time) {
        std::ostringstream out;
        StatsTestCommand::run(out);
        const std::string text = out.str();
        std::smatch opening;
        ASSERT_TRUE(std::regex_search(text, opening, std::regex(R"(^stats self-test \(sandbox: (vellorin-statstest-[0-9A-F]{8})\)\n)")))
            << text;
        sandboxes.insert(opening[1]);
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / std::string(opening[1])));
        EXPECT_TRUE(text.ends_with("\nstats self-test passed\n")) << text;
        EXPECT_EQ(text.find("✗"), std::string::npos) << text;
        EXPECT_FALSE(LocalCollection::preferMirror());
        EXPECT_FALSE(LocalCollection::directoryOverride().has_value());
        EXPECT_FALSE(SyncConfig::syncRootOverride().has_value());
    }
    EXPECT_EQ(sandboxes.size(), 2u);
}

} // namespace
} // namespace vellorin
