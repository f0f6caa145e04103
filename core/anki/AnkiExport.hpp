// Handing the collection back to Anki: the export plan (the reviews done here
// as Anki review-log rows and each card's Anki scheduling fields), the
// report and expectations of an export, the texts that offer it, and the
// export itself.
//
// The system stores no schedule; the plan rebuilds what Anki keeps on each
// card row from the replayed FSRS state. Statistics take the same rows and
// schedules (position 0) straight from the store and its replay trace. Day
// numbers are floor((t - crt) / 86,400), no rollover hour, no time zone.
#pragma once

#include "core/anki/AnkiPackage.hpp"
#include "core/store/Store.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorin {

class SyncManager;

namespace AnkiExport {

enum class Format { colpkg, apkg };
std::string rawValue(Format format);
inline constexpr Format allFormats[] = {Format::colpkg, Format::apkg};

struct Options {
    Format format = Format::colpkg;
    bool includeMedia = true;
};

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

// The outcome of an export; every key is always written.
struct Report {
    std::string format;
    std::string source = "snapshot"; // or "rebuilt"
    int64_t cards = 0;
    int64_t notes = 0;
    int64_t decks = 0;
    int64_t anki_reviews = 0;
    int64_t veruduva_reviews = 0;
    int64_t rescheduled = 0;
    int64_t created_cards = 0;
    int64_t edited_notes = 0;
    int64_t moved_cards = 0;
    int64_t removed_cards = 0;
    int64_t new_decks = 0;
    int64_t new_presets = 0;
    int64_t removed_decks = 0;
    int64_t media_files = 0;
    int64_t media_bytes = 0;
    int64_t bytes = 0;
    int64_t orphan_reviews = 0;
    std::vector<std::string> remarks;

    // One line for the backup pane, in the teacher language.
    std::string summary() const;
    nlohmann::json toJson() const;
};

// The texts that offer the two formats, in the teacher language.
namespace Copy {
std::string pitch();
std::string label(Format format);
std::string howTo(Format format);
} // namespace Copy

struct Readiness {
    bool ready = false;
    std::optional<std::string> reason;
};

// The whole export: load, plan, patch the kept Anki file or build one from
// nothing in a private working folder, pack, report. Nothing of the
// collection, its logs or the kept Anki file changes; the destination appears
// only when the package is complete. Throws ExportFailure, StoreError and
// file errors.
Report write(const std::filesystem::path& destination, SyncManager& sync, const Options& options,
             const std::optional<std::filesystem::path>& expectations = std::nullopt,
             const Progress& progress = {});

// Whether this device can export the collection: a collection exists, and it
// was made here or its kept Anki file is here. Reads the bundle's card list
// the first time for each version of the bundle (a second or so for a large
// one), and only a file check after: `knownReadiness` gives the answer when it
// needs no read, for a caller that must not wait.
Readiness readiness();
std::optional<Readiness> knownReadiness();

// "source.anki2" beside the bundle, else "source/collection.anki2", else none.
std::optional<std::filesystem::path> snapshotURL(const std::filesystem::path& bundle);

// The imported media folder, then the user media folder, each sorted; hidden
// names, folders, unsafe names and names repeated up to letter case left out.
std::vector<MediaFile> mediaFiles(const Store& store);

// A summary's size: decimal units in file style ("12.3 MB", "12,3 Mo").
std::string byteCount(int64_t bytes, bool french);

} // namespace AnkiExport
} // namespace vellorin
