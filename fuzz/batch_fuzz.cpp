// Fuzzes the `cards import` batch reader: any text either is refused with
// CardsError or gives items none of which nests as deep as the JSON readers'
// limit, with every item named too deep among them.
#include "cli/CardsCLI.hpp"
#include "core/base/Json.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace vellorin;
using fuzzing::check;

namespace {


// Levels of containers, counted without recursion: a batch is untrusted.
std::size_t depthOf(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const CardsCLI::ParsedBatch batch = CardsCLI::parseBatch(bytes);
        check(batch.items.is_array());
        for (std::size_t index : batch.tooDeep) check(index < batch.items.size());
        for (const auto& item : batch.items) check(depthOf(item) < jsonDepthLimit);
    } catch (const CardsCLI::CardsError&) {
    }
    return 0;
}
