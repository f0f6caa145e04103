// Fuzzes the small files a device keeps for itself and the phone pack's
// manifest in the shared folder: the first byte picks first-screen.json,
// push-memory.json or manifest.json. Whatever they hold, reading gives a
// value or none, and a value read writes back to a text that reads the same.
#include "core/base/Json.hpp"
#include "core/log/PushMemory.hpp"
#include "core/media/PhonePack.hpp"
#include "core/store/FirstScreen.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <string>

using namespace vellorin;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        try {
            const std::string encoded = FirstScreen::decoded(text).encoded();
            check(FirstScreen::decoded(encoded).encoded() == encoded);
        } catch (const JsonReadError&) {
        }
        break;
    case 1: {
        const std::string encoded = PushMemory::decoded(text, "DEVICE-A").encoded("DEVICE-A");
        check(PushMemory::decoded(encoded, "DEVICE-A").encoded("DEVICE-A") == encoded);
        break;
    }
    case 2:
        if (const auto manifest = MediaPackManifest::decode(text)) {
            const std::string encoded = manifest->encode();
            const auto again = MediaPackManifest::decode(encoded);
            check(again && again->encode() == encoded);
            (void)manifest->byName();
        }
        break;
    }
    return 0;
}
