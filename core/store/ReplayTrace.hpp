// The trace of a replay: every answered review with the card's state before
// and after it, in answer order.
//
// A load answers about a million reviews, and most readers only count them,
// so a step is kept small: the merged review it answers (whose whole entry is
// decoded again from its line when asked for), the time, and the state after,
// packed; the state before is the card's previous step's state after, or the
// state the card had when the replay reached it. A step given whole (recorded
// or built by hand) keeps its entry and both states as given. Reading a step
// gives it whole (ReplayStep); `at`, `cardID` and `grade` read it without
// decoding its entry.
#pragma once

#include "core/base/SharedPrefix.hpp"
#include "core/collection/ReviewLogEntry.hpp"
#include "core/log/ReviewUnion.hpp"
#include "core/store/ReplayMemory.hpp"
#include "engine/FSRS.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace vellorin {

// One answered review with the card's state before and after it.
struct ReplayStep {
    // The answered line; for a corrected review, its latest correction.
    std::shared_ptr<const ReviewLogEntry> entry;
    // The time the answer was computed for: a correction's is that of the
    // review at the start of its chain.
    double at = 0;
    fsrs::FSRSCard before;
    fsrs::FSRSCard after;
};

class ReplayTrace {
public:
    // The days of its preset's due load that an answer read, counted from
    // the day it was given: given the same state before, the same counts on
    // those days give the same answer. None when `first` > `last`.
    struct LoadRead {
        uint8_t first;
        uint8_t last;
        friend bool operator==(const LoadRead&, const LoadRead&) = default;
    };
    static constexpr LoadRead noLoadDay{1, 0};
    // Every day an answer can read: for an answer whose reads were not noted.
    static constexpr LoadRead anyLoadDay{0, 255};

    // An FSRSCard in 48 bytes, every value kept to the bit, with the days
    // the answer that gave it read. Without initializers, so that room for
    // a million steps is made untouched.
    struct PackedCard {
        int64_t step;
        double stability;
        double difficulty;
        double due;
        double lastReview;
        int8_t state;
        uint8_t present; // bits: step, stability, difficulty, last review
        LoadRead read;

        static PackedCard of(const fsrs::FSRSCard& card, LoadRead read = anyLoadDay);
        fsrs::FSRSCard card() const;
    };

    static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

    ReplayTrace() = default;
    // A copy shares the steps so far and keeps room for a session's answers
    // after them, made on the copying thread: the first answer recorded into
    // it then grows nothing.
    ReplayTrace(const ReplayTrace& other);
    ReplayTrace& operator=(const ReplayTrace& other);
    ReplayTrace(ReplayTrace&&) noexcept = default;
    ReplayTrace& operator=(ReplayTrace&&) noexcept = default;

    size_t size() const { return steps.size(); }
    bool empty() const { return steps.empty(); }
    // Room for `count` steps and a study session's answers after them.
    void reserve(size_t count);
    void clear();

    ReplayStep operator[](size_t index) const;
    ReplayStep front() const { return (*this)[0]; }
    ReplayStep back() const { return (*this)[size() - 1]; }
    // Every step whole, in order.
    std::vector<ReplayStep> whole() const;

    double at(size_t index) const { return steps[index].at; }
    int64_t cardID(size_t index) const;
    int64_t grade(size_t index) const;
    fsrs::FSRSCard after(size_t index) const { return packedAfter(index).card(); }
    fsrs::FSRSCard before(size_t index) const;
    LoadRead loadRead(size_t index) const { return packedAfter(index).read; }

    // A step given whole.
    void push_back(const ReplayStep& step, LoadRead read = anyLoadDay);
    // Whether the step was given whole rather than answered from the merged reviews.
    bool isGiven(size_t index) const { return steps[index].entry & given; }
    // Answers the step again: its state after, and for a step given whole its
    // state before (a later step of an answered review reads its card's
    // previous step's state after).
    void answerAgain(size_t index, const fsrs::FSRSCard& before, const fsrs::FSRSCard& after, LoadRead read);
    // Drops the last step: its answer is taken back.
    void pop_back();

    // The replay's own: the merged reviews its steps answer (once, before the
    // first `answered`), and one answered review. `previous` is the card's
    // step before this one in this trace, or `none` with `before` its state.
    // Returns the new step's index.
    bool hasMergedReviews() const { return answering; }
    // Those merged reviews, shared with every copy of the trace (none unless
    // it answers from them), and the entries of the steps given whole since,
    // in order: together, every review line the replay was given.
    std::shared_ptr<const MergedReviews> mergedReviews() const { return reviews; }
    const std::vector<std::shared_ptr<const ReviewLogEntry>>& givenEntries() const { return wholeEntries; }
    void answerFrom(MergedReviews reviews);
    uint32_t answered(size_t review, double at, uint32_t previous, const fsrs::FSRSCard& before,
                      const fsrs::FSRSCard& after, LoadRead read);
    // The state a card had when the replay reached it, as the `previous` of its first step.
    uint32_t startedAt(const fsrs::FSRSCard& before) { return keptBefore(before); }
    // Room for the states of `count` more cards, kept in one block, and for
    // those of the answers recorded after the load.
    void reserveStarts(size_t count) { befores.whole().reserve(withHeadroom(befores.size() + count)); }
    // Room for `count` steps that `answeredAt` writes, each once and any
    // number of them at a time; returns the first one's index. The room is
    // left untouched until then, as most of its pages are new. Room for the
    // answers recorded after the load is made with it: growing a million
    // steps by one answer would copy them all on the thread that answers.
    size_t makeRoom(size_t count);
    // One answered review written at `index`; `previous` as for `answered`, never `none`.
    void answeredAt(size_t index, size_t review, double at, uint32_t previous, const fsrs::FSRSCard& after,
                    LoadRead read) {
        steps.write(index) = {static_cast<uint32_t>(review), previous, at, PackedCard::of(after, read)};
    }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ReplayStep;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ReplayStep;

        iterator(const ReplayTrace* trace, size_t index) : trace(trace), index(index) {}
        ReplayStep operator*() const { return (*trace)[index]; }
        struct Arrow {
            ReplayStep step;
            const ReplayStep* operator->() const { return &step; }
        };
        Arrow operator->() const { return {**this}; }
        iterator& operator++() {
            ++index;
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++index;
            return was;
        }
        bool operator==(const iterator& other) const { return index == other.index; }

    private:
        const ReplayTrace* trace;
        size_t index;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

private:
    // `entry` is a merged review's index, or with the high bit a whole entry's;
    // `before` a step's index, or with the high bit a kept state's.
    // A cache line each: steps written side by side share none.
    struct alignas(64) Step {
        uint32_t entry;
        uint32_t before;
        double at;
        PackedCard after;
    };
    static_assert(sizeof(Step) == 64 && std::is_trivially_default_constructible_v<Step>);
    static constexpr uint32_t given = 0x8000'0000u;

    uint32_t keptBefore(const fsrs::FSRSCard& before);
    const PackedCard& packedAfter(size_t index) const {
        if (!answeredAgain.empty())
            if (const PackedCard* again = answeredAgainAt(index)) return *again;
        return steps[index].after;
    }
    const PackedCard* answeredAgainAt(size_t index) const;
    // A size with room for a long study session after it; untouched room costs no memory.
    static size_t withHeadroom(size_t count) { return count + std::max<size_t>(4096, count / 16); }
    static std::shared_ptr<const MergedReviews> noReviews();

    // Shared with the copies up to the point each was taken: the load's million steps are copied
    // as a pointer, and a step's state after that changes while they share it is kept in
    // `answeredAgain` (a fold of a retirement answers a few dozen again), by step index.
    SharedPrefix<Step, UntouchedAllocator<Step>> steps;
    std::vector<std::pair<uint32_t, PackedCard>> answeredAgain;
    // Shared: a Store copied keeps one copy of a million records.
    std::shared_ptr<const MergedReviews> reviews = noReviews();
    bool answering = false;
    std::vector<std::shared_ptr<const ReviewLogEntry>> wholeEntries;
    SharedPrefix<PackedCard, LargeAllocator<PackedCard>> befores;
};

} // namespace vellorin
