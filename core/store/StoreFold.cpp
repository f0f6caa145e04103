#include "core/store/StoreFold.hpp"

#include "core/collection/CollectionDay.hpp"
#include "core/collection/DeckName.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreLoader.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vellorin {

namespace {

// The load's day origin for `now`: a fold on another day than the load's would keep the old day's counts.
bool sameDay(const Store& store, double now) {
    return startOfCollectionDay(collectionDay(now, store.crt), store.crt) == store.dayStart;
}

// Whether any review line the replay was given names the card.
bool reviewed(const Store& store, int64_t cardID) {
    const auto& merged = store.replay.mergedReviews()->reviews;
    if (std::any_of(merged.begin(), merged.end(),
                    [&](const CompactReview& line) { return line.card_id == cardID; }))
        return true;
    const auto& given = store.replay.givenEntries();
    return std::any_of(given.begin(), given.end(),
                       [&](const auto& entry) { return entry->card_id.value == cardID; });
}

// With no card added and none moved to another top deck, the load's places of
// the top decks stand; only the touched cards' texts may have changed whether
// they can be asked aloud. False where the places were never noted.
template <typename Touched> bool keepTopDeckPlaces(Store& store, const Touched& touched) {
    const std::shared_ptr<const Store::TopDeckPlaces>& noted = store.topDeckPlaces;
    if (!noted || noted->cardCount != store.cards.size() || noted->askable.size() != store.cards.size())
        return false;
    std::shared_ptr<Store::TopDeckPlaces> changed;
    for (const auto& [cardID, was] : touched) {
        const size_t place = store.cardsByID.at(cardID);
        const bool askable = DueQueries::isAskableText(store.cards[place]);
        if (askable == noted->askable[place]) continue;
        // Copied only when one changes: other copies of the Store share them.
        if (!changed) changed = std::make_shared<Store::TopDeckPlaces>(*noted);
        changed->askable[place] = askable;
    }
    if (changed) store.topDeckPlaces = std::move(changed);
    return true;
}

} // namespace

bool StoreFold::content(Store& store, const std::vector<ContentRecord>& lines, double now) {
    if (lines.empty()) return true;
    if (!sameDay(store, now)) return false;
    // The load sorts the merged lines by `ts`, stably; lines after every one
    // it read fold last, in that order.
    std::vector<ContentRecord> later = lines;
    std::stable_sort(later.begin(), later.end(),
                     [](const ContentRecord& a, const ContentRecord& b) { return a.ts < b.ts; });
    if (!std::isfinite(later.back().ts) || !(later.front().ts > store.latestContentTs)) return false;

    const bool ofCards = std::any_of(later.begin(), later.end(),
                                     [](const ContentRecord& line) { return line.kind == "card"; });
    struct Was {
        bool deleted;
        std::string top;
    };
    std::unordered_map<int64_t, Was> touched;
    for (const ContentRecord& line : later)
        if (line.kind == "card" && line.card_id)
            if (const BundleCard* card = store.card(*line.card_id))
                touched.try_emplace(card->cid, Was{card->deleted, canonicalDeckName(card->topDeck())});

    const size_t before = store.cards.size();
    ContentStore::Folded folded;
    // Copied only when another Store shares them.
    if (ofCards) folded.cards = store.cards.release();
    folded.places = std::move(store.cardsByID);
    folded.deckOverrides = std::move(store.deckOverrides);
    folded.declaredDecks = std::move(store.declaredDecks);
    folded.deckPresets = std::move(store.deckPresets);
    folded.loggedIDs = std::move(store.loggedIDs);
    const bool foldedAll = ContentStore::foldLater(folded, later, store.notetypes);
    if (ofCards) store.cards = std::move(folded.cards);
    store.cardsByID = std::move(folded.places);
    store.deckOverrides = std::move(folded.deckOverrides);
    store.declaredDecks = std::move(folded.declaredDecks);
    store.deckPresets = std::move(folded.deckPresets);
    store.loggedIDs = std::move(folded.loggedIDs);
    if (!foldedAll) return false;
    store.latestContentTs = later.back().ts;
    if (!ofCards) return true;

    // New cards start from their own state, as the load's imported ones; a
    // review the logs hold for one would have been answered by a load.
    bool decksMoved = store.cards.size() != before;
    for (size_t place = before; place < store.cards.size(); ++place) {
        const BundleCard& card = store.cards[place];
        if (reviewed(store, card.cid)) return false;
        fsrs::FSRSCard state;
        try {
            state = StoreLoader::importedState(card.state);
        } catch (const std::exception&) {
            return false;
        }
        const auto [kept, first] = store.states.try_emplace(card.cid, state);
        if (first && !card.deleted && Replay::countsInDueLoad(kept->second, store.crt))
            store.dueLoad[card.preset.value_or("")][collectionDay(kept->second.due, store.crt)] += 1;
    }
    std::vector<Replay::Flip> flips;
    for (const auto& [cardID, was] : touched) {
        const BundleCard& card = *store.card(cardID);
        if (card.deleted != was.deleted) flips.push_back({cardID, was.deleted});
        if (canonicalDeckName(card.topDeck()) != was.top) {
            decksMoved = true;
            Replay::moveToday(store, cardID, was.top);
        }
    }
    if (!Replay::reanswer(store, flips)) return false;
    if (decksMoved) store.importedLimits = StoreLoader::importedLimits(store.cards, store.presetLimits);
    // An edit in place costs what its cards cost: the re-answer noted the states it changed, and the
    // cards kept their places.
    if (!decksMoved && store.placedStates.size() == store.cards.size() && keepTopDeckPlaces(store, touched))
        return true;
    store.topDeckPlaces = std::make_shared<const Store::TopDeckPlaces>(Store::TopDeckPlaces::of(store.cards));
    store.notePlaces();
    return true;
}

bool StoreFold::review(Store& store, const ReviewLogEntry& line, double now) {
    return sameDay(store, now) && Replay::takeBack(store, line);
}

} // namespace vellorin
