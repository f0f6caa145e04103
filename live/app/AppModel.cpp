#include "live/app/AppModel.hpp"

#include "core/collection/StoreError.hpp"
#include "core/sync/SyncManager.hpp"

#include <QMetaObject>

namespace vellorin {

AppModel::AppModel(SyncManager& sync, Clock clock, QObject* parent)
    : QObject(parent), sync_(sync), clock_(std::move(clock)) {}

const Store* AppModel::store() const { return store_ ? &*store_ : nullptr; }

double AppModel::now() const { return clock_ ? clock_() : ReviewRecorder::now(); }

void AppModel::publish(std::optional<Store> store) {
    store_ = std::move(store);
    emit storeChanged();
}

void AppModel::reload() {
    // Store::load builds a whole new value: a failure leaves the old one published.
    Store loaded = clock_ ? Store::load(sync_, {}, clock_) : Store::load(sync_);
    publish(std::move(loaded));
}

fsrs::FSRSCard AppModel::record(const ReviewLogEntry& entry) {
    if (!store_) throw StoreError::bundleNotFound();
    // Store::record appends first and changes the Store only after the line is
    // written, so recording in place publishes nothing on a failure.
    Store::Answer answer = store_->record(entry);
    emit storeChanged();
    setPendingBackup(true);
    return answer.after;
}

void AppModel::appendAndReload(const ReviewLogEntry& entry) {
    if (!store_) throw StoreError::bundleNotFound();
    SyncManager::append(entry, store_->logURL);
    reload();
    backUpSoon();
}

void AppModel::appendContentAndReload(const std::vector<ContentRecord>& records) {
    if (!store_) throw StoreError::bundleNotFound();
    // One edit is one write, so a failure never leaves half of it in the log.
    std::string lines;
    for (const ContentRecord& record : records)
        lines += encodeJsonLine(record) + "\n";
    if (!lines.empty()) SyncManager::appendRaw(lines, store_->contentURL);
    reload();
    backUpSoon();
}

void AppModel::backUpSoon() {
    setPendingBackup(true);
    // Returns at once; the push waits for any running one.
    QMetaObject::invokeMethod(this, [this] { emit backupRequested(); }, Qt::QueuedConnection);
}

void AppModel::setPendingBackup(bool pending) {
    if (pendingBackup_ == pending) return;
    pendingBackup_ = pending;
    emit pendingBackupChanged(pending);
}

} // namespace vellorin
