// How many cards of each deck use each option preset, so that a new card can
// take the preset its deck (or its nearest ancestor with counted cards) uses
// most. A card counts under its own home deck only, and only with a preset;
// deleted cards count like live ones.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin {

struct DeckPresets {
    // Full deck name to preset name to count (at least 1 while the entry exists).
    std::unordered_map<std::string, std::map<std::string, int64_t>> tally;

    DeckPresets() = default;
    explicit DeckPresets(const std::vector<BundleCard>& cards);

    // Counts the card under its home deck when it has a preset.
    void add(const BundleCard& card);

    // The leading preset of the deck, else of its nearest ancestor that has
    // counted cards; ties go to the name first in code point order of the
    // canonical forms. None when no deck on the path has any.
    std::optional<std::string> preset(std::string_view deck) const;

    friend bool operator==(const DeckPresets&, const DeckPresets&) = default;
};

} // namespace vellorin
