// A card's id as it travels the review path, from the card shown or asked to
// the log line. It is made on purpose only (from a card, a log line read, a
// command-line word), so a deck id, a note id, a time or an index passed where
// a card id goes does not compile.
#pragma once

#include <cstdint>

namespace vellorin {

struct CardID {
    constexpr explicit CardID(int64_t id) : value(id) {}
    int64_t value;
    friend constexpr bool operator==(CardID, CardID) = default;
};

} // namespace vellorin
