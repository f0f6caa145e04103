// The Store's own operations: its cards' places and states, lookups and deck
// summaries. The members that hand their work to the loader, the replay,
// recording and the query classes are defined beside that work (StoreLoader,
// Replay, Recorded, DueQueries, DeckQueries), which reads the Store; so the
// Store includes none of them.
#include "core/store/Store.hpp"

#include "core/base/Json.hpp"
#include "core/base/Parallel.hpp"
#include "core/collection/DeckName.hpp"
#include "core/content/Authoring.hpp"

#include <fmt/format.h>

namespace vellorin {

Store::Store(fsrs::FSRSScheduler scheduler, fsrs::AnkiScheduler ankiScheduler)
    : scheduler(std::move(scheduler)), ankiScheduler(std::move(ankiScheduler)) {}

// --- Loading -------------------------------------------------------------------

std::unordered_set<int64_t> Store::takenIDs() const {
    // Note ids count too: a note minted in the same millisecond as an earlier
    // note's id must not become its sibling.
    std::unordered_set<int64_t> taken = Authoring::takenIDs(cards);
    taken.insert(loggedIDs.begin(), loggedIDs.end());
    return taken;
}

// --- Decks, limits and lookups ---------------------------------------------------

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
    Parallel::forRanges(cards.size(), noters, [&](size_t begin, size_t end) {
        for (size_t place = begin; place < end; ++place) {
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

bool Store::deckExists(const std::string& deck) const {
    const std::vector<std::string> names = deckNames();
    return std::find(names.begin(), names.end(), deck) != names.end();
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
