// The sync manager's own operations: its defaults, the settle loop, and the
// push and restore with the memory they keep between processes.
#include "core/sync/SyncManager.hpp"

#include "core/base/Files.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/media/UserMediaFolder.hpp"
#include "core/sync/BackupPush.hpp"
#include "core/sync/SyncStatusProbe.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vellorin {

namespace fs = std::filesystem;

// --- The manager ---------------------------------------------------------------

namespace {
// Set once by the program entry, before any push; the layers that publish sit above this one.
SyncManager::Publisher& defaultPublisherSlot() {
    static SyncManager::Publisher publisher;
    return publisher;
}
} // namespace

void SyncManager::setDefaultPublisher(Publisher publisher) {
    defaultPublisherSlot() = std::move(publisher);
}

SyncManager::SyncManager(SyncConfig config, SyncServices given)
    : DeviceLogs(std::move(config), std::move(given)) {
    if (!services.publish)
        services.publish = [](const fs::path& root, const fs::path& support, std::string_view owner) {
            const auto& publisher = defaultPublisherSlot();
            return !publisher || publisher(root, support, owner);
        };
    if (!services.localAttachmentsDir) {
        // The folder the store shows pictures from (in scratch mode the support folder's, not the one
        // beside the bundle): what the push brings from other devices must land where cards look.
        services.localAttachmentsDir = [locate = services.locateBundle]() -> std::optional<fs::path> {
            if (auto bundle = locate()) return UserMedia::localDirectory(bundle->parent_path() / "media");
            return UserMedia::localDirectoryOverride();
        };
    }
}

SyncManager& SyncManager::shared() {
    static SyncManager manager(SyncConfig::makeDefault());
    return manager;
}

void SyncManager::settleLoop(double patience, const std::function<SettleCounts(bool settling)>& probe,
                             const std::function<void()>& onPass) const {
    SyncClock& clock = *services.clock;
    const double deadline = clock.now() + patience;
    auto timeLeft = [&] { return deadline - clock.now(); };

    services.log("sync: refreshing peer logs and manifests before comparing counts");
    fetchPeers(std::clamp(timeLeft(), 0.0, 6.0));
    if (patience > 0) clock.sleep(std::clamp(timeLeft(), 0.0, 1.0));

    SettleCounts counts = probe(true);
    int stalls = 0;
    while (counts.awaiting > 0 && clock.now() < deadline && stalls <= 2) {
        services.log(
            PlatformWords::inEnglish("sync: " + std::to_string(counts.awaiting) +
                                     " reviews still in transit — asking iCloud for the fresh copies"));
        onPass();
        const int64_t before = counts.totalHere;
        fetchPeers(std::clamp(timeLeft(), 1.0, 6.0));
        clock.sleep(1.0);
        counts = probe(true);
        stalls = counts.totalHere > before ? 0 : stalls + 1;
    }

    counts = probe(false);
    if (counts.awaiting == 0) {
        services.log("sync: settled — " + std::to_string(counts.totalHere) + " reviews present here");
    } else if (stalls < 3) {
        services.log(PlatformWords::inEnglish(
            "sync: gave up after " + std::to_string(static_cast<int64_t>(std::trunc(patience))) + "s — " +
            std::to_string(counts.awaiting) + " reviews still not delivered by iCloud"));
    } else {
        services.log("sync: nothing is arriving — " + std::to_string(counts.awaiting) +
                     " reviews still elsewhere, they will turn up when there is a network");
    }
}

// --- Backup, restore, status and exports ------------------------------------------

BackupState SyncManager::push() {
    std::lock_guard lock(ioLock);
    readPushMemory();
    try {
        BackupState state = BackupPush(*this, pushMemory).push();
        keepPushMemory();
        return state;
    } catch (...) {
        keepPushMemory();
        throw;
    }
}

void SyncManager::readPushMemory() {
    if (pushMemoryKept) return;
    pushMemoryKept.emplace();
    try {
        if (auto text = readFileIfExists(PushMemory::fileIn(config.supportDir), Links::refuse)) {
            pushMemory = PushMemory::decoded(*text, config.deviceID);
            pushMemoryKept = std::move(*text);
        }
    } catch (const FileError&) {
        // Unreadable: the push counts as a first one does.
    }
}

// The memory is only a shortcut: a failure to keep it costs the next process time, nothing more.
void SyncManager::keepPushMemory() {
    const bool learnt = pushMemory.local || pushMemory.backup || pushMemory.sameBundle || pushMemory.root ||
                        !pushMemory.peerEntries.empty();
    if (!learnt && pushMemoryKept->empty()) return;
    try {
        std::string text = pushMemory.encoded(config.deviceID);
        if (text == pushMemoryKept) return;
        writeFileAtomically(PushMemory::fileIn(config.supportDir), text,
                            WriteOptions{.mode = 0600, .makeFolders = false});
        pushMemoryKept = std::move(text);
    } catch (const std::exception&) {
        // Not written (or an id JSON cannot carry): the next process counts again.
    }
}

int64_t SyncManager::restore() {
    std::lock_guard lock(ioLock);
    readPushMemory();
    return BackupPush(*this, pushMemory).restore();
}

SyncStatus SyncManager::status(bool settling) const {
    return SyncStatusProbe(*this).take(settling);
}

SyncStatus SyncManager::settle(double patience, const std::function<void(const SyncStatus&)>& onPass) const {
    return settle<SyncStatus>(patience, onPass, [this](bool settling) { return status(settling); });
}

} // namespace vellorin
