// The new, learning and review counts of every top deck, kept up to date one
// answer at a time: what each card is in today's queue is kept, so an answer
// reads its own card again instead of the whole collection.
//
// The counts are those of StudyQueues::countsByTopDeck at the same time:
// limits and the counts done today are per top deck, so each deck's counts
// follow from how many of its cards are new, reviews and interday learning
// today, and when its intraday learning cards fall due. Valid for the
// collection day it was built on; build it again for another day, scope or a
// Store whose cards changed otherwise.
#pragma once

#include "core/store/Store.hpp"
#include "engine/AnkiQueue.hpp"

#include <map>
#include <optional>
#include <vector>
#include <string>
#include <unordered_map>

namespace vellorin {

class TopDeckCounts {
public:
    // What one top deck's counts are made of today.
    struct Tally {
        int64_t new_ = 0;
        int64_t review = 0;
        int64_t interdayLearning = 0;
        // Those due by the next day's start, the only ones the day's queue
        // holds, in order: counted at every answer by a search, and freed at
        // once, where a tree took a walk over it and a free for each.
        std::vector<double> intradayDues;
        bool operator==(const Tally&) const = default;
    };

    TopDeckCounts(const Store& store, double now, StudyScope scope);

    // The counts a deck's tally gives at `now` under its day's limits; none when it has nothing to study.
    static std::optional<Store::StudyCounts> cut(const Tally& tally, const fsrs::AnkiQueue::Limits& limits,
                                                 double now);

    // Reads one card of `store` again (after its answer was recorded).
    void cardChanged(const Store& store, int64_t cardID);
    // False once `now` falls on another collection day than the build's.
    bool holdsAt(const Store& store, double now) const;
    // By canonical top-deck name; a top deck with nothing to study has no entry.
    std::map<std::string, Store::StudyCounts> counts(const Store& store, double now) const;
    // By canonical top-deck name, as counts() reads them.
    const std::map<std::string, Tally>& tallies() const { return decks_; }
    StudyScope scope() const { return scope_; }
    int64_t today() const { return today_; }

private:
    enum class Kind { new_, review, interdayLearning, intradayLearning };
    struct Entry {
        std::string deck;
        Kind kind;
        double due; // intraday learning only
    };
    void keep(int64_t cardID, fsrs::AnkiQueue::Card queued);
    void add(const Entry& entry);
    void remove(const Entry& entry);
    void read(const Store& store, const BundleCard& card);

    StudyScope scope_;
    // While the build reads every card: dues are sorted once at its end.
    bool building_ = true;
    int64_t today_;
    double nextDayAt_;
    std::unordered_map<int64_t, Entry> entries_;
    std::map<std::string, Tally> decks_;
};

} // namespace vellorin
