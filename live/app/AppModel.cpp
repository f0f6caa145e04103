#include "live/app/AppModel.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/base/Config.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/StoreError.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/client/PoolTask.hpp"

#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace vellorin {

AppModel::AppModel(SyncManager& sync, Clock clock, QObject* parent)
    : QObject(parent), sync_(sync), clock_(std::move(clock)) {}

const Store* AppModel::store() const { return store_ ? &*store_ : nullptr; }

double AppModel::now() const { return clock_ ? clock_() : ReviewRecorder::now(); }

void AppModel::publish(std::optional<Store> store) {
    store_ = std::move(store);
    emit storeChanged();
}

namespace {

Store readWith(const AppModel::Loader& loader, SyncManager& sync, const AppModel::Clock& clock) {
    if (loader) return loader();
    return clock ? Store::load(sync, {}, clock) : Store::load(sync);
}

} // namespace

Store AppModel::readCollection() const { return readWith(loader_, sync_, clock_); }

void AppModel::endLoad() {
    --loadsRunning_;
    change(loading_, loadsRunning_ > 0);
}

void AppModel::reload() {
    nextGeneration();
    // Store::load builds a whole new value: a failure leaves the old one published.
    publish(readCollection());
}

template <typename T> void AppModel::change(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit stateChanged();
}

void AppModel::markRetired() { change(retired_, true); }

void AppModel::setImportingCSV(bool importing) { change(importingCSV_, importing); }

namespace {

std::vector<std::string> systemLanguages() {
    std::vector<std::string> languages;
    for (const QString& language : QLocale::system().uiLanguages())
        languages.push_back(language.toStdString());
    return languages;
}

std::optional<std::filesystem::path> supportFolder() {
    try {
        return Config::supportDirectory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<void> AppModel::load() {
    if (retired_) co_return;
    ++loadsRunning_;
    change(loading_, true);
    std::optional<std::filesystem::path> bundle = Store::locateBundle();
    if (!Settings::shared().string("teacherLanguage")) {
        auto presence = bundle ? TeacherLanguage::CollectionPresence::present
                               : TeacherLanguage::CollectionPresence::absent;
        TeacherLanguage::setCurrent(
            TeacherLanguage::initial(presence, preferredLanguages_ ? *preferredLanguages_ : systemLanguages()));
    }
    std::optional<std::filesystem::path> support = supportFolder();
    change(collectionMadeHere_, support ? CollectionSetup::isMadeHere(*support) : false);
    change(needsCollection_, !bundle);
    if (!bundle) {
        change(loadError_, std::optional<std::string>());
        endLoad();
        co_return;
    }
    emit aboutToReadCollection();

    QPointer<AppModel> self(this);
    while (true) {
        uint64_t generation = nextGeneration();
        uint64_t recordingsAtStart = recordings_;
        std::optional<Store> loaded;
        std::optional<std::string> failure;
        try {
            // Copies, not the model: the model may be gone before the read ends.
            Loader read = [loader = loader_, &sync = sync_, clock = clock_] { return readWith(loader, sync, clock); };
            loaded.emplace(co_await runOnPool(*QThreadPool::globalInstance(), std::move(read),
                                              QThread::HighPriority));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!self) co_return;
        // A newer load (or a synchronous reload) owns the outcome now.
        if (generation != generation_ || retired_) {
            endLoad();
            co_return;
        }
        // A review recorded meanwhile may be missing from what was read: read again.
        if (loaded && recordings_ != recordingsAtStart) continue;
        if (loaded) {
            publish(std::move(*loaded));
            change(loadError_, std::optional<std::string>());
        } else {
            change(loadError_, std::move(failure));
        }
        break;
    }
    backUpSoon();
    endLoad();
}

fsrs::FSRSCard AppModel::record(const ReviewLogEntry& entry) {
    if (!store_) throw StoreError::bundleNotFound();
    // Store::record appends first and changes the Store only after the line is
    // written, so recording in place publishes nothing on a failure.
    Store::Answer answer = store_->record(entry);
    ++recordings_;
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
