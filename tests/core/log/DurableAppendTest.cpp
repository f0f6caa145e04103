// Appended review and content lines are synced once per batch, so a review
// told as recorded survives a power cut; the folder too when the log is new.
// Handed to background syncs, the lines are written at once and in order, and
// their syncs are made off the appending thread before the syncs' end.

#include "core/base/Files.hpp"
#include "core/log/BackgroundSyncs.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncError.hpp"
#include "tests/core/base/HeldDisk.hpp"
#include "tests/core/base/SyncRecorder.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <vector>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

TEST(DurableAppend, OneDataSyncPerBatchAfterItsBytesAndTheFolderOfANewLog) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "logs" / "review_log.jsonl";
    testing::SyncRecorder syncs;

    ReviewLog::appendRaw("a\n", file);
    ASSERT_EQ(syncs.calls.size(), 2u);
    EXPECT_EQ(syncs.calls[0].name, "fdatasync");
    EXPECT_EQ(syncs.calls[0].path, file);
    EXPECT_EQ(syncs.calls[0].held, "a\n");
    EXPECT_EQ(syncs.calls[1].name, "fsync");
    EXPECT_EQ(syncs.calls[1].path, file.parent_path());

    // A batch of lines into a log that exists: one data sync, no folder.
    syncs.calls.clear();
    ReviewLog::appendRaw("b\nc\nd\n", file);
    ASSERT_EQ(syncs.calls.size(), 1u);
    EXPECT_EQ(syncs.calls[0].name, "fdatasync");
    EXPECT_EQ(syncs.calls[0].path, file);
    EXPECT_EQ(syncs.calls[0].held, "a\nb\nc\nd\n");
}

TEST(DurableAppend, AFailedSyncIsAFailedAppend) {
    TemporaryFolder folder;
    testing::SyncRecorder syncs;
    syncs.failWith = EIO;
    try {
        ReviewLog::appendRaw("a\n", folder.path() / "review_log.jsonl");
        FAIL() << "an append the disk refused reported success";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Kind::appendFailed);
        EXPECT_EQ(std::string(error.what()), "Could not append to the review log: Input/output error.");
    }
}

TEST(DurableAppend, InTheBackgroundLinesAreWrittenAtOnceInOrderAndSyncedBeforeTheEnd) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "logs" / "review_log.jsonl";
    testing::HeldDisk disk(file);
    std::optional<BackgroundSyncs> syncs(std::in_place);
    for (const char* line : {"a\n", "b\n", "c\n"})
        ReviewLog::appendRaw(line, file, &*syncs);
    // Nothing reached the disk yet, and every reader sees the lines already.
    EXPECT_EQ(readFile(file), "a\nb\nc\n");
    EXPECT_TRUE(disk.synced().empty());

    // The end waits for the syncs the disk holds back: they are made before it returns.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        disk.letThrough();
    });
    syncs.reset();
    EXPECT_EQ(disk.synced().size(), 3u);
    later.join();
    for (const std::string& held : disk.synced())
        EXPECT_TRUE(held.starts_with("a\n")) << held;
}

TEST(DurableAppend, InTheBackgroundAFailedSyncIsCountedAndLaterOnesAreMade) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "review_log.jsonl";
    ReviewLog::appendRaw("a\n", file);
    testing::SyncRecorder recorded;
    // Whoever is told of a refusal finds it counted.
    std::vector<uint64_t> countedWhenTold;
    BackgroundSyncs syncs([&] { countedWhenTold.push_back(syncs.failures()); });
    recorded.failWith = EIO;
    ReviewLog::appendRaw("b\n", file, &syncs); // written, so no failure to throw
    syncs.waitForAll();
    EXPECT_EQ(syncs.failures(), 1u);
    EXPECT_EQ(countedWhenTold, std::vector<uint64_t>{1});
    recorded.failWith = 0;
    ReviewLog::appendRaw("c\n", file, &syncs);
    syncs.waitForAll();
    EXPECT_EQ(syncs.failures(), 1u);
    ASSERT_EQ(recorded.calls.size(), 2u);
    EXPECT_EQ(recorded.calls[1].name, "fdatasync");
    EXPECT_EQ(recorded.calls[1].held, "a\nb\nc\n");
}

} // namespace
} // namespace vellorin
