// The application's one state object on the main thread: the loaded
// collection, its loading, and the recording half, through which every
// session and editor changes the collection.
//
// States: no collection (store() null) -> loaded (a Store published). A
// recording changes the published Store in place only after its line is in
// the review log; a reload replaces it whole only when the new load
// succeeded. `pendingBackup` goes true with every change; only a healthy push
// clears it (not here). Nothing is written while no collection is loaded.
//
// Loading: `load()` reads the collection on a pool thread. Every load takes a
// generation number when it starts, and only the newest-started one may
// publish; a synchronous reload takes one too, so an older background load
// never replaces it. A review recorded while a background load runs may be
// missing from what that load read, so the load runs again instead of
// publishing a store without it. `retired` stops loads for good.
#pragma once

#include "live/app/ReviewRecorder.hpp"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>

namespace vellorin {

class SyncManager;

class AppModel : public QObject, public ReviewRecorder {
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    // Reads the whole collection; runs on a pool thread, so it must touch
    // nothing of the model. Tests replace it.
    using Loader = std::function<Store()>;

    // `sync` outlives the model: the process-wide manager, or a test's own.
    explicit AppModel(SyncManager& sync, Clock clock = {}, QObject* parent = nullptr);

    // Loads the collection off the main thread and publishes it; never throws
    // (a failure lands in loadError()).
    QCoro::Task<void> load();
    void setLoader(Loader loader) { loader_ = std::move(loader); }
    // The preferred languages of the system, most preferred first (tests replace them).
    void setPreferredLanguages(std::vector<std::string> languages) { preferredLanguages_ = std::move(languages); }

    bool loading() const { return loading_; }
    bool needsCollection() const { return needsCollection_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    bool collectionMadeHere() const { return collectionMadeHere_; }
    bool retired() const { return retired_; }
    // This instance is being replaced by a fresh process: loads, backups and syncs stop.
    void markRetired();
    bool importingCSV() const { return importingCSV_; }
    void setImportingCSV(bool importing);
    SyncManager& syncManager() const { return sync_; }

    const Store* store() const override;
    fsrs::FSRSCard record(const ReviewLogEntry& entry) override;
    void appendAndReload(const ReviewLogEntry& entry) override;
    void appendContentAndReload(const std::vector<ContentRecord>& records) override;
    void backUpSoon() override;

    // Publishes a loaded collection (none: no collection).
    void publish(std::optional<Store> store);
    // Loads the collection from disk on this thread and publishes it; throws
    // the load's error, leaving the published Store as it was.
    void reload();

    bool pendingBackup() const { return pendingBackup_; }
    void setPendingBackup(bool pending);

signals:
    // A new or changed Store is published: reminders and the habit follow it.
    void storeChanged();
    // loading, needsCollection, loadError, collectionMadeHere, retired or importingCSV changed.
    void stateChanged();
    // A load found a collection: the daily snapshot is taken before the store is read.
    void aboutToReadCollection();
    void pendingBackupChanged(bool pending);
    // A backup push is wanted as soon as any running one is done.
    void backupRequested();

protected:
    double now() const override;

private:
    template <typename T> void change(T& field, T value);
    Store readCollection() const;
    void endLoad();
    // Starts a generation: loads older than it may no longer publish.
    uint64_t nextGeneration() { return ++generation_; }

    SyncManager& sync_;
    Clock clock_;
    Loader loader_;
    std::optional<std::vector<std::string>> preferredLanguages_;
    std::optional<Store> store_;
    bool pendingBackup_ = false;
    bool loading_ = false;
    bool needsCollection_ = false;
    std::optional<std::string> loadError_;
    bool collectionMadeHere_ = false;
    bool retired_ = false;
    bool importingCSV_ = false;
    uint64_t generation_ = 0;
    int loadsRunning_ = 0;
    // Counts recordings, so a background load knows whether one came while it read.
    uint64_t recordings_ = 0;
};

} // namespace vellorin
