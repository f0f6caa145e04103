// The application's one state object on the main thread: the loaded
// collection, its loading, and the recording half, through which every
// session and editor changes the collection.
//
// States: no collection (store() null) -> loaded (a Store published). A
// recording changes the published Store in place only after its line is in
// the review log; a reload replaces it whole only when the new load
// succeeded. The line's sync to the disk follows on a thread of its own, in
// the order answered: the next answer never waits for the disk, and the
// model's end (a quit) and its retirement wait for every sync. `pendingBackup` goes true with every change; only a healthy push
// clears it (not here). Nothing is written while no collection is loaded.
//
// Work off the main thread never holds the published Store: it is given a
// snapshot of its twin, a second Store of the same collection made with each
// load (off the main thread for a background load). A recording goes into
// the published Store at once and into the twin as soon as no snapshot holds
// it; a snapshot taken while the twin is held and behind carries the reviews
// it lacks. So recording never copies the collection nor waits for a reader,
// at the price of a second copy in memory of all but the cards, which copies share.
//
// Backups: a change bumps a change counter; `pendingBackup` is true while the
// counter is ahead of the last change a healthy push carried. A push captures
// the counter when it starts, so a change appended during a push stays
// pending after it. One push runs at a time per request: a flush that finds
// one running waits for it and then decides again; the sync manager's lock
// serializes pushes that still meet. A manual sync (`syncing`) pushes, waits
// for other devices' files, reloads and recomputes the status.
//
// Loading: `load()` reads the collection on a pool thread; when it replaces a
// collection already published, that thread copies the twin too before the
// publication, so an answer given meanwhile never waits for the copy (the
// first load publishes at once, as the window waits for it). Every load takes a
// generation number when it starts, and only the newest-started one may
// publish; a synchronous reload takes one too, so an older background load
// never replaces it. A review recorded while a background load runs may be
// missing from what that load read: the load applies it to what it read
// before publishing, so no review vanishes and the load never starts over.
// `retired` stops loads for good.
#pragma once

#include "core/anki/FirstRead.hpp"
#include "core/log/BackgroundSyncs.hpp"
#include "core/media/PhonePack.hpp"
#include "core/stats/HabitSnapshot.hpp"
#include "core/store/LoadStamp.hpp"
#include "core/sync/BackupState.hpp"
#include "core/sync/SyncStatus.hpp"
#include "live/app/LanguageWatch.hpp"
#include "live/app/StoreChange.hpp"
#include "live/study/ReviewRecorder.hpp"

#include <QObject>
#include <atomic>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>

namespace vellorin {

class CardThumbnails;
class DiveLibrary;
class SyncManager;

class AppModel : public QObject, public ReviewRecorder {
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    // Reads the whole collection; runs on a pool thread, so it must touch
    // nothing of the model. Tests replace it.
    using Loader = std::function<Store()>;
    // One told the load's watch, which it tells of its replay as a load does (none for a load nobody watches).
    using WatchedLoader = std::function<Store(LoadWatch* watch)>;

    // `sync` outlives the model: the process-wide manager, or a test's own.
    explicit AppModel(SyncManager& sync, Clock clock = {}, QObject* parent = nullptr);
    // Waits for the background work it started (pushes, statuses, media,
    // restores, the syncs of recorded answers).
    ~AppModel() override;

    // Loads the collection off the main thread and publishes it; never throws
    // (a failure lands in loadError()).
    QCoro::Task<void> load();
    void setLoader(Loader loader);
    void setWatchedLoader(WatchedLoader loader) { loader_ = std::move(loader); }
    // The preferred languages of the system, most preferred first (tests replace them).
    void setPreferredLanguages(std::vector<std::string> languages) { preferredLanguages_ = std::move(languages); }

    bool loading() const { return loading_; }
    bool needsCollection() const { return needsCollection_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    bool collectionMadeHere() const { return collectionMadeHere_; }
    bool retired() const { return retired_; }
    // This instance is being replaced by a fresh process: loads, backups and
    // syncs stop; returns once the answers recorded are on the disk.
    void markRetired();
    bool importingCSV() const { return importingCSV_; }
    void setImportingCSV(bool importing);
    SyncManager& syncManager() const { return sync_; }

    const Store* store() const override;
    const Store* storeAsOnDisk() override;
    CardThumbnails* thumbnails() override { return thumbnails_.get(); }
    // The collection as it is now, for work off the main thread; nothing recorded later changes it.
    StoreSnapshot snapshot() const override;
    // The same for work of a moment (a run lined up): while the twin is still being copied it is the
    // published Store itself rather than a wait for the copy; a recording waits till it is let go.
    StoreSnapshot briefSnapshot() const override;
    // The stored conversations of every device, reloaded with the collection.
    const std::shared_ptr<DiveLibrary>& dives() const { return dives_; }
    // A conversation's picture locator: the store's location for the name.
    static std::optional<std::filesystem::path> diveImage(const std::string& name, const Store& store);
    fsrs::FSRSCard record(const ReviewLogEntry& entry) override;
    void appendAndReload(const ReviewLogEntry& entry) override;
    void appendContentAndReload(const std::vector<ContentRecord>& records) override;
    // Writes at once, then reads on the pool while the syncs' thread makes the
    // lines durable; the task ends with both. A failed read is the model's
    // load error, the lines being in the log; a failed sync goes to the
    // diagnostics log, as an answer's does.
    QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records) override;
    QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records, ReadAlong along) override;
    QCoro::Task<void> appendThenRead(ReviewLogEntry entry) override;
    void backUpSoon() override;
    // In the support folder's "unheard.jsonl", never shared.
    void recordUnheard(UnheardTurn turn) override;
    std::vector<UnheardTurn> unheardTurns() const override;
    uint64_t syncsRefused() const override { return logSyncs_.failures(); }
    void whenSyncRefused(QObject& receiver, std::function<void()> tell) override;

    // A content write off the main thread that failed; `appended` tells
    // whether its lines reached the log (the reload failed after them).
    struct ContentWriteFailure : std::runtime_error {
        ContentWriteFailure(const std::string& text, bool appended) : std::runtime_error(text), appended(appended) {}
        bool appended;
    };
    // appendContentAndReload with the append and the read on a pool thread:
    // the lines, ordered after the log as there, go in one write, not again
    // when the log already holds them (a retry), then the collection is read
    // and published and a backup starts.
    // Throws ContentWriteFailure; the published Store stays as it was then.
    QCoro::Task<void> appendContentInBackground(std::vector<ContentRecord> records);
    // The same for lines the caller keeps (a large import: no copy on the main
    // thread), ordered after the log already (ContentStore::orderAfter): a
    // retry sends the very lines again.
    QCoro::Task<void> appendContentInBackground(std::shared_ptr<const std::vector<ContentRecord>> records);

    // Publishes a loaded collection (none: no collection) with its twin, an
    // equal copy; without one given, the twin is copied on the pool (a
    // recording meanwhile waits for that copy). `stamp`: its files as its read found them.
    void publish(std::optional<Store> store, std::shared_ptr<Store> twin = nullptr,
                 std::optional<LoadStamp> stamp = std::nullopt, StoreChange change = StoreChange::loaded());
    // The files that a read of them gives the published Store from, as far as
    // this process can tell: the read's stamp taken on with the answers this
    // process appended, and with this device's own files of the shared folder
    // as they are now: only its pushes write them, copies of its own logs that
    // add nothing a read would take. None when unknown.
    const std::optional<LoadStamp>& stamp();
    // Whether the spare copy of the collection the next fold takes is ready.
    bool spareReady() const {
        return spare_.valid() && spare_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Whether that spare is ready with cards no other copy holds, which a fold changes in place.
    bool spareOwnsItsCards() const;
    // Loads the collection from disk on this thread and publishes it; throws
    // the load's error, leaving the published Store as it was. `answered`:
    // the card of the answer just written (an undo, a regrade), if that was the change.
    void reload(std::optional<CardID> answered = std::nullopt);

    bool pendingBackup() const { return changes_ != pushedChanges_; }
    // A change exists that the shared folder has not received yet.
    void markChanged();

    // --- Backups and sync (none of these throws; outcomes land in backup() and sync()) ---

    // Pushes when a backup is pending or `force`; waits first for a running push.
    QCoro::Task<void> flushBackup(bool force);
    // The manual sync: a forced push, the wait for other devices' files, a reload, a new status.
    QCoro::Task<void> syncNow();
    // Recomputes the sync status.
    QCoro::Task<void> refreshSyncStatus();
    const BackupState& backup() const { return backup_; }
    const SyncStatus& sync() const { return syncStatus_; }
    // The status is healthy and the last push did not leave the shared copy alone: the counts alone can
    // read up to date while this computer's reviews reach no other device.
    bool sharedSafely() const { return syncStatus_.isHealthy() && !backup_.refused(); }
    bool syncing() const { return syncing_; }
    bool backupRunning() const { return pushesRunning_ > 0; }

    // --- The phone media pack and the restore (each returns its sentence) ---

    // Recomputes mediaPack() in the background; nothing without a collection or shared folder.
    void refreshMediaPackStatus();
    QCoro::Task<std::string> buildMediaPack();
    // Stops a running build between two pictures; its sentence says so.
    void stopMediaPack();
    // Appends the shared folder's reviews this device lacks, then reloads. The
    // review log is first copied into a fresh set-aside folder of the support
    // folder (kept when reviews were added, named in the sentence); a failed
    // restore puts it back.
    QCoro::Task<std::string> restoreFromBackup();
    const MediaPack::Status& mediaPack() const { return mediaPack_; }

    // --- The study-habit digest (streak, grid, cards ready for a walk) ---

    // Rebuilds habit() in the background; a newer call drops an older build.
    void refreshHabit();
    const std::optional<HabitSnapshot>& habit() const { return habit_; }
    const std::optional<MediaPack::Progress>& mediaProgress() const { return mediaProgress_; }

signals:
    // A new or changed Store is published: reminders and the habit follow it,
    // and each view redraws what `change` touches of what it shows.
    void storeChanged(const vellorin::StoreChange& change);
    // loading, needsCollection, loadError, collectionMadeHere, retired, importingCSV or syncing changed.
    void stateChanged();
    void pendingBackupChanged(bool pending);
    // A backup push is wanted as soon as any running one is done.
    void backupRequested();
    // Emitted on every write, equal or not.
    void backupChanged();
    void syncChanged();
    void mediaPackChanged();
    void mediaProgressChanged();
    // habit() holds a different snapshot.
    void habitChanged();
    // A push ended (flushes waiting for it decide again).
    void pushEnded();
    // The first collection's load has only its replay of `reviews` left, and
    // it is still running: not emitted once the replay has ended.
    void collectionReplaying(size_t reviews);
    // The disk refused the sync of lines written here (syncsRefused).
    void syncRefused();

protected:
    double now() const override;

private:
    template <typename T> void change(T& field, T value);
    Store readCollection() const;
    void endLoad();
    // The lines in one write: a failure never leaves half of an edit in the log.
    void appendContent(std::vector<ContentRecord> records);
    // Moves new lines after the log and what this model wrote since (ContentStore::orderAfter).
    void orderAfterTheLog(std::vector<ContentRecord>& records);
    // Lines this model just appended, folded into a copy of the published
    // Store instead of a read when the files show no other change (StoreFold).
    // A copy of each collection this model publishes, cards and all, is made
    // on the pool at background priority, after the twin, with the reviews
    // recorded since kept beside it: the next fold changes that copy instead
    // of copying the collection while the learner waits, the first change of
    // a start too. After a fold the collection it replaced, with the same
    // lines folded in, is that copy where nothing else holds it. The price is
    // a third collection in memory, cards included.
    using ComingStore = std::shared_future<std::shared_ptr<Store>>;
    using FoldInto = std::function<bool(Store&, double now)>;
    // The sizes of the lines answers appended to the review log since a fold's stamp was expected, in
    // order: the read on the pool takes them into its stamp, and the publication takes their answers in.
    struct AnsweredSince {
        std::filesystem::path log;
        std::mutex lock;
        std::vector<uintmax_t> lines;
    };
    struct Fold {
        FoldInto fold;
        StoreSnapshot base;
        LoadStamp expected;
        // Taken when ready instead of `base`.
        ComingStore spare = {};
        std::vector<ReviewLogEntry> spareLacks = {};
        std::shared_ptr<AnsweredSince> answered = {};
    };
    // The changes written here since the last publication whose reads are still out: their folds in
    // the order written, the stamp the files show after their lines, and all they changed.
    struct Unpublished {
        std::vector<std::function<bool(Store&, double now)>> folds;
        LoadStamp expected;
        StoreChange made;
    };
    std::optional<Unpublished> unpublished_;
    // The newest fold's, till its read is published.
    std::shared_ptr<AnsweredSince> answeredSince_;
    // publish(), where `refold` folded what is published into a copy of the collection shown: the same
    // fold makes the next spare of the collection it replaces (none: the spare is copied whole).
    // `publishedAs`, when given, has the mark of what is published before the views are told.
    void publishWith(std::optional<Store> store, std::shared_ptr<Store> twin, std::optional<LoadStamp> stamp,
                     StoreChange change, FoldInto refold,
                     const std::function<void(const StoreSnapshot::Mark&)>& publishedAs = {});
    // Reads the collection on the pool after a write; over once the published Store holds it.
    // `made`: what the write changed, all that changed when the fold takes it in.
    QCoro::Task<void> readBack(std::optional<Fold> fold, StoreChange made, ReadAlong along = {});
    // Of the reviews recorded during a load, those its freshly read Store does not hold yet.
    static std::vector<ReviewLogEntry> notRead(const Store& loaded, std::vector<ReviewLogEntry> recorded);
    // Applies those to the Store read.
    static void takeInRecorded(Store& loaded, const std::vector<ReviewLogEntry>& missed);
    // Starts a generation: loads older than it may no longer publish.
    uint64_t nextGeneration() {
        *newestGeneration_ = ++generation_;
        return generation_;
    }
    struct BackgroundRead {
        bool current = false; // no newer load began, nor was the model retired, while it read
        std::optional<std::string> failure;
    };
    // Reads the collection on the pool and publishes it when the read is still current, with `durable`
    // once every sync asked of it is made;
    // with a support folder, first sets collectionMadeHere for it from what was read.
    // With a day, the read first takes that day's local snapshot; a read begun
    // already (the program's first, FirstRead) is waited for instead.
    // A refresh reads at background priority: the learner studies the collection shown meanwhile.
    QCoro::Task<BackgroundRead>
    readAndPublish(bool refresh, std::optional<std::filesystem::path> madeHereIn = std::nullopt,
                   std::optional<std::string> snapshotDay = std::nullopt,
                   std::optional<std::future<FirstRead::Read>> begun = std::nullopt,
                   std::optional<Fold> fold = std::nullopt, StoreChange made = StoreChange::loaded(),
                   std::shared_ptr<LoadWatch> watch = nullptr, BackgroundSyncs* durable = nullptr,
                   ReadAlong along = {});
    // Reads back after `bytes` appended to `file`, folding them in with `fold` where it can. The
    // append's sync to the disk is made on the syncs' thread, not in the event loop (a busy disk takes
    // tens of milliseconds, at times hundreds); the fold goes on meanwhile, and the read compares the
    // files and publishes once it is made.
    QCoro::Task<void> foldBack(std::function<bool(Store&, double now)> fold, std::filesystem::path file,
                               uintmax_t bytes, StoreChange made, ReadAlong along = {});
    // CollectionSetup::isMadeHere for the support folder, from the read's own
    // decode of the bundle when it is that folder's.
    static bool madeHere(const std::optional<std::filesystem::path>& support, const Store* read);

    SyncManager& sync_;
    Clock clock_;
    WatchedLoader loader_;
    // The files behind the published store as its read found them; none when unknown.
    std::optional<LoadStamp> stamp_;
    std::optional<std::vector<std::string>> preferredLanguages_;
    void setBackup(BackupState state);
    void setSync(SyncStatus status);
    void setMediaProgress(std::optional<MediaPack::Progress> progress);

    // The model's alone, on the main thread: never handed out, so recording changes it in place.
    std::shared_ptr<Store> store_;
    // The last `ts` of the content lines this model wrote (ContentStore::orderAfter).
    double contentWrittenUpTo_ = -std::numeric_limits<double>::infinity();
    // The recorded answers' syncs to the disk.
    BackgroundSyncs logSyncs_;
    // Equal to store_ but for twinLacks_, the reviews recorded since a
    // snapshot last held it; changed only while the model alone holds it.
    mutable std::shared_ptr<Store> twin_;
    mutable std::vector<ReviewLogEntry> twinLacks_;
    // Takes the lacking reviews into the twin when no snapshot holds it.
    void catchUpTwin() const;
    // The twin while the pool copies it from store_ (twin_ is null): store_
    // is not written till the copy is done, and snapshots wait for it on
    // their own threads. Its state holds the twin while a snapshot holds it.
    mutable std::shared_future<std::shared_ptr<Store>> comingTwin_;
    // Makes the finished copy twin_; waits for it unless `onlyIfDone`.
    void landTwin(bool onlyIfDone) const;
    // The spare copy of store_ as published, and the reviews recorded since; see Fold.
    ComingStore spare_;
    std::vector<ReviewLogEntry> spareLacks_;
    // Holds store_ for the brief snapshots given out during the twin's copy; recording waits for it to go.
    mutable std::weak_ptr<std::shared_ptr<Store>> briefLease_;
    // Replaced at every change of store_: a snapshot stands for store_ while it lives.
    std::shared_ptr<const int> asIs_ = std::make_shared<const int>(0);
    std::shared_ptr<DiveLibrary> dives_;
    uint64_t changes_ = 0;
    uint64_t pushedChanges_ = 0;
    int pushesRunning_ = 0;
    BackupState backup_ = BackupState::unknown;
    SyncStatus syncStatus_;
    bool syncing_ = false;
    MediaPack::Status mediaPack_;
    std::optional<MediaPack::Progress> mediaProgress_;
    std::shared_ptr<std::atomic<bool>> mediaPackStop_;
    std::optional<HabitSnapshot> habit_;
    uint64_t habitGeneration_ = 0;
    // Rebuilds the habit once recorded answers pause.
    QTimer habitSoon_;
    std::optional<LanguageWatch> languageWatch_;
    bool loading_ = false;
    bool needsCollection_ = false;
    std::optional<std::string> loadError_;
    bool collectionMadeHere_ = false;
    bool retired_ = false;
    bool importingCSV_ = false;
    uint64_t generation_ = 0;
    // generation_ for the reads on the pools, which give up a whole read once a newer one began.
    std::shared_ptr<std::atomic<uint64_t>> newestGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
    int loadsRunning_ = 0;
    // The reviews recorded while any background load runs, so each load can
    // take in those its read may have missed; emptied when no load runs.
    std::vector<ReviewLogEntry> recordedDuringLoads_;
    // Copies, frees and the work the learner waits for; the destructor waits for it.
    QThreadPool pool_;
    // Pushes, statuses, the habit, the media's status and the twin's copy, at background priority.
    QThreadPool background_;
    // Lives as long as the model: a replaced collection comes with a new model.
    std::unique_ptr<CardThumbnails> thumbnails_;
};

} // namespace vellorin
