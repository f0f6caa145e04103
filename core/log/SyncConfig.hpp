// Where the sync manager's files are: this device's own logs in the support
// folder, who this device is, and the shared folder (the sync root) that
// several devices write into.
//
// The shared folder is whatever folder the user configured for a file-sync
// tool to keep; there is no default one. resolveSyncRoot reads, first match
// wins: the process-wide override (self-tests), VERUDUVA_SYNC_DIR, else
// VELLORIN_SYNC_DIR (a variable that is set but empty gives nothing and the
// other is not consulted), scratch mode (no shared folder), the setting
// "syncDir". A leading "~" is expanded. It creates nothing and logs nothing.
#pragma once

#include "core/log/DeviceIdentity.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vellorin {

struct SyncConfig {
    std::filesystem::path supportDir;
    std::filesystem::path localLogURL;             // "review_log.jsonl" in the support folder
    std::filesystem::path variantsURL;             // "variants.jsonl"
    std::filesystem::path mnemonicsURL;            // "mnemonics.jsonl"; "dives.jsonl" lies beside it
    std::filesystem::path contentURL;              // "content.jsonl"
    std::optional<std::filesystem::path> syncRoot; // as resolved at start-up
    std::string deviceID;
    std::string deviceName;

    // The support folder (or, when it cannot be made, where it would be), the
    // device identity stored there, the four files and the resolved root.
    // Never fails; may create the support folder and device.json.
    static SyncConfig makeDefault();

    // The files named in `supportDir`, with the given root and identity.
    static SyncConfig inSupportFolder(const std::filesystem::path& supportDir,
                                      std::optional<std::filesystem::path> syncRoot,
                                      const DeviceIdentity& identity);

    // The shared folder's root, resolved afresh; none when there is none.
    static std::optional<std::filesystem::path> resolveSyncRoot();

    // Self-tests point the shared folder into their sandbox before they start.
    static void setSyncRootOverride(std::optional<std::filesystem::path> folder);
    static std::optional<std::filesystem::path> syncRootOverride();
};

} // namespace vellorin
