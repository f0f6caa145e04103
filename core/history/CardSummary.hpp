// How one card is named in one row of a review list (history, walk recap,
// card browser): a title, an optional badge, an optional second line and the
// media name of its first picture. A plain function of its arguments and the
// teacher language; never fails.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vellorin {

struct CardSummary {
    std::string title;
    std::optional<std::string> badge;  // which mask of how many, for occlusion cards only
    std::optional<std::string> detail; // the answer side as plain text
    std::optional<std::string> image;  // the first picture the card's fields reference

    // `asked` is the wording actually spoken, which a walk may have reworded;
    // without a card the title names the id.
    static CardSummary make(const BundleCard* card, int64_t id, const std::optional<std::string>& asked);

    friend bool operator==(const CardSummary&, const CardSummary&) = default;
};

} // namespace vellorin
