// The computation of a sync status.
#include "core/sync/SyncStatusProbe.hpp"

#include "core/base/Files.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/log/DeviceLogs.hpp"

#include <algorithm>
#include <limits>

namespace vellorin {

namespace fs = std::filesystem;
using LogRead = ReviewLog::LogRead;

// Every count here is of entries alone, taken a block at a time: the
// status follows every load and activation, and decoding the logs' whole
// entries took seconds of a core on a large collection.

SyncStatus SyncStatusProbe::take(bool settling) const {
    const SyncConfig& config = logs.config;
    SyncStatus status;
    status.checked = true;
    status.settling = settling;

    const ReviewLog::LogCount local = ReviewLog::countLog(config.localLogURL);
    const int64_t localCount = local.kind == LogRead::Kind::readable ? local.entries : 0;
    SyncStatus::Device self;
    self.id = config.deviceID;
    self.name = config.deviceName;
    self.platform = std::string(PlatformWords::platformValue);
    self.isThisDevice = true;
    self.reviews = self.here = localCount;
    if (localCount > 0) self.lastActive = local.lastTs;
    status.devices.push_back(self);

    const std::optional<fs::path> root = logs.currentRoot();
    // A root that is not a folder (a share's mount gone) takes no push, so it
    // is no folder here either: a sync now could not bring its reviews there.
    std::error_code notThere;
    if (!root || !fs::is_directory(*root, notThere)) {
        status.totalHere = status.notShared = localCount;
        return status;
    }
    status.folder = *root;
    const fs::path devices = *root / "devices";

    // Only counted: the reviews' times and cards are read, not their whole lines.
    DeviceLogs::MergedCompact merged = logs.mergedReviews(0, true);
    status.totalHere = static_cast<int64_t>(merged.reviews.size());
    merged.reviews = {};

    // An id that could not name a file gets no copy of its own.
    const bool plainID = isPlainDeviceID(config.deviceID);
    const fs::path copy = devices / (config.deviceID + ".jsonl");
    int64_t ownCopy = 0;
    if (plainID) {
        const ReviewLog::LogCount read = ReviewLog::countLog(copy);
        if (read.kind == LogRead::Kind::readable) ownCopy = read.entries;
    }
    status.notShared = std::max<int64_t>(0, localCount - ownCopy);
    // A local log lost or cut short: the copy holds what only Restore brings back.
    status.onlyInBackup = std::max<int64_t>(0, ownCopy - localCount);

    if (localCount > 0 && plainID) {
        for (const fs::path& file : {copy, devices / (config.deviceID + ".json")}) {
            if (logs.cloud().isUploaded(file) == false) status.uploadPending = true;
            if (auto error = logs.cloud().uploadError(file)) status.uploadError = std::move(error);
        }
    }
    if (plainID) status.lastSharedAt = modificationTime(copy);

    constexpr double distantPast = -std::numeric_limits<double>::infinity();
    for (const DeviceRecord& peer : merged.peers) {
        const int64_t here = peer.available.value_or(peer.entryCount);
        const int64_t missing = peer.entryCount - here;
        status.awaiting += std::max<int64_t>(0, missing);
        bool fresher = false;
        if (missing >= 1) {
            const double recordAt = modificationTime(devices / (peer.deviceID + ".json")).value_or(distantPast);
            const double logAt = modificationTime(devices / (peer.deviceID + ".jsonl")).value_or(distantPast);
            fresher = recordAt > logAt;
        }
        SyncStatus::Device row;
        row.id = peer.deviceID;
        row.name = peer.name;
        row.platform = peer.platform;
        row.reviews = peer.entryCount;
        row.here = here;
        if (peer.lastPush > 0) row.lastActive = peer.lastPush;
        row.downloading = fresher || peer.unreadable.value_or(false);
        status.devices.push_back(std::move(row));
    }

    std::error_code error;
    fs::directory_iterator it(*root / "snapshots", error);
    if (!error) {
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            status.snapshots += it->path().filename().string().front() != '.';
        }
        if (error) status.snapshots = 0;
    }
    return status;
}

} // namespace vellorin
