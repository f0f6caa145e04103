// The review log writer and reader, and the device log listing.
#include "core/log/ReviewLog.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"
#include "core/log/BackgroundSyncs.hpp"
#include "core/log/DeviceIdentity.hpp"
#include "core/log/LogFile.hpp"
#include "core/log/ReviewUnion.hpp"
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

// Turns review entries into JSON lines at the end of a log file, reads such files back, and finds
// the device logs in a folder. Both append calls go through one Appender: the first write opens
// the file, later writes reuse its descriptor, and finish makes the batch durable or hands that
// work to the background syncs. Reading opens the file through LogFile, loads its bytes and gives
// them to ReviewUnion to decode, while counting lets ReviewUnion work from the descriptor.
// Outcomes travel as a kind (readable, unreadable or missing), so a bad log is an answer and not
// an exception, whereas a failed append throws.
constexpr std::string_view logSuffix = ".jsonl";

// "<id>.jsonl" with a plain id that holds no "." (side files do).
bool isLogName(std::string_view name) {
    // The "<=" also refuses the bare suffix, which would leave an empty id. "a1.jsonl" passes,
    // while "a1.content.jsonl" leaves the id "a1.content" and is refused for its dot.
    if (name.size() <= logSuffix.size() || !name.ends_with(logSuffix)) return false;
    const std::string_view id = name.substr(0, name.size() - logSuffix.size());
    return isPlainDeviceID(id) && id.find('.') == std::string_view::npos;
}

} // namespace

std::string ReviewLog::deviceIDOf(const fs::path& logFile) {
    const std::string name = logFile.filename().string();
    // The suffix is cut by length and not checked, so the argument must be a log's name such as
    // logFiles gives: "a1.jsonl" becomes "a1".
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
    // The descriptor doubles as the mark of an opened batch: the set-up below runs for the first
    // piece only.
    if (fd.get() < 0) {
        if (file.has_parent_path()) {
            try {
                createPrivateFolders(file.parent_path());
            } catch (const FileError&) {
                // The open below says why.
            }
        }
        // This must be asked before the open, which creates the file. The link itself is looked
        // at, so a dangling link counts as present; a look that fails counts as a new file, which
        // costs only a folder sync.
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
        // The inner call finds the descriptor open and goes straight to the loop below, so it
        // recurses once. An empty file needs no line feed, and a failed seek gives -1 and skips
        // the check.
        if (size >= 1 && ::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n') write("\n");
    }

    // Many lines (a restore's) go in pieces, each sent on to the disk while
    // the next is written: the sync then waits for less. Each piece ends at a
    // line's end: a line another writer appends meanwhile lands between two.
    constexpr size_t piece = size_t{8} << 20;
    // Decided on the whole batch before the loop shrinks it: for 20 MiB even the last, smaller
    // piece is sent on.
    const bool sendOn = bytes.size() > (size_t{1} << 20);
    while (!bytes.empty()) {
        size_t wanted = std::min(bytes.size(), piece);
        if (wanted < bytes.size()) {
            const size_t lineEnd = bytes.substr(0, wanted).rfind('\n');
            if (lineEnd != std::string_view::npos) wanted = lineEnd + 1;
        }
        const ssize_t written = ::write(fd.get(), bytes.data(), wanted);
        if (written < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so EIO stands in for it.
        if (written <= 0) throw SyncError::appendFailed(systemErrorText(written < 0 ? errno : EIO));
        // A short write is no error: the next turn carries on from the first byte not yet taken.
        bytes.remove_prefix(static_cast<size_t>(written));
        // This only starts the writing and its result is ignored; durability rests on the sync in
        // finish.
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
    // A new file's name is an entry in its folder, which syncing the file's own data does not
    // cover.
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
    // An empty log is readable with no entries, but a log of blank lines alone is unreadable.
    if (!data.empty() && entries.empty())
        return LogRead::unreadable(std::string(name) + " holds " + std::to_string(data.size()) +
                                   " bytes but no readable reviews");
    // Counted before the entries are moved away. With 10 non-empty lines and 8 decoded, skipped is
    // 2.
    const auto decoded = static_cast<int64_t>(entries.size());
    return LogRead::readable(std::move(entries), lines, lines - decoded);
}

namespace {

// The bytes of a log file, or why there are none: what readLog reads before parsing.
struct LogBytes : LogFile::LogStatus {
    LogFile::LogBuffer bytes; // readable
};

LogBytes readLogBytes(const fs::path& file) {
    LogFile::LogOpened opened = LogFile::openLog(file);
    LogBytes read;
    // Only the status part is copied; the descriptor stays with `opened` and is needed just until
    // the bytes are read.
    static_cast<LogFile::LogStatus&>(read) = static_cast<const LogFile::LogStatus&>(opened);
    if (read.kind == LogRead::Kind::readable && !LogFile::readFrom(opened.fd.get(), 0, read.bytes)) read.readFailed();
    return read;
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
    LogFile::LogOpened opened = LogFile::openLog(file);
    if (opened.irregular) Diag::log("sync: skipping a file — " + opened.reason);
    return {opened.kind, std::move(opened.fd)};
}

ReviewLog::LogCount ReviewLog::countLog(const fs::path& file) {
    LogFile::LogOpened opened = LogFile::openLog(file);
    if (opened.irregular) Diag::log("sync: skipping a file — " + opened.reason);
    LogCount count;
    count.kind = opened.kind;
    if (opened.kind != LogRead::Kind::readable) return count;
    // The size is taken once, so lines appended during the count are left out.
    const uint64_t size = sizeOf(opened.fd.get());
    const std::optional<ReviewUnion::LineFacts> facts = ReviewUnion::factsOf(opened.fd.get(), size);
    // Bytes without one readable review make the log unreadable, as parse says.
    if (!facts || (size > 0 && facts->entries == 0)) {
        count.kind = LogRead::Kind::unreadable;
        return count;
    }
    count.entries = facts->entries;
    // Without entries the time stays unset, so that a default value is not taken for a real one.
    if (facts->entries > 0) count.lastTs = facts->lastTs;
    return count;
}

std::string ReviewLog::placeholderPath(const fs::path& file) {
    return LogFile::placeholderPath(file);
}

std::vector<fs::path> ReviewLog::logFiles(const fs::path& folder) {
    // The set gives both the ascending order and the single mention of a log present as file and
    // placeholder.
    std::set<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return {};
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {};
        const std::string name = it->path().filename().string();
        if (name.front() != '.') {
            if (isLogName(name)) names.insert(name);
        } else if (name.size() > 1 + LogFile::placeholderSuffix.size() && name.ends_with(LogFile::placeholderSuffix)) {
            // Drops the leading dot and the placeholder suffix: ".a1.jsonl.icloud" has 16
            // characters, and the 8 from index 1 are "a1.jsonl".
            const std::string inner = name.substr(1, name.size() - 1 - LogFile::placeholderSuffix.size());
            if (isLogName(inner)) names.insert(inner);
        }
    }
    std::vector<fs::path> files;
    files.reserve(names.size());
    // A path may name a log of which only the placeholder is on disk; readLog tells that case
    // apart.
    for (const auto& name : names)
        files.push_back(folder / name);
    return files;
}

} // namespace vellorin
