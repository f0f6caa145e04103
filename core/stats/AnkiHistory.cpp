/*
 * Finds the Anki review log that belongs to the current collection and passes it between devices
 * as a small text file. Loading walks a list of candidate files and returns the first whose
 * creation time does not contradict the collection's, keeping parsed results in a process-wide
 * cache keyed by path and checked by file stamp. Publishing reads the kept Anki file, encodes it
 * into the shared folder and reads it back; mirroring copies that shared file next to the local
 * bundle. Both record a stamp on disk last, so an interrupted run is simply repeated by the next
 * call.
 */
#include "core/stats/AnkiHistory.hpp"

#include "core/anki/AnkiExport.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/SharedRoot.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vellorin {
namespace fs = std::filesystem;

namespace {

// The quotes are part of the needle, so the bare words inside a longer text do not match. A match
// is only a cheap filter; the JSON parse in readBundle decides whether there is an array.
constexpr std::string_view carriedKey = "\"anki_history\"";
constexpr std::string_view aboutText =
    "The review log (revlog) of the Anki collection this one was imported from, copied here so every "
    "device can show all of it in Stats. Read-only: Veruduva never replays it, and the reviews done in "
    "Veruduva are in devices/.";

// An entry holds for as long as the file's stamp is unchanged. An empty history means the file was
// read without error and carries none, which spares reading it again.
struct CacheEntry {
    std::string stamp;
    std::optional<AnkiHistory> history;
};

std::mutex cacheLock;
// Hold cacheLock while using the returned map. Entries are overwritten when a file changes but not
// removed, so the map grows by one per distinct path.
std::map<std::string, CacheEntry>& cacheEntries() {
    static std::map<std::string, CacheEntry> entries;
    return entries;
}

// Separate from cacheLock, so that a mirror run busy with file copies does not hold up load.
std::mutex& mirrorLock() {
    static std::mutex lock;
    return lock;
}

// Size, modification time to the nanosecond and the file's identity: a copy replaced by a rename
// within one clock tick and with the same size still reads as changed.
std::string statPart(const struct stat& info) {
    // For 4096 bytes, a time of 5 s and 7 ns and inode 42, the text is "4096-5000000007-42".
    int64_t ns = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + int64_t(info.st_mtim.tv_nsec);
    return fmt::format("{}-{}-{}", int64_t(info.st_size), ns, uint64_t(info.st_ino));
}

bool contains(std::string_view bytes, std::string_view needle) {
    return bytes.find(needle) != std::string_view::npos;
}

// Whether the regular file holds `needle`, read a piece at a time through one
// buffer; none when it cannot be read so. A bundle read whole only to learn it
// carries no history costs its size in fresh memory, some 0.1 s for 50 MB.
std::optional<bool> fileHolds(const fs::path& file, std::string_view needle) {
    // O_NONBLOCK keeps the open from hanging on a named pipe; the regular-file check after it then
    // turns such a file away.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Room for a full piece plus the kept tail, which is at most one byte shorter than the needle.
    // The needle must not be empty, because its size less one is used below.
    std::string buffer(AnkiHistory::scanPieceBytes + needle.size(), '\0');
    // The end of the piece before is kept in front of each: a needle across two pieces is found.
    size_t kept = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data() + kept, AnkiHistory::scanPieceBytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return false;
        const size_t filled = kept + size_t(got);
        if (contains(std::string_view(buffer.data(), filled), needle)) return true;
        // The 14-byte key leaves up to 13 bytes to carry over: enough to complete a split match,
        // too few to hold a whole one. Short reads work too, since the tail is taken from
        // everything filled so far.
        kept = std::min(filled, needle.size() - 1);
        // The two ranges can overlap after a short read, hence memmove.
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
}

// A missing file and an unreadable one look the same to callers. For a marker or stamp file, both
// mean the work is done again.
std::optional<std::string> readText(const fs::path& file) {
    try {
        return readFileIfExists(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<uintmax_t> fileSize(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return uintmax_t(info.st_size);
}

std::string byteCountText(uintmax_t bytes) {
    // The file-size style of the platform's formatter: decimal units, three significant digits.
    if (bytes < 1000)
        return fmt::format("{} bytes", bytes);
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes);
    // The early return above guarantees at least one division, which moves the index from -1 to 0,
    // "KB". So 1,234,567 is divided twice and reads "1.2 MB".
    int unit = -1;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    int decimals = value < 10 ? 1 : 0;
    return fmt::format("{:.{}f} {}", value, decimals, units[unit]);
}

} // namespace

// These texts and the ones sourceFromRaw accepts must stay in step, or a value written out would
// no longer read back.
std::string AnkiHistory::rawValue(Source source) {
    switch (source) {
    case Source::ankiFile: return "anki file";
    case Source::bundle: return "bundle";
    case Source::sharedCopy: return "shared copy";
    }
    return "bundle";
}

std::optional<AnkiHistory::Source> AnkiHistory::sourceFromRaw(std::string_view raw) {
    if (raw == "anki file")
        return Source::ankiFile;
    if (raw == "bundle")
        return Source::bundle;
    if (raw == "shared copy")
        return Source::sharedCopy;
    return std::nullopt;
}

// Stands for the content of a file without reading it. A non-empty "-wal" beside it adds a second
// part after "+", because SQLite can hold committed changes there while the main file stays the
// same. None when the path is not a regular file.
std::optional<std::string> AnkiHistory::stamp(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string text = statPart(info);
    fs::path wal = file;
    wal += "-wal";
    struct stat walInfo {};
    if (::stat(wal.c_str(), &walInfo) == 0 && walInfo.st_size >= 1)
        text += "+" + statPart(walInfo);
    return text;
}

// Works on a private copy, so SQLite neither locks nor alters the user's file. The log file is
// copied under the matching "-wal" name, where SQLite looks for it; without it, reviews not yet
// merged into the main file would be missed.
AnkiHistory AnkiHistory::readAnkiFile(const fs::path& file) {
    TemporaryFolder folder("veruduva-history-");
    fs::path copy = folder.path() / "collection.anki2";
    copyPrivately(file, copy);
    fs::path wal = file;
    wal += "-wal";
    if (auto size = fileSize(wal); size && *size >= 1) {
        fs::path walCopy = copy;
        walCopy += "-wal";
        copyPrivately(wal, walCopy);
    }

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it has to be closed
        // as well.
        if (db)
            sqlite3_close(db);
        throw HistoryError("the Anki file could not be opened");
    }
    // Declared after the temporary folder, so it is destroyed first: the database closes before
    // its files are deleted, also when an exception is thrown.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};

    AnkiHistory history;
    history.source = Source::ankiFile;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT crt FROM col", -1, &statement, nullptr) != SQLITE_OK)
        throw HistoryError("the Anki file has no collection row");
    while (sqlite3_step(statement) == SQLITE_ROW)
        history.crt = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);

    if (sqlite3_prepare_v2(db, "SELECT id, cid, ease, ivl, lastIvl, time, type FROM revlog ORDER BY id", -1,
                           &statement, nullptr) != SQLITE_OK)
        throw HistoryError("the Anki file has no review log");
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        // The order must match the SELECT list, since each value is stored by column position.
        int64_t* fields[] = {&row.id, &row.cid, &row.ease, &row.ivl, &row.lastIvl, &row.time, &row.type};
        for (int column = 0; column < 7; ++column)
            *fields[column] = sqlite3_column_int64(statement, column);
        history.rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return history;
}

std::optional<AnkiHistory> AnkiHistory::readBundle(const fs::path& bundle) {
    // Only a definite "not there" ends early. When the scan gives no answer, the full read below
    // goes ahead and decides.
    if (const std::optional<bool> holds = fileHolds(bundle, carriedKey); holds && !*holds)
        return std::nullopt;
    std::string bytes = readFile(bundle);
    if (!contains(bytes, carriedKey))
        return std::nullopt;
    // The parser owns the parsed document, so it must live as long as root and the rows taken from
    // it.
    simdjson::dom::parser parser;
    auto root = json::asObject(json::parse(parser, bytes), "bundle");
    AnkiHistory history;
    history.source = Source::bundle;
    history.crt = json::optionalInt64(root, "crt");
    auto rows = json::optionalArray(root, "anki_history");
    if (!rows)
        return std::nullopt;
    for (auto element : *rows) {
        auto object = json::asObject(element, "anki_history row");
        Row row;
        const std::pair<std::string_view, int64_t*> keys[] = {
            {"id", &row.id},   {"cid", &row.cid},   {"ease", &row.ease}, {"ivl", &row.ivl},
            {"lastIvl", &row.lastIvl}, {"time", &row.time}, {"type", &row.type}};
        // A key missing from a row reads as 0 and the row is kept.
        for (auto [key, field] : keys)
            *field = json::optionalInt64(object, key).value_or(0);
        history.rows.push_back(row);
    }
    // Gives the same id order as the query in readAnkiFile; rows sharing an id keep their order
    // from the bundle.
    std::stable_sort(history.rows.begin(), history.rows.end(),
                     [](const Row& a, const Row& b) { return a.id < b.id; });
    return history;
}

// Candidates are tried in order: the kept Anki file, this device's mirror where one is preferred,
// the bundle, then the shared copy. One that is missing, unreadable, without history or from
// another collection passes the turn to the next. Without a bundle there is no result at all.
std::optional<AnkiHistory> AnkiHistory::load(const Store& store) {
    // Creation times are compared in whole seconds, so 1000.9 becomes 1000. A value that is not
    // finite counts as 0.
    double crtSeconds = std::trunc(store.crt);
    int64_t collectionCrt = std::isfinite(crtSeconds) ? int64_t(crtSeconds) : 0;

    std::vector<std::pair<fs::path, Source>> candidates;
    auto bundle = Store::locateBundle();
    if (!bundle)
        return std::nullopt;
    if (auto kept = AnkiExport::snapshotURL(*bundle))
        candidates.emplace_back(*kept, Source::ankiFile);
    if (LocalCollection::preferMirror())
        if (auto mirror = mirrorURL())
            candidates.emplace_back(*mirror, Source::sharedCopy);
    candidates.emplace_back(*bundle, Source::bundle);
    // A file that is present counts as downloaded: the shared folder is a plain folder here.
    if (auto root = store.logs ? store.logs->currentRoot() : currentRoot()) {
        fs::path shared = *root / sharedFileName;
        std::error_code error;
        if (fs::is_regular_file(shared, error))
            candidates.emplace_back(shared, Source::sharedCopy);
    }

    for (const auto& [url, kind] : candidates) {
        // Taken before the file is read. If the file changes in between, the cache holds the older
        // stamp, and the next load sees a difference and reads again.
        auto fileStamp = stamp(url);
        if (!fileStamp)
            continue;
        std::optional<AnkiHistory> found;
        bool fresh = false;
        {
            std::lock_guard guard(cacheLock);
            auto& entries = cacheEntries();
            if (auto it = entries.find(url.string()); it != entries.end() && it->second.stamp == *fileStamp) {
                if (!it->second.history)
                    continue;
                found = it->second.history;
            }
        }
        // The file is read without holding the lock, so two threads may both read it; the later
        // one just overwrites the entry. A read that throws is not cached and is tried again on
        // the next load.
        if (!found) {
            std::optional<AnkiHistory> read;
            try {
                switch (kind) {
                case Source::ankiFile: read = readAnkiFile(url); break;
                case Source::bundle: read = readBundle(url); break;
                case Source::sharedCopy: read = decode(readFile(url, Links::refuse), Source::sharedCopy); break;
                }
            } catch (const std::exception& error) {
                Diag::log("history: " + url.filename().string() + " could not be read (" + error.what() + ")");
                continue;
            }
            {
                std::lock_guard guard(cacheLock);
                cacheEntries()[url.string()] = CacheEntry{*fileStamp, read};
            }
            if (!read)
                continue;
            found = std::move(read);
            fresh = true;
        }
        // A history with no creation time cannot be checked and is accepted as it is.
        if (!found->crt || *found->crt == collectionCrt)
            return found;
        // A rejected history stays cached, so the message appears when the file is read and not on
        // every load.
        if (fresh)
            Diag::log("history: " + url.filename().string() + " belongs to another collection — not shown");
    }
    return std::nullopt;
}

// One line of JSON header, then one line per row such as "[1,2,3,4,5,6,0]". The row count in the
// header lets decode notice a file cut off between two rows.
std::string AnkiHistory::encoded() const {
    nlohmann::json header = {{"about", std::string(aboutText)},
                             {"columns", {"id", "cid", "ease", "ivl", "lastIvl", "time", "type"}},
                             {"format", std::string(format)},
                             {"rows", rows.size()}};
    if (crt)
        header["crt"] = *crt;
    std::string out = writeJson(header);
    out += '\n';
    // The 52 bytes per row are only an estimate; longer rows just make the string grow.
    out.reserve(out.size() + rows.size() * 52);
    for (const Row& row : rows)
        fmt::format_to(std::back_inserter(out), "[{},{},{},{},{},{},{}]\n", row.id, row.cid, row.ease, row.ivl,
                       row.lastIvl, row.time, row.type);
    return out;
}

// Reads what encoded writes and throws HistoryError on a bad header, a malformed row or a wrong
// row count, so callers get the whole log or nothing. The header's "columns" are not consulted:
// the field order is fixed here.
AnkiHistory AnkiHistory::decode(std::string_view bytes, Source source) {
    size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string_view::npos)
        throw HistoryError("not a Veruduva history file");
    nlohmann::json header = json::parseTreeOrDiscarded(bytes.substr(0, lineEnd));
    if (!header.is_object() || !header.contains("format") || !header["format"].is_string() ||
        header["format"].get<std::string>() != format || !header.contains("rows") || !header["rows"].is_number())
        throw HistoryError("not a Veruduva history file");
    int64_t promised = header["rows"].is_number_integer() ? header["rows"].get<int64_t>()
                                                          : int64_t(header["rows"].get<double>());

    AnkiHistory history;
    history.source = source;
    if (header.contains("crt") && header["crt"].is_number())
        history.crt = header["crt"].is_number_integer() ? header["crt"].get<int64_t>()
                                                        : int64_t(header["crt"].get<double>());

    const char* p = bytes.data() + lineEnd + 1;
    const char* end = bytes.data() + bytes.size();
    auto damaged = [] { return HistoryError("a row is damaged"); };
    // Numbers are checked: one that does not fit 64 bits damages its row rather than wrapping.
    auto number = [&](char terminator) {
        bool negative = false;
        if (p < end && *p == '-') {
            negative = true;
            ++p;
        }
        if (p >= end || *p < '0' || *p > '9')
            throw damaged();
        int64_t value = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            int digit = *p - '0';
            if (__builtin_mul_overflow(value, 10, &value) ||
                __builtin_sub_overflow(value, digit, &value)) // accumulate negatively: INT64_MIN fits
                throw damaged();
            ++p;
        }
        if (!negative) {
            // The smallest 64-bit number has no positive counterpart, so it is accepted only with
            // a minus sign.
            if (value == INT64_MIN)
                throw damaged();
            value = -value;
        }
        if (p >= end || *p != terminator)
            throw damaged();
        ++p;
        return value;
    };
    while (p < end) {
        if (*p == '\n') {
            ++p;
            continue;
        }
        if (*p != '[')
            throw damaged();
        ++p;
        Row row;
        row.id = number(',');
        row.cid = number(',');
        row.ease = number(',');
        row.ivl = number(',');
        row.lastIvl = number(',');
        row.time = number(',');
        row.type = number(']');
        history.rows.push_back(row);
    }
    // Catches a file that ends cleanly after a row but too early, which the row checks above
    // cannot see.
    if (int64_t(history.rows.size()) != promised)
        throw HistoryError(fmt::format("{} of {} rows — the file is incomplete", history.rows.size(), promised));
    return history;
}

// True means there was nothing to do or the copy is in place; false means an attempt failed and
// was logged. The marker in the support folder remembers the kept file's stamp together with the
// outcome, either " carried" or the size of the published file.
bool AnkiHistory::publish(const fs::path& syncRoot, const fs::path& support, std::string_view owner) {
    auto bundle = Store::locateBundle();
    if (!bundle)
        return true;
    auto kept = AnkiExport::snapshotURL(*bundle);
    if (!kept)
        return true;
    auto keptStamp = stamp(*kept);
    if (!keptStamp)
        return true;
    fs::path target = syncRoot / sharedFileName;
    fs::path marker = support / publishedMarkerName;
    auto markerText = readText(marker);
    auto targetSize = fileSize(target);

    auto bundleBytes = readText(*bundle);
    bool carried = bundleBytes && contains(*bundleBytes, carriedKey);
    // " carried" stands only while the bundle still carries the history.
    if (markerText == *keptStamp + " carried" && carried)
        return true;
    // Comparing the size as well means a shared file that was deleted or has another length is
    // published again, even though the kept file did not change.
    if (targetSize && markerText == *keptStamp + " " + std::to_string(*targetSize))
        return true;
    // Once the bundle itself carries the history, no separate shared file is written. Failing to
    // save the marker only means this check is repeated next time.
    if (carried) {
        try {
            writeFileAtomically(marker, *keptStamp + " carried", 0600);
        } catch (const std::exception&) {
        }
        return true;
    }
    try {
        AnkiHistory history = readAnkiFile(*kept);
        std::string bytes = history.encoded();
        // The shared folder is the user's; a missing one is never made here.
        std::error_code error;
        if (!fs::is_directory(syncRoot, error))
            throw FileError(syncRoot.filename().string() + ": " + systemErrorText(ENOENT));
        writeFileAtomically(target, bytes, WriteOptions{.mode = 0600, .makeFolders = false, .owner = owner});
        // The copy is read back from the folder and compared row by row before the marker is
        // written. A mismatch throws, the marker stays as it was, and a later call tries again.
        AnkiHistory back = decode(readFile(target), Source::sharedCopy);
        if (back.rows != history.rows)
            throw HistoryError("the copy read back differently");
        writeFileAtomically(marker, *keptStamp + " " + std::to_string(bytes.size()), 0600);
        Diag::log(fmt::format("history: published {} Anki reviews to the shared folder ({})", history.rows.size(),
                              byteCountText(bytes.size())));
        return true;
    } catch (const std::exception& error) {
        Diag::log(std::string("history: could not publish the Anki reviews (") + error.what() + ")");
        return false;
    }
}

std::optional<fs::path> AnkiHistory::mirrorURL() {
    auto bundle = LocalCollection::bundleURL();
    if (!bundle)
        return std::nullopt;
    return bundle->parent_path() / sharedFileName;
}

// True only when a new copy was taken; an unchanged source, a missing one and a failure all return
// false and leave the existing mirror in place.
bool AnkiHistory::mirror(const std::optional<fs::path>& syncRoot, double /*patienceSeconds*/) {
    if (!LocalCollection::preferMirror() || !syncRoot)
        return false;
    auto target = mirrorURL();
    if (!target)
        return false;
    // The ".incoming" name is the same for every call, so runs within the process must take turns.
    // The stamp is compared under the lock, so a waiting call sees what the one before it took.
    std::lock_guard guard(mirrorLock());
    // Files in the shared folder are plain files here: present means downloaded, so there is nothing to wait for.
    fs::path source = *syncRoot / sharedFileName;
    auto sourceStamp = stamp(source);
    if (!sourceStamp)
        return false;
    fs::path stampFile = target->parent_path() / mirrorStampName;
    std::error_code error;
    if (readText(stampFile) == *sourceStamp && fs::exists(*target, error))
        return false;
    // The copy is built beside the target, so the rename stays within one folder and replaces the
    // old mirror in a single step. A leftover from an interrupted run is removed first.
    fs::path incoming = *target;
    incoming += ".incoming";
    fs::remove(incoming, error);
    try {
        createPrivateFolders(target->parent_path());
        copyPrivately(source, incoming, Links::refuse);
        // Decoding before the rename keeps a damaged or half-synced file from replacing a good
        // mirror.
        AnkiHistory decoded = decode(readFile(incoming), Source::sharedCopy);
        fs::rename(incoming, *target);
        try {
            // Stores the stamp taken before the copy, so a source that changed meanwhile differs
            // next time and is taken again. If this write fails, the new mirror still counts and
            // the next call merely repeats the copy.
            writeFileAtomically(stampFile, *sourceStamp, 0600);
        } catch (const std::exception&) {
        }
        Diag::log(fmt::format("history: took the shared copy of {} Anki reviews", decoded.rows.size()));
        return true;
    } catch (const std::exception& failure) {
        fs::remove(incoming, error);
        Diag::log(std::string("history: kept this device's copy — the shared one could not be taken (") +
                  failure.what() + ")");
        return false;
    }
}

} // namespace vellorin
