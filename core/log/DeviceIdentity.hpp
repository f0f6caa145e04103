// Who this device is in the shared folder: "device.json" in the support folder.
//
// Made once, on first use, from the computer's name and a random suffix
// ("atelier-imac-2-1f3a9c0e"), then read back unchanged on every start. A file
// that is missing or does not decode is replaced by a new identity, so that
// device then appears under a new id in the shared folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin {

struct DeviceIdentity {
    std::string deviceID; // names this device's files in the shared folder
    std::string name;     // the computer's name as people see it

    bool operator==(const DeviceIdentity&) const = default;

    // Where a new identity's name and suffix come from.
    struct Sources {
        // The name the system shows to people; none when it has none.
        std::function<std::optional<std::string>()> computerName;
        // Four random bytes; their hexadecimal text is the id's suffix.
        std::function<uint32_t()> random32;
    };
    // The pretty host name (/etc/machine-info), else the host name; the
    // system's random source.
    static Sources systemSources();

    // Never fails: an identity that cannot be stored is still returned (and
    // a new one made at the next start).
    static DeviceIdentity load(const std::filesystem::path& supportDir);
    static DeviceIdentity load(const std::filesystem::path& supportDir, const Sources& sources);

    // The id part made from a name: lower-cased, each run of characters
    // other than a-z and 0-9 one "-", no "-" at either end; "computer" when
    // nothing is left.
    static std::string slug(std::string_view name);
};

// Whether a device id may name files in the devices folder: not empty, no
// "/", no NUL, not beginning with ".". Ids read from peers' file names and
// records are checked with it before any path is built from them.
bool isPlainDeviceID(std::string_view id);

} // namespace vellorin
