// The loaded collection as one value: bundle.json read whole, every device's
// content edits folded in, every device's reviews merged and replayed through
// the scheduling engine. Every screen, walk and command asks it.
//
// Nothing the system computes is stored: states, counters and the due load are
// rebuilt from the bundle and the logs at each load. Between loads only
// `record` changes a Store, in place, after its review is in the log. Queries
// cache nothing: each call scans the collection again (a query of one deck,
// its top deck's cards, whose places the load notes, as it notes each card's
// state by its place). A Store is a plain
// value; copies share only the device logs, the cards until one copy edits
// them (no answer does), and, read-only, the log bytes behind the replay trace.
//
// Collection days are fixed 86,400-second steps from `crt`. A card's top deck
// is its home deck up to the first "::"; daily limits, the counts done today,
// the new-card deck order and the walk-new setting are kept per top deck.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/collection/CollectionContent.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/collection/ReviewLogEntry.hpp"
#include "core/content/DeckOverride.hpp"
#include "core/content/DeckPresets.hpp"
#include "core/log/UnheardLog.hpp"
#include "core/store/DeckLimits.hpp"
#include "core/store/ReplayTrace.hpp"
#include "core/store/StudyScope.hpp"
#include "engine/AnkiScheduler.hpp"
#include "engine/FSRS.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorin {

class BackgroundSyncs;
class DeviceLogs;

struct Store : CollectionContent {
    using ReplayStep = vellorin::ReplayStep;

    struct StudyCounts {
        int64_t new_ = 0; // `new` is a keyword
        int64_t learning = 0;
        int64_t review = 0;
        friend bool operator==(const StudyCounts&, const StudyCounts&) = default;
    };

    // The counts of one top deck, or of the whole collection (no name).
    struct DeckSummary {
        std::optional<std::string> name;
        int64_t new_ = 0;
        int64_t learning = 0;
        int64_t review = 0;
        // Askable cards due for a walk now (learn-ahead 1,200 s).
        int64_t voiceDue = 0;
        // New cards a walk may introduce today.
        int64_t voiceNew = 0;
        // Askable new cards of today's queue held back from walks by their deck's switch.
        int64_t lockedNew = 0;

        std::string label(TeacherLanguage language) const;
        std::string label() const { return label(TeacherLanguage::current()); }
        int64_t total() const { return new_ + learning + review; }
        // The name, or "*" for the whole collection.
        std::string id() const { return name.value_or("*"); }

        // {"name", "new", "learning", "review", "voiceDue", "voiceNew"}, "name" left out when absent.
        nlohmann::ordered_json toJson() const;
        // Requires "new", "learning", "review" and "voiceDue"; throws JsonReadError.
        static DeckSummary fromJson(const nlohmann::json& object);

        friend bool operator==(const DeckSummary&, const DeckSummary&) = default;
    };

    // One review as the history list shows it, or a walk's turn whose answer
    // was not heard: then `unheard` holds it, no review exists, and `root`
    // (and `effective`, the same) only carries what the row shows of it.
    struct HistoryItem {
        ReviewLogEntry root;      // as first recorded
        ReviewLogEntry effective; // the latest correction, or root itself
        std::optional<UnheardTurn> unheard = std::nullopt;
        double id() const { return root.ts; }
    };

    struct StudyQueue {
        std::vector<BundleCard> learning;
        std::vector<BundleCard> main;
    };
    // The same queue naming the store's own cards, for a caller that copies them once itself.
    struct StudyQueueCards {
        std::vector<const BundleCard*> learning;
        std::vector<const BundleCard*> main;
    };

    struct Answer {
        fsrs::FSRSCard before;
        fsrs::FSRSCard after;
    };

    struct CreatableNotetype {
        int64_t id;
        NotetypeMeta meta;
    };

    // Preset key (the card's preset, "" without one) to collection day to the
    // number of cards that fall due that day.
    using DueLoad = std::unordered_map<std::string, std::map<int64_t, int64_t>>;
    using ReplayObserver = std::function<void(const ReplayStep&)>;
    using Clock = std::function<double()>;

    // The moment from which reviews are replayed with the Anki-compatible
    // scheduler (2026-09-18 15:00:00 UTC); FSRS answers earlier ones.
    static constexpr double schedulerSwitchAt = 1'789'743'600.0;
    static constexpr double learnAheadSeconds = 1'200.0;

    Store(fsrs::FSRSScheduler scheduler, fsrs::AnkiScheduler ankiScheduler);

    std::string deck;
    fsrs::FSRSScheduler scheduler;
    std::unordered_map<std::string, fsrs::FSRSScheduler> schedulers;
    fsrs::AnkiScheduler ankiScheduler;
    std::unordered_map<std::string, fsrs::AnkiScheduler> ankiSchedulers;
    std::unordered_map<std::string, DeckLimits> importedLimits;
    // The named presets' own daily limits, which `importedLimits` is made from.
    std::unordered_map<std::string, DeckLimits> presetLimits;
    std::map<std::string, DeckOverride> deckOverrides;
    std::set<std::string> declaredDecks;
    DeckPresets deckPresets;
    // Card id to its place in `cards` (the first card of a shared id); `card(id)` looks one up.
    std::unordered_map<int64_t, size_t> cardsByID;
    // How many of `cards`, from the first, the bundle itself lists: the fold keeps them first and
    // in its order, the cards created here after them. Noted by the load; none for a Store made by hand.
    size_t bundleCardCount = 0;
    // The places in `cards` of each top deck's cards (by canonical name), in
    // order, and by place each card's canonical top deck (an index in `names`)
    // and whether it is askable: noted by the load for `cardCount` cards; none
    // for a Store made by hand. Reading only a deck's own cards spares a query
    // of it the cache misses of every other card's deck name; reading these by
    // place spares a query of every card those of its deck name and texts.
    struct TopDeckPlaces {
        size_t cardCount = 0;
        std::unordered_map<std::string, std::vector<uint32_t>> places;
        std::vector<std::string> names;
        std::vector<uint32_t> topDeckOf;
        std::vector<bool> askable;
        static TopDeckPlaces of(const std::vector<BundleCard>& cards);
    };
    std::shared_ptr<const TopDeckPlaces> topDeckPlaces;
    // The place of one of `cards`, or none for a copy held elsewhere.
    std::optional<size_t> placeOf(const BundleCard& card) const {
        const BundleCard* first = cards.data();
        const std::less<const BundleCard*> before;
        if (cards.empty() || before(&card, first) || !before(&card, first + cards.size())) return std::nullopt;
        return static_cast<size_t>(&card - first);
    }
    // The canonical top deck the load noted for one of `cards`, or none.
    const std::string* notedTopDeck(const BundleCard& card) const {
        const std::optional<size_t> place = notedPlace(card);
        return place ? &topDeckPlaces->names[topDeckPlaces->topDeckOf[*place]] : nullptr;
    }
    std::optional<bool> notedAskable(const BundleCard& card) const {
        const std::optional<size_t> place = notedPlace(card);
        return place ? std::optional<bool>(topDeckPlaces->askable[*place]) : std::nullopt;
    }
    // The places `forEachCardOf` reads; none: every card.
    const std::vector<uint32_t>* placesOf(const std::optional<std::string>& deck) const;
    // Calls `visit` with every card a query of `deck` and its subdecks must
    // look at, in collection order: its top deck's cards where their places
    // are known (and `cards` still numbers what they were noted for), else
    // every card. The caller still tests each card's deck.
    template <typename Visit> void forEachCardOf(const std::optional<std::string>& deck, Visit&& visit) const {
        if (const std::vector<uint32_t>* places = placesOf(deck)) {
            for (uint32_t place : *places)
                visit(cards[place]);
            return;
        }
        for (const BundleCard& card : cards)
            visit(card);
    }
    // Every card and note id the content logs name, whether or not it became a card.
    std::unordered_set<int64_t> loggedIDs;
    double dayStart = 0;
    double crt = 0;
    std::unordered_map<int64_t, fsrs::FSRSCard> states;
    std::unordered_map<int64_t, int64_t> appReviews;
    // Each card's state and answers here, by place in `cards`, as `states` and
    // `appReviews` hold them: a query walking the cards reads these in order,
    // where the maps cost a cache miss or two per card. Noted by the load and
    // kept by `record`; anything else that writes either map notes the card's
    // place again. Only the first card of a shared id is noted; a Store made
    // by hand notes none.
    struct PlacedState {
        int64_t cid = 0;
        int64_t reviewsHere = 0;
        fsrs::FSRSCard state;
        bool noted = false;
        bool hasState = false;
    };
    std::vector<PlacedState> placedStates;
    // Notes every card's place from the maps.
    void notePlaces();
    // Notes again the place of the card with that id, where places are noted.
    void notePlace(int64_t cardID);
    // The noted place of a card of `cards`, or none: the card is a copy held
    // elsewhere, its place is not noted, or `cards` changed since.
    const PlacedState* placedState(const BundleCard& card) const {
        if (placedStates.size() != cards.size()) return nullptr;
        const std::optional<size_t> place = placeOf(card);
        if (!place) return nullptr;
        const PlacedState& placed = placedStates[*place];
        return placed.noted && placed.cid == card.cid ? &placed : nullptr;
    }
    std::unordered_map<int64_t, int64_t> appLapses;
    std::unordered_map<std::string, int64_t> newDoneToday;
    std::unordered_map<std::string, int64_t> reviewsDoneToday;
    DueLoad dueLoad;
    ReplayTrace replay;
    std::filesystem::path logURL;
    std::filesystem::path contentURL;
    // The last `ts` of the merged content logs: a new edit is ordered after it (ContentStore::orderAfter).
    double latestContentTs = -std::numeric_limits<double>::infinity();
    // The bundle.json it was read from, and that file's `source`.
    std::filesystem::path bundleURL;
    std::optional<std::string> bundleSource;
    // The device logs the load was given, shared by every copy; it outlives
    // the Store (the process-wide one, or a test's own).
    DeviceLogs* logs = nullptr;

    // The members below that hand their work on are defined beside that work,
    // which reads the Store: the load in StoreLoader.cpp, the replay's in
    // Replay.cpp, recording in Recorded.cpp, the queue queries in
    // DueQueries.cpp and the deck queries in DeckQueries.cpp.

    // --- Loading ---------------------------------------------------------------

    // Builds the whole Store from the located bundle, the content logs and the
    // review logs of every device. `observing` sees each replayed step before
    // it joins `replay`. Throws StoreError, FileError or JsonReadError.
    static Store load(DeviceLogs& logs, const ReplayObserver& observing = {}, const Clock& clock = {});
    // The bundle.json to load, or none.
    static std::optional<std::filesystem::path> locateBundle();
    // Top deck to the largest limits of the known presets its cards use; 20 and
    // 200 for a top deck whose cards name none.
    static std::unordered_map<std::string, DeckLimits>
    importedLimitsOf(const std::vector<BundleCard>& cards,
                     const std::unordered_map<std::string, DeckLimits>& presets);
    // The ids a new note or card must not take: every card's and note's, and every id the content logs name.
    std::unordered_set<int64_t> takenIDs() const;

    // --- Replay and recording ----------------------------------------------------

    static fsrs::AnkiScheduler::Moment moment(const BundleCard& card, int64_t reps, double at, double crt,
                                              const DueLoad& load);
    static void move(const BundleCard& card, const std::optional<fsrs::FSRSCard>& from,
                     const fsrs::FSRSCard& to, DueLoad& load, double crt);
    static bool isInterdayLearning(const fsrs::FSRSCard& state, double crt);

    // Answers the entry with the Anki-compatible scheduler, appends it to
    // `logURL`, then updates this Store. Throws the append's error (nothing
    // changed then), or StoreDataError (unknownCardOrGrade) "recording review
    // for unknown card/grade" when the card has no state, the grade is not 1
    // to 4 or the time cannot be scheduled; nothing is written then. With
    // `syncs`, the line's sync to the disk is made there, after this returns.
    Answer record(const ReviewLogEntry& entry, BackgroundSyncs* syncs = nullptr);
    // The state the card would have after that answer; none without a state.
    std::optional<fsrs::FSRSCard> answering(const BundleCard& card, fsrs::FSRSRating rating, double at) const;

    // --- Due queue, new cards and answer delays ----------------------------------

    std::vector<BundleCard> dueQueue(double now, const std::optional<std::string>& deck, bool voiceOnly,
                                     double learnAhead, std::optional<int64_t> limit) const;
    // The due queue as places in `cards`, valid until `cards` changes.
    std::vector<const BundleCard*> dueCards(double now, const std::optional<std::string>& deck, bool voiceOnly,
                                            double learnAhead, std::optional<int64_t> limit) const;
    bool isAskable(const BundleCard& card) const;
    bool isNew(const BundleCard& card) const;
    std::vector<BundleCard> newQueue(const std::optional<std::string>& deck,
                                     std::optional<int64_t> limit) const;
    bool introducesNewOnWalk(const std::string& deck) const;
    std::optional<double> requeueTime(const fsrs::FSRSCard& after, double now) const;
    std::vector<double> buttonSeconds(const BundleCard& card, double at) const;

    // The study queue, the walk's new cards and the deck counts are asked of StudyQueues.

    // --- Decks, limits and lookups -------------------------------------------------

    std::vector<std::string> deckNames() const;
    std::vector<std::string> topDecks() const;
    bool deckExists(const std::string& deck) const;
    int64_t cardCount(const std::string& deck) const;
    std::vector<BundleCard> cardsIn(const std::optional<std::string>& deck) const;
    std::vector<BundleCard> siblings(const BundleCard& card) const;
    DeckLimits deckLimits(const std::string& deck) const;
    bool hasAnkiLimits(const std::string& deck) const;
    const fsrs::FSRSScheduler& schedulerFor(const BundleCard& card) const;
    const fsrs::FSRSScheduler& schedulerFor(int64_t cardID) const;
    const fsrs::AnkiScheduler& ankiSchedulerFor(const BundleCard& card) const;
    std::vector<CreatableNotetype> creatableNotetypes() const;
    std::vector<HistoryItem> historyItems() const;
    // The top deck of the newest walk answer graded by the tutor whose card `cardOf` knows.
    using CardLookup = std::function<const BundleCard*(int64_t cardID)>;
    static std::optional<std::string> lastVoiceDeck(const std::vector<ReviewLogEntry>& entries,
                                                    const CardLookup& cardOf);
    std::filesystem::path userMediaDir() const;
    // Only plain file names resolve (no "/", no leading ".", no NUL); none otherwise.
    std::optional<std::filesystem::path> mediaURL(const std::string& name) const;

    // The card of an id (the first of a shared id), or none.
    const BundleCard* card(int64_t cardID) const;

private:
    // The place of one of `cards` where `topDeckPlaces` still numbers them.
    std::optional<size_t> notedPlace(const BundleCard& card) const {
        if (!topDeckPlaces || topDeckPlaces->cardCount != cards.size()) return std::nullopt;
        return placeOf(card);
    }
};

} // namespace vellorin

template <> struct std::hash<vellorin::Store::DeckSummary> {
    std::size_t operator()(const vellorin::Store::DeckSummary& summary) const noexcept {
        std::size_t seed = summary.name ? std::hash<std::string>{}(*summary.name) : 0x2a;
        for (int64_t value :
             {summary.new_, summary.learning, summary.review, summary.voiceDue, summary.voiceNew})
            seed ^= std::hash<int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
