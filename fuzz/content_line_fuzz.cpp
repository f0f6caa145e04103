// Fuzzes the content log line decoder: any input either does not decode or
// decodes into a record that writes and reads back equal.
#include "core/base/Json.hpp"
#include "core/content/ContentRecord.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vellorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ContentLineDecoder decoder;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto record = decoder.decode(line);
    if (!record) return 0;
    std::string written;
    try {
        written = encodeJsonLine(*record);
    } catch (const JsonWriteError&) {
        std::abort();
    }
    ContentLineDecoder again;
    if (again.decode(written) != record) std::abort();
    return 0;
}
