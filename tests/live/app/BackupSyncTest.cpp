// The app model's backups, manual sync, media pack and restore over a
// sandboxed support folder and shared folder: when a push happens, what its
// outcome leaves in the model, and the sentences the actions return.
#include "live/app/AppModel.hpp"

#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/log/ReviewLog.hpp"
#include "live/client/Await.hpp"
#include "tests/core/log/FakeCloud.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/base/WaitFor.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <mutex>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureCoreApplication;
using testing_support::StoreSandbox;
using testing_support::review;

// The model's clock returns this same instant in every test here, so a review stamped at or a few
// seconds from it counts as done today. SyncManager runs on its own FakeClock instead.
constexpr double reviewTime = 1'767'400'000.0;

// Runs the event loop until the task (started already or not) is done.
template <typename T> T finish(QCoro::Task<T>& task) { return blockingWait(std::move(task)); }
// Takes the task by value, for a call whose whole effect is checked after it ends. finish() above
// takes a named task instead, so that a test can act between its start and its end; it moves from
// that task, which can therefore be finished only once.
template <typename T> T run(QCoro::Task<T> task) { return blockingWait(std::move(task)); }

// Holds the teacher language override for one scope. Holds can nest: each remembers what it found,
// which may be no override at all, and puts that back, so an inner French hold ends with the outer
// English one in force again.
struct LanguageHeld {
    // The old override is read in the initialiser list, before the body replaces it; read
    // afterwards, it would be the new language and the destructor would restore nothing.
    explicit LanguageHeld(TeacherLanguage language) : previous(TeacherLanguage::override()) {
        TeacherLanguage::setOverride(language);
    }
    ~LanguageHeld() { TeacherLanguage::setOverride(previous); }
    std::optional<TeacherLanguage> previous;
};

// Member order matters here. The log callback given to sync captures this and uses logLock and
// logLines, so both are declared before sync and outlive it, and the model, built on *sync, comes
// last and is destroyed first.
struct BackupSyncTest : ::testing::Test {
    BackupSyncTest() {
        ensureCoreApplication();
        // The shared folder is the learner's to make; a push never does.
        fs::create_directories(sandbox.shared());
        // A stored language, so that loads leave the tests' language alone.
        sandbox.settings->setString("teacherLanguage", "fr");
        // This manager works in the sandbox's folders under a fixed device id, which is why pushes
        // land in devices/DEVICE-A.jsonl, the path sharedLog() returns.
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(sandbox.support(), sandbox.shared(), DeviceIdentity{"DEVICE-A", "test computer"}),
            SyncServices{nullptr, clock,
                         [this](const std::string& line) {
                             // Pairs with the lock in logged(), so a line may arrive from another
                             // thread while a test searches the list.
                             std::lock_guard hold(logLock);
                             logLines.push_back(line);
                         },
                         [] { return std::optional<fs::path>(); }});
        model = std::make_unique<AppModel>(*sync, [] { return reviewTime; });
    }
    // Ends the model while the manager, the log lines and the sandbox folders its work can reach
    // all still exist.
    ~BackupSyncTest() override { model.reset(); }

    // The bundle must be on disk before the reload reads it. Unlike load(), reload() is no task:
    // the store can be used as soon as it returns.
    void loadCollection() {
        sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "Geo")}));
        model->reload();
    }
    fs::path sharedLog() const { return sandbox.shared() / "devices" / "DEVICE-A.jsonl"; }
    // A shared folder that cannot hold a devices folder makes every push throw.
    void blockDevicesFolder() const { writeFileAtomically(sandbox.shared() / "devices", "not a folder"); }
    // A file where the shared folder should be: nothing can be made in it.
    void breakSharedFolder() const {
        // The folder has to go first, since a file cannot take a path that is still a directory.
        fs::remove_all(sandbox.shared());
        writeFileAtomically(sandbox.shared(), "not a folder");
    }
    // Matches only the start of a line, so a test need not know the figures that follow.
    bool logged(const std::string& start) {
        std::lock_guard hold(logLock);
        for (const std::string& line : logLines)
            if (line.starts_with(start)) return true;
        return false;
    }

    StoreSandbox sandbox;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::mutex logLock;
    std::vector<std::string> logLines;
    std::unique_ptr<SyncManager> sync;
    std::unique_ptr<AppModel> model;
};

TEST_F(BackupSyncTest, ALoadTakesTheDaysLocalSnapshotOnlyWhenItFindsACollection) {
    // The folder name comes from the manager's own snapshotDate, so the test follows the same day
    // rule as the load.
    const fs::path day = sandbox.support() / "snapshots" / sync->servicesInUse().snapshotDate(reviewTime);
    // The review is logged before the first load, so the missing bundle, not an empty log, is what
    // keeps that load from taking a snapshot.
    sandbox.appendReview(review().voice().card(101).grade(3).at(reviewTime - 100));
    run(model->load());
    // Checks the parent, snapshots itself, so a snapshot filed under some other day would fail
    // too.
    EXPECT_FALSE(fs::exists(day.parent_path()));
    sandbox.writeBundle(bundleJson({cardJson(101, "Geo")}));
    run(model->load());
    EXPECT_EQ(ReviewLog::readLog(day / "review_log.jsonl").entries.size(), 1u);
}

TEST_F(BackupSyncTest, AFlushWithNothingPendingTouchesNoSharedFolder) {
    loadCollection();
    run(model->flushBackup(false));
    EXPECT_FALSE(fs::exists(sandbox.shared() / "devices"));
    // Still the initial value: with nothing pending, the flush published no outcome at all.
    EXPECT_EQ(model->backup(), BackupState::unknown);
}

TEST_F(BackupSyncTest, AChangeIsPushedAndOnlyAHealthyPushClearsIt) {
    loadCollection();
    model->record(review().voice().card(101).grade(3).at(reviewTime));
    ASSERT_TRUE(model->pendingBackup());
    run(model->flushBackup(false));
    EXPECT_TRUE(model->backup().healthy);
    EXPECT_EQ(model->backup().localEntries, 1);
    EXPECT_FALSE(model->pendingBackup());
    EXPECT_EQ(ReviewLog::readLog(sharedLog()).entries.size(), 1u);
}

TEST_F(BackupSyncTest, AChangeMadeDuringAPushStaysPendingAfterIt) {
    loadCollection();
    model->record(review().voice().card(101).grade(3).at(reviewTime));
    // The call itself runs the flush up to its first suspension, so the push counts as running
    // before the event loop turns. The next recording therefore falls inside it.
    QCoro::Task<void> push = model->flushBackup(false);
    EXPECT_TRUE(model->backupRunning());
    model->record(review().voice().card(102).grade(3).at(reviewTime + 1));
    finish(push);
    EXPECT_TRUE(model->backup().healthy);
    // A healthy push may clear only the changes made before it began. The review of card 102 came
    // later, so the flag stays up and the second flush brings the shared log to two entries.
    EXPECT_TRUE(model->pendingBackup());
    run(model->flushBackup(false));
    EXPECT_FALSE(model->pendingBackup());
    EXPECT_EQ(ReviewLog::readLog(sharedLog()).entries.size(), 2u);
}

TEST_F(BackupSyncTest, AFailedPushKeepsThePreviousStateAndTheChangePendingAndIsRetriedByAWaitingFlush) {
    loadCollection();
    model->record(review().voice().card(101).grade(3).at(reviewTime));
    run(model->flushBackup(false));
    // A copy, because the failed push below replaces the state inside the model.
    const BackupState good = model->backup();
    model->record(review().voice().card(102).grade(3).at(reviewTime + 1));
    // The first push made a real devices folder, which must go before a file can block its name.
    fs::remove_all(sandbox.shared() / "devices");
    blockDevicesFolder();

    int published = 0;
    QObject::connect(model.get(), &AppModel::backupChanged, [&] { ++published; });
    LanguageHeld french(TeacherLanguage::fr);
    QCoro::Task<void> first = model->flushBackup(false);
    // Started while the first push is still running, so it has to wait for that one and then look
    // at the pending flag again.
    QCoro::Task<void> waiting = model->flushBackup(false);
    finish(first);
    finish(waiting);
    // The waiting flush found the change still pending and pushed again.
    EXPECT_EQ(published, 2);
    EXPECT_TRUE(model->pendingBackup());
    const BackupState& failed = model->backup();
    EXPECT_FALSE(failed.healthy);
    ASSERT_TRUE(failed.message);
    EXPECT_TRUE(failed.message->starts_with("Échec de la sauvegarde\u00a0: ")) << *failed.message;
    // A failure changes only the health and the message. The local log holds two reviews by now,
    // yet localEntries stays at 1, the figure of the last good push.
    EXPECT_EQ(failed.lastPushAt, good.lastPushAt);
    EXPECT_EQ(failed.localEntries, good.localEntries);
    EXPECT_EQ(failed.destination, good.destination);
}

TEST_F(BackupSyncTest, TheManualSyncPushesSettlesReloadsAndRefreshes) {
    loadCollection();
    // This review is in DEVICE-B's file only, and it is written after the collection was loaded,
    // so the store can learn of it only through the sync's reload.
    ReviewLogEntry elsewhere = review().voice().card(102).grade(3).at(reviewTime + 5);
    // Another device's review, already in the shared folder.
    sandbox.appendReview(elsewhere, sandbox.shared() / "devices" / "DEVICE-B.jsonl");
    int syncingChanges = 0;
    QObject::connect(model.get(), &AppModel::stateChanged, [&] { syncingChanges += model->syncing(); });
    QCoro::Task<void> manual = model->syncNow();
    EXPECT_TRUE(model->syncing());
    // A second request while one runs does nothing.
    run(model->syncNow());
    finish(manual);
    EXPECT_FALSE(model->syncing());
    EXPECT_TRUE(fs::exists(sharedLog()));
    EXPECT_TRUE(logged("sync: settled — ")) << "settle line";
    EXPECT_TRUE(model->sync().checked);
    // Nothing was recorded on this device, so the one review counted is the one from DEVICE-B.
    EXPECT_EQ(model->sync().totalHere, 1);
    EXPECT_EQ(model->store()->appReviews.at(102), 1);
}

TEST_F(BackupSyncTest, ARetiredModelNeitherPushesNorSyncs) {
    loadCollection();
    model->record(review().voice().card(101).grade(3).at(reviewTime));
    // A change is pending when the model retires, so the flush below has something to push and is
    // stopped by the retirement alone.
    model->markRetired();
    run(model->flushBackup(true));
    run(model->syncNow());
    EXPECT_FALSE(model->syncing());
    EXPECT_FALSE(fs::exists(sandbox.shared() / "devices"));
}

TEST_F(BackupSyncTest, TheMediaPackIsRefusedWithoutACollectionOrASharedFolder) {
    LanguageHeld english(TeacherLanguage::en);
    EXPECT_EQ(run(model->buildMediaPack()), "No collection loaded.");
    EXPECT_FALSE(model->mediaProgress());
    {
        LanguageHeld french(TeacherLanguage::fr);
        EXPECT_EQ(run(model->buildMediaPack()), "Aucune collection chargée.");
    }
    // Same support folder but no shared one. The bundle is written before this model loads, which
    // leaves the shared folder as the only thing lacking.
    SyncManager unshared(
        SyncConfig::inSupportFolder(sandbox.support(), std::nullopt, DeviceIdentity{"DEVICE-A", "test computer"}),
        SyncServices{nullptr, clock, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
    AppModel alone(unshared, [] { return reviewTime; });
    sandbox.writeBundle(bundleJson({cardJson(101, "Geo")}));
    alone.reload();
    EXPECT_EQ(run(alone.buildMediaPack()), "No shared folder — nothing to copy the media into.");
    EXPECT_FALSE(alone.mediaProgress());
}

TEST_F(BackupSyncTest, AMediaPackBuildShowsProgressThenItsSizeAndStatus) {
    LanguageHeld english(TeacherLanguage::en);
    loadCollection();
    int progressChanges = 0, statusChanges = 0;
    QObject::connect(model.get(), &AppModel::mediaProgressChanged, [&] { ++progressChanges; });
    QObject::connect(model.get(), &AppModel::mediaPackChanged, [&] { ++statusChanges; });
    QCoro::Task<std::string> build = model->buildMediaPack();
    ASSERT_TRUE(model->mediaProgress());
    // Progress is set before the build first suspends, so the caption is there without a turn of
    // the event loop.
    EXPECT_EQ(model->mediaProgress()->phase, "Starting…");
    const std::string sentence = finish(build);
    EXPECT_TRUE(sentence.starts_with("Phone media ready — ")) << sentence;
    EXPECT_TRUE(sentence.ends_with(" in the shared folder.")) << sentence;
    EXPECT_FALSE(model->mediaProgress());
    // At least one change to show the progress and one to clear it; steps in between may add more.
    EXPECT_GE(progressChanges, 2);
    // The pack's status may arrive after the sentence is returned, so it gets up to five seconds.
    testing_support::waitFor([&] { return statusChanges != 0; }, 5000);
    EXPECT_TRUE(model->mediaPack().exists);
}

TEST_F(BackupSyncTest, AFailedMediaPackBuildStillClearsItsProgress) {
    LanguageHeld french(TeacherLanguage::fr);
    loadCollection();
    // The folder breaks after the load, and the configuration still names it. The build is
    // therefore not refused at the outset but fails on the way, the path where progress could be
    // left showing.
    breakSharedFolder();
    const std::string sentence = run(model->buildMediaPack());
    EXPECT_TRUE(sentence.starts_with("Échec de la préparation des médias\u00a0: ")) << sentence;
    EXPECT_FALSE(model->mediaProgress());
}

TEST_F(BackupSyncTest, ARestoreSaysHowManyReviewsCameBackThenReloads) {
    loadCollection();
    model->record(review().voice().card(101).grade(3).at(reviewTime));
    run(model->flushBackup(false));
    // The local log is lost; the shared copy still holds the review.
    fs::remove(sync->config.localLogURL);
    {
        LanguageHeld french(TeacherLanguage::fr);
        EXPECT_EQ(run(model->restoreFromBackup()), "1 révision restaurée depuis la sauvegarde.");
    }
    // One, not two: the restored review replaces the lost line and is not counted on top of it.
    EXPECT_EQ(model->store()->appReviews.at(101), 1);
    LanguageHeld english(TeacherLanguage::en);
    // The review is back in the local log, so a second restore finds none to add.
    EXPECT_EQ(run(model->restoreFromBackup()),
              "Nothing to restore — this computer already has every review in the backup.");
}

TEST_F(BackupSyncTest, ARestoreThatCannotReadTheSharedFolderSaysSoAndReloadsNothing) {
    LanguageHeld english(TeacherLanguage::en);
    SyncManager unshared(
        SyncConfig::inSupportFolder(sandbox.support(), std::nullopt, DeviceIdentity{"DEVICE-A", "test computer"}),
        SyncServices{nullptr, clock, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
    AppModel alone(unshared, [] { return reviewTime; });
    int stores = 0;
    QObject::connect(&alone, &AppModel::storeChanged, [&] { ++stores; });
    const std::string sentence = run(alone.restoreFromBackup());
    EXPECT_TRUE(sentence.starts_with("Restore failed: ")) << sentence;
    EXPECT_EQ(stores, 0);
}

TEST_F(BackupSyncTest, OnlyTheNewestHabitBuildIsPublishedAndNoCollectionHasNone) {
    loadCollection();
    int published = 0;
    QObject::connect(model.get(), &AppModel::habitChanged, [&] { ++published; });
    // The load has already started a build and this starts another, so with refreshHabit() three
    // have begun before any event is handled. Only the last may be published.
    model->record(review().voice().card(101).grade(3).at(reviewTime));
    // The recording's own build runs while this newer one starts.
    model->refreshHabit();
    testing_support::waitFor([&] { return published != 0; }, 10'000);
    // Handles events still queued, so that an older build's result would be counted before the
    // check for exactly one.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    ASSERT_TRUE(model->habit());
    EXPECT_EQ(published, 1);
    EXPECT_EQ(model->habit()->studiedToday, 1);

    // Without a collection the habit goes at once, with no build to wait for.
    model->publish(std::nullopt);
    EXPECT_FALSE(model->habit());
}

// The habit's sentences are written again when the teacher language changes.
TEST_F(BackupSyncTest, ANewTeacherLanguageRewritesTheHabit) {
    loadCollection();
    // Waits for a given headline, not just for any habit, because a build in the former language
    // may still be showing. It returns the headline it ended with, so a timeout reports the actual
    // text.
    auto settle = [&](const char* headline) {
        testing_support::waitFor([&] { return model->habit() && model->habit()->streakHeadline() == headline; }, 10'000);
        return model->habit() ? model->habit()->streakHeadline() : std::string("(none)");
    };
    ASSERT_EQ(settle("Aucune série en cours"), "Aucune série en cours");
    // Nothing is recorded or reloaded after this, so the new sentences can come only from the
    // language change.
    TeacherLanguage::setCurrent(TeacherLanguage::en);
    EXPECT_EQ(settle("No active streak"), "No active streak");
    EXPECT_EQ(model->habit()->todayStatusLine(), "No reviews yet today");
}

} // namespace
} // namespace vellorin
