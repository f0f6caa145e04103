// Fuzzes the bundle decoder: any input either decodes or fails with
// JsonReadError; nothing else escapes and nothing crashes.
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vellorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const ReviewBundle bundle = decodeBundle(bytes);
        for (const auto& card : bundle.cards) (void)card.topDeck();
    } catch (const JsonReadError&) {
    }
    return 0;
}
