#include "core/sync/SyncManager.hpp"

#include "FakeCloud.hpp"
#include "core/base/Files.hpp"
#include "core/sync/DeviceRecord.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;

ReviewLogEntry review(double ts) {
    ReviewLogEntry entry;
    entry.ts = ts;
    entry.iso = "2026-09-18T15:00:00Z";
    entry.card_id = 7;
    entry.mode = "voice";
    entry.grade_source = "ai";
    entry.final_grade = 3;
    return entry;
}

std::string lines(int count, double from) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += encodeJsonLine(review(from + i)) + "\n";
    return text;
}

class ReportingCloud final : public CloudFiles {
public:
    DownloadStatus downloadingStatus(const fs::path&) override { return DownloadStatus::notCloudItem; }
    void requestDownload(const fs::path&) override {}
    std::optional<bool> isUploaded(const fs::path&) override { return uploaded; }
    std::optional<std::string> uploadError(const fs::path& file) override {
        return file.extension() == ".json" ? recordError : copyError;
    }
    std::optional<bool> uploaded;
    std::optional<std::string> copyError, recordError;
};

struct Status : ::testing::Test {
    TemporaryFolder sandbox;
    fs::path support = sandbox.path() / "support";
    fs::path root = sandbox.path() / "shared";
    fs::path devices = root / "devices";
    std::shared_ptr<ReportingCloud> cloud = std::make_shared<ReportingCloud>();

    SyncStatus status(std::optional<fs::path> syncRoot, bool settling = false) {
        SyncServices services;
        services.cloud = cloud;
        services.clock = std::make_shared<FakeClock>();
        services.log = [](const std::string&) {};
        services.resolveSyncRoot = [] { return std::optional<fs::path>(); };
        return SyncManager(SyncConfig::inSupportFolder(support, syncRoot, {"mac-1", "Mac One"}), services)
            .status(settling);
    }
    void peer(const std::string& id, const std::string& name, int announced, int inLog) {
        writeFileAtomically(devices / (id + ".jsonl"), lines(inLog, 5000 + 100 * id.size()));
        writeFileAtomically(devices / (id + ".json"),
                            encodeJson(DeviceRecord{id, name, "iOS", 99, announced, std::nullopt, std::nullopt}));
    }
};

TEST_F(Status, WithoutSharedFolderOnlyThisDevice) {
    writeFileAtomically(support / "review_log.jsonl", lines(3, 10));
    const SyncStatus s = status(std::nullopt);
    EXPECT_FALSE(s.folder);
    EXPECT_EQ(s.totalHere, 3);
    EXPECT_EQ(s.notShared, 3);
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.devices[0].lastActive, 12);
    EXPECT_EQ(s.devices[0].platform, "linux");
    EXPECT_FALSE(s.isHealthy());
    EXPECT_EQ(s.headline(TeacherLanguage::en), "Your reviews exist only on this computer. Nothing is backed up.");
    EXPECT_EQ(*s.advice(TeacherLanguage::fr), "Active le dossier partagé, ou choisis un autre dossier synchronisé.");
}

TEST_F(Status, InitialValueIsCheckingAndHealthy) {
    const SyncStatus initial;
    EXPECT_TRUE(initial.isHealthy());
    EXPECT_EQ(initial.headline(TeacherLanguage::fr), "Vérification…");
    EXPECT_FALSE(initial.advice(TeacherLanguage::en));
}

TEST_F(Status, UpToDateWithGroupedCount) {
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode error = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), error);
    writeFileAtomically(support / "review_log.jsonl", lines(1200, 10));
    writeFileAtomically(devices / "mac-1.jsonl", lines(1200, 10));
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

TEST_F(Status, NotSharedTakesSingularAndPlural) {
    writeFileAtomically(support / "review_log.jsonl", lines(10, 10));
    writeFileAtomically(devices / "mac-1.jsonl", lines(7, 10));
    SyncStatus s = status(root);
    EXPECT_EQ(s.notShared, 3);
    EXPECT_EQ(s.headline(TeacherLanguage::en), "3 reviews from this computer aren't in the shared folder yet.");
    writeFileAtomically(devices / "mac-1.jsonl", lines(9, 10));
    s = status(root);
    EXPECT_EQ(s.headline(TeacherLanguage::fr), "1 révision de cet ordinateur n’est pas encore sur le dossier partagé.");
    writeFileAtomically(devices / "mac-1.jsonl", lines(12, 10));
    EXPECT_EQ(status(root).notShared, 0);
}

TEST_F(Status, PeerGapIsTransportWhenItsRecordIsNewer) {
    peer("a1", "Phone A", 50, 45);
    peer("b2", "Phone B", 40, 45);
    // The record arrived after the log: the rest of the log is on its way.
    fs::last_write_time(devices / "a1.jsonl", fs::last_write_time(devices / "a1.json") - std::chrono::seconds(60));
    SyncStatus s = status(root);
    EXPECT_EQ(s.awaiting, 5);
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_EQ(s.devices[1].reviews, 50);
    EXPECT_EQ(s.devices[1].here, 45);
    EXPECT_TRUE(s.devices[1].downloading);
    EXPECT_EQ(s.devices[2].reviews, 45);
    EXPECT_EQ(s.headline(TeacherLanguage::en), "The shared folder is still delivering 5 reviews from Phone A.");
    EXPECT_EQ(s.headline(TeacherLanguage::fr), "Le dossier partagé récupère encore 5 révisions depuis Phone A.");

    fs::last_write_time(devices / "a1.json", fs::last_write_time(devices / "a1.jsonl") - std::chrono::seconds(60));
    s = status(root);
    EXPECT_FALSE(s.devices[1].downloading);
    EXPECT_EQ(s.headline(TeacherLanguage::en), "Catching up: 5 reviews from Phone A haven't arrived here yet.");
    EXPECT_EQ(s.advice(TeacherLanguage::en)->substr(0, 21), "Card counts here may ");
    s.settling = true;
    EXPECT_EQ(*s.advice(TeacherLanguage::en), "They're being fetched right now — this number should fall.");
}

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
    EXPECT_EQ(s.uploadError, "Storage is full.");
    EXPECT_EQ(s.headline(TeacherLanguage::fr),
              "Tes révisions sont enregistrées sur cet ordinateur, mais le dossier partagé n’a pas pu les "
              "envoyer\u00a0: Storage is full.");
}

} // namespace
} // namespace vellorin
