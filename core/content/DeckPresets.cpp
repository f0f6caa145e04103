// The preset tally and its lookup up the deck path.
#include "core/content/DeckPresets.hpp"

#include "core/collection/DeckName.hpp"

namespace vellorin {

DeckPresets::DeckPresets(const std::vector<BundleCard>& cards) {
    for (const auto& card : cards)
        add(card);
}

void DeckPresets::add(const BundleCard& card) {
    if (!card.preset) return;
    ++tally[canonicalDeckName(card.home_deck)][*card.preset];
}

std::optional<std::string> DeckPresets::preset(std::string_view name) const {
    const std::string deck = canonicalDeckName(name);
    // The ends of the parts, split left to right at "::": the path's names are
    // the prefixes ending there, longest first.
    std::vector<size_t> ends;
    for (size_t from = 0;;) {
        const size_t at = deck.find("::", from);
        if (at == std::string_view::npos) break;
        ends.push_back(at);
        from = at + 2;
    }
    ends.push_back(deck.size());
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        const auto found = tally.find(std::string(deck.substr(0, *end)));
        if (found == tally.end() || found->second.empty()) continue;
        const std::string* best = nullptr;
        int64_t bestCount = 0;
        for (const auto& [preset, count] : found->second) {
            if (!best || count > bestCount || (count == bestCount && deckNameLess(preset, *best))) {
                best = &preset;
                bestCount = count;
            }
        }
        return *best;
    }
    return std::nullopt;
}

} // namespace vellorin
