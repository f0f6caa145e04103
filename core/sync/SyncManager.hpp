// The sync manager: the one writer and reader of the append-only review logs,
// the listing of device logs in the shared folder, the merge of every
// device's reviews, and the waits for files a cloud service is still bringing.
//
// Files: this device appends only to its own logs in the support folder; each
// device copies its log whole into the shared folder as "devices/<id>.jsonl"
// beside its record "<id>.json" and its side files ("<id>.content.jsonl",
// "<id>.mnemonics.jsonl", ...). Nothing here rewrites or removes a line. A
// device id read from a file name or a record is used in a path only when it
// is a plain name (isPlainDeviceID), so no peer can point outside "devices".
//
// Threads: the static operations keep no state and take no lock; the merge,
// the peer fetch and the settle loop read files only and take no lock either;
// `ioLock` is held by a whole push or restore. Time, the cloud state and the
// log sink are injected (SyncServices), so the waiting rules are exact in tests.
#pragma once

#include "core/base/Files.hpp"
#include "core/collection/ReviewLogEntry.hpp"
#include "core/sync/BackupState.hpp"
#include "core/sync/CloudFiles.hpp"
#include "core/sync/DeviceRecord.hpp"
#include "core/sync/PushMemory.hpp"
#include "core/sync/ReviewUnion.hpp"
#include "core/sync/SyncClock.hpp"
#include "core/sync/SyncConfig.hpp"
#include "core/sync/SyncStatus.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorin {

class BackgroundSyncs;

// What the sync manager depends on besides its files; empty members take the
// defaults: LocalCloudFiles, the system clock, Diag::log,
// SyncConfig::resolveSyncRoot, locateBundle over BundleSearch::current() and no
// further publisher.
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

class SyncManager {
public:
    // The outcome of reading one review log.
    struct LogRead {
        enum class Kind { readable, unreadable, missing };
        Kind kind = Kind::missing;
        std::vector<ReviewLogEntry> entries; // readable: in file order
        int64_t lines = 0;                   // readable: non-empty lines
        int64_t skipped = 0;                 // readable: lines that did not decode
        std::string reason;                  // unreadable: why, in English

        static LogRead readable(std::vector<ReviewLogEntry> entries, int64_t lines, int64_t skipped);
        static LogRead unreadable(std::string reason);
        static LogRead missing();
    };

    struct MergedEntries {
        std::vector<ReviewLogEntry> entries;
        std::vector<DeviceRecord> peers; // the other devices, in log file order
    };

    // Whether a file is asked for only when its service says it is not current,
    // or in any case (a peer fetch asks even where no status is known).
    enum class DownloadRequest { whenNotCurrent, always };

    explicit SyncManager(SyncConfig config, SyncServices services = {});
    // What a manager without its own publisher shares after the collection file.
    using Publisher = std::function<bool(const std::filesystem::path& root, const std::filesystem::path& supportDir,
                                         std::string_view owner)>;
    static void setDefaultPublisher(Publisher publisher);
    SyncManager(const SyncManager&) = delete;
    SyncManager& operator=(const SyncManager&) = delete;

    // The process-wide manager over SyncConfig::makeDefault(), made on first use.
    static SyncManager& shared();

    const SyncConfig config;
    // Held for the whole of a push or a restore.
    std::mutex ioLock;

    // Asks the cloud service to start downloading a placeholder; may throw.
    void requestDownload(const std::filesystem::path& file) const;

    // --- One log file -----------------------------------------------------------

    // Appends the entry as one line (sorted keys, "/" unescaped, absent keys
    // left out, then "\n"). Throws JsonWriteError when it cannot be encoded
    // (nothing is written) or what appendRaw throws.
    static void append(const ReviewLogEntry& entry, const std::filesystem::path& file,
                       BackgroundSyncs* syncs = nullptr);

    // The one way JSON Lines are appended: `bytes` are complete lines, each
    // ending in "\n". Creates the folder (0700; a failure shows at the open) and the
    // file (mode 0600: logs hold what the learner said); writes a "\n" first when the file's last byte is not
    // one; writes until every byte is written, each write ending at a line's
    // end, so that another writer's line lands between two lines; then syncs
    // the bytes to the disk (and the folder of a new file), or hands that sync
    // to `syncs` when given, returning once the bytes are written. Throws
    // SyncError::appendFailed with the system's text; bytes written by then stay.
    static void appendRaw(std::string_view bytes, const std::filesystem::path& file,
                          BackgroundSyncs* syncs = nullptr);

    // One batch of appendRaw given in pieces as they become ready: the file
    // is opened at the first piece, each piece is written and sent on to the
    // disk at once, and finish() syncs them all. Throws as appendRaw does.
    class Appender {
    public:
        explicit Appender(std::filesystem::path file) : file(std::move(file)) {}
        // Complete lines, as appendRaw takes them.
        void write(std::string_view bytes);
        // Makes what was written durable, or hands that to `syncs` when given;
        // nothing when nothing was written.
        void finish(BackgroundSyncs* syncs = nullptr);

    private:
        std::filesystem::path file;
        FileDescriptor fd{-1};
        bool made = false; // the file was made by the first piece
    };

    // The reviews in the bytes of one log: split at "\n", empty pieces dropped,
    // each piece decoded (invalid UTF-8 reads as U+FFFD); a piece that does not
    // decode is counted and skipped. Unreadable, with name + " holds " + the
    // byte count + " bytes but no readable reviews", when there are bytes but
    // no piece decodes.
    static LogRead parse(std::string_view data, std::string_view name);

    // Reads and parses a log file; tells a placeholder and a missing file apart.
    static LogRead readLog(const std::filesystem::path& file);

    // A log opened as readLog opens it (one not regular or past the read
    // limit said in the diagnostics): the file when the kind is readable.
    struct OpenedLog {
        LogRead::Kind kind = LogRead::Kind::missing;
        FileDescriptor fd{-1};
    };
    static OpenedLog openLogForReading(const std::filesystem::path& file);

    // What readLog says of a log, counted a block at a time without keeping
    // its entries: the kind, how many entries and the last one's time.
    struct LogCount {
        LogRead::Kind kind = LogRead::Kind::missing;
        int64_t entries = 0;
        std::optional<double> lastTs;
    };
    static LogCount countLog(const std::filesystem::path& file);

    // The placeholder that stands for a file: ".<name>.icloud" beside it.
    static std::string placeholderPath(const std::filesystem::path& file);

    // The device logs of a devices folder, ascending by name, each once: every
    // "<id>.jsonl" whose id holds no "." (side files and records are not
    // logs), and the log every ".<id>.jsonl.icloud" placeholder stands for.
    // An unlistable folder gives none.
    static std::vector<std::filesystem::path> logFiles(const std::filesystem::path& folder);

    // The shared folder's README, 55 lines, no final line feed.
    static std::string_view readmeText();
    // Writes README.txt into the root atomically unless it holds exactly the
    // text already. Throws FileError when it must be written and cannot be.
    // `owner` goes into the temporary name, so that the writer's next push
    // can tell a copy cut short by a kill as its own and remove it.
    static void writeReadmeIfNeeded(const std::filesystem::path& root, std::string_view owner = {});

    // --- The shared folder ------------------------------------------------------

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
    MergedCompact mergedReviews(double patience) const;

    // Asks for every other device's log and record, waiting for each until it
    // is current or min(max(time left of `patience`, 0.5), 6) seconds passed.
    void fetchPeers(double patience) const;

    // The counts of a sync status that the settle loop reads.
    struct SettleCounts {
        int64_t awaiting = 0;  // reviews other devices announce but that are not readable here
        int64_t totalHere = 0; // reviews present in the merged logs here
    };

    // Waits for other devices' reviews: fetches their files and takes
    // statuses (settling true) while reviews are awaited, the patience lasts
    // and the count here keeps growing (three passes without growth stop it);
    // each pass's status goes to `onPass` first. Returns the final status
    // (settling false), which `onPass` does not see, and logs one closing
    // line. Blocks the calling thread; the caller moves onPass's status to
    // the main thread. Status needs `awaiting` and `totalHere`.
    template <typename Status>
    Status settle(double patience, const std::function<void(const Status&)>& onPass,
                  const std::function<Status(bool settling)>& status) const {
        std::optional<Status> last;
        settleLoop(
            patience,
            [&](bool settling) {
                last.emplace(status(settling));
                return SettleCounts{static_cast<int64_t>(last->awaiting),
                                    static_cast<int64_t>(last->totalHere)};
            },
            [&] { onPass(*last); });
        return std::move(*last);
    }

    // The settle loop over counts alone: `probe(settling)` takes a status.
    void settleLoop(double patience, const std::function<SettleCounts(bool settling)>& probe,
                    const std::function<void()>& onPass) const;

    // Waits for one file: asks its status; unless `request` is always, stops
    // when it is current, not a cloud item or cannot be asked; requests the
    // download (a refusal is ignored); with a known status polls every 0.1 s
    // until current or `timeoutSeconds` passed (0 or less: no wait).
    void materialize(const std::filesystem::path& file, double timeoutSeconds, DownloadRequest request) const;

    // "devices" under the configured root, or under the root resolved now.
    std::optional<std::filesystem::path> currentDevicesDir() const;
    // The configured root, or the root resolved now.
    std::optional<std::filesystem::path> currentRoot() const;

    // --- Backup, restore, status and exports ------------------------------------

    // Copies this device's log over its backup in the shared folder when that
    // loses no review, verifies it, then shares the side files, the user
    // media, the collection file, the device record and the day's snapshot.
    // Holds ioLock. Every outcome is a state; throws FileError when the
    // devices folder or the README cannot be written, FileError for a backup
    // that cannot be written, SyncError when it does not read back the same,
    // SyncError::badDeviceID for an id that cannot name a file.
    BackupState push();

    // Appends to the local log, in time order, the reviews of this device's
    // backup (or, without one, of every device log) that it lacks; returns
    // how many. Holds ioLock. Throws SyncError (noSyncFolder,
    // localUnreadable, appendFailed, badDeviceID).
    int64_t restore();

    // A snapshot of how this device's reviews stand; reads only, never fails.
    SyncStatus status(bool settling) const;
    // settle() over status().
    SyncStatus settle(double patience, const std::function<void(const SyncStatus&)>& onPass) const;

    // The services, for the parts of the manager that live in their own files.
    SyncClock& clock() const { return *services.clock; }
    CloudFiles& cloud() const { return *services.cloud; }
    void log(const std::string& line) const { services.log(line); }
    const SyncServices& servicesInUse() const { return services; }

    // How the merges read each log (SyncManager.cpp).
    struct LogReading;

private:
    struct LogsRead;
    LogsRead readLogs(double patience, LogReading& reading) const;

    SyncServices services;
    // Under ioLock: what pushes learnt, read from its file by the first push
    // of the process, and the text that file holds.
    PushMemory pushMemory;
    std::optional<std::string> pushMemoryKept;
    void readPushMemory();
    void keepPushMemory();
};

} // namespace vellorin
