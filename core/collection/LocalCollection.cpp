// The mirror's location and switch.
#include "core/collection/LocalCollection.hpp"

#include "core/base/Config.hpp"

#include <atomic>
#include <mutex>

namespace vellorin::LocalCollection {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> mirrorPreferred{false};
// Guards overrideFolder, since a path cannot be read while another thread replaces it.
std::mutex overrideMutex;
std::optional<fs::path> overrideFolder;
} // namespace

bool preferMirror() {
    return mirrorPreferred.load();
}
void setPreferMirror(bool on) {
    mirrorPreferred.store(on);
}

std::optional<fs::path> directoryOverride() {
    std::lock_guard lock(overrideMutex);
    // Returns a copy made under the lock, so the caller's path stays valid after a later change.
    return overrideFolder;
}

void setDirectoryOverride(std::optional<fs::path> folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = std::move(folder);
}

std::optional<fs::path> bundleURL() {
    // An override wins before the support folder is even asked for, and its file need not exist.
    if (auto folder = directoryOverride()) return *folder / "bundle.json";
    fs::path support;
    try {
        support = Config::supportDirectory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const fs::path inData = support / "data" / "bundle.json";
    // With an error code the check does not throw; a failed lookup counts as no file.
    std::error_code error;
    if (fs::is_regular_file(inData, error)) return inData;
    return support / "bundle.json";
}

} // namespace vellorin::LocalCollection
