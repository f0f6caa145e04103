// The per-review update of a Store: the replay of every device's reviews at
// load, and the same update when one review is recorded.
//
// Which lines count: a line that some later line corrects is left out, and so
// is a cancelling correction (grade 0 or less); every other line is answered
// at the time of the first review of its chain of corrections. Lines are
// answered in that time order (then by their own `ts`, then in log order).
// A review replayed before the switch moment is answered by FSRS, from then
// on by the Anki-compatible scheduler; a recorded review always by the latter.
//
// Values from other devices never reach the engine unchecked: a time outside
// ±1e11 s cannot be answered (the entry is skipped); a state without a
// usable memory (stability or difficulty missing on a review or relearning
// card, or not a finite number) is answered as a new card, learning at step
// 0; a missing step is step 0 to both schedulers.
#pragma once

#include "core/store/Store.hpp"

#include <optional>
#include <vector>

namespace vellorin {

class Replay {
public:
    // Runs the load's replay over the merged entries (ascending `ts`) and fills
    // the Store's states, counters, due load and trace.
    static void run(Store& store, std::vector<ReviewLogEntry> entries,
                    const Store::ReplayObserver& observing);
    // The same over the load's compact records; the trace keeps them. An
    // answer that the imported Anki history holds (the same card, the same
    // millisecond, as an export from here writes it) is in the imported state
    // already and is not answered again.
    static void run(Store& store, MergedReviews merged, const Store::ReplayObserver& observing,
                    const std::vector<AnkiHistoryRow>* importedHistory = nullptr);

    // The Anki-compatible answer that recording gives (the Store is not changed);
    // `read`, when given, takes the days of the due load it read.
    static fsrs::FSRSCard ankiAnswer(const Store& store, const BundleCard& card, const fsrs::FSRSCard& before,
                                     fsrs::FSRSRating rating, double at, ReplayTrace::LoadRead* read = nullptr);

    // The same with the card's scheduler and its reviews in this system so far.
    static fsrs::FSRSCard ankiAnswer(const fsrs::AnkiScheduler& scheduler, const Store& store,
                                     const BundleCard& card, const fsrs::FSRSCard& before,
                                     fsrs::FSRSRating rating, double at, int64_t earlierReviews);

    // After `after` became the card's state: app reviews, lapses, the due load
    // and today's counters. `card` is none for a state without a card.
    static void count(Store& store, const BundleCard* card, int64_t cardID, const fsrs::FSRSCard& before,
                      const fsrs::FSRSCard& after, int64_t grade, double at);
    // The same with the card's counter of app reviews (an element of `store.appReviews`).
    static void count(Store& store, const BundleCard* card, int64_t& appReviews, int64_t cardID,
                      const fsrs::FSRSCard& before, const fsrs::FSRSCard& after, int64_t grade, double at);

    static fsrs::AnkiScheduler::Moment moment(const BundleCard& card, int64_t reps, double at, double crt,
                                              const Store::DueLoad& load);
    static void move(const BundleCard& card, const std::optional<fsrs::FSRSCard>& from,
                     const fsrs::FSRSCard& to, Store::DueLoad& load, double crt);
    static bool isInterdayLearning(const fsrs::FSRSCard& state, double crt);

    // --- Bringing a replayed Store up to date with a change, as a replay of
    // the changed collection would leave it. Each returns false, the Store
    // then half changed and to be dropped, when only a whole replay can tell.

    // Cards of `cards` (ids) whose `deleted` changed since the replay, which
    // read it then as `wasDeleted`: a card that counts in its preset's due
    // load changes what every later answer of that preset balanced against,
    // so those are answered again, from the first of them on. The states
    // that change are noted again where places are noted.
    struct Flip {
        int64_t cardID;
        bool wasDeleted;
    };
    static bool reanswer(Store& store, const std::vector<Flip>& flips);
    // A card's top deck changed from `formerTop` (canonical): today's counts of its answers move with it.
    static void moveToday(Store& store, int64_t cardID, const std::string& formerTop);
    // Takes back the last answer, which `cancel` (a cancelling correction) undoes.
    static bool takeBack(Store& store, const ReviewLogEntry& cancel);

    // Whether a time can be handed to the engine.
    static bool isUsableTime(double unixSeconds);
    // The state as the engine may take it: one whose memory is not usable (not
    // finite, stability 0 or below, difficulty outside 1 to 10) is a new card.
    static fsrs::FSRSCard engineInput(const fsrs::FSRSCard& state);
    // The imported reviews plus those of this system, saturated.
    static int64_t reps(const BundleCard& card, int64_t appReviews);
    // Whether the state counts in the due load.
    static bool countsInDueLoad(const fsrs::FSRSCard& state, double crt);
};

} // namespace vellorin
