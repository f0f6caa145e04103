// The push of this device's files to the shared folder and the restore of
// reviews from it: the two writers of the sync manager, run with its ioLock
// held (SyncManager::push and ::restore take it).
//
// The push's first duty is to lose no review. Its states:
//   no root              -> returns "no sync root", writes nothing
//   local log unreadable -> returns, writes nothing but "devices" and README
//   backup unreadable    -> returns; the backup is left untouched
//   backup holds more    -> returns; the backup is left untouched
//   copy + verify        -> the backup is the local log's bytes (atomic
//                           replacement) and reads back with the same reviews,
//                           else throws
//   side files, media, collection file, further publications, record,
//   snapshot            -> each failure ignored; success
// The restore only appends to the local log and never writes the shared folder.
#pragma once

#include "core/sync/BackupState.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class SyncManager;

class BackupPush {
public:
    explicit BackupPush(const SyncManager& sync) : sync(sync) {}

    BackupState push();
    int64_t restore();

    // Exchanges the "vd-" files of the local user media folder with the
    // shared "media-user": names missing on one side are copied over, complete
    // files only; nothing is overwritten or removed. Never fails.
    void syncAttachments(const std::filesystem::path& root);
    // Takes today's shared snapshot of this device's files unless the day
    // has one, then keeps the newest 30. Never fails.
    void snapshot(const std::filesystem::path& root);

private:
    BackupState state(const std::filesystem::path& root, const std::filesystem::path& devices,
                      int64_t entriesBackedUp, int64_t localEntries, std::optional<double> lastPushAt,
                      std::optional<std::string> message, bool healthy) const;
    void copySideFiles(const std::filesystem::path& devices);
    void shareBundle(const std::filesystem::path& root);
    void writeRecord(const std::filesystem::path& devices, int64_t localEntries, bool copied);

    const SyncManager& sync;
};

} // namespace vellorin
