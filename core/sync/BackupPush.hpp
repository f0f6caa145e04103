// The push of this device's files to the shared folder and the restore of
// reviews from it: the two writers of the sync manager, run with its ioLock
// held (SyncManager::push and ::restore take it), through the logs alone.
//
// The push's first duty is to lose no review. Its states:
//   no root              -> returns "no sync root", writes nothing
//   local log unreadable -> returns, writes nothing but "devices" and README
//   backup unreadable    -> returns; the backup is left untouched
//   backup holds more    -> returns; the backup is left untouched
//   copy + verify        -> the backup is the local log's bytes (atomic
//                           replacement) and reads back as them, or with the
//                           same reviews, else throws
// A backup whose bytes begin the local log at a line's end loses nothing;
// only one that does not is decoded to see what it holds. What a push has
// counted and verified is remembered (PushMemory), so a push with little new
// hashes the local log and decodes only its new lines.
//   side files, media, collection file, further publications, record,
//   snapshot            -> every one tried; healthy only when all were
//                          written, else a state naming what was not
// Shared files are written under hidden temporary names that carry this
// device's id and process; a push removes those left by a process of this
// device that is gone (a killed push). The push never makes the root.
// The restore only appends to the local log and never writes the shared folder.
// Where the local log begins the backup (or is empty), the lines of a backup
// the last push found plain are appended as they are, no review decoded;
// those of another backup are decoded a piece at a time and appended as they
// are while they are found plain, each piece going to the disk while the
// next is decoded. Elsewhere, and for the lines after the first that is not
// plain, the log and the sources are merged as compact records and the
// reviews the log lacks appended in time order, each in the writer's form.
#pragma once

#include "core/base/Files.hpp"
#include "core/base/PageBuffer.hpp"
#include "core/log/PushMemory.hpp"
#include "core/sync/BackupState.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellorin {

class DeviceLogs;

class BackupPush {
public:
    // A state's message in both teacher languages, the platform's words already ours.
    struct Message {
        std::string english;
        std::string french;
    };

    BackupPush(const DeviceLogs& logs, PushMemory& memory) : logs(logs), memory(memory) {}

    BackupState push();
    int64_t restore();

    // Exchanges the "vd-" files of the local user media folder with the
    // shared "media-user": names missing on one side are copied over, complete
    // files only; nothing is overwritten or removed. Never throws.
    void syncAttachments(const std::filesystem::path& root);
    // Takes today's shared snapshot of this device's files unless the day
    // has one, then keeps the newest 30. Never throws.
    void snapshot(const std::filesystem::path& root);

private:
    // What a push could not write after the backup itself.
    struct Shortfall {
        std::vector<std::string> missed; // for the learner: "the collection", ...
        std::string reason;              // the first failure's text
    };

    // Entries of other devices' logs (by file, with the stamp they were counted at).
    using PeerCounts = std::map<std::filesystem::path, std::pair<FileStamp, int64_t>>;

    // The logs without a record among other devices' logs, counted on a
    // thread of their own while the push goes on: their counts are for the
    // state, which every outcome reports. Logs whose counts are known at
    // their stamps are not counted again.
    class PeerCounting {
    public:
        void start(const std::filesystem::path& devices, const std::string& deviceID, PeerCounts known);
        // Waits for the counts; none when none were started, or counting failed.
        PeerCounts take();

    private:
        std::jthread thread;
        PeerCounts counted;
        bool failed = false;
    };

    // This device's log as a push reads it.
    class LocalLog;
    // What the backup holds, as the push finds it before the copy.
    struct BackupFound {
        bool exists = false;
        bool identical = false; // its bytes are the log's
    };

    // The push of the log, in the steps above; each step that may end the
    // push gives the state it ends with when it does.
    BackupState pushLog(const std::filesystem::path& root, const std::filesystem::path& devices);
    // Backup unreadable, or holding more: the state; else what it holds, in `found`.
    std::optional<BackupState> examineBackup(const std::filesystem::path& root,
                                             const std::filesystem::path& devices, LocalLog& log,
                                             const std::filesystem::path& backup, BackupFound& found);
    BackupState backupUnreadable(const std::filesystem::path& root, const std::filesystem::path& devices,
                                 LocalLog& log, const std::string& reason, const std::string& frenchReason);
    BackupState backupHoldsMore(const std::filesystem::path& root, const std::filesystem::path& devices,
                                LocalLog& log, const std::filesystem::path& backup, int64_t backedUp,
                                int64_t missing);
    // Copy + verify: `identical` tells whether the copy reads back as the
    // log's bytes; throws when it reads back with other reviews. The state
    // when the root is gone.
    std::optional<BackupState> copyAndVerify(const std::filesystem::path& root, LocalLog& log,
                                             const std::filesystem::path& backup, bool& identical);
    void verifyCopy(int copy, LocalLog& log, const std::filesystem::path& backup, bool& identical);
    // Side files, media, collection file, further publications, record,
    // snapshot: every one tried; the state that reports what was not written.
    BackupState publishTheRest(const std::filesystem::path& root, const std::filesystem::path& devices,
                               int64_t entries, bool copied);
    // Whether `root` is the folder earlier pushes reached, as far as they can tell; remembers it.
    bool expectedRoot(const std::filesystem::path& root);
    BackupState unavailable() const;
    BackupState localUnreadable(const std::filesystem::path& root, const std::filesystem::path& devices);
    WriteOptions sharedWrite() const;
    // Each false when a write failed, which goes into the shortfall.
    bool write(const std::filesystem::path& file, std::string_view bytes, const std::string& what);
    bool copy(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& what,
              Links links = Links::follow);
    void missed(const std::string& what, const FileError& error);
    void removeLeftovers(const std::filesystem::path& root) const;
    BackupState state(const std::filesystem::path& root, const std::filesystem::path& devices,
                      int64_t entriesBackedUp, int64_t localEntries, std::optional<double> lastPushAt,
                      std::optional<Message> message, bool healthy);
    void copySideFiles(const std::filesystem::path& devices);
    // The card edits exist in no other file: lines of this device's shared copy that its log lacks
    // (a log cut short or made anew here) are appended back to the log, so the copy over them
    // loses none; false when they could not be, and the copy must stay. Never throws.
    bool keepSharedCardEdits(const std::filesystem::path& copy);
    // The local collection file when the shared copy is to be written from it.
    std::optional<std::filesystem::path> bundleToShare(const std::filesystem::path& root);
    // The same of the file `local` located already; touches of the memory
    // only its sameBundle, so it may run beside the check of the backup.
    std::optional<std::filesystem::path> bundleToShare(const std::filesystem::path& root,
                                                       const std::optional<std::filesystem::path>& local);
    void shareBundle(const std::filesystem::path& root);
    void writeRecord(const std::filesystem::path& devices, int64_t localEntries, bool copied);

    int64_t peerEntries(const std::filesystem::path& log) const;
    // The bytes of the backup after the local log's, which a restore appends
    // as they are where they are plain: found when the backup and the log
    // share their first bytes; none when they differ or that cannot be told
    // without decoding them.
    struct Tail {
        std::string_view bytes;
        // Plain and later than the log's reviews (as the last push found the
        // backup), or empty; else each piece is found so before it goes in.
        bool known = false;
        std::optional<double> after; // the latest time among the log's reviews, when it has any
        // Where the bytes begin in the backup (the log's size), and the
        // backup's stamp when they were read: its bytes before are the log's.
        uint64_t at = 0;
        FileStamp stamp;
    };
    std::optional<Tail> tailToRestore(const std::filesystem::path& backup, PageBuffer& held);

    const DeviceLogs& logs;
    PushMemory& memory;
    std::string owner; // in the temporary names: "<device id>.<process id>"
    Shortfall shortfall;
    PeerCounting counting;
};

} // namespace vellorin
