// The push to the shared folder, the restore from it, the exchange of user
// media and the daily shared snapshots.
#include "core/sync/BackupPush.hpp"

#include "core/base/Files.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/Json.hpp"
#include "core/base/PageBuffer.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Text.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncError.hpp"
#include "core/media/UserMediaFolder.hpp"
#include "core/sync/SharedReadme.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace vellorin {

namespace fs = std::filesystem;
using LogRead = ReviewLog::LogRead;

namespace {

// One review's identity: the bits of `ts` and the card, as identityKey's text
// tells them apart (the shortest exact text of a double is unique to its value).
struct ReviewKey {
    uint64_t tsBits;
    int64_t cardID;
    bool operator==(const ReviewKey&) const = default;
};

struct ReviewKeyHash {
    size_t operator()(const ReviewKey& key) const noexcept {
        uint64_t h = key.tsBits * 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(key.cardID);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

using KeySet = std::unordered_set<ReviewKey, ReviewKeyHash>;

ReviewKey keyOf(const ReviewLogEntry& entry) {
    return {std::bit_cast<uint64_t>(entry.ts), entry.card_id.value};
}

KeySet keysOf(const std::vector<ReviewLogEntry>& entries) {
    KeySet keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries)
        keys.insert(keyOf(entry));
    return keys;
}

constexpr size_t blockBytes = 1 << 20;

// What one pass over a log's first `size` bytes found: the hash of the whole
// and of the first bytes up to each offset asked about, and whether a line
// ends there.
struct Scan {
    uint64_t size = 0;
    uint64_t whole = 0;
    std::map<uint64_t, std::pair<uint64_t, bool>> at; // offset -> hash, ends a line

    // Whether the first `lines.size` bytes are those remembered, ending a line.
    bool holds(const std::optional<PushMemory::Lines>& lines) const {
        if (!lines) return false;
        const auto found = at.find(lines->size);
        return found != at.end() && found->second.second && found->second.first == lines->hash;
    }
};

// What `read(done, wanted)`, the next bytes of a log or none, gives of its first `size` bytes.
template <typename Read>
std::optional<Scan> scanned(uint64_t size, const std::vector<uint64_t>& offsets, size_t blockSize,
                            Read&& read) {
    Scan result;
    result.size = size;
    std::vector<uint64_t> cuts;
    for (uint64_t offset : offsets)
        if (offset <= size) cuts.push_back(offset);
    std::sort(cuts.begin(), cuts.end());
    PushMemory::Hash hash;
    char lastByte = '\n'; // before the first byte, as at a line's end
    size_t next = 0;
    uint64_t done = 0;
    const auto cutsHere = [&] {
        for (; next < cuts.size() && cuts[next] == done; ++next)
            result.at[done] = {hash.value(), lastByte == '\n'};
    };
    cutsHere();
    while (done < size) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(blockSize, size - done));
        const std::optional<std::string_view> got = read(done, wanted);
        if (!got) return std::nullopt;
        std::string_view piece = *got;
        while (!piece.empty()) {
            const uint64_t stop = next < cuts.size() ? std::min<uint64_t>(cuts[next], done + piece.size())
                                                     : done + piece.size();
            const auto length = static_cast<size_t>(stop - done);
            hash.add(piece.substr(0, length));
            if (length > 0) lastByte = piece[length - 1];
            piece.remove_prefix(length);
            done = stop;
            cutsHere();
        }
    }
    result.whole = hash.value();
    return result;
}

// The first `size` bytes of `fd`, read a block at a time; none on a read error or an early end.
std::optional<Scan> scan(int fd, uint64_t size, const std::vector<uint64_t>& offsets,
                         std::vector<char>& block) {
    return scanned(size, offsets, block.size(),
                   [&](uint64_t done, size_t wanted) -> std::optional<std::string_view> {
                       if (readAt(fd, block.data(), wanted, done) != static_cast<ssize_t>(wanted))
                           return std::nullopt;
                       return std::string_view(block.data(), wanted);
                   });
}

// The same of bytes in memory.
Scan scan(std::string_view bytes, const std::vector<uint64_t>& offsets) {
    return *scanned(bytes.size(), offsets, bytes.size(), [&](uint64_t done, size_t wanted) {
        return std::optional(bytes.substr(static_cast<size_t>(done), wanted));
    });
}

// The bytes [begin, end) of `fd`; none on a read error or an early end. A
// log of many megabytes is read into pages of its own, huge where the system
// gives them, so that its first write costs few faults.
class Bytes {
public:
    std::string_view view() const { return {pages.data(), size}; }

    static std::optional<Bytes> of(int fd, uint64_t begin, uint64_t end) {
        Bytes bytes;
        bytes.size = static_cast<size_t>(end - begin);
        if (bytes.size == 0) return bytes;
        bytes.pages.resize(bytes.size, 0);
        preferHugePages(bytes.pages.data(), bytes.size);
        if (readAt(fd, bytes.pages.data(), bytes.size, begin) != static_cast<ssize_t>(bytes.size)) return std::nullopt;
        return bytes;
    }

private:
    PageBuffer pages;
    size_t size = 0;
};

// Whether the byte at `offset` of `fd` is a line feed.
bool readsAsLineFeed(int fd, uint64_t offset) {
    char byte = 0;
    return readAt(fd, &byte, 1, offset) == 1 && byte == '\n';
}

// This device's log as a push reads it: opened once and its size taken then
// (the recorder may append meanwhile; the next push carries what it adds).
// Its hash, facts, bytes and keys are found when first asked for; each
// throws Unreadable when the log cannot be read. The facts found are
// remembered for the next push.
} // namespace

class BackupPush::LocalLog {
    // The log's facts found on a thread of their own.
    struct Ahead {
        std::optional<ReviewUnion::LineFacts> facts;
        std::jthread thread;
    };

public:
    struct Unreadable {};

    LocalLog(const fs::path& file, PushMemory& memory) : file(file), memory(memory) {
        try {
            fd = openForReading(file);
        } catch (const FileError&) {
            throw Unreadable{};
        }
        size = fd.get() >= 0 ? sizeOf(fd.get()) : 0;
        if (size > maximumReadBytes) throw Unreadable{};
    }

    int descriptor() const { return fd.get(); } // -1 when there is no log
    uint64_t size = 0;

    // The hash of the whole, and at the ends of the lines the memory names.
    const Scan& scan() {
        if (scanned) return *scanned;
        // A block at a time, unless it is held whole already.
        if (fd.get() < 0 || whole) {
            scanned = vellorin::scan(bytes(), offsetsAsked());
        } else {
            scanned = vellorin::scan(fd.get(), size, offsetsAsked(), memory.block);
            if (!scanned) throw Unreadable{};
        }
        return *scanned;
    }

    std::string_view bytes() {
        if (!whole) whole = fd.get() >= 0 ? Bytes::of(fd.get(), 0, size) : Bytes();
        if (!whole) throw Unreadable{};
        return whole->view();
    }

    // Starts finding the facts of all of the log beside the caller, where
    // nothing counted before spares reading it all: a push has them found
    // while it copies the log and compares the copy. The thread touches only
    // the open file; a failure is left to facts().
    void readAhead() {
        if (ahead || whole || found || memory.local || fd.get() < 0) return;
        auto started = std::make_unique<Ahead>();
        Ahead& into = *started;
        const auto find = [&into, file = fd.get(), size = size] {
            try {
                into.facts = ReviewUnion::factsOf(file, size);
            } catch (...) {
            }
        };
        try {
            started->thread = std::jthread(find);
        } catch (const std::system_error&) {
            return;
        }
        ahead = std::move(started);
    }

    // Whether the first `count` bytes of the open file `other` are the log's.
    // The log is read once for this and its hash, a block at a time beside
    // `other`'s (or from memory, when it is held whole).
    bool begins(int other, uint64_t count, std::vector<char>& block) {
        if (count == 0) return true;
        if (count == size && !scanned) return beginsWhileScanning(other, block);
        if (whole)
            return count <= whole->view().size() && sameStart(other, whole->view().substr(0, count), block);
        return sameStart(other, fd.get(), count, block);
    }

    // Entries (0 when it holds bytes but no readable review): those counted
    // before, and those of the lines after them.
    const ReviewUnion::LineFacts& facts() {
        if (found) return *found;
        const Scan& hashed = scan();
        ReviewUnion::LineFacts facts;
        std::optional<Bytes> tail;
        if (!whole && hashed.holds(memory.local) && memory.local->size > 0) {
            tail = Bytes::of(fd.get(), memory.local->size, size);
            if (!tail) throw Unreadable{};
        }
        // A byte-order mark counts only at the start of the file.
        if (tail && !tail->view().starts_with("\xEF\xBB\xBF")) {
            const ReviewUnion::LineFacts added = ReviewUnion::factsOf(tail->view());
            facts.entries = memory.local->entries + added.entries;
            facts.plain =
                memory.local->plain && added.plain &&
                (added.entries == 0 || memory.local->entries == 0 || memory.local->lastTs < added.firstTs);
            facts.lastTs = added.entries > 0 ? added.lastTs : memory.local->lastTs;
        } else {
            facts = factsOfWhole();
        }
        found = facts;
        if (size == 0 || readsAsLineFeed(fd.get(), size - 1))
            memory.local = PushMemory::Lines{size, hashed.whole, facts.entries, facts.plain, facts.lastTs};
        else
            memory.local.reset();
        return *found;
    }

    // The identity keys, decoded only for a backup whose lines are not lines of the log.
    const KeySet& keys() {
        if (!keySet) keySet = keysOf(ReviewLog::parse(bytes(), file.filename().string()).entries);
        return *keySet;
    }

private:
    // Read a block at a time unless it is held whole; whole when the blocks could not be read.
    ReviewUnion::LineFacts factsOfWhole() {
        if (ahead) {
            if (ahead->thread.joinable()) ahead->thread.join();
            if (ahead->facts) return *ahead->facts;
        }
        if (!whole && fd.get() >= 0)
            if (const auto facts = ReviewUnion::factsOf(fd.get(), size)) return *facts;
        return ReviewUnion::factsOf(bytes());
    }

    std::vector<uint64_t> offsetsAsked() const {
        std::vector<uint64_t> offsets;
        if (memory.local) offsets.push_back(memory.local->size);
        if (memory.backup) offsets.push_back(memory.backup->size);
        return offsets;
    }

    // Whether `other` begins with the whole log, its scan taken from the
    // same blocks, read or held; false also when either cannot be read
    // (scan() then reads the log again, and throws when it still cannot).
    bool beginsWhileScanning(int other, std::vector<char>& block) {
        const size_t half = block.size() / 2;
        bool same = true;
        std::optional<Scan> found = vellorin::scanned(
            size, offsetsAsked(), half, [&](uint64_t done, size_t wanted) -> std::optional<std::string_view> {
                std::string_view mine;
                if (whole) {
                    mine = whole->view().substr(static_cast<size_t>(done), wanted);
                } else {
                    if (readAt(fd.get(), block.data(), wanted, done) != static_cast<ssize_t>(wanted))
                        return std::nullopt;
                    mine = std::string_view(block.data(), wanted);
                }
                same = same && readAt(other, block.data() + half, wanted, done) == static_cast<ssize_t>(wanted) &&
                       std::memcmp(mine.data(), block.data() + half, wanted) == 0;
                return mine;
            });
        if (!found) return false;
        scanned = std::move(found);
        return same;
    }

    fs::path file;
    PushMemory& memory;
    FileDescriptor fd{-1};
    std::optional<Scan> scanned;
    std::optional<Bytes> whole;
    std::optional<ReviewUnion::LineFacts> found;
    std::optional<KeySet> keySet;
    // Last: its thread, which reads the open file, ends before the file closes.
    std::unique_ptr<Ahead> ahead;
};

namespace {

// Whether the process `pid` may still be writing (it exists, whoever owns it).
bool running(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The sentence's list: "a", "a and b", "a, b and c" ("et" in French).
std::string listed(const std::vector<std::string>& items, std::string_view lastJoin) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? lastJoin : ", ";
        text += items[i];
    }
    return text;
}

// What a push may fail to write, as the shortfall names it and as a French learner reads it.
constexpr std::pair<std::string_view, std::string_view> sharedThings[] = {
    {"the question variants", "les reformulations des questions"},
    {"the mnemonics", "les moyens mnémotechniques"},
    {"the conversations", "les conversations"},
    {"the card edits", "les modifications de cartes"},
    {"the collection", "la collection"},
    {"pictures and sounds", "les images et les sons"},
    {"the Anki history", "l’historique Anki"},
    {"today's snapshot", "la copie du jour"},
};

std::string sharedThingInFrench(const std::string& thing) {
    for (const auto& [english, french] : sharedThings)
        if (english == thing) return std::string(french);
    return thing;
}

// The platform's words of both texts made ours.
BackupPush::Message pushMessage(std::string_view english, std::string_view french) {
    return {PlatformWords::inEnglish(english), PlatformWords::apply(french, TeacherLanguage::fr)};
}

BackupPush::Message notAvailableMessage() {
    return pushMessage(
        "iCloud Drive isn't available, so your reviews exist only on this Mac. Turn on "
        "iCloud Drive in System Settings, or pick another folder.",
        "iCloud Drive n’est pas disponible, donc tes révisions n’existent que sur ce Mac. Active "
        "iCloud Drive dans les Réglages système, ou choisis un autre dossier.");
}

std::vector<std::string> namesIn(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
    return names;
}

} // namespace

// --- The state of a push -----------------------------------------------------------

namespace {

// The entries a log decodes into, and its stamp when it did not change while
// counted (none else). A missing or unreadable log counts 0, as one without a
// readable review does; the log is counted, not kept.
std::pair<std::optional<FileStamp>, int64_t> countOf(const fs::path& log) {
    std::optional<FileStamp> stamp = FileStamp::of(log);
    int64_t count = 0;
    try {
        const FileDescriptor file = openForReading(log, Links::refuse);
        if (file.get() >= 0 && sizeOf(file.get()) <= maximumReadBytes)
            if (const auto counted = ReviewUnion::countDecodable(file.get(), sizeOf(file.get()))) count = *counted;
    } catch (const FileError&) {
    }
    if (stamp && FileStamp::of(log) != stamp) stamp.reset();
    return {stamp, count};
}

// The record of another device in the devices folder, when it reads as one.
std::optional<DeviceRecord> recordOf(const fs::path& devices, const std::string& id) {
    std::optional<DeviceRecord> record;
    if (auto bytes = readQuietly(devices / (id + ".json"))) record = decodeDeviceRecord(*bytes);
    if (record && !isPlainDeviceID(record->deviceID)) record.reset();
    return record;
}

} // namespace

void BackupPush::PeerCounting::start(const fs::path& devices, const std::string& deviceID, PeerCounts known) {
    const auto count = [this, devices, deviceID, known = std::move(known)] {
        try {
            for (const fs::path& log : ReviewLog::logFiles(devices)) {
                const std::string id = ReviewLog::deviceIDOf(log);
                if (id == deviceID || recordOf(devices, id)) continue;
                const auto stamp = FileStamp::of(log);
                const auto was = known.find(log);
                if (stamp && was != known.end() && was->second.first == *stamp) continue;
                if (const auto [counted, entries] = countOf(log); counted)
                    this->counted[log] = {*counted, entries};
            }
        } catch (...) {
            failed = true; // the state counts them itself
        }
    };
    try {
        thread = std::jthread(count);
    } catch (const std::system_error&) {
    }
}

BackupPush::PeerCounts BackupPush::PeerCounting::take() {
    if (thread.joinable()) thread.join();
    if (failed) counted.clear();
    return std::exchange(counted, {});
}

// A log is decoded again only when its file changed since it was counted.
int64_t BackupPush::peerEntries(const fs::path& log) const {
    const std::optional<FileStamp> stamp = FileStamp::of(log);
    if (stamp) {
        const auto known = memory.peerEntries.find(log);
        if (known != memory.peerEntries.end() && known->second.first == *stamp) return known->second.second;
    }
    const auto [counted, entries] = countOf(log);
    if (counted && counted == stamp)
        memory.peerEntries[log] = {*counted, entries};
    else
        memory.peerEntries.erase(log);
    return entries;
}

BackupState BackupPush::state(const fs::path& root, const fs::path& devices, int64_t entriesBackedUp,
                              int64_t localEntries, std::optional<double> lastPushAt,
                              std::optional<Message> message, bool healthy) {
    for (auto& [file, counted] : counting.take())
        memory.peerEntries[file] = counted;
    BackupState result;
    result.destination = root;
    result.lastPushAt = lastPushAt;
    result.entriesBackedUp = entriesBackedUp;
    result.localEntries = localEntries;
    if (message) {
        result.message = std::move(message->english);
        result.frenchMessage = std::move(message->french);
    }
    result.healthy = healthy;
    const std::vector<fs::path> files = ReviewLog::logFiles(devices);
    for (const fs::path& file : files) {
        const std::string id = ReviewLog::deviceIDOf(file);
        if (id == logs.config.deviceID) continue;
        std::optional<DeviceRecord> record = recordOf(devices, id);
        if (!record) record = DeviceRecord{id, id, "unknown", 0, peerEntries(file), std::nullopt, std::nullopt};
        result.peers.push_back(std::move(*record));
    }
    // The counts of logs gone from the folder are forgotten, not kept for good.
    std::erase_if(memory.peerEntries,
                  [&](const auto& counted) { return std::find(files.begin(), files.end(), counted.first) == files.end(); });
    for (const auto& name : namesIn(root / "snapshots", ""))
        result.snapshotCount += name.front() != '.';
    return result;
}

// --- Push ----------------------------------------------------------------------------

BackupState BackupPush::push() {
    const SyncConfig& config = logs.config;
    const std::optional<fs::path> root = logs.currentRoot();
    // A root that is missing (a share's mount gone, a folder not made yet) is
    // the user's to make: made here it would take backups that reach no one.
    if (!root || !isDirectory(*root)) return unavailable();
    // The id names this device's files; one edited by hand must not reach outside "devices".
    if (!isPlainDeviceID(config.deviceID) || config.deviceID.find('.') != std::string::npos)
        throw SyncError::badDeviceID(config.deviceID);

    const fs::path devices = *root / "devices";
    if (!expectedRoot(*root)) return unavailable();
    if (isLink(devices)) {
        logs.log("sync: " + devices.string() +
                 " is a link out of the shared folder; nothing was written through it");
        return unavailable();
    }

    owner = config.deviceID + "." + std::to_string(::getpid());
    removeLeftovers(*root);
    try {
        makeFolderIn(devices);
        SharedReadme::writeIfNeeded(*root, owner);
    } catch (const FileError&) {
        if (!isDirectory(*root)) return unavailable();
        throw;
    }

    // Other devices' logs are counted beside the rest (their counts are for the state).
    counting.start(devices, config.deviceID, memory.peerEntries);
    try {
        return pushLog(*root, devices);
    } catch (const LocalLog::Unreadable&) {
        return localUnreadable(*root, devices);
    }
}

BackupState BackupPush::pushLog(const fs::path& root, const fs::path& devices) {
    const SyncConfig& config = logs.config;
    memory.block.resize(2 * blockBytes);
    LocalLog log(config.localLogURL, memory);

    const fs::path backup = devices / (config.deviceID + ".jsonl");
    logs.materialize(backup, 3, DeviceLogs::DownloadRequest::whenNotCurrent);
    BackupFound found;
    if (std::optional<BackupState> stop = examineBackup(root, devices, log, backup, found))
        return std::move(*stop);

    const bool copied = !found.exists || !found.identical;
    if (copied)
        if (std::optional<BackupState> stop = copyAndVerify(root, log, backup, found.identical))
            return std::move(*stop);
    const int64_t entries = log.facts().entries; // and what the log holds remembered
    if (found.identical && memory.local) {
        memory.backup = memory.local;
        memory.backupStamp = FileStamp::of(backup);
    }

    std::string line = std::string("sync: ") + (copied ? "pushed" : "already mirrored") + " " +
                       std::to_string(entries) + " reviews, verified";
    if (logs.cloud().isUploaded(backup) == false)
        line += PlatformWords::inEnglish(" — waiting for iCloud to carry them up");
    logs.log(line);

    return publishTheRest(root, devices, entries, copied);
}

std::optional<BackupState> BackupPush::examineBackup(const fs::path& root, const fs::path& devices,
                                                     LocalLog& log, const fs::path& backup,
                                                     BackupFound& found) {
    // Unchanged since the last push verified it, and its bytes begin the local log.
    const std::optional<FileStamp> backupStamp = FileStamp::of(backup);
    if (backupStamp && backupStamp == memory.backupStamp && memory.backup &&
        log.scan().holds(memory.backup)) {
        found = {true, memory.backup->size == log.size};
        return std::nullopt;
    }
    memory.backup.reset();
    memory.backupStamp.reset();
    found = {};
    std::optional<std::string> backupBytes;
    try {
        const FileDescriptor file = openForReading(backup, Links::refuse);
        found.exists = file.get() >= 0;
        if (found.exists) {
            // A backup whose bytes begin the local log and end where one of
            // its lines does holds nothing the log lacks.
            const uint64_t size = sizeOf(file.get());
            const bool endsAtLine = size == 0 || size == log.size ||
                                    (size < log.size && readsAsLineFeed(log.descriptor(), size - 1));
            const bool linesOfTheLog =
                endsAtLine && log.begins(file.get(), size, memory.block) && sizeOf(file.get()) == size;
            found.identical = linesOfTheLog && size == log.size;
            // Bytes without a readable review are told apart by decoding them.
            if (!linesOfTheLog || (size > 0 && log.facts().entries == 0))
                backupBytes = readFileIfExists(backup, Links::refuse);
        }
    } catch (const IrregularFileError& error) {
        logs.log(std::string("sync: skipping a file — ") + error.what());
        return backupUnreadable(root, devices, log, error.what(), error.what());
    } catch (const FileError&) {
        return backupUnreadable(root, devices, log, "not readable — it may still be downloading",
                                "illisible — il est peut-être encore en téléchargement");
    }
    if (backupBytes) {
        found.identical = false;
        const LogRead read = ReviewLog::parse(*backupBytes, backup.filename().string());
        if (read.kind == LogRead::Kind::unreadable)
            return backupUnreadable(root, devices, log, read.reason, read.reason);
        int64_t missing = 0;
        for (const auto& entry : read.entries)
            missing += !log.keys().contains(keyOf(entry));
        if (missing >= 1)
            return backupHoldsMore(root, devices, log, backup, static_cast<int64_t>(read.entries.size()),
                                   missing);
        found.identical = *backupBytes == log.bytes();
    } else if (!found.exists && present(ReviewLog::placeholderPath(backup))) {
        return backupUnreadable(
            root, devices, log, PlatformWords::inEnglish("still downloading from iCloud"),
            PlatformWords::apply("encore en téléchargement depuis iCloud", TeacherLanguage::fr));
    }
    return std::nullopt;
}

BackupState BackupPush::backupUnreadable(const fs::path& root, const fs::path& devices, LocalLog& log,
                                         const std::string& reason, const std::string& frenchReason) {
    return state(
        root, devices, 0, log.facts().entries, std::nullopt,
        pushMessage("The backup file can't be read right now (" + reason +
                        "). It was left untouched — reviews that exist only there are safe. This usually "
                        "means iCloud hasn't finished downloading it; it will retry.",
                    "Le fichier de sauvegarde ne peut pas être lu pour l’instant (" + frenchReason +
                        "). Il n’a pas été touché — les révisions qui n’existent que là sont en sécurité. "
                        "En général, iCloud n’a pas fini de le télécharger\u00a0; un nouvel essai suivra."),
        false);
}

BackupState BackupPush::backupHoldsMore(const fs::path& root, const fs::path& devices, LocalLog& log,
                                        const fs::path& backup, int64_t backedUp, int64_t missing) {
    return state(
        root, devices, backedUp, log.facts().entries, modificationTime(backup),
        pushMessage("The backup holds " + std::to_string(missing) +
                        " review(s) this Mac's log doesn't have, so it was left untouched. Use Restore "
                        "to bring them back — backups resume automatically afterwards.",
                    "La sauvegarde contient " + std::to_string(missing) +
                        " révision(s) que le journal de ce Mac n’a pas, elle n’a donc pas été touchée. "
                        "Restaure-la pour les récupérer — les sauvegardes reprennent ensuite "
                        "d’elles-mêmes."),
        false);
}

std::optional<BackupState> BackupPush::copyAndVerify(const fs::path& root, LocalLog& log,
                                                     const fs::path& backup, bool& identical) {
    // Read back while it goes to the disk, the log counted and the
    // collection files compared meanwhile: a copy that fails the check
    // never takes the backup's name.
    std::optional<FileStamp> checked;
    try {
        if (log.descriptor() >= 0) {
            log.readAhead();
            copyFileAtomically(log.descriptor(), log.size, backup, sharedWrite(), [&](int copy) {
                // The collection files are compared on a thread of their own meanwhile,
                // remembered for the step that copies it; that step meets a failure
                // again, after the backup.
                std::optional<fs::path> bundle;
                try {
                    bundle = logs.servicesInUse().locateBundle();
                } catch (const std::exception&) {
                }
                const auto compare = [&] {
                    try {
                        bundleToShare(root, bundle);
                    } catch (const std::exception&) {
                    }
                };
                std::optional<std::jthread> comparing;
                if (bundle) {
                    try {
                        comparing.emplace(compare);
                    } catch (const std::system_error&) {
                        compare();
                    }
                }
                verifyCopy(copy, log, backup, identical);
                checked = FileStamp::of(copy);
                log.facts();
            });
        } else {
            writeFileAtomically(backup, "", sharedWrite());
        }
    } catch (const FileError&) {
        if (!isDirectory(root)) return unavailable();
        throw;
    }
    // The file named is the one checked, unless another writer replaced it at once.
    const std::optional<FileStamp> named = FileStamp::of(backup);
    if (!checked || !named || named->device != checked->device || named->inode != checked->inode ||
        named->size != checked->size) {
        FileDescriptor file(-1);
        try {
            file = openForReading(backup, Links::refuse);
        } catch (const FileError&) {
        }
        verifyCopy(file.get(), log, backup, identical);
    }
    return std::nullopt;
}

void BackupPush::verifyCopy(int copy, LocalLog& log, const fs::path& backup, bool& identical) {
    identical =
        copy >= 0 && sizeOf(copy) == log.size && (log.size == 0 || log.begins(copy, log.size, memory.block));
    if (identical) return;
    KeySet backedUp;
    if (copy >= 0) {
        try {
            std::string bytes;
            readToEnd(copy, backup, bytes);
            const LogRead read = ReviewLog::parse(bytes, backup.filename().string());
            if (read.kind == LogRead::Kind::readable) backedUp = keysOf(read.entries);
        } catch (const FileError&) {
        }
    }
    if (backedUp != log.keys())
        throw SyncError::verificationFailed(static_cast<int64_t>(log.keys().size()),
                                            static_cast<int64_t>(backedUp.size()));
}

BackupState BackupPush::publishTheRest(const fs::path& root, const fs::path& devices, int64_t entries,
                                       bool copied) {
    copySideFiles(devices);
    syncAttachments(root);
    shareBundle(root);
    bool published = false;
    try {
        published = logs.servicesInUse().publish(root, logs.config.supportDir, owner);
    } catch (const std::exception& error) {
        if (shortfall.reason.empty()) shortfall.reason = error.what();
    }
    if (!published) shortfall.missed.push_back("the Anki history");
    writeRecord(devices, entries, copied);
    snapshot(root);

    // The reviews are safe, but another device lacks what was not written.
    if (!shortfall.missed.empty()) {
        if (!isDirectory(root)) return unavailable();
        std::vector<std::string> frenchMissed;
        for (const std::string& thing : shortfall.missed)
            frenchMissed.push_back(sharedThingInFrench(thing));
        const std::string why = shortfall.reason.empty() ? "" : " (" + shortfall.reason + ")";
        Message message{"Your reviews are backed up, but " + listed(shortfall.missed, " and ") +
                            " could not be written" + why + ". The next backup tries again.",
                        "Tes révisions sont sauvegardées, mais l’écriture a échoué pour\u00a0: " +
                            listed(frenchMissed, " et ") + why + ". La prochaine sauvegarde réessaiera."};
        return state(root, devices, entries, entries, logs.clock().now(), std::move(message), false);
    }
    return state(root, devices, entries, entries, logs.clock().now(), std::nullopt, true);
}

BackupState BackupPush::localUnreadable(const fs::path& root, const fs::path& devices) {
    return state(root, devices, 0, 0, std::nullopt,
                 Message{"This device's review log could not be read, so nothing was backed up.",
                         "Le journal des révisions de cet appareil n’a pas pu être lu, donc rien n’a été "
                         "sauvegardé."},
                 false);
}

bool BackupPush::expectedRoot(const fs::path& root) {
    const std::optional<bool> mounted = mountPoint(root);
    if (!mounted) return false;
    const std::string path = root.string();
    // Another device's files there show the folder is shared after all (the learner chose it again).
    const bool layout = isRealFolder(root / "devices") || fs::exists(fs::symlink_status(root / "README.txt"));
    if (memory.root && memory.root->path == path && memory.root->mountPoint && !*mounted && !layout) {
        logs.log("sync: the shared folder " + path +
                 " was a file system of its own and is now a bare folder (its mount gone?); nothing was "
                 "written there");
        return false;
    }
    memory.root = PushMemory::Root{path, *mounted};
    return true;
}

BackupState BackupPush::unavailable() const {
    BackupState none;
    const LogRead local = ReviewLog::readLog(logs.config.localLogURL);
    none.localEntries = local.kind == LogRead::Kind::readable ? static_cast<int64_t>(local.entries.size()) : 0;
    Message message = notAvailableMessage();
    none.message = std::move(message.english);
    none.frenchMessage = std::move(message.french);
    return none;
}

WriteOptions BackupPush::sharedWrite() const {
    return {.mode = 0600, .makeFolders = false, .owner = owner};
}

bool BackupPush::write(const fs::path& file, std::string_view bytes, const std::string& what) {
    try {
        writeFileAtomically(file, bytes, sharedWrite());
        return true;
    } catch (const FileError& error) {
        missed(what, error);
        return false;
    }
}

void BackupPush::missed(const std::string& what, const FileError& error) {
    if (std::find(shortfall.missed.begin(), shortfall.missed.end(), what) == shortfall.missed.end())
        shortfall.missed.push_back(what);
    if (shortfall.reason.empty()) shortfall.reason = error.systemError ? systemErrorText(error.systemError) : error.what();
}

bool BackupPush::copy(const fs::path& from, const fs::path& to, const std::string& what, Links links) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(from, links);
    } catch (const FileError&) {
        return true; // nothing to carry this time
    }
    return !bytes || write(to, *bytes, what);
}

void BackupPush::removeLeftovers(const fs::path& root) const {
    std::vector<fs::path> folders = {root, root / "devices", root / "media-user", root / "snapshots"};
    if (auto local = logs.servicesInUse().localAttachmentsDir()) folders.push_back(*local);
    const std::string_view id = logs.config.deviceID;
    for (const fs::path& folder : folders) {
        for (const std::string& name : namesIn(folder, ".")) {
            const auto writer = temporaryOwner(name);
            if (!writer) continue;
            const size_t dot = writer->rfind('.');
            if (dot == std::string_view::npos || writer->substr(0, dot) != id) continue;
            const std::string_view digits = writer->substr(dot + 1);
            pid_t pid = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || running(pid)) continue;
            std::error_code ignored;
            fs::remove_all(folder / name, ignored);
        }
    }
}

void BackupPush::copySideFiles(const fs::path& devices) {
    const SyncConfig& config = logs.config;
    struct Side {
        fs::path source;
        std::string_view suffix;
        const char* what;
    };
    const Side sides[] = {
        {config.variantsURL, ".variants.jsonl", "the question variants"},
        {config.mnemonicsURL, ".mnemonics.jsonl", "the mnemonics"},
        {config.mnemonicsURL.parent_path() / "dives.jsonl", ".dives.jsonl", "the conversations"},
        {config.contentURL, ".content.jsonl", "the card edits"},
    };
    for (const auto& [source, suffix, what] : sides) {
        const fs::path copy = devices / (config.deviceID + std::string(suffix));
        if (source == config.contentURL && !keepSharedCardEdits(copy)) continue;
        const auto bytes = readQuietly(source, Links::follow);
        if (!bytes) continue;
        if (readQuietly(copy) == bytes) continue;
        write(copy, *bytes, what);
    }
}

bool BackupPush::keepSharedCardEdits(const fs::path& copy) {
    const auto shared = readQuietly(copy);
    if (!shared || shared->empty()) return true;
    const fs::path local = logs.config.contentURL;
    const std::string here = readQuietly(local, Links::follow).value_or("");
    if (here.starts_with(*shared)) return true;
    std::set<std::string_view> known;
    for (size_t start = 0, end; start < here.size(); start = end + 1) {
        end = here.find('\n', start);
        if (end == std::string::npos) end = here.size();
        known.insert(std::string_view(here).substr(start, end - start));
    }
    // Whole lines only: a cut last line of the copy is no edit.
    std::string missing;
    size_t lines = 0;
    for (size_t start = 0, end; (end = shared->find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(*shared).substr(start, end - start);
        if (line.empty() || known.contains(line)) continue;
        missing.append(line).push_back('\n');
        ++lines;
    }
    if (missing.empty()) return true;
    try {
        ReviewLog::appendRaw(missing, local);
    } catch (const std::exception& error) {
        // The copy stays as it is until its lines are back in the log.
        logs.log(std::string("sync: could not give back the shared card edits — ") + error.what());
        return false;
    }
    logs.log("sync: the card edit log lacked " + std::to_string(lines) +
             " line(s) of its shared copy; they were appended back before the copy");
    return true;
}

std::optional<fs::path> BackupPush::bundleToShare(const fs::path& root) {
    return bundleToShare(root, logs.servicesInUse().locateBundle());
}

std::optional<fs::path> BackupPush::bundleToShare(const fs::path& root, const std::optional<fs::path>& local) {
    if (!local) return std::nullopt;
    const fs::path shared = root / "bundle.json";
    const int64_t localSize = std::max<int64_t>(sizeOrMinusOne(*local), 0);
    const int64_t sharedSize = sizeOrMinusOne(shared);
    // In mirror mode the shared copy is another device's to write; only a missing one is seeded.
    if (LocalCollection::preferMirror() && sharedSize >= 0) return std::nullopt;
    // Same size is not same content: an edit can keep the length. Two files
    // found the same stay so until either is written or replaced.
    const auto stamps = [&]() -> std::optional<std::pair<FileStamp, FileStamp>> {
        auto a = FileStamp::of(*local), b = FileStamp::of(shared);
        if (!a || !b) return std::nullopt;
        return std::pair{*a, *b};
    };
    const auto before = stamps();
    if (before && before == memory.sameBundle) return std::nullopt;
    memory.sameBundle.reset();
    // Blocks of its own: it may run beside the check of the backup, which reads through the memory's.
    std::vector<char> block;
    if (localSize == sharedSize) block.resize(2 * blockBytes);
    if (localSize == sharedSize && sameBytes(*local, shared, block)) {
        if (before == stamps()) memory.sameBundle = before;
        return std::nullopt;
    }
    return local;
}

void BackupPush::shareBundle(const fs::path& root) {
    if (const auto local = bundleToShare(root)) copy(*local, root / "bundle.json", "the collection");
}

void BackupPush::writeRecord(const fs::path& devices, int64_t localEntries, bool copied) {
    const SyncConfig& config = logs.config;
    const fs::path file = devices / (config.deviceID + ".json");
    if (!copied) {
        if (auto bytes = readQuietly(file)) {
            const auto existing = decodeDeviceRecord(*bytes);
            if (existing && existing->entryCount == localEntries && existing->name == config.deviceName &&
                existing->platform == PlatformWords::platformValue)
                return;
        }
    }
    const DeviceRecord record{config.deviceID, config.deviceName, std::string(PlatformWords::platformValue),
                              logs.clock().now(), localEntries, std::nullopt, std::nullopt};
    std::string bytes;
    try {
        bytes = encodeJson(record);
    } catch (const std::exception&) {
        return;
    }
    write(file, bytes, "this device's record");
}

// --- Shared media and snapshots ----------------------------------------------------------

void BackupPush::syncAttachments(const fs::path& root) {
    const auto local = logs.servicesInUse().localAttachmentsDir();
    if (!local) return;
    const std::string what = "pictures and sounds";
    const fs::path shared = root / "media-user";
    const auto localNames = namesIn(*local, UserMedia::namePrefix);
    const auto sharedNames = namesIn(shared, UserMedia::namePrefix);
    const std::unordered_set<std::string> localSet(localNames.begin(), localNames.end());
    const std::unordered_set<std::string> sharedSet(sharedNames.begin(), sharedNames.end());

    bool sharedMade = false;
    for (const auto& name : localNames) {
        if (sharedSet.contains(name)) continue;
        if (!sharedMade) {
            try {
                makeFolderIn(shared);
            } catch (const FileError& error) {
                missed(what, error);
                break;
            }
            sharedMade = true;
        }
        copy(*local / name, shared / name, what);
    }
    for (const auto& name : sharedNames) {
        if (localSet.contains(name)) continue;
        const fs::path from = shared / name;
        logs.materialize(from, 6, DeviceLogs::DownloadRequest::whenNotCurrent);
        if (!present(from)) continue;
        try {
            createPrivateFolders(*local);
        } catch (const FileError& error) {
            missed(what, error);
            continue;
        }
        copy(from, *local / name, what, Links::refuse);
    }
}

void BackupPush::snapshot(const fs::path& root) {
    const SyncConfig& config = logs.config;
    const std::string what = "today's snapshot";
    const fs::path snapshots = root / "snapshots";
    const std::string day = logs.servicesInUse().snapshotDate(logs.clock().now());
    const fs::path today = snapshots / day;
    if (present(today)) return;
    // Made whole under a hidden name, then named: a day's folder is complete or
    // absent, so one cut short (a full disk, a kill) is made again by the next push.
    fs::path building;
    try {
        makeFolderIn(snapshots);
        building = makeTemporaryFolder("." + day + ".tmp-" + owner + "-", snapshots);
    } catch (const FileError& error) {
        missed(what, error);
        return;
    }
    bool whole = true;
    for (const fs::path& file : {config.localLogURL, config.variantsURL, config.mnemonicsURL, config.contentURL,
                                 config.mnemonicsURL.parent_path() / "dives.jsonl"}) {
        if (present(file)) whole = copy(file, building / file.filename(), what) && whole;
    }
    std::error_code ignored;
    if (!whole) {
        fs::remove_all(building, ignored);
        return;
    }
    if (::rename(building.c_str(), today.c_str()) != 0) {
        const int error = errno;
        fs::remove_all(building, ignored);
        // Another device took the day's snapshot meanwhile.
        if (error != EEXIST && error != ENOTEMPTY)
            missed(what, FileError("Couldn't name " + today.string() + ": " + systemErrorText(error), error));
        return;
    }
    std::vector<std::string> names;
    for (auto& name : namesIn(snapshots, ""))
        if (name.front() != '.') names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    constexpr size_t kept = 30;
    for (size_t i = 0; i + kept < names.size(); ++i)
        fs::remove_all(snapshots / names[i], ignored);
}

// --- Restore ------------------------------------------------------------------------------

namespace {

// Whether the log's bytes, read from its start, hold a review before the
// first block ends (false also when that block holds none: then the decoding
// restore tells).
bool holdsAReview(int fd, uint64_t size, std::vector<char>& block) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, block.size()));
    if (readAt(fd, block.data(), wanted, 0) != static_cast<ssize_t>(wanted)) return false;
    std::string_view bytes = text::withoutByteOrderMark(std::string_view(block.data(), wanted));
    ReviewLineDecoder decoder;
    while (!bytes.empty()) {
        const size_t stop = std::min(bytes.find('\n'), bytes.size());
        ReviewLogEntry entry;
        if (stop > 0 && ReviewUnion::decodeLine(decoder, bytes.substr(0, stop), 0, entry)) return true;
        bytes.remove_prefix(std::min(stop + 1, bytes.size()));
    }
    return false;
}

// What appendWhilePlain put in: how many lines, their bytes, and whether they were all of the tail.
struct PlainAppended {
    int64_t lines = 0;
    size_t bytes = 0;
    double lastTs = 0; // of the last line, when there are any
    bool whole = false;
};

// Appends the lines of `tail` through `appender` as they are while they are
// plain, each later than the one before and the first later than `after`: a
// piece at a time, each decoded on the workers while those before it go to
// the disk. The caller makes them durable with whatever follows them.
PlainAppended appendWhilePlain(std::string_view tail, std::optional<double> after, ReviewLog::Appender& appender) {
    constexpr size_t pieceBytes = size_t{4} << 20;
    std::vector<std::string_view> pieces;
    for (size_t begin = 0; begin < tail.size();) {
        size_t end = tail.size();
        if (end - begin > pieceBytes) {
            const size_t cut = tail.find('\n', begin + pieceBytes - 1);
            if (cut != std::string_view::npos) end = cut + 1;
        }
        pieces.push_back(tail.substr(begin, end - begin));
        begin = end;
    }
    struct Found {
        std::atomic<bool> ready{false};
        bool failed = false;
        ReviewUnion::LineFacts facts;
    };
    std::vector<Found> found(pieces.size());
    std::atomic<size_t> next{0};
    const auto decode = [&](const std::stop_token& stop) {
        for (size_t i = 0; !stop.stop_requested() && (i = next.fetch_add(1)) < pieces.size();) {
            try {
                found[i].facts = ReviewUnion::factsOf(pieces[i]);
            } catch (...) {
                found[i].failed = true; // then decoded again by the restore that decodes
            }
            found[i].ready.store(true, std::memory_order_release);
            found[i].ready.notify_one();
        }
    };
    std::vector<std::jthread> workers;
    try {
        for (size_t w = Parallel::workersFor(tail.size(), pieceBytes); w > 0; --w)
            workers.emplace_back(decode);
    } catch (const std::system_error&) {
    }
    if (workers.empty()) decode(std::stop_token());

    PlainAppended appended;
    size_t done = 0;
    for (; done < pieces.size(); ++done) {
        found[done].ready.wait(false, std::memory_order_acquire);
        const Found& piece = found[done];
        if (piece.failed || !piece.facts.plain || piece.facts.entries == 0 ||
            (after && !(*after < piece.facts.firstTs)))
            break;
        appender.write(pieces[done]);
        appended.lines += piece.facts.entries;
        appended.bytes += pieces[done].size();
        appended.lastTs = piece.facts.lastTs;
        after = piece.facts.lastTs;
    }
    for (std::jthread& worker : workers)
        worker.request_stop();
    appended.whole = done == pieces.size();
    return appended;
}

// The lines of `run` (plain lines just appended to a log whose reviews are
// no later than `after`) that a review of `rest` may repeat, in order: a
// review is met again only at its own time, and the run's times rise from
// line to line, so each review of `rest` no later than the run's last has at
// most one line of the run at its time, and a later one none. None when a
// line of the log before the run may be repeated, or a time of `rest` cannot
// be placed: then the log is read whole.
std::optional<std::string> repeatableLines(std::string_view run, double lastTs, std::optional<double> after,
                                           std::string_view rest) {
    std::vector<double> times;
    ReviewLineDecoder decoder;
    for (std::string_view bytes = rest; !bytes.empty();) {
        const size_t stop = std::min(bytes.find('\n'), bytes.size());
        const std::string_view line = bytes.substr(0, stop);
        bytes.remove_prefix(std::min(stop + 1, bytes.size()));
        if (line.empty()) continue;
        std::optional<double> ts;
        if (const std::optional<WrittenLine> shown = readWrittenLine(line)) {
            ts = shown->ts;
        } else if (ReviewLogEntry entry; ReviewUnion::decodeLine(decoder, line, 0, entry)) {
            ts = entry.ts;
        }
        if (!ts) continue;
        if (std::isnan(*ts) || (after && *ts <= *after)) return std::nullopt;
        if (*ts <= lastTs) times.push_back(*ts);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::string lines;
    for (const double time : times) {
        // The first line of the run at or after that time.
        size_t first = 0, last = run.size();
        while (first < last) {
            const size_t middle = first + (last - first) / 2;
            size_t start = middle == first ? first : run.find('\n', middle - 1) + 1;
            if (start >= last) start = first;
            size_t length = 0;
            const std::optional<WrittenLine> shown = readWrittenLineAt(run.substr(start), length);
            if (!shown) return std::nullopt;
            if (shown->ts < time) {
                first = start + length + 1;
            } else {
                last = start;
            }
        }
        if (first >= run.size()) continue;
        size_t length = 0;
        const std::optional<WrittenLine> shown = readWrittenLineAt(run.substr(first), length);
        if (!shown) return std::nullopt;
        if (shown->ts == time) lines.append(run.substr(first, length + 1));
    }
    return lines;
}

// Makes what a restore appended durable however it ends: one sync for all
// its lines, the plain ones included, which go to the disk while the rest
// is merged; on a failure, those already written are still synced.
class SyncedAtTheEnd {
public:
    explicit SyncedAtTheEnd(ReviewLog::Appender& appender) : appender(appender) {}
    SyncedAtTheEnd(const SyncedAtTheEnd&) = delete;
    SyncedAtTheEnd& operator=(const SyncedAtTheEnd&) = delete;
    ~SyncedAtTheEnd() {
        if (synced) return;
        try {
            appender.finish();
        } catch (const std::exception&) {
            // The failure that ended the restore is the one it reports.
        }
    }
    int64_t finish(int64_t restored) {
        synced = true;
        appender.finish();
        return restored;
    }

private:
    ReviewLog::Appender& appender;
    bool synced = false;
};

} // namespace

std::optional<BackupPush::Tail> BackupPush::tailToRestore(const fs::path& backup, PageBuffer& held) {
    const SyncConfig& config = logs.config;
    try {
        const FileDescriptor localFile = openForReading(config.localLogURL);
        if (localFile.get() < 0 && present(ReviewLog::placeholderPath(config.localLogURL))) return std::nullopt;
        const FileDescriptor backupFile = openForReading(backup, Links::refuse);
        if (backupFile.get() < 0) return std::nullopt;
        const uint64_t localSize = localFile.get() >= 0 ? sizeOf(localFile.get()) : 0;
        const std::optional<FileStamp> stamp = FileStamp::of(backupFile.get());
        if (!stamp) return std::nullopt;
        const uint64_t backupSize = stamp->size;
        // A file past the read limit is never read whole: the decoding restore
        // refuses it as every other reader of the shared folder does.
        if (backupSize > maximumReadBytes || localSize > maximumReadBytes) return std::nullopt;
        std::vector<char>& block = memory.block;
        block.resize(2 * blockBytes);
        if (backupSize <= localSize) {
            if (backupSize > 0 && !sameStart(localFile.get(), backupFile.get(), backupSize, block))
                return std::nullopt;
            // Every line of the backup is one of the log's, unless it stops inside one.
            if (backupSize > 0 && backupSize < localSize && !readsAsLineFeed(localFile.get(), backupSize - 1))
                return std::nullopt;
            // A log without a readable review is refused by the decoding restore.
            if (localSize > 0 && !holdsAReview(localFile.get(), localSize, block)) return std::nullopt;
            return Tail{{}, true, std::nullopt, localSize, *stamp};
        }
        // The backup goes on past the log: each line after it is a review the
        // log lacks, in time order, when the backup is plain. That is known
        // without decoding when it is as the last push found it.
        if (localSize > 0 && !readsAsLineFeed(localFile.get(), localSize - 1)) return std::nullopt;
        const bool vouched = memory.backup && memory.backup->plain && stamp == memory.backupStamp &&
                             memory.backup->size == backupSize;
        // Pages of its own, never zeroed, huge where the system gives them: the
        // tail may be the whole backup. Unless vouched for, the lines the log
        // shares are read too, for their times.
        const uint64_t from = vouched ? localSize : 0;
        const auto size = static_cast<size_t>(backupSize - from);
        held.resize(size, 0);
        preferHugePages(held.data(), size);
        if (readAt(backupFile.get(), held.data(), size, from) != static_cast<ssize_t>(size) ||
            FileStamp::of(backupFile.get()) != stamp)
            return std::nullopt;
        const std::string_view read(held.data(), size);
        const std::string_view head = read.substr(0, static_cast<size_t>(localSize - from));
        const std::string_view tail = read.substr(head.size());
        if (vouched)
            return sameStart(localFile.get(), backupFile.get(), localSize, block)
                       ? std::optional(Tail{tail, true, std::nullopt, localSize, *stamp})
                       : std::nullopt;
        if (!sameStart(localFile.get(), head, block)) return std::nullopt;
        // Plain lines later than every review of the log are reviews it lacks.
        std::optional<double> after;
        if (localSize > 0) {
            const ReviewUnion::LineFacts local = ReviewUnion::factsOf(head);
            if (local.entries == 0) return std::nullopt;
            after = local.latestTs;
        }
        return Tail{tail, false, after, localSize, *stamp};
    } catch (const FileError&) {
        return std::nullopt;
    }
}

int64_t BackupPush::restore() {
    const SyncConfig& config = logs.config;
    const auto devices = logs.currentDevicesDir();
    if (!devices) throw SyncError::noSyncFolder();
    if (!isPlainDeviceID(config.deviceID) || config.deviceID.find('.') != std::string::npos)
        throw SyncError::badDeviceID(config.deviceID);

    const fs::path backup = *devices / (config.deviceID + ".jsonl");
    logs.materialize(backup, 3, DeviceLogs::DownloadRequest::whenNotCurrent);
    // Lines appended as they are before the first that is not plain, which
    // is restored by decoding with every line after it.
    int64_t appended = 0;
    // The backup's stamp and how many of its first bytes the log now holds as
    // they are: the lines there are none the log lacks, and are not read again.
    std::optional<std::pair<FileStamp, uint64_t>> held;
    // The log's size once the plain lines went in, and those of its lines the
    // rest of the backup may repeat: no other line of the log is read again.
    std::optional<std::pair<uint64_t, std::string>> repeatable;
    ReviewLog::Appender appender(config.localLogURL);
    SyncedAtTheEnd atTheEnd(appender);
    {
        PageBuffer bytes;
        if (const auto tail = tailToRestore(backup, bytes)) {
            if (tail->bytes.empty()) return 0;
            if (tail->known) {
                appender.write(tail->bytes);
                return atTheEnd.finish(static_cast<int64_t>(text::lineFeedsIn(tail->bytes)));
            }
            const PlainAppended plain = appendWhilePlain(tail->bytes, tail->after, appender);
            if (plain.whole) return atTheEnd.finish(plain.lines);
            appended = plain.lines;
            // A byte-order mark is skipped only at the start of a file.
            const std::string_view rest = tail->bytes.substr(plain.bytes);
            if (!rest.starts_with("\xEF\xBB\xBF")) {
                held.emplace(tail->stamp, tail->at + plain.bytes);
                // Worth finding when the rest is the smaller part.
                if (plain.lines > 0 && rest.size() <= plain.bytes)
                    if (auto lines = repeatableLines(tail->bytes.substr(0, plain.bytes), plain.lastTs,
                                                     tail->after, rest))
                        repeatable.emplace(tail->at + plain.bytes, std::move(*lines));
            }
        }
    }

    // The log and the sources merged as compact records, the log first so
    // that its copies win: what the log lacks is what came from a source, in
    // time order, the first copy met winning. Sorted runs stream through the
    // merge; only the records are ordered, never the decoded reviews.
    CompactMerge merge;
    merge.keysOnly();
    merge.aloneOnTheCores();
    uint64_t bytesToRead = 0;
    // The backup read from where its plain lines ended, opened first: only
    // then may the log's lines before the repeatable ones be left unread.
    std::optional<ReviewLog::OpenedLog> backupFromHeld;
    if (held) {
        ReviewLog::OpenedLog opened = ReviewLog::openLogForReading(backup);
        if (opened.kind == LogRead::Kind::readable && FileStamp::of(opened.fd.get()) == held->first)
            backupFromHeld = std::move(opened);
    }
    const auto add = [&](const fs::path& file, uint64_t begin, std::optional<ReviewLog::OpenedLog> given) {
        ReviewLog::OpenedLog opened = given ? std::move(*given) : ReviewLog::openLogForReading(file);
        if (opened.kind == LogRead::Kind::readable) {
            // Unless something else was appended to the log since its plain lines went in.
            if (file == config.localLogURL && backupFromHeld && repeatable &&
                sizeOf(opened.fd.get()) == repeatable->first) {
                merge.add(repeatable->second);
                return opened.kind;
            }
            bytesToRead += sizeOf(opened.fd.get()) - std::min(sizeOf(opened.fd.get()), begin);
            merge.add(std::make_shared<const FileDescriptor>(std::move(opened.fd)), file, begin);
        }
        return opened.kind;
    };
    const LogRead::Kind localKind = add(config.localLogURL, 0, std::nullopt);
    if (localKind == LogRead::Kind::unreadable) throw SyncError::localUnreadable();
    const bool haveLocal = localKind == LogRead::Kind::readable;
    std::vector<fs::path> sources;
    if (backupFromHeld) {
        add(backup, held->second, std::move(backupFromHeld));
    } else {
        if (present(backup) || present(ReviewLog::placeholderPath(backup)))
            sources.push_back(backup);
        else
            sources = ReviewLog::logFiles(*devices);
    }
    for (const fs::path& source : sources) {
        logs.materialize(source, 3, DeviceLogs::DownloadRequest::whenNotCurrent);
        add(source, 0, std::nullopt);
    }
    merge.expect(bytesToRead);
    const MergedReviews merged = merge.merged();
    // Bytes without one readable review make the log unreadable, as parse says.
    if (haveLocal && (merge.outcome(0).failed || (!merge.outcome(0).empty && merged.decodedLines[0] == 0)))
        throw SyncError::localUnreadable();
    const auto fromSource = [haveLocal](const CompactReview& review) { return !haveLocal || review.log != 0; };
    const auto added = static_cast<size_t>(std::count_if(merged.reviews.begin(), merged.reviews.end(), fromSource));
    if (added == 0) return atTheEnd.finish(appended);

    // A review whose line is the writer's own text goes in as those bytes,
    // which are what encoding it anew gives; any other is decoded and encoded
    // anew, every one before a line is written, so that a review that cannot
    // be encoded adds none (plain lines appended above stay, reviews the
    // backup holds too). The lines then go in a piece at a time, each piece
    // gathered side by side, so they are never all held.
    struct Encoded {
        size_t index;
        std::string line;
    };
    std::vector<Encoded> encoded;
    for (size_t i = 0; i < merged.size(); ++i)
        if (fromSource(merged.reviews[i]) && !merged.inWrittenForm(i))
            encoded.push_back({i, encodeJsonLine(merged.entry(i)) + '\n'});
    constexpr size_t reviewsPerWorker = 32'768;
    const size_t workers = Parallel::workersFor(merged.size(), reviewsPerWorker);

    std::vector<std::string> pieces(workers);
    const size_t perRound = workers * reviewsPerWorker;
    for (size_t round = 0; round < merged.size(); round += perRound) {
        const size_t end = std::min(merged.size(), round + perRound);
        Parallel::forEach(workers, [&](size_t worker) {
            const size_t first = round + (end - round) * worker / workers;
            const size_t last = round + (end - round) * (worker + 1) / workers;
            auto next = std::lower_bound(encoded.begin(), encoded.end(), first,
                                         [](const Encoded& e, size_t index) { return e.index < index; });
            std::string& text = pieces[worker];
            text.clear();
            for (size_t i = first; i < last; ++i) {
                if (!fromSource(merged.reviews[i])) continue;
                if (next != encoded.end() && next->index == i) {
                    text += (next++)->line;
                } else {
                    text += merged.line(i);
                    text += '\n';
                }
            }
        });
        for (const std::string& piece : pieces)
            if (!piece.empty()) appender.write(piece);
    }
    return atTheEnd.finish(appended + static_cast<int64_t>(added));
}

} // namespace vellorin
