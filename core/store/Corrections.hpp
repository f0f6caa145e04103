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

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vellorin {

class Corrections {
public:
    // `entries` in merged order; it must outlive this value.
    explicit Corrections(const std::vector<ReviewLogEntry>& entries);

    // Some line corrects the review at this time, so a later line stands for it.
    bool isOverridden(double ts) const { return find(ts) != nullptr; }

    // Whether the line counts at all: not corrected by a later line, and not a
    // cancelling correction (grade 0 or less).
    bool stands(const ReviewLogEntry& entry) const {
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

    const std::vector<ReviewLogEntry>& entries;
    std::vector<Slot> table; // an empty slot holds NaN
    size_t mask = 0;
    size_t count = 0;
};

} // namespace vellorin
