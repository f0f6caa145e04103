#include "live/app/SandboxRecorder.hpp"

#include "core/collection/StoreError.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/sync/SyncManager.hpp"

namespace vellorin {

SandboxRecorder::SandboxRecorder(SyncManager& sync, Pictures pictures)
    : sync(sync), pictures(std::move(pictures)), current(Store::load(sync)) {
    if (this->pictures) thumbnailCache = std::make_unique<CardThumbnails>(this->pictures);
}

SandboxRecorder::~SandboxRecorder() {
    // Renderings under way read the lookup, which goes with the recorder.
    if (thumbnailCache) thumbnailCache->waitForRenderings();
}

fsrs::FSRSCard SandboxRecorder::record(const ReviewLogEntry& entry) {
    if (!current) throw StoreError::bundleNotFound();
    // In place, as the application records: Store::record changes the store
    // only once the line is in the log, and the walk's references into the
    // store stay valid.
    Store::Answer answer = current->record(entry);
    entries.push_back(entry);
    return answer.after;
}

void SandboxRecorder::appendAndReload(const ReviewLogEntry& entry) {
    if (!current) throw StoreError::bundleNotFound();
    ReviewLog::append(entry, current->logURL);
    current = Store::load(sync);
    entries.push_back(entry);
}

void SandboxRecorder::appendContentAndReload(const std::vector<ContentRecord>& records) {
    if (!current) throw StoreError::bundleNotFound();
    std::vector<ContentRecord> lines = records;
    ContentStore::orderAfter(lines, current->latestContentTs);
    ContentStore::append(lines, current->contentURL);
    current = Store::load(sync);
}

std::optional<std::filesystem::path> SandboxRecorder::pictureFile(const std::string& name) const {
    if (!pictures || !current) return std::nullopt;
    return pictures(name, *current);
}

} // namespace vellorin
