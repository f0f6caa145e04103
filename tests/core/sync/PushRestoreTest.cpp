#include "core/sync/SyncManager.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/PushMemory.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncError.hpp"
#include "core/sync/SharedReadme.hpp"
#include "tests/core/base/SyncRecorder.hpp"
#include "tests/core/collection/ReviewLine.hpp"
#include "tests/core/log/FakeCloud.hpp"
#include "tests/core/log/SaidInAChild.hpp"

#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <algorithm>
#include <gtest/gtest.h>
#include <csignal>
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

std::vector<ReviewLogEntry> reviews(int count, double from = 1000) {
    std::vector<ReviewLogEntry> out;
    for (int i = 0; i < count; ++i)
        out.push_back(review().voice().at(from + i));
    return out;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Device "mac-1" with a support folder, a shared folder and a collection file.
struct Push : ::testing::Test {
    TemporaryFolder sandbox;
    fs::path support = sandbox.path() / "support";
    fs::path root = sandbox.path() / "shared";
    fs::path devices = root / "devices";
    fs::path backup = devices / "mac-1.jsonl";
    fs::path bundle = support / "data" / "bundle.json";
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>(clock);
    std::vector<std::string> logged;
    std::string today = "2026-12-15";

    // The shared folder is the user's to make (a share's mount point, a synced folder).
    Push() { fs::create_directories(root); }

    std::unique_ptr<SyncManager> manager(std::optional<fs::path> syncRoot, std::string id = "mac-1",
                                         fs::path supportDir = {}) {
        SyncServices services;
        services.cloud = cloud;
        services.clock = clock;
        services.log = [this](const std::string& line) { logged.push_back(line); };
        services.resolveSyncRoot = [] { return std::optional<fs::path>(); };
        services.locateBundle = [this]() -> std::optional<fs::path> {
            if (fs::exists(bundle)) return bundle;
            return std::nullopt;
        };
        services.snapshotDate = [this](double) { return today; };
        return std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(supportDir.empty() ? support : supportDir, syncRoot, {id, "Mac One"}),
            services);
    }

    void writeLocal(const std::vector<ReviewLogEntry>& entries) {
        writeFileAtomically(support / "review_log.jsonl", logText(entries));
    }
};

TEST_F(Push, FirstPushCopiesVerifiesAndWritesPrivateFiles) {
    writeLocal(reviews(3));
    writeFileAtomically(support / "mnemonics.jsonl", "{}\n");
    writeFileAtomically(bundle, "{\"cards\":[]}");
    const BackupState state = manager(root)->push();

    EXPECT_TRUE(state.healthy);
    EXPECT_EQ(state.entriesBackedUp, 3);
    EXPECT_EQ(state.localEntries, 3);
    EXPECT_FALSE(state.message);
    EXPECT_EQ(state.lastPushAt, clock->time);
    EXPECT_EQ(readFile(backup), logText(reviews(3)));
    EXPECT_EQ(readFile(devices / "mac-1.mnemonics.jsonl"), "{}\n");
    EXPECT_FALSE(fs::exists(devices / "mac-1.variants.jsonl"));
    EXPECT_EQ(readFile(root / "bundle.json"), "{\"cards\":[]}");
    EXPECT_EQ(readFile(root / "README.txt"), SharedReadme::text());
    const auto record = decodeDeviceRecord(readFile(devices / "mac-1.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->entryCount, 3);
    EXPECT_EQ(record->platform, "linux");
    EXPECT_TRUE(fs::exists(root / "snapshots" / today / "review_log.jsonl"));
    EXPECT_EQ(logged.back(), "sync: pushed 3 reviews, verified");
    // The logs hold what the learner said.
    EXPECT_EQ(modeOf(devices), 0700u);
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(modeOf(devices / "mac-1.json"), 0600u);
}

TEST_F(Push, SecondPushWithNothingNewRewritesNothing) {
    writeLocal(reviews(3));
    writeFileAtomically(support / "content.jsonl", "");
    auto sync = manager(root);
    sync->push();
    const std::string record = readFile(devices / "mac-1.json");
    const auto before = modificationTime(backup);
    clock->time += 100;
    const BackupState state = sync->push();
    EXPECT_TRUE(state.healthy);
    EXPECT_EQ(state.lastPushAt, clock->time);
    EXPECT_EQ(readFile(devices / "mac-1.json"), record); // the older lastPush stays
    EXPECT_EQ(modificationTime(backup), before);
    EXPECT_EQ(logged.back(), "sync: already mirrored 3 reviews, verified");
}

TEST_F(Push, NewReviewReplacesTheBackup) {
    writeLocal(reviews(2));
    auto sync = manager(root);
    sync->push();
    writeLocal(reviews(3));
    EXPECT_TRUE(sync->push().healthy);
    EXPECT_EQ(readFile(backup), logText(reviews(3)));
}

// What a push remembers of the last one, in its own process or (from the
// file it keeps) in the next, never stands in for the files: a backup
// replaced or rewritten since, or a local log rewritten at the same length, is
// read again, and a backup holding a review the log lacks stays.
TEST_F(Push, WhatTheLastPushSawIsCheckedAgainstTheFiles) {
    struct Case {
        std::string name;
        std::function<void(Push&)> change;
        int64_t missing;
    };
    const std::vector<Case> cases = {
        {"backup replaced with one review more",
         [](Push& t) {
             writeFileAtomically(t.backup, logText(reviews(3)) + logText({review().voice().at(50)}));
         },
         1},
        {"backup replaced at the same size",
         [](Push& t) {
             std::string held = logText(reviews(3));
             held.replace(held.find("1001"), 4, "1008");
             writeFileAtomically(t.backup, held);
         },
         1},
        {"backup rewritten in place at the same length",
         [](Push& t) {
             std::string held = logText(reviews(3));
             held.replace(held.find("1002"), 4, "1009");
             std::ofstream(t.backup, std::ios::binary | std::ios::in) << held;
         },
         1},
        {"local log rewritten at the same length",
         [](Push& t) {
             std::string local = logText(reviews(3));
             local.replace(local.find("1000"), 4, "1007");
             std::ofstream(t.support / "review_log.jsonl", std::ios::binary | std::ios::in) << local;
         },
         1},
    };
    for (const bool nextProcess : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (nextProcess ? ", next process" : ""));
        fs::remove_all(root);
        fs::create_directories(root);
        writeLocal(reviews(3));
        auto sync = manager(root);
        ASSERT_TRUE(sync->push().healthy);
        c.change(*this);
        const std::string held = readFile(backup);
        if (nextProcess) sync = manager(root);
        const BackupState state = sync->push();
        EXPECT_FALSE(state.healthy);
        EXPECT_EQ(state.message.value_or("").rfind("The backup holds " + std::to_string(c.missing) + " review(s)", 0), 0u)
            << state.message.value_or("");
        EXPECT_EQ(readFile(backup), held);
    }
}

// The next process starts from what the last one counted and verified: a
// push with nothing new writes nothing, a few new lines are counted onto the
// rest. A kept memory that is damaged or another device's is not read.
TEST_F(Push, TheNextProcessTrustsOnlyAMemoryOfItsOwn) {
    writeLocal(reviews(3));
    ASSERT_TRUE(manager(root)->push().healthy);
    const fs::path kept = support / "push-memory.json";
    const std::string text = readFile(kept);
    ASSERT_EQ(PushMemory::decoded(text, "mac-1").local->entries, 3);
    // A check no integer holds is no memory, never converted into one.
    const size_t check = text.find("\"check\":") + 8;
    const std::string huge = text.substr(0, check) + "1.0e21" + text.substr(text.find_first_not_of("0123456789", check));
    EXPECT_FALSE(PushMemory::decoded(huge, "mac-1").local);

    const auto before = modificationTime(backup);
    clock->time += 100;
    EXPECT_TRUE(manager(root)->push().healthy);
    EXPECT_EQ(logged.back(), "sync: already mirrored 3 reviews, verified");
    EXPECT_EQ(modificationTime(backup), before);
    ReviewLog::appendRaw(logText({review().voice().at(2000)}) + "torn line\n", support / "review_log.jsonl");
    EXPECT_EQ(manager(root)->push().localEntries, 4);
    EXPECT_EQ(readFile(backup), readFile(support / "review_log.jsonl"));

    // Memories that claim 99 entries for the log as it is now.
    PushMemory lying = PushMemory::decoded(readFile(kept), "mac-1");
    ASSERT_TRUE(lying.local);
    lying.local->entries = 99;
    const std::string lie = lying.encoded("mac-1");
    std::string edited = readFile(kept);
    const std::string count = "\"entries\":4";
    ASSERT_NE(edited.find(count), std::string::npos);
    edited.replace(edited.find(count), count.size(), "\"entries\":99");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a count edited", edited},
        {"another device's", lying.encoded("mac-2")},
        {"cut short", lie.substr(0, lie.size() / 2)},
        {"not a memory", "[]"},
    };
    for (const auto& [name, memory] : cases) {
        SCOPED_TRACE(name);
        writeFileAtomically(kept, memory);
        const BackupState state = manager(root)->push();
        EXPECT_TRUE(state.healthy);
        EXPECT_EQ(state.localEntries, 4);
        EXPECT_EQ(PushMemory::decoded(readFile(kept), "mac-1").local->entries, 4);
    }
    // The same lie, whole and this device's, is believed: the check guards against damage, not intent.
    writeFileAtomically(kept, lie);
    EXPECT_EQ(manager(root)->push().localEntries, 99);
}

// A full push takes the log's hash from the blocks it compares with the copy,
// read (by a manager that counted the log before, its backup gone) or held
// (by one with nothing kept): it keeps what a push that hashes the log alone
// keeps.
TEST_F(Push, AFullPushKeepsTheHashOfTheLogItCheckedTheCopyAgainst) {
    const fs::path log = support / "review_log.jsonl";
    const fs::path kept = support / "push-memory.json";
    writeLocal(reviews(20'000)); // over two of the blocks a push reads
    for (const bool nextProcess : {false, true}) {
        SCOPED_TRACE(nextProcess ? "next process" : "same manager");
        auto sync = manager(root);
        ASSERT_TRUE(sync->push().healthy);
        fs::remove(backup);
        ReviewLog::appendRaw(logText({review().voice().at(90'000 + nextProcess)}), log);
        if (nextProcess) sync = manager(root);
        EXPECT_TRUE(sync->push().healthy);
        EXPECT_EQ(readFile(backup), readFile(log));
        const auto checked = PushMemory::decoded(readFile(kept), "mac-1").local;
        // Nothing kept: the log is read whole, and checked against the backup.
        fs::remove(kept);
        auto fresh = manager(root);
        ASSERT_TRUE(fresh->push().healthy);
        const auto whole = PushMemory::decoded(readFile(kept), "mac-1").local;
        // Nothing new: the log is hashed on its own.
        ASSERT_TRUE(fresh->push().healthy);
        const auto hashed = PushMemory::decoded(readFile(kept), "mac-1").local;
        ASSERT_TRUE(checked && whole && hashed);
        for (const auto& found : {*checked, *whole}) {
            EXPECT_EQ(found.size, hashed->size);
            EXPECT_EQ(found.hash, hashed->hash);
            EXPECT_EQ(found.entries, hashed->entries);
        }
    }
}

// A push with a few new lines counts them onto those counted before, bad
// lines left out, and a log that is no longer what was counted is counted again.
TEST_F(Push, NewLinesAreCountedOntoThoseCountedBefore) {
    writeLocal(reviews(3));
    auto sync = manager(root);
    ASSERT_EQ(sync->push().localEntries, 3);
    ReviewLog::appendRaw(logText({review().voice().at(2000)}) + "torn line\n" +
                             logText({review().voice().at(2001)}),
                         support / "review_log.jsonl");
    BackupState state = sync->push();
    EXPECT_TRUE(state.healthy);
    EXPECT_EQ(state.localEntries, 5);
    EXPECT_EQ(readFile(backup), readFile(support / "review_log.jsonl"));
    // A restore's rewrite (here: by hand) at the same length with one line spoilt.
    std::string local = readFile(support / "review_log.jsonl");
    local.replace(0, 1, "x");
    writeFileAtomically(support / "review_log.jsonl", local);
    writeFileAtomically(backup, local);
    state = sync->push();
    EXPECT_TRUE(state.healthy);
    EXPECT_EQ(state.localEntries, 4);
    EXPECT_EQ(sync->push().localEntries, 4);
}

// A backup that begins with the log's bytes but stops inside a line may hold
// that line as a review of its own, which the log (going on past it) lacks.
TEST_F(Push, BackupStoppingInsideALineOfTheLogIsDecoded) {
    const std::string cut = encodeJsonLine(review().voice().at(2));
    writeFileAtomically(support / "review_log.jsonl", logText({review().voice().at(1)}) + cut + "x\n");
    writeFileAtomically(backup, logText({review().voice().at(1)}) + cut);
    const BackupState state = manager(root)->push();
    EXPECT_FALSE(state.healthy);
    EXPECT_EQ(state.message.value_or("").rfind("The backup holds 1 review(s)", 0), 0u) << state.message.value_or("");
    EXPECT_EQ(readFile(backup), logText({review().voice().at(1)}) + cut);
}

TEST_F(Push, BackupHoldingMoreIsLeftUntouched) {
    const std::string held = logText(reviews(120));
    writeFileAtomically(backup, held);
    const BackupState state = manager(root)->push();
    EXPECT_FALSE(state.healthy);
    EXPECT_EQ(state.entriesBackedUp, 120);
    EXPECT_EQ(state.localEntries, 0);
    EXPECT_EQ(state.lastPushAt, modificationTime(backup));
    EXPECT_EQ(*state.message, "The backup holds 120 review(s) this computer's log doesn't have, so it was left "
                              "untouched. Use Restore to bring them back — backups resume automatically "
                              "afterwards.");
    EXPECT_EQ(readFile(backup), held);
    EXPECT_FALSE(fs::exists(devices / "mac-1.json"));
}

TEST_F(Push, DivergentBackupOfEqualCountIsRefused) {
    writeFileAtomically(backup, logText(reviews(3, 100)));
    writeLocal(reviews(3, 500));
    EXPECT_FALSE(manager(root)->push().healthy);
    EXPECT_EQ(readFile(backup), logText(reviews(3, 100)));
}

TEST_F(Push, BackupHoldingOneReviewMoreIsLeftUntouched) {
    writeFileAtomically(backup, logText(reviews(4)));
    writeLocal(reviews(3));
    const BackupState state = manager(root)->push();
    EXPECT_FALSE(state.healthy);
    EXPECT_EQ(state.message.value_or("").rfind("The backup holds 1 review(s)", 0), 0u) << state.message.value_or("");
    EXPECT_EQ(readFile(backup), logText(reviews(4)));
}

TEST_F(Push, UnreadableBackupIsLeftUntouched) {
    struct Case {
        std::string name;
        std::function<void(Push&)> arrange;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"garbage", [](Push& t) { writeFileAtomically(t.backup, std::string("\x00\x01junk", 6)); },
         "mac-1.jsonl holds 6 bytes but no readable reviews"},
        {"placeholder that never lands",
         [](Push& t) { t.cloud->addPlaceholder(t.backup, logText(reviews(1))); },
         "still downloading from the shared folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        writeLocal(reviews(2));
        c.arrange(*this);
        const BackupState state = manager(root)->push();
        EXPECT_FALSE(state.healthy);
        EXPECT_EQ(state.localEntries, 2);
        EXPECT_NE(state.message->find("(" + c.reason + ")"), std::string::npos) << *state.message;
        EXPECT_FALSE(fs::exists(devices / "mac-1.json")); // nothing past the checks was written
    }
}

// The card edits are in no other file: a log here cut short or made anew gets the lines of its shared
// copy back instead of being copied over them, which once took them from every device.
TEST_F(Push, ACardEditLogThatLostLinesGetsThemBackFromItsSharedCopy) {
    writeLocal(reviews(1));
    const fs::path content = support / "content.jsonl";
    const fs::path copy = devices / "mac-1.content.jsonl";
    const auto line = [](const char* deck, int ts) {
        return "{\"deck\":\"" + std::string(deck) +
               "\",\"kind\":\"deck\",\"op\":\"create\",\"ts\":" + std::to_string(ts) + "}\n";
    };
    writeFileAtomically(content, line("A", 1) + line("B", 2));
    manager(root)->push();
    ASSERT_EQ(readFile(copy), line("A", 1) + line("B", 2));

    writeFileAtomically(content, line("C", 3));
    manager(root)->push();
    EXPECT_EQ(readFile(content), line("C", 3) + line("A", 1) + line("B", 2));
    EXPECT_EQ(readFile(copy), readFile(content));

    // A log that only grew is copied as it is.
    ReviewLog::appendRaw(line("D", 4), content);
    manager(root)->push();
    EXPECT_EQ(readFile(copy), line("C", 3) + line("A", 1) + line("B", 2) + line("D", 4));
}

TEST_F(Push, NoSharedFolderCountsLocalReviews) {
    writeLocal(reviews(4));
    const BackupState state = manager(std::nullopt)->push();
    EXPECT_FALSE(state.healthy);
    EXPECT_FALSE(state.destination);
    EXPECT_EQ(state.localEntries, 4);
    EXPECT_EQ(*state.message, "The shared folder isn't available, so your reviews exist only on this computer. "
                              "Choose the shared folder in Backup & sync, or name it in the setting \"syncDir\" or VERUDUVA_SYNC_DIR.");
    // A French learner reads it in French, in this platform's words.
    EXPECT_EQ(
        *state.messageIn(TeacherLanguage::fr),
        "Le dossier partagé n’est pas disponible, donc tes révisions n’existent que sur cet ordinateur. "
        "Choisis le dossier partagé dans Sauvegarde et synchro, ou indique-le dans le réglage «\u00a0syncDir\u00a0» ou VERUDUVA_SYNC_DIR.");
    EXPECT_EQ(state.messageIn(TeacherLanguage::en), state.message);
}

TEST_F(Push, MissingSharedFolderIsNotMadeAndNothingIsWritten) {
    writeLocal(reviews(4));
    writeFileAtomically(bundle, "{}");
    const std::string unavailable = "The shared folder isn't available, so your reviews exist only on this "
                                    "computer. Choose the shared folder in Backup & sync, or name it in the setting \"syncDir\" or VERUDUVA_SYNC_DIR.";
    // Gone before the push (an unmounted share), and gone while the push runs.
    fs::remove_all(root);
    BackupState state = manager(root)->push();
    EXPECT_FALSE(state.healthy);
    EXPECT_EQ(state.localEntries, 4);
    EXPECT_EQ(state.message, unavailable);
    EXPECT_FALSE(fs::exists(root));

    fs::create_directories(root);
    cloud->onStatus = [this](const fs::path&) { fs::remove_all(root); };
    state = manager(root)->push();
    EXPECT_FALSE(state.healthy);
    EXPECT_EQ(state.message, unavailable);
    EXPECT_FALSE(fs::exists(root));
}

// Everything under `folder`, as relative paths; none when it is missing.
std::vector<std::string> everythingIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A push writes only inside the shared folder it was given: not through a link out of it, and not into
// the bare folder a gone mount leaves where its file system was.
TEST_F(Push, WritesNothingOutsideTheSharedFolderItExpects) {
    writeLocal(reviews(3));
    writeFileAtomically(bundle, "{}");
    const std::string unavailable = "The shared folder isn't available, so your reviews exist only on this "
                                    "computer. Choose the shared folder in Backup & sync, or name it in the "
                                    "setting \"syncDir\" or VERUDUVA_SYNC_DIR.";
    {
        SCOPED_TRACE("devices a link to a folder elsewhere");
        const fs::path elsewhere = sandbox.path() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, devices);
        const BackupState state = manager(root)->push();
        EXPECT_FALSE(state.healthy);
        EXPECT_EQ(state.message, unavailable);
        EXPECT_EQ(everythingIn(elsewhere), std::vector<std::string>{});
        EXPECT_EQ(everythingIn(root), std::vector<std::string>{"devices"});
        fs::remove(devices);
    }
    {
        SCOPED_TRACE("a mount point whose file system is gone");
        // What an earlier push remembered of this folder: the root of a file system of its own.
        PushMemory memory;
        memory.root = PushMemory::Root{root.string(), true};
        writeFileAtomically(PushMemory::fileIn(support), memory.encoded("mac-1"));
        const BackupState state = manager(root)->push();
        EXPECT_FALSE(state.healthy);
        EXPECT_EQ(state.message, unavailable);
        EXPECT_EQ(everythingIn(root), std::vector<std::string>{});
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("bare folder") != std::string::npos;
        }));
        // Another device's files arriving there show it is the shared folder again.
        writeFileAtomically(devices / "phone-a.jsonl", logText(reviews(1, 5000)));
        EXPECT_TRUE(manager(root)->push().healthy);
        EXPECT_TRUE(fs::exists(backup));
    }
}

TEST_F(Push, DeviceIDThatCannotNameAFileIsRefused) {
    writeLocal(reviews(1));
    try {
        manager(root, "../escape")->push();
        FAIL() << "pushed";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Kind::badDeviceID);
    }
    EXPECT_FALSE(fs::exists(root / "escape.jsonl"));
}

TEST_F(Push, SharedBundleIsRefreshedWhenItsBytesDiffer) {
    writeLocal(reviews(1));
    writeFileAtomically(bundle, "{\"a\":1}");
    writeFileAtomically(root / "bundle.json", "{\"a\":2}"); // same size, other content
    manager(root)->push();
    EXPECT_EQ(readFile(root / "bundle.json"), "{\"a\":1}");

    // In mirror mode another device owns the shared copy.
    LocalCollection::setPreferMirror(true);
    writeFileAtomically(root / "bundle.json", "{\"other\":true}");
    manager(root)->push();
    LocalCollection::setPreferMirror(false);
    EXPECT_EQ(readFile(root / "bundle.json"), "{\"other\":true}");
}

TEST_F(Push, PeersInTheStateComeFromRecordsOrTheirLogs) {
    writeLocal(reviews(1));
    writeFileAtomically(devices / "phone-a.jsonl", logText(reviews(2, 5000)));
    writeFileAtomically(devices / "phone-b.jsonl", logText(reviews(1, 6000)));
    writeFileAtomically(devices / "phone-b.json",
                        encodeJson(DeviceRecord{"phone-b", "Phone B", "iOS", 12, 9, std::nullopt, std::nullopt}));
    const BackupState state = manager(root)->push();
    ASSERT_EQ(state.peers.size(), 2u);
    EXPECT_EQ(state.peers[0], (DeviceRecord{"phone-a", "phone-a", "unknown", 0, 2, std::nullopt, std::nullopt}));
    EXPECT_EQ(state.peers[1].name, "Phone B");
    EXPECT_EQ(state.peers[1].entryCount, 9);
    // A log counted by an earlier process and replaced since at the same size is counted again.
    writeFileAtomically(devices / "phone-a.jsonl", logText(reviews(3, 5000)));
    EXPECT_EQ(manager(root)->push().peers[0].entryCount, 3);
    writeFileAtomically(devices / "phone-a.jsonl",
                        logText(reviews(2, 5000)) +
                            std::string(encodeJsonLine(review().voice().at(5002)).size(), 'x') + "\n");
    EXPECT_EQ(manager(root)->push().peers[0].entryCount, 2);
}

TEST_F(Push, SnapshotsOncePerDayKeepingThirty) {
    writeLocal(reviews(1));
    for (int day = 1; day <= 31; ++day)
        fs::create_directories(root / "snapshots" / ("2026-10-" + std::string(day < 10 ? "0" : "") +
                                                     std::to_string(day)));
    fs::create_directories(root / "snapshots" / "notes");
    auto sync = manager(root);
    const BackupState state = sync->push();
    // 31 dated + "notes" + today = 33; the three oldest dates go.
    EXPECT_EQ(state.snapshotCount, 30);
    EXPECT_FALSE(fs::exists(root / "snapshots" / "2026-10-03"));
    EXPECT_TRUE(fs::exists(root / "snapshots" / "2026-10-04"));
    EXPECT_TRUE(fs::exists(root / "snapshots" / "notes"));

    writeLocal(reviews(2));
    sync->push();
    EXPECT_EQ(readFile(root / "snapshots" / today / "review_log.jsonl"), logText(reviews(1)));
}

TEST_F(Push, UserMediaTravelsBothWaysWithoutOverwriting) {
    writeLocal(reviews(1));
    writeFileAtomically(bundle, "{}");
    const fs::path local = support / "data" / "media-user";
    writeFileAtomically(local / "vd-here.png", "here");
    writeFileAtomically(local / "vd-both.png", "mine");
    writeFileAtomically(root / "media-user" / "vd-both.png", "theirs");
    writeFileAtomically(root / "media-user" / "vd-there.png", "there");
    writeFileAtomically(root / "media-user" / "other.png", "not ours");
    manager(root)->push();
    EXPECT_EQ(readFile(root / "media-user" / "vd-here.png"), "here");
    EXPECT_EQ(readFile(local / "vd-there.png"), "there");
    EXPECT_EQ(readFile(local / "vd-both.png"), "mine");
    EXPECT_EQ(readFile(root / "media-user" / "vd-both.png"), "theirs");
    EXPECT_FALSE(fs::exists(local / "other.png"));
}

TEST_F(Push, PushThatCouldNotWriteEverythingIsNotHealthyAndTheNextCompletesIt) {
    writeLocal(reviews(1));
    writeFileAtomically(bundle, std::string(20000, 'b'));
    writeFileAtomically(support / "mnemonics.jsonl", std::string(20000, 'm') + "\n");
    // A full disk, as a child sees it: every write past 4 KB fails.
    const std::string said = saidInAChild(
        [] {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small {4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &small);
        },
        [&] {
            const BackupState state = manager(root)->push();
            return (state.healthy ? "healthy: " : "not healthy: ") + state.message.value_or("") + "\n" +
                   state.messageIn(TeacherLanguage::fr).value_or("");
        });

    EXPECT_EQ(said, "not healthy: Your reviews are backed up, but the mnemonics, the collection and today's "
                    "snapshot could not be written (File too large). The next backup tries again.\n"
                    "Tes révisions sont sauvegardées, mais l’écriture a échoué pour\u00a0: les moyens "
                    "mnémotechniques, la collection et la copie du jour (File too large). La prochaine "
                    "sauvegarde réessaiera.");
    EXPECT_EQ(readFile(backup), logText(reviews(1)));
    EXPECT_FALSE(fs::exists(root / "bundle.json"));
    EXPECT_FALSE(fs::exists(root / "snapshots" / today));

    const BackupState state = manager(root)->push();
    EXPECT_TRUE(state.healthy) << state.message.value_or("");
    EXPECT_EQ(readFile(root / "bundle.json").size(), 20000u);
    EXPECT_EQ(readFile(root / "snapshots" / today / "mnemonics.jsonl").size(), 20001u);
    EXPECT_EQ(readFile(root / "snapshots" / today / "review_log.jsonl"), logText(reviews(1)));
}

TEST_F(Push, LeftoversOfAKilledPushOfThisDeviceAreRemoved) {
    writeLocal(reviews(1));
    writeFileAtomically(bundle, "{}");
    // A process of this device that is gone.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = "mac-1." + std::to_string(gone) + "-Ab3dE9";
    const std::vector<fs::path> leftovers = {
        root / (".bundle.json.tmp-" + dead),
        devices / (".mac-1.jsonl.tmp-" + dead),
        root / "media-user" / (".vd-a.png.tmp-" + dead),
        support / "data" / "media-user" / (".vd-b.png.tmp-" + dead),
    };
    const fs::path deadSnapshot = root / "snapshots" / (".2026-12-14.tmp-" + dead);
    const std::vector<fs::path> others = {
        root / (".bundle.json.tmp-phone-2." + std::to_string(gone) + "-Ab3dE9"), // another device's
        root / (".bundle.json.tmp-mac-1." + std::to_string(::getpid()) + "-Ab3dE9"), // a live writer's
        root / ".bundle.json.tmp-Ab3dE9", // nobody's in particular
        root / ".notes.txt",
    };
    for (const auto& file : leftovers)
        writeFileAtomically(file, "half");
    for (const auto& file : others)
        writeFileAtomically(file, "kept");
    writeFileAtomically(deadSnapshot / "review_log.jsonl", "half");

    EXPECT_TRUE(manager(root)->push().healthy);
    for (const auto& file : leftovers)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(deadSnapshot));
    for (const auto& file : others)
        EXPECT_TRUE(fs::exists(file)) << file;
}

// A push killed while one of its copies goes to the disk (`named` in the
// copy's temporary name) leaves that copy behind; the next push removes it.
class KilledPush : public Push, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledPush, LeavesNothingTheNextPushKeeps) {
    writeLocal(reviews(3));
    writeFileAtomically(bundle, "{}");
    static std::string named;
    named = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const SyncCallsOverride dies({[](int fd) {
                                          char path[4096] = {};
                                          const std::string link = "/proc/self/fd/" + std::to_string(fd);
                                          if (::readlink(link.c_str(), path, sizeof path - 1) > 0 &&
                                              fs::path(path).filename().string().starts_with(named))
                                              ::_exit(9);
                                          return 0;
                                      },
                                      [](int) { return 0; }});
        try {
            manager(root)->push();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the push never wrote " << named;

    EXPECT_TRUE(manager(root)->push().healthy);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Copies, KilledPush, ::testing::Values(".README.txt.tmp-", ".mac-1.jsonl.tmp-"));

// --- Restore ---------------------------------------------------------------------------

TEST_F(Push, RestoreAfterReinstallAppendsInTimeOrderThenPushResumes) {
    std::vector<ReviewLogEntry> held = reviews(120);
    std::swap(held[0], held[119]);
    writeFileAtomically(backup, logText(held) + logText({held[5]}));
    auto sync = manager(root);
    EXPECT_EQ(sync->restore(), 120);
    EXPECT_EQ(readFile(support / "review_log.jsonl"), logText(reviews(120)));
    EXPECT_EQ(sync->restore(), 0);
    EXPECT_TRUE(sync->push().healthy);
    EXPECT_EQ(readFile(backup), logText(reviews(120)));
}

// Where the local log begins the backup, a restore appends the backup's
// further lines as they are; where the backup is not plain (out of order, a
// review twice, a line in another form), or differs from the log, the reviews
// are decoded and encoded anew. Either way the log ends with what the union
// gives.
TEST_F(Push, RestoreAfterAPushCopiesOnlyWhatTheUnionWouldWrite) {
    std::vector<ReviewLogEntry> swapped = reviews(6);
    std::swap(swapped[1], swapped[4]);
    std::string spaced = logText(reviews(6));
    spaced.replace(spaced.find("\"card_id\":7"), 11, "\"card_id\": 7");
    ASSERT_EQ(ReviewLog::parse(spaced, "log").entries.size(), 6u);
    struct Case {
        std::string name;
        std::string pushed;   // the local log when the backup was pushed
        std::string restored; // the local log then restored into
        std::function<void(Push&)> change; // to the files after the push, if any
        std::string expected;
        int64_t appended;
    };
    const std::string six = logText(reviews(6));
    const std::string firstTwo = logText(reviews(2));
    const std::vector<Case> cases = {
        {"into an empty log", six, "", {}, six, 6},
        {"into the log's first lines", six, firstTwo, {}, six, 4},
        {"into the whole log", six, six, {}, six, 0},
        {"into a log that goes on past the backup", firstTwo, six, {}, six, 0},
        {"into a log that differs",
         six,
         logText({review().voice().at(1001), review().voice().at(5000)}),
         {},
         logText({review().voice().at(1001), review().voice().at(5000)}) +
             logText({review().voice().at(1000), review().voice().at(1002), review().voice().at(1003),
                      review().voice().at(1004), review().voice().at(1005)}),
         5},
        {"out of order", logText(swapped), logText(reviews(1)), {}, six, 5},
        {"a review twice", six + logText({review().voice().at(1003)}), firstTwo, {}, six, 4},
        {"a review of the log again after it", six + logText({review().voice().at(1001)}), six, {}, six, 0},
        {"a review of the log again after a log out of order",
         logText({review().voice().at(1000), review().voice().at(1005), review().voice().at(1001),
                  review().voice().at(1002), review().voice().at(1005)}),
         logText({review().voice().at(1000), review().voice().at(1005), review().voice().at(1001)}),
         {},
         logText({review().voice().at(1000), review().voice().at(1005), review().voice().at(1001),
                  review().voice().at(1002)}),
         1},
        {"a line in another form", spaced, "", {}, six, 6},
        {"backup replaced since", six, firstTwo,
         [](Push& t) {
             writeFileAtomically(t.backup, logText(reviews(6)) + logText({review().voice().at(900)}));
         },
         firstTwo + logText({review().voice().at(900), review().voice().at(1002), review().voice().at(1003),
                             review().voice().at(1004), review().voice().at(1005)}),
         5},
    };
    // With nothing kept of the push, the backup's further lines are decoded to tell the same.
    for (const bool kept : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (kept ? "" : ", nothing kept"));
        fs::remove_all(sandbox.path());
        fs::create_directories(root);
        writeFileAtomically(support / "review_log.jsonl", c.pushed);
        ASSERT_TRUE(manager(root)->push().healthy);
        if (c.change) c.change(*this);
        if (!kept) ASSERT_TRUE(fs::remove(support / "push-memory.json"));
        writeFileAtomically(support / "review_log.jsonl", c.restored);
        EXPECT_EQ(manager(root)->restore(), c.appended);
        EXPECT_EQ(readFile(support / "review_log.jsonl"), c.expected);
    }
}

// A backup of many pieces, none of it kept by a push, restored into an empty
// log or one holding its first lines: its lines go in as they are while they
// are plain, and from the first that is not (wherever it falls among the
// pieces, the restore cutting them every 4 MiB at a line's end), the rest is
// decoded, so that each review is in the log once and nothing that does not
// decode. A review of the rest met again, or out of its place, is looked for
// among the lines just appended and those the log held.
TEST_F(Push, ALongBackupRestoredPieceByPieceHoldsEachReviewOnce) {
    const int count = 70'000;
    const std::vector<ReviewLogEntry> held = reviews(count);
    const std::string plain = logText(held);
    const size_t cut = plain.find('\n', (size_t{4} << 20) - 1) + 1;
    const size_t late = plain.find('\n', plain.size() - 1000) + 1;
    const auto linesBeforeTheCut = std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(cut), '\n');
    const std::string repeatedAtTheCut = logText({held[static_cast<size_t>(linesBeforeTheCut) - 1]});
    const std::string firstLines = logText(std::vector<ReviewLogEntry>(held.begin(), held.begin() + 1'000));
    std::string movedToTheEnd = plain;
    const size_t tenth = logText(std::vector<ReviewLogEntry>(held.begin(), held.begin() + 10)).size();
    const std::string tenthLine = logText({held[10]});
    movedToTheEnd.erase(tenth, tenthLine.size());
    movedToTheEnd += tenthLine;
    struct Case {
        std::string name;
        std::string backup;
        std::string local;
    };
    const std::vector<Case> cases = {
        {"plain", plain, ""},
        {"a review again where a piece begins", plain.substr(0, cut) + repeatedAtTheCut + plain.substr(cut), ""},
        {"a review again near the end", plain.substr(0, late) + logText({held[10]}) + plain.substr(late), ""},
        {"a review moved to the end", movedToTheEnd, ""},
        {"a torn line near the end", plain.substr(0, late) + "torn line\n" + plain.substr(late), ""},
        {"into its first lines, a review of them again near the end",
         plain.substr(0, late) + logText({held[10]}) + plain.substr(late), firstLines},
        {"into its first lines, a later review again near the end",
         plain.substr(0, late) + logText({held[5'000]}) + plain.substr(late), firstLines},
        {"into its first lines, a review moved to the end", movedToTheEnd, firstLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(support);
        if (!c.local.empty()) writeFileAtomically(support / "review_log.jsonl", c.local);
        writeFileAtomically(backup, c.backup);
        EXPECT_EQ(manager(root)->restore(), count - std::count(c.local.begin(), c.local.end(), '\n'));
        const std::string restored = readFile(support / "review_log.jsonl");
        if (c.name == "plain") EXPECT_EQ(restored, plain);
        EXPECT_TRUE(restored.starts_with(c.local));
        const auto read = ReviewLog::parse(restored, "log");
        EXPECT_EQ(read.skipped, 0);
        std::vector<double> times;
        for (const auto& entry : read.entries)
            times.push_back(entry.ts);
        std::sort(times.begin(), times.end());
        ASSERT_EQ(times.size(), held.size());
        for (size_t i = 0; i < held.size(); ++i)
            ASSERT_EQ(times[i], held[i].ts) << i;
        EXPECT_EQ(manager(root)->restore(), 0);
    }
}

// What decoding the log and every source whole gives: the reviews the log
// lacks, the first copy met winning (sources in order, each in file order),
// stable-sorted by time, each encoded anew.
std::string unionAfter(const std::string& log, const std::vector<std::string>& sources) {
    std::set<std::pair<double, int64_t>> met;
    for (const auto& entry : ReviewLog::parse(log, "log").entries)
        met.insert({entry.ts, entry.card_id.value});
    std::vector<ReviewLogEntry> added;
    for (const std::string& source : sources)
        for (auto& entry : ReviewLog::parse(source, "source").entries)
            if (met.insert({entry.ts, entry.card_id.value}).second) added.push_back(std::move(entry));
    std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.ts < b.ts; });
    return log + logText(added);
}

// Logs long enough to be read in many pieces, sorted or not, overlapping one
// another and the local log, with repeats, equal times on other cards and one
// review met twice with other grades: whatever way the restore reads them, the
// log ends as decoding them whole gives.
TEST_F(Push, RestoreOfLongLogsGivesWhatDecodingThemWholeGives) {
    // Two cards a second, so that reviews of both cards share each time; the
    // grade tells the copies of one review apart.
    const auto run = [](int from, int count, int64_t grade = 3) {
        std::vector<ReviewLogEntry> out;
        for (int i = from; i < from + count; ++i)
            out.push_back(review().voice().at(1000 + i / 2).card(7 + i % 2).grade(grade));
        return out;
    };
    const auto join = [](std::vector<std::vector<ReviewLogEntry>> parts) {
        std::vector<ReviewLogEntry> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const auto oneLate = [](std::vector<ReviewLogEntry> entries, size_t from) {
        const ReviewLogEntry moved = entries[from];
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from));
        entries.push_back(moved);
        return entries;
    };
    const int many = 90'000; // past several of the pieces a long log is read in
    const std::string sorted = logText(run(0, many));
    const std::string late = logText(oneLate(run(0, many), 10));
    std::string spaced = late;
    spaced.replace(spaced.find("\"card_id\":7", spaced.size() / 2), 11, "\"card_id\": 7");
    struct Case {
        std::string name;
        std::string local;
        std::map<std::string, std::string> logs; // by device; "mac-1" is this one's backup
    };
    const std::vector<Case> cases = {
        {"a sorted backup into an empty log", "", {{"mac-1", sorted}}},
        {"one line out of order, into an empty log", "", {{"mac-1", late}}},
        {"one line out of order, into its first half", logText(run(0, many / 2)), {{"mac-1", late}}},
        {"one line out of order and one in another form", "", {{"mac-1", spaced}}},
        {"one line out of order near the end", logText(run(0, 20)),
         {{"mac-1", logText(oneLate(run(0, many), many - 30))}}},
        {"repeats and other grades, into a log that differs",
         logText(join({run(0, 100), run(500, 10, 1)})),
         {{"mac-1", logText(join({run(0, many / 2), run(many / 3, 20, 2), run(many / 2, many / 2), run(40, 5)}))}}},
        {"every device's log on a new device", "",
         {{"a", late},
          {"b", logText(join({run(many / 2, many / 2, 2), run(many, 2'000)}))},
          {"c", logText(join({run(many - 50, 3'000, 1), run(5, 1)}))}}},
        {"every device's log on a new device, one of them sorted", logText(run(3, 1, 4)),
         {{"a", sorted}, {"b", logText(run(many / 4, many, 2))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox.path());
        fs::create_directories(devices);
        std::vector<std::string> sources;
        const bool own = c.logs.contains("mac-1");
        for (const auto& [device, log] : c.logs) {
            writeFileAtomically(devices / (device + ".jsonl"), log);
            if (!own || device == "mac-1") sources.push_back(log);
        }
        writeFileAtomically(support / "review_log.jsonl", c.local);
        const std::string expected = unionAfter(c.local, sources);
        const int64_t added = manager(root)->restore();
        const std::string restored = readFile(support / "review_log.jsonl");
        EXPECT_TRUE(restored == expected) << "the log differs from byte "
                                          << std::mismatch(restored.begin(), restored.end(), expected.begin(),
                                                           expected.end())
                                                     .first -
                                                 restored.begin();
        EXPECT_EQ(added, std::count(expected.begin(), expected.end(), '\n') -
                             std::count(c.local.begin(), c.local.end(), '\n'));
        EXPECT_EQ(manager(root)->restore(), 0);
    }
}

// However a restore's lines go in (the backup's plain bytes as they are, the
// reviews merged anew, or plain pieces first and the rest after them), the
// log is synced holding every one of them before the restore returns.
TEST_F(Push, ARestoreSyncsTheLogOnceEveryLineIsIn) {
    const auto oneLate = [](int count) {
        std::vector<ReviewLogEntry> entries = reviews(count);
        std::rotate(entries.begin() + 10, entries.begin() + 11, entries.end());
        return logText(entries);
    };
    const int many = 90'000; // past the pieces a long backup is appended in
    struct Case {
        const char* name;
        std::string id;
        std::map<std::string, std::string> logs; // by device
        bool pushedFirst = false; // the backup is this device's log as its last push found it
    };
    const std::vector<Case> cases = {
        {"the rest of a backup the last push found plain", "mac-1", {{"mac-1", logText(reviews(many))}}, true},
        {"a backup in time order", "mac-1", {{"mac-1", logText(reviews(many))}}},
        {"a long backup with one line out of order", "mac-1", {{"mac-1", oneLate(many)}}},
        {"every device's log on a new device", "fresh", {{"a", oneLate(50)}, {"b", logText(reviews(30, 5000))}}},
    };
    const fs::path log = support / "review_log.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox.path());
        fs::create_directories(devices);
        std::unique_ptr<SyncManager> sync = manager(root, c.id);
        if (c.pushedFirst) {
            writeFileAtomically(log, c.logs.at("mac-1"));
            ASSERT_TRUE(sync->push().healthy);
            writeFileAtomically(log, logText(reviews(100)));
        } else {
            for (const auto& [device, text] : c.logs)
                writeFileAtomically(devices / (device + ".jsonl"), text);
            writeFileAtomically(log, "");
        }
        testing::SyncRecorder syncs;
        EXPECT_GT(sync->restore(), 0);
        const std::string restored = readFile(log);
        std::optional<std::string> lastSynced;
        for (const auto& call : syncs.calls)
            if (call.path == fs::canonical(log)) lastSynced = call.held;
        ASSERT_TRUE(lastSynced.has_value());
        EXPECT_TRUE(*lastSynced == restored) << "synced " << lastSynced->size() << " of " << restored.size() << " bytes";
    }
}

TEST_F(Push, RestoreOnlyAppendsKeepingUnreadableLines) {
    writeFileAtomically(support / "review_log.jsonl", encodeJsonLine(review().voice().at(1)) + "\nan old line\n");
    writeFileAtomically(backup, logText({review().voice().at(1), review().voice().at(2)}));
    EXPECT_EQ(manager(root)->restore(), 1);
    EXPECT_EQ(readFile(support / "review_log.jsonl"),
              encodeJsonLine(review().voice().at(1)) + "\nan old line\n" + logText({review().voice().at(2)}));
}

TEST_F(Push, RestoreWithoutOwnBackupDrawsOnEveryDevice) {
    writeFileAtomically(devices / "a.jsonl", logText({review().voice().at(3), review().voice().at(1)}));
    writeFileAtomically(devices / "b.jsonl", logText({review().voice().at(2), review().voice().at(1)}));
    writeFileAtomically(devices / "b.content.jsonl", logText({review().voice().at(9)}));
    EXPECT_EQ(manager(root, "fresh")->restore(), 3);
    EXPECT_EQ(readFile(support / "review_log.jsonl"),
              logText({review().voice().at(1), review().voice().at(2), review().voice().at(3)}));
}

TEST_F(Push, RestoreRefusals) {
    EXPECT_THROW(
        {
            try {
                manager(std::nullopt)->restore();
            } catch (const SyncError& error) {
                EXPECT_EQ(error.kind(), SyncError::Kind::noSyncFolder);
                throw;
            }
        },
        SyncError);
    writeFileAtomically(support / "review_log.jsonl", "not json\n");
    writeFileAtomically(backup, logText({review().voice().at(1)}));
    try {
        manager(root)->restore();
        FAIL() << "restored over an unreadable log";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.kind(), SyncError::Kind::localUnreadable);
    }
    EXPECT_EQ(readFile(support / "review_log.jsonl"), "not json\n");
}

TEST_F(Push, RestoreSkipsABackupStillDownloading) {
    cloud->addPlaceholder(backup, logText({review().voice().at(1)}));
    writeFileAtomically(devices / "other.jsonl", logText({review().voice().at(2)}));
    EXPECT_EQ(manager(root)->restore(), 0);
    EXPECT_FALSE(fs::exists(support / "review_log.jsonl"));
}

// A shared file past the read limit is refused unread: a child whose address
// space could not hold it restores nothing from such a backup and counts
// nothing of such a peer log, and the restore says why.
TEST_F(Push, SharedFilesPastTheReadLimitAreNotReadWhole) {
    const auto pastTheLimit = [](const fs::path& file, const std::string& start) {
        writeFileAtomically(file, start);
        FileDescriptor fd(::open(file.c_str(), O_WRONLY));
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(maximumReadBytes + 1)), 0);
    };
    struct Case {
        std::string name;
        std::function<void(Push&)> arrange;
        std::function<std::string(Push&)> run;
        std::string expected;
        std::string diagnostic; // a line the diagnostics must hold, if any
    };
    const std::string tooLarge = "sync: skipping a file — " + backup.string() + " is too large to read";
    const std::vector<Case> cases = {
        {"a backup going on past the log",
         [&](Push& t) {
             t.writeLocal(reviews(2));
             pastTheLimit(t.backup, logText(reviews(3)));
         },
         [](Push& t) { return "restored " + std::to_string(t.manager(t.root)->restore()); }, "restored 0",
         tooLarge},
        {"a peer log without a record",
         [&](Push& t) {
             t.writeLocal(reviews(2));
             pastTheLimit(t.devices / "phone-a.jsonl", logText(reviews(3, 5000)));
         },
         [](Push& t) {
             const BackupState state = t.manager(t.root)->push();
             return std::string(state.healthy ? "healthy" : "not healthy") + ", peer counted " +
                    std::to_string(state.peers.empty() ? -1 : state.peers[0].entryCount);
         },
         "healthy, peer counted 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox.path());
        fs::create_directories(devices);
        c.arrange(*this);
        const std::string localBefore = readFile(support / "review_log.jsonl");
        std::string diagnostics;
        const std::string said = saidInAChild(
            [&] {
                Diag::setDirectoryOverride(sandbox.path());
                Diag::setSystemLog([&](const std::string& line) { diagnostics += line + "\n"; });
                // Room for the work, not for the file: less than the limit above what is mapped now.
                const std::string status = readFile("/proc/self/status");
                const auto mapped =
                    static_cast<rlim_t>(std::stoull(status.substr(status.find("VmSize:") + 7))) * 1024;
                const struct rlimit room {mapped + (rlim_t{3} << 28), mapped + (rlim_t{3} << 28)};
                ::setrlimit(RLIMIT_AS, &room);
            },
            [&] { return c.run(*this) + "\n" + diagnostics; });
        EXPECT_EQ(said.substr(0, said.find('\n')), c.expected) << said;
        EXPECT_EQ(readFile(support / "review_log.jsonl"), localBefore);
        if (!c.diagnostic.empty()) EXPECT_NE(said.find(c.diagnostic), std::string::npos) << said;
    }
}

} // namespace
} // namespace vellorin
