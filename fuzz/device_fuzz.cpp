// Fuzzes the device files: a peer's record either does not decode or decodes
// into one that writes and reads back equal, and this device's identity read
// from any device.json names files with a plain id.
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/log/DeviceIdentity.hpp"
#include "core/log/DeviceRecord.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto record = decodeDeviceRecord(bytes)) {
        std::string written;
        try {
            written = encodeJson(*record);
        } catch (const JsonWriteError&) {
            std::abort(); // a decoded record always has a JSON form
        }
        check(decodeDeviceRecord(written) == record);
    }

    static TemporaryFolder sandbox("vellorin-fuzz-device-");
    const fs::path file = sandbox.path() / "device.json";
    fuzzing::writeInput(file, data, size);
    const DeviceIdentity::Sources sources{[] { return std::optional<std::string>("Fuzz Box"); },
                                          [] { return std::uint32_t{0x1f3a9c0e}; }};
    check(isPlainDeviceID(DeviceIdentity::load(sandbox.path(), sources).deviceID));
    return 0;
}
