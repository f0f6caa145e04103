// Corrections in a merged review log: which reviews a later line stands for,
// and the first review of each chain of corrections.
//
// A correction is a line whose `overrides_ts` names the `ts` of the line it
// corrects (compared as doubles, the card not compared; among lines sharing a
// `ts` the first in log order is meant). Only a damaged log holds a chain that
// comes back to a line already visited; the walk then stops at the last line
// before the repeat, so every chain ends.
//
// Every line of a load is asked about, so the corrected times live in one
// flat table (open addressing, a power of two in size) rather than in hash
// nodes: a time that nothing corrects, the usual answer, costs one probe.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"
#include "core/log/ReviewUnion.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorin {

// Over whole entries or compact records: both have `ts`, `overrides_ts` and `final_grade`.
template <typename Entry> class BasicCorrections {
public:
    // `entries` in merged order; it must outlive this value.
    explicit BasicCorrections(const std::vector<Entry>& entries);

    // Some line corrects the review at this time, so a later line stands for it.
    bool isOverridden(double ts) const { return find(ts) != nullptr; }

    // Whether the line counts at all: not corrected by a later line, and not a
    // cancelling correction (grade 0 or less).
    bool stands(const Entry& entry) const {
        return !isOverridden(entry.ts) && entry.final_grade > 0;
    }

    // The index of the first review of the chain that ends at `index`: follow
    // `overrides_ts` while the log holds a line at that time. A correction whose
    // target is missing is its own root.
    size_t root(size_t index) const;

private:
    static constexpr size_t noLine = SIZE_MAX;
    // A time some line corrects, and the first line at that time (noLine if none).
    struct Slot {
        double ts;
        size_t first;
    };

    // -0.0 and 0.0 are one time; no time is NaN (a NaN is never equal, so it is never stored).
    static uint64_t slotOf(double ts, size_t mask) {
        const uint64_t bits = ts == 0 ? 0 : std::bit_cast<uint64_t>(ts);
        return ((bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    }
    const Slot* find(double ts) const {
        if (count == 0 || std::isnan(ts)) return nullptr;
        for (uint64_t i = slotOf(ts, mask);; i = (i + 1) & mask) {
            const Slot& slot = table[i];
            if (std::isnan(slot.ts)) return nullptr;
            if (slot.ts == ts) return &slot;
        }
    }
    Slot* find(double ts) { return const_cast<Slot*>(std::as_const(*this).find(ts)); }

    const std::vector<Entry>& entries;
    std::vector<Slot> table; // an empty slot holds NaN
    size_t mask = 0;
    size_t count = 0;
};

using Corrections = BasicCorrections<ReviewLogEntry>;

template <typename Entry>
BasicCorrections<Entry>::BasicCorrections(const std::vector<Entry>& entries) : entries(entries) {
    // One walk over the (large) entries for the corrected times, one for their lines.
    std::vector<double> corrected;
    for (const Entry& entry : entries)
        if (entry.overrides_ts && !std::isnan(*entry.overrides_ts)) corrected.push_back(*entry.overrides_ts);
    if (corrected.empty()) return;
    // At most half full, so that a probe ends soon.
    size_t size = 16;
    while (size < 2 * corrected.size())
        size *= 2;
    mask = size - 1;
    table.assign(size, Slot{std::numeric_limits<double>::quiet_NaN(), noLine});
    for (double ts : corrected) {
        if (find(ts)) continue;
        uint64_t i = slotOf(ts, mask);
        while (!std::isnan(table[i].ts))
            i = (i + 1) & mask;
        table[i].ts = ts;
        ++count;
    }
    // Only times that some line corrects can be a step of a chain.
    for (size_t i = 0; i < entries.size(); ++i)
        if (Slot* slot = find(entries[i].ts); slot && slot->first == noLine) slot->first = i;
}

template <typename Entry> size_t BasicCorrections<Entry>::root(size_t index) const {
    if (!entries[index].overrides_ts) return index;
    // Chains are short; a small list finds a repeat, a set takes over should one be long.
    std::vector<size_t> visited{index};
    std::unordered_set<size_t> visitedSet;
    size_t current = index;
    while (entries[current].overrides_ts) {
        const Slot* target = find(*entries[current].overrides_ts);
        if (!target || target->first == noLine) break;
        const size_t next = target->first;
        const bool seen = visitedSet.empty()
                              ? std::find(visited.begin(), visited.end(), next) != visited.end()
                              : visitedSet.contains(next);
        if (seen) break;
        if (visitedSet.empty() && visited.size() >= 32) visitedSet.insert(visited.begin(), visited.end());
        if (visitedSet.empty()) {
            visited.push_back(next);
        } else {
            visitedSet.insert(next);
        }
        current = next;
    }
    return current;
}

} // namespace vellorin
