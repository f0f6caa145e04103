// The application's one state object on the main thread: the loaded
// collection and the recording half of it, through which every session and
// editor changes the collection (the loading, backup and window halves grow
// around it).
//
// States: no collection (store() null) -> loaded (a Store published). A
// recording changes the published Store in place only after its line is in
// the review log; a reload replaces it whole only when the new load
// succeeded. `pendingBackup` goes true with every change; only a healthy push
// clears it (not here). Nothing is written while no collection is loaded.
#pragma once

#include "live/app/ReviewRecorder.hpp"

#include <QObject>
#include <functional>
#include <optional>

namespace vellorin {

class SyncManager;

class AppModel : public QObject, public ReviewRecorder {
    Q_OBJECT
public:
    using Clock = std::function<double()>;

    // `sync` outlives the model: the process-wide manager, or a test's own.
    explicit AppModel(SyncManager& sync, Clock clock = {}, QObject* parent = nullptr);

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
    void pendingBackupChanged(bool pending);
    // A backup push is wanted as soon as any running one is done.
    void backupRequested();

protected:
    double now() const override;

private:
    SyncManager& sync_;
    Clock clock_;
    std::optional<Store> store_;
    bool pendingBackup_ = false;
};

} // namespace vellorin
