// Appended review and content lines are synced once per batch, so a review
// told as recorded survives a power cut; the folder too when the log is new.
#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/sync/SyncError.hpp"
#include "tests/core/base/SyncRecorder.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

TEST(DurableAppend, OneDataSyncPerBatchAfterItsBytesAndTheFolderOfANewLog) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "logs" / "review_log.jsonl";
    testing::SyncRecorder syncs;

    SyncManager::appendRaw("a\n", file);
    ASSERT_EQ(syncs.calls.size(), 2u);
    EXPECT_EQ(syncs.calls[0].name, "fdatasync");
    EXPECT_EQ(syncs.calls[0].path, file);
    EXPECT_EQ(syncs.calls[0].held, "a\n");
    EXPECT_EQ(syncs.calls[1].name, "fsync");
    EXPECT_EQ(syncs.calls[1].path, file.parent_path());

    // A batch of lines into a log that exists: one data sync, no folder.
    syncs.calls.clear();
    SyncManager::appendRaw("b\nc\nd\n", file);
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
        SyncManager::appendRaw("a\n", folder.path() / "review_log.jsonl");
        FAIL() << "an append the disk refused reported success";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Kind::appendFailed);
        EXPECT_EQ(std::string(error.what()), "Could not append to the review log: Input/output error.");
    }
}

} // namespace
} // namespace vellorin
