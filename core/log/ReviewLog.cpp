// The review log writer and reader, the device log listing, and the merge
// of every device's logs with the waits for cloud files (DeviceLogs), which
// reads through the same buffers.
#include "core/log/ReviewLog.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/collection/BundleSearch.hpp"
#include "core/log/BackgroundSyncs.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/SyncError.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin {

namespace fs = std::filesystem;
using LogRead = ReviewLog::LogRead;

namespace {

constexpr std::string_view logSuffix = ".jsonl";
constexpr std::string_view placeholderSuffix = ".icloud";

// "<id>.jsonl" with a plain id that holds no "." (side files do).
bool isLogName(std::string_view name) {
    if (name.size() <= logSuffix.size() || !name.ends_with(logSuffix)) return false;
    const std::string_view id = name.substr(0, name.size() - logSuffix.size());
    return isPlainDeviceID(id) && id.find('.') == std::string_view::npos;
}

} // namespace

std::string ReviewLog::deviceIDOf(const fs::path& logFile) {
    const std::string name = logFile.filename().string();
    return name.substr(0, name.size() - logSuffix.size());
}

LogRead LogRead::readable(std::vector<ReviewLogEntry> entries, int64_t lines, int64_t skipped) {
    LogRead read;
    read.kind = Kind::readable;
    read.entries = std::move(entries);
    read.lines = lines;
    read.skipped = skipped;
    return read;
}

LogRead LogRead::unreadable(std::string reason) {
    LogRead read;
    read.kind = Kind::unreadable;
    read.reason = std::move(reason);
    return read;
}

LogRead LogRead::missing() {
    return LogRead{};
}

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

// --- Appending -----------------------------------------------------------------

void ReviewLog::append(const ReviewLogEntry& entry, const fs::path& file, BackgroundSyncs* syncs) {
    std::string line = encodeJsonLine(entry);
    line += '\n';
    appendRaw(line, file, syncs);
}

void ReviewLog::appendRaw(std::string_view bytes, const fs::path& file, BackgroundSyncs* syncs) {
    Appender appender(file);
    appender.write(bytes);
    appender.finish(syncs);
}

void ReviewLog::Appender::write(std::string_view bytes) {
    if (fd.get() < 0) {
        if (file.has_parent_path()) {
            try {
                createPrivateFolders(file.parent_path());
            } catch (const FileError&) {
                // The open below says why.
            }
        }
        std::error_code missing;
        made = !fs::exists(fs::symlink_status(file, missing));
        try {
            fd = openForAppending(file, 0600);
        } catch (const FileError& error) {
            throw SyncError::appendFailed(error.systemError != 0 ? systemErrorText(error.systemError)
                                                                 : error.what());
        }
        // A last line cut before its line feed stays a line of its own.
        const off_t size = ::lseek(fd.get(), 0, SEEK_END);
        char last = 0;
        if (size >= 1 && ::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n') write("\n");
    }

    // Many lines (a restore's) go in pieces, each sent on to the disk while
    // the next is written: the sync then waits for less. Each piece ends at a
    // line's end: a line another writer appends meanwhile lands between two.
    constexpr size_t piece = size_t{8} << 20;
    const bool sendOn = bytes.size() > (size_t{1} << 20);
    while (!bytes.empty()) {
        size_t wanted = std::min(bytes.size(), piece);
        if (wanted < bytes.size()) {
            const size_t lineEnd = bytes.substr(0, wanted).rfind('\n');
            if (lineEnd != std::string_view::npos) wanted = lineEnd + 1;
        }
        const ssize_t written = ::write(fd.get(), bytes.data(), wanted);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw SyncError::appendFailed(systemErrorText(written < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<size_t>(written));
        if (sendOn) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

void ReviewLog::Appender::finish(BackgroundSyncs* syncs) {
    if (fd.get() < 0) return;
    // One sync per batch: a review told as recorded survives a power cut.
    if (syncs) {
        syncs->syncLater(std::move(fd), file, made ? std::optional(file.parent_path()) : std::nullopt);
        return;
    }
    if (syncCalls().fdatasync(fd.get()) != 0) throw SyncError::appendFailed(systemErrorText(errno));
    if (made) {
        try {
            syncFolder(file.parent_path());
        } catch (const FileError& error) {
            throw SyncError::appendFailed(error.systemError != 0 ? systemErrorText(error.systemError)
                                                                 : error.what());
        }
    }
}

// --- Reading -------------------------------------------------------------------

LogRead ReviewLog::parse(std::string_view data, std::string_view name) {
    std::vector<ReviewLogEntry> entries;
    const int64_t lines = ReviewUnion::decodeLines(data, entries);
    if (!data.empty() && entries.empty())
        return LogRead::unreadable(std::string(name) + " holds " + std::to_string(data.size()) +
                                   " bytes but no readable reviews");
    const auto decoded = static_cast<int64_t>(entries.size());
    return LogRead::readable(std::move(entries), lines, lines - decoded);
}

namespace {

// A log's bytes in one block, read straight into it: the load reads hundreds
// of megabytes, which a bounce buffer would copy twice.
class LogBuffer {
public:
    std::string_view view() const { return {data.get(), size}; }

    void append(const char* bytes, size_t count) {
        if (count == 0) return; // an empty view may hold no pointer, which memcpy must not get
        reserve(size + count);
        std::memcpy(data.get() + size, bytes, count);
        size += count;
    }

    // Reads `fd` to its end; false on a read error or past maximumReadBytes.
    bool readToEnd(int fd, size_t expected) {
        reserve(size + expected + 1);
        for (;;) {
            if (size > maximumReadBytes) return false;
            if (size == capacity) reserve(2 * capacity);
            const ssize_t got = ::read(fd, data.get() + size, capacity - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) return true;
            size += static_cast<size_t>(got);
        }
    }

private:
    void reserve(size_t wanted) {
        if (wanted <= capacity) return;
        auto grown = std::make_unique_for_overwrite<char[]>(wanted);
        if (size > 0) std::memcpy(grown.get(), data.get(), size);
        data = std::move(grown);
        capacity = wanted;
    }

    std::unique_ptr<char[]> data;
    size_t size = 0;
    size_t capacity = 0;
};

// Whether a log was opened (or read), or why not.
struct LogStatus {
    LogRead::Kind kind = LogRead::Kind::missing;
    std::string reason;     // unreadable
    bool irregular = false; // unreadable as not a regular file, said once in the diagnostics

    void unreadable(std::string why, bool notRegular = false) {
        kind = LogRead::Kind::unreadable;
        reason = std::move(why);
        irregular = notRegular;
    }
    // A read that failed after the open.
    void readFailed() { unreadable("not readable — it may still be downloading"); }
};

// A log file open for reading, or why there is none; a placeholder and a missing file told apart.
struct LogOpened : LogStatus {
    FileDescriptor fd{-1};
};

LogOpened openLog(const fs::path& file) {
    LogOpened opened;
    try {
        opened.fd = openForReading(file, Links::refuse);
    } catch (const IrregularFileError& error) {
        opened.unreadable(error.what(), true);
        return opened;
    } catch (const FileError&) {
        opened.readFailed();
        return opened;
    }
    if (opened.fd.get() >= 0) {
        struct stat info {};
        if (::fstat(opened.fd.get(), &info) == 0 &&
            static_cast<std::uint64_t>(info.st_size) > maximumReadBytes) {
            opened.unreadable(file.string() + " is too large to read", true);
        } else {
            opened.kind = LogRead::Kind::readable;
        }
        return opened;
    }
    std::error_code error;
    if (fs::exists(ReviewLog::placeholderPath(file), error))
        opened.unreadable(PlatformWords::inEnglish("still downloading from iCloud"));
    return opened;
}

// The bytes of a log file, or why there are none: what readLog reads before parsing.
struct LogBytes : LogStatus {
    LogBuffer bytes; // readable
};

// The bytes of `fd` from `begin` to its end onto `bytes`; false on a read error or past maximumReadBytes.
bool readFrom(int fd, uint64_t begin, LogBuffer& bytes) {
    if (begin > 0 && ::lseek(fd, static_cast<off_t>(begin), SEEK_SET) < 0) return false;
    return bytes.readToEnd(fd, sizeOf(fd) - std::min<size_t>(sizeOf(fd), begin));
}

LogBytes readLogBytes(const fs::path& file) {
    LogOpened opened = openLog(file);
    LogBytes read;
    static_cast<LogStatus&>(read) = static_cast<const LogStatus&>(opened);
    if (read.kind == LogRead::Kind::readable && !readFrom(opened.fd.get(), 0, read.bytes)) read.readFailed();
    return read;
}

// How many leading bytes two texts share.
size_t commonPrefix(std::string_view a, std::string_view b) {
    const size_t length = std::min(a.size(), b.size());
    constexpr size_t block = 4096;
    size_t same = 0;
    while (same + block <= length && std::memcmp(a.data() + same, b.data() + same, block) == 0)
        same += block;
    while (same < length && a[same] == b[same])
        ++same;
    return same;
}

// This device's copy in the shared folder mostly repeats its own log byte for
// byte: the lines it shares whole with the first `ownSize` bytes of its own
// log (their line feed included, at the same places) hold only reviews
// already met, or lines that failed as those did, so only the bytes from the
// first line that differs on are read. Returns where that line begins in the
// copy, or none on a read error. `own(offset, count)` gives the own log's
// bytes there; both are compared a block at a time, never held.
template <typename Own> std::optional<uint64_t> firstLineNotShared(int copy, uint64_t ownSize, Own&& own) {
    constexpr size_t chunkSize = 1 << 20;
    const auto chunk = std::make_unique_for_overwrite<char[]>(chunkSize);
    uint64_t shared = 0;    // bytes read so far, all equal to the own log's
    uint64_t lineStart = 0; // just after the last line feed among them
    const auto lastLineAfter = [](std::string_view bytes, uint64_t at, uint64_t start) {
        const size_t feed = bytes.rfind('\n');
        return feed == std::string_view::npos ? start : at + feed + 1;
    };
    for (;;) {
        const ssize_t got = ::pread(copy, chunk.get(), chunkSize, static_cast<off_t>(shared));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        const auto count = static_cast<size_t>(got);
        const uint64_t ownLeft = ownSize - std::min(shared, ownSize);
        const std::optional<std::string_view> ownPart = own(shared, std::min<uint64_t>(count, ownLeft));
        if (!ownPart) return std::nullopt;
        const size_t same = commonPrefix({chunk.get(), count}, *ownPart);
        lineStart = lastLineAfter({chunk.get(), same}, shared, lineStart);
        if (got > 0 && same == count) {
            shared += count;
            continue;
        }
        return lineStart;
    }
}

} // namespace

LogRead ReviewLog::readLog(const fs::path& file) {
    LogBytes read = readLogBytes(file);
    if (read.irregular) Diag::log("sync: skipping a file — " + read.reason);
    switch (read.kind) {
    case LogRead::Kind::readable:
        return parse(read.bytes.view(), file.filename().string());
    case LogRead::Kind::unreadable:
        return LogRead::unreadable(std::move(read.reason));
    case LogRead::Kind::missing:
        break;
    }
    return LogRead::missing();
}

ReviewLog::OpenedLog ReviewLog::openLogForReading(const fs::path& file) {
    LogOpened opened = openLog(file);
    if (opened.irregular) Diag::log("sync: skipping a file — " + opened.reason);
    return {opened.kind, std::move(opened.fd)};
}

ReviewLog::LogCount ReviewLog::countLog(const fs::path& file) {
    LogOpened opened = openLog(file);
    if (opened.irregular) Diag::log("sync: skipping a file — " + opened.reason);
    LogCount count;
    count.kind = opened.kind;
    if (opened.kind != LogRead::Kind::readable) return count;
    const uint64_t size = sizeOf(opened.fd.get());
    const std::optional<ReviewUnion::LineFacts> facts = ReviewUnion::factsOf(opened.fd.get(), size);
    // Bytes without one readable review make the log unreadable, as parse says.
    if (!facts || (size > 0 && facts->entries == 0)) {
        count.kind = LogRead::Kind::unreadable;
        return count;
    }
    count.entries = facts->entries;
    if (facts->entries > 0) count.lastTs = facts->lastTs;
    return count;
}

std::string ReviewLog::placeholderPath(const fs::path& file) {
    return (file.parent_path() / ("." + file.filename().string() + std::string(placeholderSuffix))).string();
}

std::vector<fs::path> ReviewLog::logFiles(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return {};
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {};
        const std::string name = it->path().filename().string();
        if (name.front() != '.') {
            if (isLogName(name)) names.insert(name);
        } else if (name.size() > 1 + placeholderSuffix.size() && name.ends_with(placeholderSuffix)) {
            const std::string inner = name.substr(1, name.size() - 1 - placeholderSuffix.size());
            if (isLogName(inner)) names.insert(inner);
        }
    }
    std::vector<fs::path> files;
    files.reserve(names.size());
    for (const auto& name : names)
        files.push_back(folder / name);
    return files;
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
    const auto readOne = [&](const fs::path& file, LogReading::Role role) -> LogStatus {
        LogOpened opened = openLog(file);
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
            const LogStatus status =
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
    std::vector<LogBuffer> bytes;

    bool read(FileDescriptor fd, const fs::path&, Role role) override {
        uint64_t begin = 0;
        if (role == Role::ownCopy) {
            const std::string_view own = bytes.front().view();
            const auto start = firstLineNotShared(fd.get(), own.size(), [&](uint64_t at, uint64_t count) {
                return std::optional<std::string_view>(own.substr(std::min<uint64_t>(at, own.size()), count));
            });
            if (!start) return false;
            begin = *start;
        }
        LogBuffer log;
        if (!readFrom(fd.get(), begin, log)) return false;
        bytes.push_back(std::move(log));
        return true;
    }

    bool empty(size_t log) const override { return bytes[log].view().empty(); }

    std::vector<std::string_view> views() const {
        std::vector<std::string_view> logs;
        logs.reserve(bytes.size());
        for (const LogBuffer& log : bytes)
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
    std::shared_ptr<std::vector<LogBuffer>> held = std::make_shared<std::vector<LogBuffer>>();

    bool read(FileDescriptor fd, const fs::path& file, Role role) override {
        if (role == Role::peer && keptOpen >= openRoom) {
            LogBuffer bytes;
            if (!readFrom(fd.get(), 0, bytes)) return false;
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
            const auto start = firstLineNotShared(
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
