#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/log/ReviewLog.hpp"
#include "tests/core/collection/ReviewLine.hpp"
#include "tests/core/log/FakeCloud.hpp"
#include "tests/core/log/SaidInAChild.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeCloud;

using testing_support::logText;
using testing_support::review;
using testing_support::saidInAChild;

// A support folder, a shared folder and a manager for device "here-1".
struct SharedFolder : ::testing::Test {
    TemporaryFolder sandbox;
    fs::path support = sandbox.path() / "support";
    fs::path root = sandbox.path() / "shared";
    fs::path devices = root / "devices";
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>(clock);
    std::vector<std::string> logged;

    SyncManager manager(std::optional<fs::path> syncRoot) {
        SyncServices services{cloud, clock, [this](const std::string& line) { logged.push_back(line); },
                              [] { return std::optional<fs::path>(); }};
        return SyncManager(SyncConfig::inSupportFolder(support, syncRoot, {"here-1", "Here"}), services);
    }

    void write(const fs::path& file, const std::string& bytes) { writeFileAtomically(file, bytes); }
};

// Both merges of what `sync` reads, which must agree; the whole entries.
SyncManager::MergedEntries bothMerges(const SyncManager& sync) {
    SyncManager::MergedEntries merged = sync.mergedEntries(0);
    const SyncManager::MergedCompact compact = sync.mergedReviews(0);
    EXPECT_EQ(compact.reviews.entries(), merged.entries);
    EXPECT_EQ(compact.peers, merged.peers);
    return merged;
}

TEST_F(SharedFolder, EachReviewOnceLocalCopyFirstStableByTime) {
    ReviewLogEntry local = review().at(10).card(1).grade(3);
    ReviewLogEntry localCopyElsewhere = review().at(10).card(1).grade(1);
    write(support / "review_log.jsonl", logText({local, review().at(5).card(2)}));
    write(devices / "here-1.jsonl",
          logText({localCopyElsewhere, review().at(5).card(2), review().at(7).card(9)}));
    write(devices / "alpha.jsonl",
          logText({review().at(10).card(4), review().at(1).card(4), review().at(10).card(1).grade(4)}));
    write(devices / "beta.jsonl", logText({review().at(10).card(3)}));

    auto merged = bothMerges(manager(root));
    std::vector<ReviewLogEntry> expected = {review().at(1).card(4), review().at(5).card(2),  review().at(7).card(9),
                                            local,        review().at(10).card(4), review().at(10).card(3)};
    EXPECT_EQ(merged.entries, expected);
    ASSERT_EQ(merged.peers.size(), 2u);
    EXPECT_EQ(merged.peers[0].deviceID, "alpha");
    EXPECT_EQ(merged.peers[1].deviceID, "beta");
}

TEST_F(SharedFolder, CorrectionsStayEntriesOfTheirOwn) {
    ReviewLogEntry correction = review().at(20).card(1).grade(0);
    correction.grade_source = "override";
    correction.overrides_ts = 10;
    write(support / "review_log.jsonl", logText({review().at(10).card(1), correction}));
    EXPECT_EQ(bothMerges(manager(root)).entries,
              (std::vector<ReviewLogEntry>{review().at(10).card(1), correction}));
}

TEST_F(SharedFolder, PeerRecordsAreCompletedFromWhatIsReadableHere) {
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += logText({review().at(100 + i).card(7)});
    write(devices / "announcer.jsonl", thirty);
    write(
        devices / "announcer.json",
        R"({"deviceID":"announcer","name":"Desk \/ top","platform":"linux","lastPush":1700000000.5,"entryCount":50})");
    write(devices / "broken.jsonl", "garbage\nmore garbage\n");
    write(devices / "broken.json", R"({"deviceID":"broken","name":"B","platform":"linux","entryCount":3})");
    write(devices / "plain.jsonl", logText({review().at(1).card(2), review().at(2).card(2)}));
    write(devices / "traveller.jsonl", logText({review().at(3).card(3)}));
    write(devices / "traveller.json",
          R"({"deviceID":"../../etc","name":"T","platform":"linux","lastPush":5,"entryCount":9})");

    auto peers = bothMerges(manager(root)).peers;
    ASSERT_EQ(peers.size(), 4u);
    EXPECT_EQ(peers[0], (DeviceRecord{"announcer", "Desk / top", "linux", 1700000000.5, 50, 30, false}));
    // The record without lastPush does not decode.
    EXPECT_EQ(peers[1], (DeviceRecord{"broken", "broken", "unknown", 0, 0, 0, true}));
    EXPECT_EQ(peers[2], (DeviceRecord{"plain", "plain", "unknown", 0, 2, 2, false}));
    // A record whose id could name a path elsewhere is not taken.
    EXPECT_EQ(peers[3], (DeviceRecord{"traveller", "traveller", "unknown", 0, 1, 1, false}));
}

TEST_F(SharedFolder, APlaceholderIsAskedForAndCountsAsUnreadable) {
    cloud->addPlaceholder(devices / "late.jsonl", logText({review().at(1).card(1)}), 0.3);
    auto merged = manager(root).mergedEntries(0);
    EXPECT_TRUE(merged.entries.empty());
    ASSERT_EQ(merged.peers.size(), 1u);
    EXPECT_EQ(merged.peers[0].deviceID, "late");
    EXPECT_EQ(merged.peers[0].unreadable, true);
    EXPECT_EQ(merged.peers[0].available, 0);
    EXPECT_EQ(cloud->requestsFor(devices / "late.jsonl"), 1u);
    EXPECT_TRUE(clock->sleeps.empty());

    // With patience the download is waited for and its reviews arrive.
    auto patient = manager(root).mergedEntries(1);
    EXPECT_EQ(patient.entries, (std::vector<ReviewLogEntry>{review().at(1).card(1)}));
    EXPECT_EQ(patient.peers[0].unreadable, false);
    EXPECT_NEAR(clock->time - 1'789'743'600.0, 0.3, 0.11);
}

TEST_F(SharedFolder, SideFilesAndHiddenFilesAreNotLogs) {
    for (const char* name : {"peer.variants.jsonl", "peer.mnemonics.jsonl", "peer.dives.jsonl",
                             "peer.content.jsonl", ".peer.jsonl", ".peer.jsonl.tmp-123"})
        write(devices / name, logText({review().at(1).card(1)}));
    auto merged = bothMerges(manager(root));
    EXPECT_TRUE(merged.entries.empty());
    EXPECT_TRUE(merged.peers.empty());
}

TEST_F(SharedFolder, WithoutASharedFolderOnlyTheLocalLog) {
    write(support / "review_log.jsonl", logText({review().at(2).card(1), review().at(1).card(1)}));
    write(devices / "peer.jsonl", logText({review().at(3).card(1)}));
    auto merged = bothMerges(manager(std::nullopt));
    EXPECT_EQ(merged.entries, (std::vector<ReviewLogEntry>{review().at(1).card(1), review().at(2).card(1)}));
    EXPECT_TRUE(merged.peers.empty());
}

TEST_F(SharedFolder, UnreadableLocalLogAddsNothingAndNeverThrows) {
    write(support / "review_log.jsonl", "nothing readable\n");
    write(devices / "peer.jsonl", logText({review().at(3).card(1)}));
    auto merged = bothMerges(manager(root));
    EXPECT_EQ(merged.entries, (std::vector<ReviewLogEntry>{review().at(3).card(1)}));
}

// A FIFO would block the load, /dev/zero would fill memory, and a link could
// read any file of the user: each is skipped with one diagnostics line, and
// every other device's reviews still arrive.
TEST_F(SharedFolder, WhatIsNotARegularFileIsSkippedWithOneLineEach) {
    fs::create_directories(support);
    ASSERT_EQ(::mkfifo((support / "review_log.jsonl").c_str(), 0600), 0);
    write(devices / "good.jsonl", logText({review().at(3).card(1)}));
    ASSERT_EQ(::mkfifo((devices / "fifo.jsonl").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", devices / "zero.jsonl");
    const fs::path secret = sandbox.path() / "elsewhere.jsonl";
    write(secret, logText({review().at(9).card(9)}));
    fs::create_symlink(secret, devices / "link.jsonl");
    const fs::path record = sandbox.path() / "record.json";
    write(record, encodeJson(DeviceRecord{"good", "Secret name", "macOS", 0, 1, std::nullopt, std::nullopt}));
    fs::create_symlink(record, devices / "good.json");

    auto merged = manager(root).mergedEntries(0);
    EXPECT_EQ(merged.entries, (std::vector<ReviewLogEntry>{review().at(3).card(1)}));
    ASSERT_EQ(merged.peers.size(), 4u);
    for (const DeviceRecord& peer : merged.peers) {
        SCOPED_TRACE(peer.deviceID);
        EXPECT_EQ(peer.name, peer.deviceID);
        EXPECT_EQ(peer.unreadable, peer.deviceID != "good");
    }
    EXPECT_EQ(logged.size(), 5u);
    for (const std::string& line : logged)
        EXPECT_TRUE(line.starts_with("sync: skipping a file — ")) << line;
}

// The load decodes each log a block at a time and reads this device's shared
// copy only from its first line that differs from the own log: lines across
// blocks, a line longer than a block, a byte-order mark, lines that do not
// decode and copies that differ early, late, only by a final line feed or not
// at all merge as whole logs do.
TEST_F(SharedFolder, LogsReadABlockAtATimeMergeAsWholeLogsDo) {
    std::string own = "\xEF\xBB\xBF";
    for (int i = 0; i < 9000; ++i) {
        ReviewLogEntry entry = review().at(1000 + i).card(i % 50).grade(1 + i % 4);
        if (i % 1000 == 7) entry.transcript = std::string(i == 4007 ? 1'500'000 : 300, 'a' + i % 26);
        own += logText({entry});
        if (i % 2500 == 3) own += "not a review\n\n{\"ts\":\"\xFF\"}\n";
    }
    const std::string unfinished = own.substr(0, own.size() - 1);
    const std::string later = logText({review().at(20'000).card(3), review().at(500).card(4)});
    struct Case {
        const char* name;
        std::string local;
        std::string copy;
    } cases[] = {
        {"the same bytes", own, own},
        {"a copy that goes on", own, own + later},
        {"a copy that differs early", own,
         logText({review().at(1000).card(0).grade(4)}) + own.substr(own.find('\n') + 1)},
        {"a copy that differs a block on", own, own.substr(0, 1'200'000) + "x" + own.substr(1'200'001)},
        {"an own log without its last line feed", unfinished, own + later},
        {"a copy without the last line feed", own, unfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(support / "review_log.jsonl", c.local);
        write(devices / "here-1.jsonl", c.copy);
        write(devices / "peer.jsonl", own.substr(0, 2'000'000) + later);
        const auto merged = bothMerges(manager(root));
        EXPECT_GT(merged.entries.size(), 9000u);
    }
}

// A line read again for its whole entry comes from the file the load read:
// appended to or replaced since, it reads as it did; cut or written over, the
// entry fails rather than reading other bytes.
TEST_F(SharedFolder, AnEntryReadAgainNeverComesFromChangedBytes) {
    const fs::path log = support / "review_log.jsonl";
    const std::vector<ReviewLogEntry> reviews{review().at(1).card(1), review().at(2).card(2)};
    const std::string bytes = logText({reviews[0], reviews[1]});
    write(log, bytes);
    {
        const MergedReviews merged = manager(std::nullopt).mergedReviews(0).reviews;
        ReviewLog::appendRaw(logText({review().at(3).card(3)}), log);
        write(log, logText({review().at(1).card(1).grade(4)}));
        EXPECT_EQ(merged.entries(), reviews);
    }
    {
        write(log, bytes);
        const MergedReviews merged = manager(std::nullopt).mergedReviews(0).reviews;
        fs::resize_file(log, bytes.find('\n') + 1);
        EXPECT_EQ(merged.entry(0), reviews[0]);
        EXPECT_THROW(merged.entry(1), FileError);
    }
    {
        write(log, bytes);
        const MergedReviews merged = manager(std::nullopt).mergedReviews(0).reviews;
        const size_t at = bytes.rfind("self");
        FileDescriptor file(::open(log.c_str(), O_WRONLY));
        ASSERT_EQ(::pwrite(file.get(), "sel!", 4, static_cast<off_t>(at)), 4);
        EXPECT_THROW(merged.entry(1), FileError);
        EXPECT_EQ(merged.entry(0), reviews[0]);
    }
}

// A load under a limit of open files, in a child process: how many reviews it
// merged, then the lines it logged.
std::string mergedUnderLimit(SharedFolder& folder, rlim_t soft, rlim_t hard) {
    // The undefined-behaviour sanitizer checks an object's dynamic type by
    // reading the process's memory map, which needs a file of its own: the
    // objects the load makes when every file is taken are made here first,
    // while files are free, so that the child finds their types checked.
    { const FileError made("no file left", EMFILE); }
    (void)folder.manager(folder.root).mergedReviews(0);
    return saidInAChild(
        [&] {
            const struct rlimit limit { soft, hard };
            ::setrlimit(RLIMIT_NOFILE, &limit);
        },
        [&] {
            std::string said;
            {
                const SyncManager sync = folder.manager(folder.root);
                said = std::to_string(sync.mergedReviews(0).reviews.size()) + "\n";
            }
            for (const auto& line : folder.logged)
                said += line + "\n";
            return said;
        });
}

TEST_F(SharedFolder, MoreLogsThanTheOpenFileLimitAreAllRead) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) GTEST_SKIP() << "the hard limit leaves no room";
    {
        const SyncCallsOverride quick({[](int) { return 0; }, [](int) { return 0; }});
        for (int peer = 0; peer < 1100; ++peer)
            write(devices / ("peer-" + std::to_string(peer) + ".jsonl"),
                  logText({review().at(1000.0 + peer).card(peer)}));
    }
    // Each log stays open while its reviews are in use: the soft limit makes room.
    EXPECT_EQ(mergedUnderLimit(*this, 256, limit.rlim_max), "1100\n");
    // Where the hard limit leaves none, the logs past it are read whole: no peer is left out.
    const std::string said = mergedUnderLimit(*this, 256, 256);
    EXPECT_TRUE(said.starts_with("1100\n")) << said;
    EXPECT_NE(said.find("\nsync: 1101 review logs to read, but this process may open only 256 files at once"),
              std::string::npos)
        << said;
}

} // namespace
} // namespace vellorin
