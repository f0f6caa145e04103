// The sync manager: every device's logs (DeviceLogs) with the writers of the
// shared folder above them, the push of this device's files and the restore
// of its reviews, and the status and settle loop of how the reviews stand.
//
// Threads: `ioLock` is held by a whole push or restore; the settle loop reads
// files only and takes no lock.
#pragma once

#include "core/log/DeviceLogs.hpp"
#include "core/log/PushMemory.hpp"
#include "core/sync/BackupState.hpp"
#include "core/sync/SyncStatus.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellorin {

class SyncManager : public DeviceLogs {
public:
    explicit SyncManager(SyncConfig config, SyncServices services = {});
    // What a manager without its own publisher shares after the collection file.
    using Publisher = std::function<bool(const std::filesystem::path& root, const std::filesystem::path& supportDir,
                                         std::string_view owner)>;
    static void setDefaultPublisher(Publisher publisher);

    // The process-wide manager over SyncConfig::makeDefault(), made on first use.
    static SyncManager& shared();

    // Held for the whole of a push or a restore.
    std::mutex ioLock;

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

private:
    // Under ioLock: what pushes learnt, read from its file by the first push
    // of the process, and the text that file holds.
    PushMemory pushMemory;
    std::optional<std::string> pushMemoryKept;
    void readPushMemory();
    void keepPushMemory();
};

} // namespace vellorin
