// The mediapack command's console lines.
#include "cli/MediaPackCLI.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

TEST(MediaPackLines, ProgressShowsEveryFiftiethAndTheLast) {
    // A line appears when the count is a multiple of fifty, 0 included, or equals the total, as
    // 120/120 does. A total of 0 prints nothing although it meets both. Sizes are decimal and
    // rounded: 1'260'000 bytes read 1.3 MB.
    const std::vector<std::pair<MediaPack::Progress, std::optional<std::string>>> cases = {
        {{"Converting…", 0, 0, 0}, std::nullopt},
        {{"Converting…", 0, 120, 0}, "\rConverting… 0/120 — Zero KB"},
        {{"Converting…", 49, 120, 5000}, std::nullopt},
        {{"Converting…", 51, 120, 5000}, std::nullopt},
        {{"Converting…", 50, 120, 5000}, "\rConverting… 50/120 — 5 KB"},
        {{"Converting…", 100, 120, 1'260'000}, "\rConverting… 100/120 — 1.3 MB"},
        {{"Done", 120, 120, 2'000'000}, "\rDone 120/120 — 2 MB"},
    };
    for (const auto& [progress, expected] : cases)
        EXPECT_EQ(CLI::packProgressLine(progress), expected) << progress.done << "/" << progress.total;
}

TEST(MediaPackLines, StatusAndDone) {
    // With no build time the line ends after the rebuild count; setting one below adds the «·
    // built» part and changes nothing else.
    MediaPack::Status status{true, 3, 5, 12'000, std::nullopt, 2};
    EXPECT_EQ(CLI::packStatusLine(status), "pack: 3/5 files, 12 KB, 2 to (re)build");
    status.built = "2026-12-14T00:05:00Z";
    EXPECT_EQ(CLI::packStatusLine(status), "pack: 3/5 files, 12 KB, 2 to (re)build · built 2026-12-14T00:05:00Z");
    MediaPackManifest manifest;
    manifest.entries = {{"a", "a", 1500, 1500, 0}, {"b", "b", 500, 900, 0}};
    // Seconds are cut, not rounded: 2.9 gives 2s.
    EXPECT_EQ(CLI::packDoneLine(2.9, manifest), "\ndone in 2s: 2 files, 2 KB");
}

} // namespace
} // namespace vellorin
