// The one writer and reader of the append-only review logs (and of the other
// JSON Lines files beside them: content, mnemonics, variants, dives), and the
// listing of the device logs in a devices folder.
//
// Files: this device appends only to its own logs in the support folder; each
// device copies its log whole into the shared folder as "devices/<id>.jsonl"
// beside its record "<id>.json" and its side files ("<id>.content.jsonl",
// "<id>.mnemonics.jsonl", ...). Nothing here rewrites or removes a line. A
// device id read from a file name is used in a path only when it is a plain
// name (isPlainDeviceID), so no peer can point outside "devices".
//
// Threads: these operations keep no state and take no lock.
#pragma once

#include "core/base/Files.hpp"
#include "core/collection/ReviewLogEntry.hpp"
#include "core/log/LogFile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin {

class BackgroundSyncs;

class ReviewLog {
public:
    // The outcome of reading one review log.
    struct LogRead {
        using Kind = LogKind;
        Kind kind = Kind::missing;
        std::vector<ReviewLogEntry> entries; // readable: in file order
        int64_t lines = 0;                   // readable: non-empty lines
        int64_t skipped = 0;                 // readable: lines that did not decode
        std::string reason;                  // unreadable: why, in English

        static LogRead readable(std::vector<ReviewLogEntry> entries, int64_t lines, int64_t skipped);
        static LogRead unreadable(std::string reason);
        static LogRead missing();
    };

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
    // The device id a device log's file name "<id>.jsonl" names.
    static std::string deviceIDOf(const std::filesystem::path& logFile);
};

} // namespace vellorin
