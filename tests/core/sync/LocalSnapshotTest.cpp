// The daily local copy: once a day, only the files that exist, and pruning
// that removes only the oldest dated folders.
#include "core/sync/LocalSnapshot.hpp"

#include "core/base/Files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder and a config without a shared folder. The config is built from the
// folder's path, so folder has to be declared before it.
struct LocalSnapshotTest : ::testing::Test {
    TemporaryFolder folder;
    SyncConfig config = SyncConfig::inSupportFolder(folder.path(), std::nullopt, DeviceIdentity{"DEVICE-A", "here"});
    fs::path snapshots() const { return folder.path() / "snapshots"; }
};

TEST_F(LocalSnapshotTest, TheFirstCopyOfADayHoldsTheFilesThatExistAndALaterOneCopiesNothing) {
    writeFileAtomically(config.localLogURL, "review\n");
    writeFileAtomically(config.contentURL, "content\n");
    writeFileAtomically(config.mnemonicsURL, "hook\n");
    LocalSnapshot::take(config, "2026-03-07");
    const fs::path day = snapshots() / "2026-03-07";
    EXPECT_EQ(readFile(day / "review_log.jsonl"), "review\n");
    EXPECT_EQ(readFile(day / "content.jsonl"), "content\n");
    EXPECT_EQ(readFile(day / "mnemonics.jsonl"), "hook\n");
    // A log that does not exist is left out of the copy, not stored as an empty file.
    EXPECT_FALSE(fs::exists(day / "variants.jsonl"));
    EXPECT_FALSE(fs::exists(day / "dives.jsonl"));

    writeFileAtomically(config.localLogURL, "review\nreview\n");
    LocalSnapshot::take(config, "2026-03-07");
    // The log has grown since, but the day's copy still holds one line: a day that already has its
    // folder is left as it was.
    EXPECT_EQ(readFile(day / "review_log.jsonl"), "review\n");
}

TEST_F(LocalSnapshotTest, PruningKeepsThirtyDaysAndTouchesNothingElse) {
    for (int day = 1; day <= 31; ++day)
        fs::create_directories(snapshots() / fmt::format("2026-01-{:02}", day));
    // These three names sort before every January date, so pruning that went by sorted names alone
    // would remove them first, and counting them would cost further dated folders.
    fs::create_directories(snapshots() / ".hidden");
    fs::create_directories(snapshots() / "0000 notes");
    writeFileAtomically(snapshots() / "2026-01-00.txt", "kept by hand");
    LocalSnapshot::take(config, "2026-02-01");
    // 32 dated folders: the two oldest go.
    EXPECT_FALSE(fs::exists(snapshots() / "2026-01-01"));
    EXPECT_FALSE(fs::exists(snapshots() / "2026-01-02"));
    // The oldest of the thirty that stay, which shows that pruning stops exactly at the limit.
    EXPECT_TRUE(fs::exists(snapshots() / "2026-01-03"));
    EXPECT_TRUE(fs::exists(snapshots() / "2026-02-01"));
    EXPECT_TRUE(fs::exists(snapshots() / ".hidden"));
    EXPECT_TRUE(fs::exists(snapshots() / "0000 notes"));
    EXPECT_TRUE(fs::exists(snapshots() / "2026-01-00.txt"));
}

TEST_F(LocalSnapshotTest, OnlyAsciiDatesNameADay) {
    // Only the form is checked, not the calendar, so a month and day of 00 still pass.
    for (const char* name : {"2026-03-07", "0000-00-00"})
        EXPECT_TRUE(LocalSnapshot::isDayName(name)) << name;
    // Digits of another script, a missing zero, other separators and trailing characters all fail.
    for (const char* name : {"2026-3-07", "2026-03-07x", "2026/03/07", "٢٠٢٦-03-07", "", "..", "2026-03-0a"})
        EXPECT_FALSE(LocalSnapshot::isDayName(name)) << name;
    // A day formatted into anything else takes no copy at all.
    LocalSnapshot::take(config, "../escape");
    // The name is checked before anything is created, so not even the snapshots folder appears.
    EXPECT_FALSE(fs::exists(snapshots()));
}

} // namespace
} // namespace vellorin
