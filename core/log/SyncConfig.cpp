// Building the sync configuration and choosing the shared folder.
#include "core/log/SyncConfig.hpp"

#include "core/base/Config.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Settings.hpp"

#include <mutex>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

// Guards overrideFolder, which is handed out as a copy so no caller reads it outside the lock.
std::mutex overrideMutex;
std::optional<fs::path> overrideFolder;

} // namespace

void SyncConfig::setSyncRootOverride(std::optional<fs::path> folder) {
    std::lock_guard lock(overrideMutex);
    overrideFolder = std::move(folder);
}

std::optional<fs::path> SyncConfig::syncRootOverride() {
    std::lock_guard lock(overrideMutex);
    return overrideFolder;
}

// The first source with an answer wins: with an override of /a and a variable of /b, the result is
// /a.
std::optional<fs::path> SyncConfig::resolveSyncRoot() {
    if (auto folder = syncRootOverride()) return folder;

    // The second name is read only when the first gives no value; a first value that is empty
    // still hides it.
    auto variable = Environment::value("VERUDUVA_SYNC_DIR");
    if (!variable) variable = Environment::value("VELLORIN_SYNC_DIR");
    if (variable && !variable->empty()) return Environment::expandTilde(*variable);

    // With a scratch path the saved setting is not consulted, so only an override or a variable
    // can give a root.
    if (Config::scratchPath()) return std::nullopt;

    auto setting = Settings::shared().string("syncDir");
    if (setting && !setting->empty()) return Environment::expandTilde(*setting);
    return std::nullopt;
}

// Only joins paths and copies values; no file is touched here.
SyncConfig SyncConfig::inSupportFolder(const fs::path& supportDir, std::optional<fs::path> syncRoot,
                                       const DeviceIdentity& identity) {
    SyncConfig config;
    config.supportDir = supportDir;
    config.localLogURL = supportDir / "review_log.jsonl";
    config.variantsURL = supportDir / "variants.jsonl";
    config.mnemonicsURL = supportDir / "mnemonics.jsonl";
    config.contentURL = supportDir / "content.jsonl";
    config.syncRoot = std::move(syncRoot);
    config.deviceID = identity.deviceID;
    config.deviceName = identity.name;
    return config;
}

SyncConfig SyncConfig::makeDefault() {
    fs::path supportDir;
    // A throw here still yields a configuration: the intended folder then serves both the identity
    // load and the log paths.
    try {
        supportDir = Config::supportDirectory();
    } catch (const std::exception&) {
        supportDir = Config::intendedSupportDirectory();
    }
    const DeviceIdentity identity = DeviceIdentity::load(supportDir);
    return inSupportFolder(supportDir, resolveSyncRoot(), identity);
}

} // namespace vellorin
