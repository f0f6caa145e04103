// Card ids to places in the store's cards, in open addressing: a table twice
// the size of the cards, so that most ids are found at their first probe. A
// lookup for every line of a load, or every row of the history, costs one
// cache line rather than the hash nodes of an unordered map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace vellorin {

class CardIndex {
public:
    static constexpr size_t noCard = std::numeric_limits<size_t>::max();

    CardIndex() = default;
    explicit CardIndex(const std::unordered_map<int64_t, size_t>& cardsByID) {
        size_t size = 16;
        while (size < 2 * cardsByID.size())
            size *= 2;
        mask = size - 1;
        table.assign(size, Slot{0, noCard});
        for (const auto& [cardID, place] : cardsByID) {
            uint64_t i = slotOf(cardID);
            while (table[i].place != noCard)
                i = (i + 1) & mask;
            table[i] = {cardID, place};
        }
    }

    // The card's place, or noCard.
    size_t find(int64_t cardID) const {
        if (table.empty()) return noCard;
        for (uint64_t i = slotOf(cardID);; i = (i + 1) & mask) {
            const Slot& slot = table[i];
            if (slot.place == noCard || slot.cardID == cardID) return slot.place;
        }
    }

private:
    struct Slot {
        int64_t cardID;
        size_t place;
    };
    uint64_t slotOf(int64_t cardID) const {
        const auto bits = static_cast<uint64_t>(cardID);
        return ((bits ^ (bits >> 31)) * 0x9E3779B97F4A7C15ull >> 17) & mask;
    }
    std::vector<Slot> table;
    uint64_t mask = 0;
};

} // namespace vellorin
