// Fuzzes the review log line decoder: any input either does not decode or
// decodes into an entry that writes and reads back equal.
#include "core/base/Json.hpp"
#include "core/collection/ReviewLogEntry.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vellorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReviewLineDecoder decoder;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    ReviewLogEntry entry;
    if (!decoder.decode(line, 0, entry)) return 0;
    std::string written;
    try {
        written = encodeJsonLine(entry);
    } catch (const JsonWriteError&) {
        std::abort(); // a decoded entry always has a JSON form
    }
    if (decodeJsonLine(written) != entry) std::abort();
    return 0;
}
