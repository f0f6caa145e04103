// The merge of every device's logs with the waits for cloud files, reading
// through the same buffers as the review log reader.
#include "core/log/DeviceLogs.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/collection/BundleSearch.hpp"
#include "core/log/LogFile.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

namespace vellorin {

namespace fs = std::filesystem;
using LogRead = ReviewLog::LogRead;

// --- Every device's logs ---------------------------------------------------------

DeviceLogs::DeviceLogs(SyncConfig config, SyncServices given)
    : config(std::move(config)), services(std::move(given)) {
    if (!services.cloud) services.cloud = std::make_shared<LocalCloudFiles>();
    if (!services.clock) services.clock = std::make_shared<SystemSyncClock>();
    if (!services.log) services.log = [](const std::string& line) { Diag::log(line); };
    if (!services.resolveSyncRoot) services.resolveSyncRoot = [] { return SyncConfig::resolveSyncRoot(); };
    if (!services.locateBundle) services.locateBundle = [] { return locateBundle(BundleSearch::current()); };
    if (!services.snapshotDate) {
        services.snapshotDate = [](double unixSeconds) {
            const auto seconds = static_cast<time_t>(std::floor(unixSeconds));
            struct tm local {};
            ::localtime_r(&seconds, &local);
            char text[16];
            std::strftime(text, sizeof text, "%Y-%m-%d", &local);
            return std::string(text);
        };
    }
}

void DeviceLogs::requestDownload(const fs::path& file) const {
    services.cloud->requestDownload(file);
}

// --- The merge -----------------------------------------------------------------

std::optional<fs::path> DeviceLogs::currentRoot() const {
    if (config.syncRoot) return config.syncRoot;
    return services.resolveSyncRoot();
}

std::optional<fs::path> DeviceLogs::currentDevicesDir() const {
    const std::optional<fs::path> root = currentRoot();
    if (!root) return std::nullopt;
    return *root / "devices";
}

// How readLogs reads each log it finds: `read` reads the open log `file`
// (this device's own log, its copy in the shared folder once the own log was
// read, or another device's) and says whether it could; each log read takes
// the next place.
struct DeviceLogs::LogReading {
    enum class Role { own, ownCopy, peer };
    virtual ~LogReading() = default;
    virtual bool read(FileDescriptor fd, const fs::path& file, Role role) = 0;
    // Whether the log at this place held no bytes; whether it failed to read after all.
    virtual bool empty(size_t log) const = 0;
    virtual bool failed(size_t) const { return false; }
};

// What readLogs found of the other devices.
struct DeviceLogs::LogsRead {
    struct Peer {
        DeviceRecord record;
        std::optional<size_t> log; // its place among the logs read
        bool unreadable = false;
    };
    std::vector<Peer> peers;

    // The records of the other devices, given how many lines of each log decode.
    std::vector<DeviceRecord> peerRecords(const std::vector<int64_t>& decodedLines,
                                          const LogReading& reading) {
        std::vector<DeviceRecord> records;
        records.reserve(peers.size());
        for (Peer& peer : peers) {
            if (peer.log && reading.failed(*peer.log)) {
                peer.log.reset();
                peer.unreadable = true;
            }
            int64_t available = 0;
            bool unreadable = peer.unreadable;
            if (peer.log) {
                available = decodedLines[*peer.log];
                // Bytes without one readable review make the log unreadable, as parse says.
                unreadable = !reading.empty(*peer.log) && available == 0;
            }
            peer.record.entryCount = std::max(peer.record.entryCount, available);
            peer.record.available = available;
            peer.record.unreadable = unreadable;
            records.push_back(std::move(peer.record));
        }
        return records;
    }
};

DeviceLogs::LogsRead DeviceLogs::readLogs(double patience, LogReading& reading) const {
    LogsRead read;
    size_t logsRead = 0;
    // An unreadable local log adds nothing here; push and restore check it themselves.
    const auto readOne = [&](const fs::path& file, LogReading::Role role) -> LogFile::LogStatus {
        LogFile::LogOpened opened = LogFile::openLog(file);
        if (opened.kind == LogRead::Kind::readable) {
            if (reading.read(std::move(opened.fd), file, role)) {
                ++logsRead;
            } else {
                opened.readFailed();
            }
        }
        if (opened.irregular) services.log("sync: skipping a file — " + opened.reason);
        return opened;
    };
    const bool haveLocal = readOne(config.localLogURL, LogReading::Role::own).kind == LogRead::Kind::readable;

    if (const auto devices = currentDevicesDir()) {
        for (const fs::path& file : ReviewLog::logFiles(*devices)) {
            const std::string id = ReviewLog::deviceIDOf(file);
            materialize(file, patience, DownloadRequest::whenNotCurrent);
            const size_t place = logsRead;
            const LogFile::LogStatus status =
                readOne(file, id == config.deviceID && haveLocal ? LogReading::Role::ownCopy
                                                                 : LogReading::Role::peer);
            if (id == config.deviceID) continue;
            std::optional<size_t> log;
            if (status.kind == LogRead::Kind::readable) log = place;

            std::optional<DeviceRecord> record;
            try {
                if (auto bytes = readFileIfExists(*devices / (id + ".json"), Links::refuse))
                    record = decodeDeviceRecord(*bytes);
            } catch (const IrregularFileError& error) {
                services.log(std::string("sync: skipping a file — ") + error.what());
            } catch (const FileError&) {
            }
            // A record naming an id that could not be a file name is not trusted.
            if (record && !isPlainDeviceID(record->deviceID)) record.reset();
            if (!record) record = DeviceRecord{id, id, "unknown", 0, 0, std::nullopt, std::nullopt};
            read.peers.push_back({std::move(*record), log, status.kind == LogRead::Kind::unreadable});
        }
    }
    return read;
}

namespace {

// Every log read whole, for the merge of whole entries.
struct BytesReading : DeviceLogs::LogReading {
    std::vector<LogFile::LogBuffer> bytes;

    bool read(FileDescriptor fd, const fs::path&, Role role) override {
        uint64_t begin = 0;
        if (role == Role::ownCopy) {
            const std::string_view own = bytes.front().view();
            const auto start = LogFile::firstLineNotShared(fd.get(), own.size(), [&](uint64_t at, uint64_t count) {
                return std::optional<std::string_view>(own.substr(std::min<uint64_t>(at, own.size()), count));
            });
            if (!start) return false;
            begin = *start;
        }
        LogFile::LogBuffer log;
        if (!LogFile::readFrom(fd.get(), begin, log)) return false;
        bytes.push_back(std::move(log));
        return true;
    }

    bool empty(size_t log) const override { return bytes[log].view().empty(); }

    std::vector<std::string_view> views() const {
        std::vector<std::string_view> logs;
        logs.reserve(bytes.size());
        for (const LogFile::LogBuffer& log : bytes)
            logs.push_back(log.view());
        return logs;
    }
};

// Every log decoded into compact records as the merge reads it, each file
// kept open while there is room; past it, other devices' logs are read whole
// and their files closed, so that the merge never needs one file per log.
struct CompactReading : DeviceLogs::LogReading {
    CompactMerge merge;
    std::shared_ptr<const FileDescriptor> own;
    uint64_t ownSize = 0;
    size_t openRoom = std::numeric_limits<size_t>::max();
    size_t keptOpen = 0;
    std::shared_ptr<std::vector<LogFile::LogBuffer>> held = std::make_shared<std::vector<LogFile::LogBuffer>>();

    bool read(FileDescriptor fd, const fs::path& file, Role role) override {
        if (role == Role::peer && keptOpen >= openRoom) {
            LogFile::LogBuffer bytes;
            if (!LogFile::readFrom(fd.get(), 0, bytes)) return false;
            held->push_back(std::move(bytes));
            merge.add(held->back().view());
            return true;
        }
        ++keptOpen;
        auto kept = std::make_shared<const FileDescriptor>(std::move(fd));
        uint64_t begin = 0;
        std::optional<size_t> repeats;
        if (role == Role::ownCopy) {
            std::vector<char> part;
            const auto start = LogFile::firstLineNotShared(
                kept->get(), ownSize, [&](uint64_t at, uint64_t count) -> std::optional<std::string_view> {
                    part.resize(count);
                    if (readAt(own->get(), part.data(), count, at) != static_cast<ssize_t>(count))
                        return std::nullopt;
                    return std::string_view(part.data(), count);
                });
            if (!start) return false;
            begin = *start;
            repeats = 0;
        }
        if (role == Role::own) {
            own = kept;
            ownSize = sizeOf(kept->get());
        }
        merge.add(std::move(kept), file, begin, repeats);
        return true;
    }

    bool empty(size_t log) const override { return merge.outcome(log).empty; }
    bool failed(size_t log) const override { return merge.outcome(log).failed; }
};

} // namespace

DeviceLogs::MergedEntries DeviceLogs::mergedEntries(double patience) const {
    // Every log's bytes are read first and merged at once, so that each review
    // is decoded straight into its place (ReviewUnion::ofLogs).
    BytesReading reading;
    LogsRead read = readLogs(patience, reading);
    ReviewUnion::Merged union_ = ReviewUnion::ofLogs(reading.views());
    MergedEntries merged;
    merged.peers = read.peerRecords(union_.decodedLines, reading);
    merged.entries = std::move(union_.entries);
    return merged;
}

DeviceLogs::MergedCompact DeviceLogs::mergedReviews(double patience, bool keysOnly) const {
    CompactReading reading;
    if (keysOnly) reading.merge.keysOnly();
    // One reservation for the records of every log: a guess on the high side costs no memory.
    uint64_t bytes = sizeOfFile(config.localLogURL);
    uint64_t logs = 1;
    if (const auto devices = currentDevicesDir())
        for (const fs::path& file : ReviewLog::logFiles(*devices)) {
            bytes += sizeOfFile(file);
            ++logs;
        }
    reading.merge.expect(bytes);
    // Each log kept open stays open while its reviews are in use.
    if (const OpenFileRoom room = makeRoomForOpenFiles(logs); !room.enough) {
        // Files for the rest of the process (records, the push, the window) stay free.
        constexpr uint64_t spare = 64;
        reading.openRoom =
            room.limit > room.open + spare ? static_cast<size_t>(room.limit - room.open - spare) : 0;
        services.log("sync: " + std::to_string(logs) +
                     " review logs to read, but this process may open only " + std::to_string(room.limit) +
                     " files at once (" + std::to_string(room.open) +
                     " open already); the logs past that are read whole into memory");
    }
    LogsRead read = readLogs(patience, reading);
    MergedCompact merged;
    merged.reviews = reading.merge.merged(reading.held);
    merged.peers = read.peerRecords(merged.reviews.decodedLines, reading);
    return merged;
}

// --- Waiting for cloud files ------------------------------------------------------

void DeviceLogs::materialize(const fs::path& file, double timeoutSeconds, DownloadRequest request) const {
    const DownloadStatus status = services.cloud->downloadingStatus(file);
    if (request == DownloadRequest::whenNotCurrent &&
        (status == DownloadStatus::queryFailed || status == DownloadStatus::notCloudItem ||
         status == DownloadStatus::current))
        return;
    try {
        services.cloud->requestDownload(file);
    } catch (const std::exception&) {
        // The wait below, or the reader after it, finds out.
    }
    if (status == DownloadStatus::queryFailed || status == DownloadStatus::notCloudItem) return;

    SyncClock& clock = *services.clock;
    const double deadline = clock.now() + timeoutSeconds;
    while (clock.now() < deadline) {
        if (services.cloud->downloadingStatus(file) == DownloadStatus::current) return;
        clock.sleep(0.1);
    }
}

void DeviceLogs::fetchPeers(double patience) const {
    const auto devices = currentDevicesDir();
    if (!devices) return;
    SyncClock& clock = *services.clock;
    const double deadline = clock.now() + patience;
    for (const fs::path& file : ReviewLog::logFiles(*devices)) {
        const std::string id = ReviewLog::deviceIDOf(file);
        if (id == config.deviceID) continue;
        for (const fs::path& wanted : {file, *devices / (id + ".json")}) {
            const double wait = std::clamp(deadline - clock.now(), 0.5, 6.0);
            materialize(wanted, wait, DownloadRequest::always);
        }
    }
}

} // namespace vellorin
