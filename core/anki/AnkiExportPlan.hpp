// The export plan: the reviews done here as Anki review-log rows and each
// card's Anki scheduling fields, with what a correct export contains.
//
// The system stores no schedule; the plan rebuilds what Anki keeps on each
// card row from the replayed FSRS state. Statistics take the same rows and
// schedules (position 0) straight from the store and its replay trace. Day
// numbers are floor((t - crt) / 86,400), no rollover hour, no time zone.
#pragma once

#include "core/store/Store.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellorin::AnkiExport {

enum class Format { colpkg, apkg };
std::string rawValue(Format format);
inline constexpr Format allFormats[] = {Format::colpkg, Format::apkg};

// One review done here as an Anki review-log row.
struct Review {
    int64_t card = 0;
    double at = 0; // the time the step was replayed at
    int64_t ease = 0;
    int64_t interval = 0; // days when positive, seconds when negative
    std::optional<int64_t> lastInterval;
    std::optional<double> difficulty;
    int64_t milliseconds = 0; // 0 to 60,000
    int64_t kind = 0;         // 0 learning, 1 review, 2 relearning
    bool firstHere = false;
    bool operator==(const Review&) const = default;
};

// Anki's scheduling fields of one card.
struct Schedule {
    int64_t type = 0;
    int64_t queue = 0;
    int64_t due = 0;
    int64_t interval = 0;
    int64_t left = 0;
    bool operator==(const Schedule&) const = default;
};

struct Plan {
    // What a correct export of the collection contains, for outside checks.
    struct Expectations {
        struct Card {
            int64_t cid = 0;
            int64_t nid = 0;
            std::string deck;
            int64_t ord = 0;
            std::string kind; // "new", "learning", "review", "relearning"
            std::optional<int64_t> due_day;
            std::optional<int64_t> due_at;
            std::optional<double> stability;
            std::optional<double> difficulty;
            int64_t answers_here = 0;
            int64_t lapses_here = 0;
            bool written_here = false;
            std::optional<std::string> preset;
            FieldMap fields;
        };
        struct Review {
            int64_t cid = 0;
            int64_t at_ms = 0;
            int64_t ease = 0;
        };
        int64_t crt = 0;
        std::vector<Card> cards;
        std::vector<int64_t> removed;
        std::vector<Review> reviews;
        std::vector<std::string> decks;

        nlohmann::json toJson() const;
    };

    Store store;
    std::vector<Store::ReplayStep> steps;
    std::unordered_set<int64_t> imported;
    std::vector<AnkiExport::Review> reviews;
    std::unordered_map<int64_t, int64_t> answersHere;
    std::unordered_map<int64_t, int64_t> lapsesHere;
    // The stability each card in relearning had when its lapse put it there.
    std::unordered_map<int64_t, double> lapseStabilities;
    double now = 0;

    // `now` is the current time unless given.
    Plan(Store store, std::vector<Store::ReplayStep> steps, std::unordered_set<int64_t> imported,
         std::optional<double> now = std::nullopt);

    Schedule schedule(const BundleCard& card, int64_t position) const;
    // The same from the store alone, for readers that need no plan. A relearning
    // card's interval is that of `lapseStability` where known: Anki fixes it at
    // the lapse and keeps it through the relearning steps.
    static Schedule schedule(const Store& store, const BundleCard& card, int64_t position,
                             std::optional<double> lapseStability = std::nullopt);
    // Follows one answer into `lapseStabilities`, answers given in order.
    static void followLapse(std::unordered_map<int64_t, double>& lapseStabilities, int64_t card,
                            const fsrs::FSRSCard& before, const fsrs::FSRSCard& after);
    // The same for one card's stability at its lapse, none when it is not relearning from one.
    static void followLapse(std::optional<double>& lapseStability, const fsrs::FSRSCard& before,
                            const fsrs::FSRSCard& after);
    // One replayed answer as a review-log row, without its time spent and
    // whether it is the card's first here.
    static Review review(int64_t card, double at, int64_t grade, const fsrs::FSRSCard& before,
                         const fsrs::FSRSCard& after, double crt);
    // The cards not removed, in collection order.
    std::vector<const BundleCard*> liveCards() const;
    Expectations expectations() const;
    // An interval in Anki's convention: days from `since` to the card's due
    // (at least 1) in review; in learning, days when the due falls on a later
    // day, else minus the seconds (at least 1).
    static int64_t span(const fsrs::FSRSCard& card, double since, double crt);

    int64_t answers(int64_t card) const;
    int64_t lapses(int64_t card) const;
    // Answers before the import or here: the card is not new.
    bool isReviewed(const BundleCard& card) const { return isReviewed(store, card); }
    static bool isReviewed(const Store& store, const BundleCard& card);
};

} // namespace vellorin::AnkiExport
