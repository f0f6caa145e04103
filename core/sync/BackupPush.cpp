// The push to the shared folder, the restore from it, the exchange of user
// media and the daily shared snapshots.
#include "core/sync/BackupPush.hpp"

#include "core/base/Files.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/media/UserMedia.hpp"
#include "core/sync/LocalCollection.hpp"
#include "core/sync/SyncError.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <unistd.h>
#include <unordered_set>

namespace vellorin {

namespace fs = std::filesystem;
using LogRead = SyncManager::LogRead;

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
    return {std::bit_cast<uint64_t>(entry.ts), entry.card_id};
}

KeySet keysOf(const std::vector<ReviewLogEntry>& entries) {
    KeySet keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries)
        keys.insert(keyOf(entry));
    return keys;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Files of the shared folder are read only as themselves (Links::refuse).
std::optional<std::string> readQuietly(const fs::path& path, Links links = Links::refuse) {
    try {
        return readFileIfExists(path, links);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// -1 when missing or unreadable.
int64_t sizeOrMinusOne(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// Whether this device's file `local` and the shared folder's `shared` hold the
// same bytes, read a block at a time.
bool sameBytes(const fs::path& local, const fs::path& shared) {
    try {
        const FileDescriptor a = openForReading(local);
        const FileDescriptor b = openForReading(shared, Links::refuse);
        if (a.get() < 0 || b.get() < 0) return false;
        constexpr size_t block = 1 << 16;
        std::vector<char> ba(block), bb(block);
        auto fill = [](int fd, std::vector<char>& buffer) -> ssize_t {
            size_t got = 0;
            while (got < buffer.size()) {
                const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return -1;
                if (n == 0) break;
                got += static_cast<size_t>(n);
            }
            return static_cast<ssize_t>(got);
        };
        for (;;) {
            const ssize_t na = fill(a.get(), ba);
            const ssize_t nb = fill(b.get(), bb);
            if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
            if (static_cast<size_t>(na) < block) return true;
        }
    } catch (const FileError&) {
        return false;
    }
}

// A complete copy under the final name only: bytes to a hidden temporary
// file, then renamed. False when anything failed (the temporary file is gone).
bool copyAtomically(const fs::path& from, const fs::path& to, Links links = Links::follow) {
    try {
        const auto bytes = readFileIfExists(from, links);
        if (!bytes) return false;
        writeFileAtomically(to, *bytes, 0600);
        return true;
    } catch (const FileError&) {
        return false;
    }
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

std::string deviceIDOf(const fs::path& logFile) {
    const std::string name = logFile.filename().string();
    return name.substr(0, name.size() - std::string_view(".jsonl").size());
}

} // namespace

// --- The state of a push -----------------------------------------------------------

BackupState BackupPush::state(const fs::path& root, const fs::path& devices, int64_t entriesBackedUp,
                              int64_t localEntries, std::optional<double> lastPushAt,
                              std::optional<std::string> message, bool healthy) const {
    BackupState result;
    result.destination = root;
    result.lastPushAt = lastPushAt;
    result.entriesBackedUp = entriesBackedUp;
    result.localEntries = localEntries;
    result.message = std::move(message);
    result.healthy = healthy;
    for (const fs::path& file : SyncManager::logFiles(devices)) {
        const std::string id = deviceIDOf(file);
        if (id == sync.config.deviceID) continue;
        std::optional<DeviceRecord> record;
        if (auto bytes = readQuietly(devices / (id + ".json"))) record = decodeDeviceRecord(*bytes);
        if (record && !isPlainDeviceID(record->deviceID)) record.reset();
        if (!record) {
            const LogRead read = SyncManager::readLog(file);
            const auto count = read.kind == LogRead::Kind::readable ? static_cast<int64_t>(read.entries.size()) : 0;
            record = DeviceRecord{id, id, "unknown", 0, count, std::nullopt, std::nullopt};
        }
        result.peers.push_back(std::move(*record));
    }
    for (const auto& name : namesIn(root / "snapshots", ""))
        result.snapshotCount += name.front() != '.';
    return result;
}

// --- Push ----------------------------------------------------------------------------

BackupState BackupPush::push() {
    const SyncConfig& config = sync.config;
    const std::optional<fs::path> root = sync.currentRoot();
    if (!root) {
        BackupState none;
        const LogRead local = SyncManager::readLog(config.localLogURL);
        none.localEntries = local.kind == LogRead::Kind::readable ? static_cast<int64_t>(local.entries.size()) : 0;
        none.message = PlatformWords::inEnglish(
            "iCloud Drive isn't available, so your reviews exist only on this Mac. Turn on "
            "iCloud Drive in System Settings, or pick another folder.");
        return none;
    }
    // The id names this device's files; one edited by hand must not reach outside "devices".
    if (!isPlainDeviceID(config.deviceID) || config.deviceID.find('.') != std::string::npos)
        throw SyncError::badDeviceID(config.deviceID);

    const fs::path devices = *root / "devices";
    createPrivateFolders(devices);
    SyncManager::writeReadmeIfNeeded(*root);

    std::string localBytes;
    try {
        localBytes = readFileIfExists(config.localLogURL).value_or(std::string());
    } catch (const FileError&) {
        return state(*root, devices, 0, 0, std::nullopt,
                     "This device's review log could not be read, so nothing was backed up.", false);
    }
    LogRead local = SyncManager::parse(localBytes, config.localLogURL.filename().string());
    const auto localEntries = static_cast<int64_t>(local.entries.size());
    const KeySet localKeys = keysOf(local.entries);
    local.entries = {};

    const fs::path backup = devices / (config.deviceID + ".jsonl");
    sync.materialize(backup, 3, SyncManager::DownloadRequest::whenNotCurrent);

    auto unreadable = [&](const std::string& reason) {
        return state(*root, devices, 0, localEntries, std::nullopt,
                     PlatformWords::inEnglish(
                         "The backup file can't be read right now (" + reason +
                         "). It was left untouched — reviews that exist only there are safe. This usually "
                         "means iCloud hasn't finished downloading it; it will retry."),
                     false);
    };
    std::optional<std::string> backupBytes;
    try {
        backupBytes = readFileIfExists(backup, Links::refuse);
    } catch (const IrregularFileError& error) {
        sync.log(std::string("sync: skipping a file — ") + error.what());
        return unreadable(error.what());
    } catch (const FileError&) {
        return unreadable("not readable — it may still be downloading");
    }
    if (backupBytes) {
        const LogRead read = SyncManager::parse(*backupBytes, backup.filename().string());
        if (read.kind == LogRead::Kind::unreadable) return unreadable(read.reason);
        int64_t missing = 0;
        for (const auto& entry : read.entries)
            missing += !localKeys.contains(keyOf(entry));
        if (missing >= 1) {
            return state(*root, devices, static_cast<int64_t>(read.entries.size()), localEntries,
                         modificationTime(backup),
                         PlatformWords::inEnglish(
                             "The backup holds " + std::to_string(missing) +
                             " review(s) this Mac's log doesn't have, so it was left untouched. Use Restore "
                             "to bring them back — backups resume automatically afterwards."),
                         false);
        }
    } else if (present(SyncManager::placeholderPath(backup))) {
        return unreadable(PlatformWords::inEnglish("still downloading from iCloud"));
    }

    const bool copied = !backupBytes || *backupBytes != localBytes;
    backupBytes.reset();
    if (copied) writeFileAtomically(backup, localBytes, 0600);

    const LogRead readBack = SyncManager::readLog(backup);
    const KeySet backedUp = readBack.kind == LogRead::Kind::readable ? keysOf(readBack.entries) : KeySet{};
    if (backedUp != localKeys)
        throw SyncError::verificationFailed(static_cast<int64_t>(localKeys.size()),
                                            static_cast<int64_t>(backedUp.size()));

    std::string line = std::string("sync: ") + (copied ? "pushed" : "already mirrored") + " " +
                       std::to_string(localEntries) + " reviews, verified";
    if (sync.cloud().isUploaded(backup) == false)
        line += PlatformWords::inEnglish(" — waiting for iCloud to carry them up");
    sync.log(line);

    copySideFiles(devices);
    syncAttachments(*root);
    shareBundle(*root);
    try {
        sync.servicesInUse().publish(*root, config.supportDir);
    } catch (const std::exception&) {
        // A failed publication never undoes a verified backup.
    }
    writeRecord(devices, localEntries, copied);
    snapshot(*root);

    return state(*root, devices, localEntries, localEntries, sync.clock().now(), std::nullopt, true);
}

void BackupPush::copySideFiles(const fs::path& devices) {
    const SyncConfig& config = sync.config;
    const std::pair<fs::path, std::string_view> sides[] = {
        {config.variantsURL, ".variants.jsonl"},
        {config.mnemonicsURL, ".mnemonics.jsonl"},
        {config.mnemonicsURL.parent_path() / "dives.jsonl", ".dives.jsonl"},
        {config.contentURL, ".content.jsonl"},
    };
    for (const auto& [source, suffix] : sides) {
        const auto bytes = readQuietly(source, Links::follow);
        if (!bytes) continue;
        const fs::path copy = devices / (config.deviceID + std::string(suffix));
        if (readQuietly(copy) == bytes) continue;
        try {
            writeFileAtomically(copy, *bytes, 0600);
        } catch (const FileError&) {
        }
    }
}

void BackupPush::shareBundle(const fs::path& root) {
    const auto local = sync.servicesInUse().locateBundle();
    if (!local) return;
    const fs::path shared = root / "bundle.json";
    const int64_t localSize = std::max<int64_t>(sizeOrMinusOne(*local), 0);
    const int64_t sharedSize = sizeOrMinusOne(shared);
    // In mirror mode the shared copy is another device's to write; only a missing one is seeded.
    if (LocalCollection::preferMirror() && sharedSize >= 0) return;
    // Same size is not same content: an edit can keep the length.
    if (localSize == sharedSize && sameBytes(*local, shared)) return;
    copyAtomically(*local, shared);
}

void BackupPush::writeRecord(const fs::path& devices, int64_t localEntries, bool copied) {
    const SyncConfig& config = sync.config;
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
                              sync.clock().now(), localEntries, std::nullopt, std::nullopt};
    try {
        writeFileAtomically(file, encodeJson(record), 0600);
    } catch (const std::exception&) {
    }
}

// --- Shared media and snapshots ----------------------------------------------------------

void BackupPush::syncAttachments(const fs::path& root) {
    const auto local = sync.servicesInUse().localAttachmentsDir();
    if (!local) return;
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
                createPrivateFolders(shared);
            } catch (const FileError&) {
                break;
            }
            sharedMade = true;
        }
        copyAtomically(*local / name, shared / name);
    }
    for (const auto& name : sharedNames) {
        if (localSet.contains(name)) continue;
        const fs::path from = shared / name;
        sync.materialize(from, 6, SyncManager::DownloadRequest::whenNotCurrent);
        if (!present(from)) continue;
        try {
            createPrivateFolders(*local);
        } catch (const FileError&) {
            continue;
        }
        copyAtomically(from, *local / name, Links::refuse);
    }
}

void BackupPush::snapshot(const fs::path& root) {
    const SyncConfig& config = sync.config;
    const fs::path snapshots = root / "snapshots";
    const fs::path today = snapshots / sync.servicesInUse().snapshotDate(sync.clock().now());
    if (present(today)) return;
    try {
        createPrivateFolders(today);
    } catch (const FileError&) {
        return;
    }
    for (const fs::path& file : {config.localLogURL, config.variantsURL, config.mnemonicsURL, config.contentURL,
                                 config.mnemonicsURL.parent_path() / "dives.jsonl"}) {
        if (present(file)) copyAtomically(file, today / file.filename());
    }
    std::vector<std::string> names;
    for (auto& name : namesIn(snapshots, ""))
        if (name.front() != '.') names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    constexpr size_t kept = 30;
    for (size_t i = 0; i + kept < names.size(); ++i) {
        std::error_code ignored;
        fs::remove_all(snapshots / names[i], ignored);
    }
}

// --- Restore ------------------------------------------------------------------------------

int64_t BackupPush::restore() {
    const SyncConfig& config = sync.config;
    const auto devices = sync.currentDevicesDir();
    if (!devices) throw SyncError::noSyncFolder();
    if (!isPlainDeviceID(config.deviceID) || config.deviceID.find('.') != std::string::npos)
        throw SyncError::badDeviceID(config.deviceID);

    LogRead local = SyncManager::readLog(config.localLogURL);
    if (local.kind == LogRead::Kind::unreadable) throw SyncError::localUnreadable();
    KeySet keys = keysOf(local.entries);
    local.entries = {};

    const fs::path backup = *devices / (config.deviceID + ".jsonl");
    sync.materialize(backup, 3, SyncManager::DownloadRequest::whenNotCurrent);
    std::vector<fs::path> sources;
    if (present(backup) || present(SyncManager::placeholderPath(backup)))
        sources.push_back(backup);
    else
        sources = SyncManager::logFiles(*devices);

    std::vector<ReviewLogEntry> collected;
    for (const fs::path& source : sources) {
        sync.materialize(source, 3, SyncManager::DownloadRequest::whenNotCurrent);
        LogRead read = SyncManager::readLog(source);
        if (read.kind != LogRead::Kind::readable) continue;
        for (auto& entry : read.entries)
            if (keys.insert(keyOf(entry)).second) collected.push_back(std::move(entry));
    }
    if (collected.empty()) return 0;
    std::stable_sort(collected.begin(), collected.end(),
                     [](const ReviewLogEntry& a, const ReviewLogEntry& b) { return a.ts < b.ts; });

    // Every line is encoded before any is written, so a review that cannot be
    // encoded leaves the log as it was; the lines then go in one write.
    std::string lines;
    for (const auto& entry : collected) {
        lines += encodeJsonLine(entry);
        lines += '\n';
    }
    SyncManager::appendRaw(lines, config.localLogURL);
    return static_cast<int64_t>(collected.size());
}

} // namespace vellorin
