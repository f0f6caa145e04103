// Every device's review logs: this device's own in the support folder and
// the device logs in the shared folder, merged into one history of reviews,
// with the waits for files a cloud service is still bringing. What the store,
// the content, the exports and the push read the reviews through; the sync
// manager is one of these, with the push and the restore above it.
//
// Threads: the merge, the peer fetch and the waits read files only and take
// no lock. Time, the cloud state and the diagnostics sink are injected
// (SyncServices), so the waiting rules are exact in tests.
#pragma once

#include "core/log/CloudFiles.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/ReviewUnion.hpp"
#include "core/log/SyncClock.hpp"
#include "core/log/SyncConfig.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

// What the logs and the sync manager depend on besides their files; empty
// members take the defaults: LocalCloudFiles, the system clock, Diag::log,
// SyncConfig::resolveSyncRoot, locateBundle over BundleSearch::current(),
// the local date and (the sync manager's) no further publisher.
struct SyncServices {
    std::shared_ptr<CloudFiles> cloud;
    std::shared_ptr<SyncClock> clock;
    std::function<void(const std::string& line)> log;
    std::function<std::optional<std::filesystem::path>()> resolveSyncRoot;
    // The local collection file that the push shares and the exports read.
    std::function<std::optional<std::filesystem::path>()> locateBundle = {};
    // Shares further files of this device after the collection file (the
    // imported Anki history), writing under temporary names that carry
    // `owner`; false when a file it had to write was not written.
    std::function<bool(const std::filesystem::path& root, const std::filesystem::path& supportDir,
                       std::string_view owner)>
        publish = {};
    // The local user media folder; by default the override of UserMedia,
    // else "media-user" beside the located collection file.
    std::function<std::optional<std::filesystem::path>()> localAttachmentsDir = {};
    // The date of the day's shared snapshot ("yyyy-MM-dd", local time) at a Unix time.
    std::function<std::string(double unixSeconds)> snapshotDate = {};
};

class DeviceLogs {
public:
    struct MergedEntries {
        std::vector<ReviewLogEntry> entries;
        std::vector<DeviceRecord> peers; // the other devices, in log file order
    };

    // Whether a file is asked for only when its service says it is not current,
    // or in any case (a peer fetch asks even where no status is known).
    enum class DownloadRequest { whenNotCurrent, always };

    explicit DeviceLogs(SyncConfig config, SyncServices services = {});
    DeviceLogs(const DeviceLogs&) = delete;
    DeviceLogs& operator=(const DeviceLogs&) = delete;

    const SyncConfig config;

    // Asks the cloud service to start downloading a placeholder; may throw.
    void requestDownload(const std::filesystem::path& file) const;

    // Every review of this device's log and of every device log in the shared
    // folder, each once (this device's copy first, then the logs by name),
    // stable-sorted by `ts`; and a record for every other device. Each peer
    // log still downloading is asked for and waited for up to `patience`
    // seconds (0: asked for only). Never fails; what cannot be read adds nothing.
    MergedEntries mergedEntries(double patience) const;

    // The same reviews as compact records (what a load replays): each log is
    // decoded a block at a time and kept open, and each whole entry is read
    // again from its file when asked for.
    struct MergedCompact {
        MergedReviews reviews;
        std::vector<DeviceRecord> peers;
    };
    // With `keysOnly`, the records hold only the time and the card of each
    // review (CompactMerge::keysOnly): enough to count them, at less cost.
    MergedCompact mergedReviews(double patience, bool keysOnly = false) const;

    // Asks for every other device's log and record, waiting for each until it
    // is current or min(max(time left of `patience`, 0.5), 6) seconds passed.
    void fetchPeers(double patience) const;

    // Waits for one file: asks its status; unless `request` is always, stops
    // when it is current, not a cloud item or cannot be asked; requests the
    // download (a refusal is ignored); with a known status polls every 0.1 s
    // until current or `timeoutSeconds` passed (0 or less: no wait).
    void materialize(const std::filesystem::path& file, double timeoutSeconds, DownloadRequest request) const;

    // "devices" under the configured root, or under the root resolved now.
    std::optional<std::filesystem::path> currentDevicesDir() const;
    // The configured root, or the root resolved now.
    std::optional<std::filesystem::path> currentRoot() const;

    // The services, for the parts that live in their own files.
    SyncClock& clock() const { return *services.clock; }
    CloudFiles& cloud() const { return *services.cloud; }
    void log(const std::string& line) const { services.log(line); }
    const SyncServices& servicesInUse() const { return services; }

    // How the merges read each log (ReviewLog.cpp).
    struct LogReading;

protected:
    SyncServices services;

private:
    struct LogsRead;
    LogsRead readLogs(double patience, LogReading& reading) const;
};

} // namespace vellorin
