// The Store's own operations: recording, lookups, and the doors to the
// loader, the replay and the query classes that do the larger work.
#include "core/store/Store.hpp"

#include "core/collection/DeckName.hpp"
#include "core/store/Recorded.hpp"

#include "core/base/Json.hpp"
#include "core/base/Parallel.hpp"
#include "core/content/Authoring.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/DeckQueries.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreDataError.hpp"
#include "core/store/StoreLoader.hpp"

#include <fmt/format.h>

namespace vellorin {

Store::Store(fsrs::FSRSScheduler scheduler, fsrs::AnkiScheduler ankiScheduler)
    : scheduler(std::move(scheduler)), ankiScheduler(std::move(ankiScheduler)) {}

// --- Loading -------------------------------------------------------------------

Store Store::load(DeviceLogs& logs, const ReplayObserver& observing, const Clock& clock) {
    return StoreLoader::load(logs, observing, clock);
}

std::optional<std::filesystem::path> Store::locateBundle() {
    return StoreLoader::locate(StoreLoader::BundleSearch::current());
}

std::unordered_map<std::string, DeckLimits>
Store::importedLimitsOf(const std::vector<BundleCard>& cards,
                        const std::unordered_map<std::string, DeckLimits>& presets) {
    return StoreLoader::importedLimits(cards, presets);
}

std::unordered_set<int64_t> Store::takenIDs() const {
    // Note ids count too: a note minted in the same millisecond as an earlier
    // note's id must not become its sibling.
    std::unordered_set<int64_t> taken = Authoring::takenIDs(cards);
    taken.insert(loggedIDs.begin(), loggedIDs.end());
    return taken;
}

// --- Replay and recording ------------------------------------------------------

fsrs::AnkiScheduler::Moment Store::moment(const BundleCard& card, int64_t reps, double at, double crt,
                                          const DueLoad& load) {
    return Replay::moment(card, reps, at, crt, load);
}

void Store::move(const BundleCard& card, const std::optional<fsrs::FSRSCard>& from, const fsrs::FSRSCard& to,
                 DueLoad& load, double crt) {
    Replay::move(card, from, to, load, crt);
}

bool Store::isInterdayLearning(const fsrs::FSRSCard& state, double crt) {
    return Replay::isInterdayLearning(state, crt);
}

namespace {

// Answers the entry and updates the Store; `append` writes it to the log first.
Store::Answer answerEntry(Store& store, const ReviewLogEntry& entry, bool append, BackgroundSyncs* syncs = nullptr) {
    const int64_t card = entry.card_id.value;
    auto state = store.states.find(card);
    const std::optional<fsrs::FSRSRating> rating = fsrs::ratingFromRaw(entry.final_grade);
    if (state == store.states.end() || !rating || !Replay::isUsableTime(entry.ts))
        throw StoreDataError(StoreDataError::Kind::unknownCardOrGrade,
                             "recording review for unknown card/grade");
    const fsrs::FSRSCard before = state->second;
    const BundleCard* recorded = store.card(card);
    const fsrs::FSRSCard after = recorded
                                     ? Replay::ankiAnswer(store, *recorded, before, *rating, entry.ts)
                                     : store.scheduler.review(Replay::engineInput(before), *rating, entry.ts);
    // The log first: a Store never shows an answer that is not in it.
    if (append) ReviewLog::append(entry, store.logURL, syncs);
    state->second = after;
    store.replay.push_back({std::make_shared<const ReviewLogEntry>(entry), entry.ts, before, after});
    Replay::count(store, recorded, card, before, after, entry.final_grade, entry.ts);
    store.notePlace(card);
    return {before, after};
}

} // namespace

Store::Answer Store::record(const ReviewLogEntry& entry, BackgroundSyncs* syncs) {
    return answerEntry(*this, entry, true, syncs);
}

Store::Answer applyRecorded(Store& store, const ReviewLogEntry& entry) { return answerEntry(store, entry, false); }

std::optional<fsrs::FSRSCard> Store::answering(const BundleCard& card, fsrs::FSRSRating rating,
                                               double at) const {
    auto state = states.find(card.cid);
    if (state == states.end() || !Replay::isUsableTime(at)) return std::nullopt;
    return Replay::ankiAnswer(*this, card, state->second, rating, at);
}

// --- Due queue, new cards and answer delays ------------------------------------

std::vector<BundleCard> Store::dueQueue(double now, const std::optional<std::string>& deck, bool voiceOnly,
                                        double learnAhead, std::optional<int64_t> limit) const {
    return DueQueries(*this).dueQueue(now, deck, voiceOnly, learnAhead, limit);
}
std::vector<const BundleCard*> Store::dueCards(double now, const std::optional<std::string>& deck, bool voiceOnly,
                                               double learnAhead, std::optional<int64_t> limit) const {
    return DueQueries(*this).dueCards(now, deck, voiceOnly, learnAhead, limit);
}
bool Store::isAskable(const BundleCard& card) const {
    return DueQueries(*this).isAskable(card);
}
bool Store::isNew(const BundleCard& card) const {
    return DueQueries(*this).isNew(card);
}
std::vector<BundleCard> Store::newQueue(const std::optional<std::string>& deck,
                                        std::optional<int64_t> limit) const {
    return DueQueries(*this).newQueue(deck, limit);
}
bool Store::introducesNewOnWalk(const std::string& deck) const {
    return DueQueries(*this).introducesNewOnWalk(deck);
}
std::optional<double> Store::requeueTime(const fsrs::FSRSCard& after, double now) const {
    return DueQueries(*this).requeueTime(after, now);
}
std::vector<double> Store::buttonSeconds(const BundleCard& card, double at) const {
    return DueQueries(*this).buttonSeconds(card, at);
}

// --- Decks, limits and lookups ---------------------------------------------------

Store::TopDeckPlaces Store::TopDeckPlaces::of(const std::vector<BundleCard>& cards) {
    TopDeckPlaces made;
    made.cardCount = cards.size();
    made.topDeckOf.reserve(cards.size());
    made.askable.reserve(cards.size());
    CanonicalDeckNames canonical;
    std::unordered_map<std::string_view, uint32_t> indexOf;
    std::string_view lastTop;
    std::vector<uint32_t>* last = nullptr;
    uint32_t lastIndex = 0;
    for (size_t place = 0; place < cards.size(); ++place) {
        // Cards of a deck mostly come together: the maps are searched only when the top deck changes.
        const std::string_view top = cards[place].topDeck();
        if (!last || top != lastTop) {
            const std::string_view name = canonical.of(top);
            last = &made.places[std::string(name)];
            lastIndex = indexOf.try_emplace(name, static_cast<uint32_t>(made.names.size())).first->second;
            if (lastIndex == made.names.size()) made.names.emplace_back(name);
            lastTop = top;
        }
        last->push_back(static_cast<uint32_t>(place));
        made.topDeckOf.push_back(lastIndex);
        made.askable.push_back(DueQueries::isAskableText(cards[place]));
    }
    return made;
}

namespace {

constexpr size_t placesPerNoter = 16'384;

// The noted card's state and answers here, as the maps hold them now.
void readFromMaps(Store::PlacedState& placed, const Store& store) {
    auto state = store.states.find(placed.cid);
    placed.hasState = state != store.states.end();
    placed.state = placed.hasState ? state->second : fsrs::FSRSCard();
    auto reviews = store.appReviews.find(placed.cid);
    placed.reviewsHere = reviews == store.appReviews.end() ? 0 : reviews->second;
}

} // namespace

void Store::notePlaces() {
    placedStates.assign(cards.size(), {});
    // Side by side: the maps are only read, and each worker writes its own places.
    const size_t noters = Parallel::workersFor(cards.size(), placesPerNoter);
    Parallel::forEach(noters, [&](size_t noter) {
        const size_t end = cards.size() * (noter + 1) / noters;
        for (size_t place = cards.size() * noter / noters; place < end; ++place) {
            PlacedState& placed = placedStates[place];
            placed.cid = cards[place].cid;
            auto first = cardsByID.find(placed.cid);
            placed.noted = first != cardsByID.end() && first->second == place;
            if (placed.noted) readFromMaps(placed, *this);
        }
    });
}

void Store::notePlace(int64_t cardID) {
    if (placedStates.size() != cards.size()) return;
    auto first = cardsByID.find(cardID);
    if (first == cardsByID.end() || first->second >= placedStates.size()) return;
    PlacedState& placed = placedStates[first->second];
    if (placed.noted && placed.cid == cardID) readFromMaps(placed, *this);
}

const std::vector<uint32_t>* Store::placesOf(const std::optional<std::string>& deck) const {
    if (!deck || !topDeckPlaces || topDeckPlaces->cardCount != cards.size()) return nullptr;
    const std::string_view top = topDeckOf(*deck);
    // "A:" holds "A:::B", whose top deck is "A": such a name is looked for in every card.
    if (top.ends_with(':')) return nullptr;
    static const std::vector<uint32_t> none;
    auto found = topDeckPlaces->places.find(canonicalDeckName(top));
    return found == topDeckPlaces->places.end() ? &none : &found->second;
}

std::vector<std::string> Store::deckNames() const {
    return DeckQueries(*this).deckNames();
}
std::vector<std::string> Store::topDecks() const {
    return DeckQueries(*this).topDecks();
}
bool Store::deckExists(const std::string& deck) const {
    const std::vector<std::string> names = deckNames();
    return std::find(names.begin(), names.end(), deck) != names.end();
}
int64_t Store::cardCount(const std::string& deck) const {
    return DeckQueries(*this).cardCount(deck);
}
std::vector<BundleCard> Store::cardsIn(const std::optional<std::string>& deck) const {
    return DeckQueries(*this).cardsIn(deck);
}
std::vector<BundleCard> Store::siblings(const BundleCard& card) const {
    return DeckQueries(*this).siblings(card);
}
DeckLimits Store::deckLimits(const std::string& deck) const {
    return DeckQueries(*this).deckLimits(deck);
}
bool Store::hasAnkiLimits(const std::string& deck) const {
    return DeckQueries(*this).hasAnkiLimits(deck);
}

const fsrs::FSRSScheduler& Store::schedulerFor(const BundleCard& card) const {
    if (card.preset)
        if (auto preset = schedulers.find(*card.preset); preset != schedulers.end()) return preset->second;
    return scheduler;
}
const fsrs::FSRSScheduler& Store::schedulerFor(int64_t cardID) const {
    const BundleCard* found = card(cardID);
    return found ? schedulerFor(*found) : scheduler;
}
const fsrs::AnkiScheduler& Store::ankiSchedulerFor(const BundleCard& card) const {
    if (card.preset)
        if (auto preset = ankiSchedulers.find(*card.preset); preset != ankiSchedulers.end())
            return preset->second;
    return ankiScheduler;
}
std::vector<Store::CreatableNotetype> Store::creatableNotetypes() const {
    return DeckQueries(*this).creatableNotetypes();
}
std::vector<Store::HistoryItem> Store::historyItems() const {
    if (!logs) return {};
    return DeckQueries::historyItems(logs->mergedEntries(0).entries);
}
std::optional<std::string> Store::lastVoiceDeck(const std::vector<ReviewLogEntry>& entries,
                                                const CardLookup& cardOf) {
    return DeckQueries::lastVoiceDeck(entries, cardOf);
}
std::filesystem::path Store::userMediaDir() const {
    return DeckQueries(*this).userMediaDir();
}
std::optional<std::filesystem::path> Store::mediaURL(const std::string& name) const {
    return DeckQueries(*this).mediaURL(name);
}

const BundleCard* Store::card(int64_t cardID) const {
    auto entry = cardsByID.find(cardID);
    return entry == cardsByID.end() ? nullptr : &cards[entry->second];
}

// --- Deck summaries ----------------------------------------------------------------

std::string Store::DeckSummary::label(TeacherLanguage language) const {
    if (name) return *name;
    return inLanguage(language, "Whole collection", "Toute la collection");
}

nlohmann::ordered_json Store::DeckSummary::toJson() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (name) object["name"] = *name;
    object["new"] = new_;
    object["learning"] = learning;
    object["review"] = review;
    object["voiceDue"] = voiceDue;
    object["voiceNew"] = voiceNew;
    return object;
}

Store::DeckSummary Store::DeckSummary::fromJson(const nlohmann::json& object) {
    if (!object.is_object())
        throw JsonReadError(JsonReadError::Kind::wrongType, "deck summary: not an object");
    const auto integer = [&](const char* key, bool required) -> int64_t {
        auto found = object.find(key);
        if (found == object.end() || found->is_null()) {
            if (required)
                throw JsonReadError(JsonReadError::Kind::missingKey,
                                    fmt::format("deck summary: no \"{}\"", key));
            return 0;
        }
        if (!found->is_number_integer())
            throw JsonReadError(JsonReadError::Kind::wrongType,
                                fmt::format("deck summary: \"{}\" not an integer", key));
        return found->get<int64_t>();
    };
    DeckSummary summary;
    if (auto name = object.find("name"); name != object.end() && !name->is_null()) {
        if (!name->is_string())
            throw JsonReadError(JsonReadError::Kind::wrongType, "deck summary: \"name\" not a string");
        summary.name = name->get<std::string>();
    }
    summary.new_ = integer("new", true);
    summary.learning = integer("learning", true);
    summary.review = integer("review", true);
    summary.voiceDue = integer("voiceDue", true);
    summary.voiceNew = integer("voiceNew", false);
    return summary;
}

} // namespace vellorin
