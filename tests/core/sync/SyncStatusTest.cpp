/*
 * Lays out a support folder and a shared folder on disk, takes a SyncStatus from them and checks
 * its counts, health, headline and advice. The counts come from review_log.jsonl in the support
 * folder, this device's copy in devices/mac-1.jsonl, and the logs and records of peers beside that
 * copy. Every reading is made by a new SyncManager, so a test changes a file or a field of the
 * cloud double and then asks again. Headline and advice are worked out from the status value when
 * called, in the language passed, and need no new reading.
 */
#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "tests/core/base/MachineLocale.hpp"
#include "tests/core/log/FakeCloud.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;

using testing_support::review;

// Times rise by one from the given start, and each line ends in a line feed: lines(3, 10) holds
// reviews at 10, 11 and 12.
std::string lines(int count, double from) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += encodeJsonLine(review().voice().at(from + i)) + "\n";
    return text;
}

// A cloud with nothing to download, so a status rests on the files as they lie on disk. Only the
// upload answers vary, and the test sets them.
class ReportingCloud final : public CloudFiles {
public:
    DownloadStatus downloadingStatus(const fs::path&) override { return DownloadStatus::notCloudItem; }
    void requestDownload(const fs::path&) override {}
    std::optional<bool> isUploaded(const fs::path&) override { return uploaded; }
    // A device's record and its log copy can fail separately. The extension tells them apart:
    // .json gets the record's error, everything else the copy's.
    std::optional<std::string> uploadError(const fs::path& file) override {
        return file.extension() == ".json" ? recordError : copyError;
    }
    // While empty, the upload state is unknown, which UpToDateWithGroupedCount expects to pass as
    // healthy.
    std::optional<bool> uploaded;
    std::optional<std::string> copyError, recordError;
};

// The paths are built from sandbox and from each other in declaration order, so sandbox must stay
// first. The fixture doesn't create the folders: until a test writes something under root, there
// is no shared folder.
struct Status : ::testing::Test {
    TemporaryFolder sandbox;
    fs::path support = sandbox.path() / "support";
    fs::path root = sandbox.path() / "shared";
    fs::path devices = root / "devices";
    std::shared_ptr<ReportingCloud> cloud = std::make_shared<ReportingCloud>();

    // Makes a new manager for each call, so nothing is carried over from an earlier reading. The
    // cloud is the fixture's own and keeps what the test set on it.
    SyncStatus status(std::optional<fs::path> syncRoot, bool settling = false) {
        SyncServices services;
        services.cloud = cloud;
        services.clock = std::make_shared<FakeClock>();
        services.log = [](const std::string&) {};
        // Finds no folder, so the only root the manager is given is the one passed as syncRoot.
        services.resolveSyncRoot = [] { return std::optional<fs::path>(); };
        return SyncManager(SyncConfig::inSupportFolder(support, syncRoot, {"mac-1", "Mac One"}), services)
            .status(settling);
    }
    // The announced count goes into the record and inLog is the number of lines really in the log,
    // so the two can disagree either way. Start times depend only on the id's length: "a1" and
    // "b2" both start at 5200.
    void peer(const std::string& id, const std::string& name, int announced, int inLog) {
        writeFileAtomically(devices / (id + ".jsonl"), lines(inLog, 5000 + 100 * id.size()));
        writeFileAtomically(devices / (id + ".json"),
                            encodeJson(DeviceRecord{id, name, "iOS", 99, announced, std::nullopt, std::nullopt}));
    }
};

TEST_F(Status, WithoutSharedFolderOnlyThisDevice) {
    writeFileAtomically(support / "review_log.jsonl", lines(3, 10));
    // None configured, one whose mount is gone, a file where the folder was: the push backs up to none
    // of them, so none may be offered as a folder that a sync would fill.
    writeFileAtomically(sandbox.path() / "a file", "");
    // All three must read alike: no folder, 3 reviews not shared, this device alone in the list.
    // The trace names the configured path, because a failure in the loop body would not tell which
    // one was in use.
    for (const std::optional<fs::path>& configured :
         {std::optional<fs::path>(), std::optional(sandbox.path() / "unmounted"),
          std::optional(sandbox.path() / "a file")}) {
        SCOPED_TRACE(configured ? configured->string() : "none");
        const SyncStatus s = status(configured);
        EXPECT_FALSE(s.folder);
        EXPECT_EQ(s.totalHere, 3);
        EXPECT_EQ(s.notShared, 3);
        ASSERT_EQ(s.devices.size(), 1u);
        // The newest of the times 10, 11 and 12.
        EXPECT_EQ(s.devices[0].lastActive, 12);
        EXPECT_EQ(s.devices[0].platform, "linux");
        EXPECT_FALSE(s.isHealthy());
        EXPECT_EQ(s.headline(TeacherLanguage::en),
                  "Your reviews exist only on this computer. Nothing is backed up.");
        EXPECT_EQ(*s.advice(TeacherLanguage::fr),
                  "Choisis le dossier partagé dans Sauvegarde et synchro, ou indique-le dans le réglage «\u00a0syncDir\u00a0» ou VERUDUVA_SYNC_DIR.");
    }
}

TEST_F(Status, InitialValueIsCheckingAndHealthy) {
    // Built without a manager or any file: this is what a screen can show before the first
    // reading, so it must not look like a fault.
    const SyncStatus initial;
    EXPECT_TRUE(initial.isHealthy());
    EXPECT_EQ(initial.headline(TeacherLanguage::fr), "Vérification…");
    EXPECT_FALSE(initial.advice(TeacherLanguage::en));
}

TEST_F(Status, UpToDateWithGroupedCount) {
    // The ICU default locale belongs to the whole process. It is set before the headline is made
    // and put back before the checks, so a failed check can't leave en_US behind for later tests.
    const icu::Locale before = icu::Locale::getDefault();
    // ICU functions do nothing when handed an error code that already holds a failure, so it has
    // to start at zero.
    UErrorCode error = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), error);
    writeFileAtomically(support / "review_log.jsonl", lines(1200, 10));
    writeFileAtomically(devices / "mac-1.jsonl", lines(1200, 10));
    // Two snapshot folders and a hidden file: the expected count of 2 shows that the hidden entry
    // is left out.
    fs::create_directories(root / "snapshots" / "2026-01-01");
    fs::create_directories(root / "snapshots" / "2026-01-02");
    writeFileAtomically(root / "snapshots" / ".hidden", "");
    const SyncStatus s = status(root);
    const std::string headline = s.headline(TeacherLanguage::en);
    icu::Locale::setDefault(before, error);
    EXPECT_TRUE(s.isHealthy());
    EXPECT_EQ(s.snapshots, 2);
    EXPECT_EQ(headline, "Up to date. All 1,200 reviews are on this computer and in the shared folder.");
    EXPECT_FALSE(s.advice(TeacherLanguage::en));
}

// A headline's count is grouped in the headline's language, not in the one the screens are in now.
TEST_F(Status, ACountIsGroupedInItsHeadlinesLanguage) {
    writeFileAtomically(support / "review_log.jsonl", lines(1200, 10));
    writeFileAtomically(devices / "mac-1.jsonl", lines(1200, 10));
    const SyncStatus s = status(root);
    // One status serves all combinations, since the text is made at each call. Neither the
    // machine's locale nor the language of the screens may show: en_US_POSIX, for one, groups no
    // thousands in ICU.
    for (const char* machine : {"en_US", "fr_FR", "en_US_POSIX"})
        for (TeacherLanguage screens : TeacherLanguage::allCases()) {
            testing_support::MachineLocale locale(machine);
            TeacherLanguageHeld held(screens);
            EXPECT_EQ(s.headline(TeacherLanguage::en),
                      "Up to date. All 1,200 reviews are on this computer and in the shared folder.")
                << machine;
            EXPECT_EQ(s.headline(TeacherLanguage::fr),
                      "À jour. Les 1\u202f200 révisions sont sur cet ordinateur et sur le dossier partagé.")
                << machine;
        }
}

// The local log keeps 10 reviews throughout and only the copy changes. Copies of 7 and 9 leave 3
// and 1 to share; copies of 12 and 11 hold 2 and 1 more than this computer.
TEST_F(Status, NotSharedTakesSingularAndPlural) {
    writeFileAtomically(support / "review_log.jsonl", lines(10, 10));
    writeFileAtomically(devices / "mac-1.jsonl", lines(7, 10));
    SyncStatus s = status(root);
    EXPECT_EQ(s.notShared, 3);
    EXPECT_EQ(s.headline(TeacherLanguage::en), "3 reviews from this computer aren't in the shared folder yet.");
    writeFileAtomically(devices / "mac-1.jsonl", lines(9, 10));
    s = status(root);
    EXPECT_EQ(s.headline(TeacherLanguage::fr), "1 révision de cet ordinateur n’est pas encore sur le dossier partagé.");
    // A local log cut short: the copy holds what only a restore brings back.
    writeFileAtomically(devices / "mac-1.jsonl", lines(12, 10));
    s = status(root);
    // 10 here against 12 in the copy gives 0, not -2: the surplus is reported by the headline and
    // makes the status unhealthy.
    EXPECT_EQ(s.notShared, 0);
    EXPECT_FALSE(s.isHealthy());
    EXPECT_EQ(s.headline(TeacherLanguage::en),
              "The shared folder holds 2 reviews from this computer that are no longer here.");
    EXPECT_EQ(*s.advice(TeacherLanguage::en),
              "Press Restore to bring them back here. It only ever adds reviews.");
    writeFileAtomically(devices / "mac-1.jsonl", lines(11, 10));
    s = status(root);
    EXPECT_EQ(s.headline(TeacherLanguage::fr),
              "Le dossier partagé garde 1 révision de cet ordinateur qui n’est plus ici.");
    EXPECT_EQ(*s.advice(TeacherLanguage::fr),
              "Appuie sur Restaurer pour la ramener ici. Cela ne fait qu’ajouter des révisions.");
}

// Phone A announces 50 with 45 in its log, so 5 are awaited. Phone B announces 40 with 45 in its
// log: its record is behind, nothing is awaited, and the log's 45 is its count.
TEST_F(Status, PeerGapIsTransportWhenItsRecordIsNewer) {
    peer("a1", "Phone A", 50, 45);
    peer("b2", "Phone B", 40, 45);
    // The record arrived after the log: the rest of the log is on its way.
    fs::last_write_time(devices / "a1.jsonl", fs::last_write_time(devices / "a1.json") - std::chrono::seconds(60));
    SyncStatus s = status(root);
    EXPECT_EQ(s.awaiting, 5);
    // This device comes first even without a local log, so the peers start at index 1.
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_EQ(s.devices[1].reviews, 50);
    EXPECT_EQ(s.devices[1].here, 45);
    EXPECT_TRUE(s.devices[1].downloading);
    EXPECT_EQ(s.devices[2].reviews, 45);
    EXPECT_EQ(s.headline(TeacherLanguage::en), "The shared folder is still delivering 5 reviews from Phone A.");
    EXPECT_EQ(s.headline(TeacherLanguage::fr), "Le dossier partagé récupère encore 5 révisions depuis Phone A.");

    // The same gap with the file times turned round: the log is now 60 seconds newer than the
    // record, so the missing 5 no longer count as downloading and the wording changes.
    fs::last_write_time(devices / "a1.json", fs::last_write_time(devices / "a1.jsonl") - std::chrono::seconds(60));
    s = status(root);
    EXPECT_FALSE(s.devices[1].downloading);
    EXPECT_EQ(s.headline(TeacherLanguage::en), "Catching up: 5 reviews from Phone A haven't arrived here yet.");
    // Only the first 21 characters are compared, so the rest of the sentence can change without
    // touching this test.
    EXPECT_EQ(s.advice(TeacherLanguage::en)->substr(0, 21), "Card counts here may ");
    // Set on the value itself: the advice follows the flag without another reading of the files.
    s.settling = true;
    EXPECT_EQ(*s.advice(TeacherLanguage::en), "They're being fetched right now — this number should fall.");
}

// The status counts entries without keeping them; its counts must be what
// the whole decode gives, for logs the writer did not write line by line too.
TEST_F(Status, CountsAsTheLogsDecode) {
    const std::string written = encodeJsonLine(review().voice().at(40));
    // The same review in different bytes: valid JSON, but not the form that encodeJsonLine writes.
    const std::string spaced = "{ " + written.substr(1);
    std::string badText = encodeJsonLine(review().voice().at(41));
    // 0xFF and 0xFE occur nowhere in valid UTF-8. The literal is split because a \x escape takes
    // every hex digit that follows, and the c and e of "ce" would be read as part of it.
    badText.replace(badText.find("voice"), 5, "vo\xff\xfe" "ce");
    // Raw contents of the three logs. An empty copy or peer means that the file isn't written at
    // all, not that it is written empty.
    struct Case {
        const char* name;
        std::string local;
        std::string copy;
        std::string peer;
    };
    const std::vector<Case> cases = {
        {"the writer's lines", lines(5, 10), lines(3, 10), lines(4, 12)},
        {"out of time order, the last line earliest", lines(3, 20) + lines(1, 5), lines(4, 20), ""},
        {"another form, an empty line, one that does not decode", spaced + "\n\n{\"ts\": }\n" + lines(2, 50), "", spaced + "\n"},
        {"a byte-order mark, ill-formed UTF-8, a repeat", "\xEF\xBB\xBF" + lines(2, 10) + badText + "\n" + lines(1, 10), lines(2, 10) + "x", ""},
        {"no readable review here", "not a review\n", "", lines(2, 10)},
        {"no final line feed", lines(2, 10) + written, lines(2, 10) + written, written},
        {"one review in two forms, another card at its time",
         written + "\n" + spaced + "\n" + encodeJsonLine(review().voice().at(40).card(9)) + "\n", written + "\n",
         spaced + "\n" + encodeJsonLine(review().voice().at(40).grade(1)) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's files; a case without a copy or peer would otherwise count
        // the last one's.
        fs::remove_all(sandbox.path());
        writeFileAtomically(support / "review_log.jsonl", c.local);
        if (!c.copy.empty()) writeFileAtomically(devices / "mac-1.jsonl", c.copy);
        if (!c.peer.empty()) writeFileAtomically(devices / "b2.jsonl", c.peer);
        // Keeps the shared folder in place even for a case that writes neither copy nor peer,
        // which would otherwise be read as having no folder.
        fs::create_directories(devices);
        const SyncStatus s = status(root);

        const ReviewLog::LogRead local = ReviewLog::readLog(support / "review_log.jsonl");
        // A log that can't be read counts as no reviews, and then no last activity is expected
        // either.
        const size_t localCount = local.kind == ReviewLog::LogRead::Kind::readable ? local.entries.size() : 0;
        ASSERT_FALSE(s.devices.empty());
        EXPECT_EQ(s.devices[0].reviews, static_cast<int64_t>(localCount));
        EXPECT_EQ(s.devices[0].lastActive, localCount > 0 ? std::optional(local.entries.back().ts) : std::nullopt);
        const ReviewLog::LogRead copy = ReviewLog::readLog(devices / "mac-1.jsonl");
        const size_t copyCount = copy.kind == ReviewLog::LogRead::Kind::readable ? copy.entries.size() : 0;
        // Both sizes are cast to signed before subtracting, since an unsigned difference would
        // wrap when the copy is longer. For the first case this gives 5 - 3 = 2.
        EXPECT_EQ(s.notShared, std::max<int64_t>(0, static_cast<int64_t>(localCount) - static_cast<int64_t>(copyCount)));
        SyncServices services;
        services.cloud = cloud;
        services.log = [](const std::string&) {};
        // The yardstick for the total and the peers: a second manager on the same files that
        // decodes and merges every entry.
        const SyncManager whole(SyncConfig::inSupportFolder(support, root, {"mac-1", "Mac One"}), services);
        const SyncManager::MergedEntries merged = whole.mergedEntries(0);
        EXPECT_EQ(s.totalHere, static_cast<int64_t>(merged.entries.size()));
        ASSERT_EQ(s.devices.size(), merged.peers.size() + 1);
        // The merged peers leave this device out, so peer i stands at i + 1 in the status. Where a
        // peer has no available count, its entry count is expected.
        for (size_t i = 0; i < merged.peers.size(); ++i)
            EXPECT_EQ(s.devices[i + 1].here, merged.peers[i].available.value_or(merged.peers[i].entryCount));
    }
}

// Log and copy hold the same 2 reviews, so the counts have nothing to report and only the upload
// state can make the status unhealthy.
TEST_F(Status, UploadStateOfThisDevicesCopy) {
    writeFileAtomically(support / "review_log.jsonl", lines(2, 10));
    writeFileAtomically(devices / "mac-1.jsonl", lines(2, 10));
    cloud->uploaded = false;
    SyncStatus s = status(root);
    EXPECT_TRUE(s.uploadPending);
    EXPECT_FALSE(s.isHealthy());
    EXPECT_EQ(s.headline(TeacherLanguage::en), "Your reviews are saved on this computer. The shared folder is still uploading them.");
    cloud->copyError = "Disk full.";
    cloud->recordError = "Storage is full.";
    s = status(root);
    // With both errors set, the record's is the one reported, and the headline quotes it
    // unchanged.
    EXPECT_EQ(s.uploadError, "Storage is full.");
    EXPECT_EQ(s.headline(TeacherLanguage::fr),
              "Tes révisions sont enregistrées sur cet ordinateur, mais le dossier partagé n’a pas pu les "
              "envoyer\u00a0: Storage is full.");
}

} // namespace
} // namespace vellorin
