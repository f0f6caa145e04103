// One device's record in the shared folder, "devices/<id>.json": which machine
// a log belongs to and when it last backed up. The merge fills in `available`
// and `unreadable` for other devices; records written by a push leave them out.
//
// Written compactly with "/" escaped (key order carries no meaning); read with
// the five required keys of their JSON types, the two optional ones may be
// missing or null, other keys ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin {

struct DeviceRecord {
    std::string deviceID;
    std::string name;
    std::string platform;             // ours write PlatformWords::platformValue; "unknown" when filled in
    double lastPush = 0;              // Unix seconds
    int64_t entryCount = 0;           // reviews in the device's log when it wrote this record
    std::optional<int64_t> available; // that device's reviews readable here now
    std::optional<bool> unreadable;   // its log (or placeholder) is there but gives no reviews

    bool operator==(const DeviceRecord&) const = default;
};

// Throws JsonWriteError for a non-finite lastPush or a text that is not UTF-8.
std::string encodeJson(const DeviceRecord& record);
std::optional<DeviceRecord> decodeDeviceRecord(std::string_view json);

} // namespace vellorin
