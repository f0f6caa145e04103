/*
 * Builds the record of a change and decides whether a view of a deck or a card has to be redone.
 * Anything beyond reviews touches every view; only a change of reviews alone is compared with the
 * deck or card asked about.
 */
#include "live/app/StoreChange.hpp"

#include "core/collection/DeckName.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/Store.hpp"

#include <algorithm>

namespace vellorin {

StoreChange StoreChange::answered(CardID card) {
    StoreChange change;
    change.read = Read::none;
    change.reviewed = {card};
    return change;
}

// An empty list leaves both flags false, and the result then touches no deck and no card.
StoreChange StoreChange::wrote(const std::vector<ContentRecord>& lines) {
    StoreChange change;
    change.read = Read::none;
    for (const ContentRecord& line : lines) {
        if (line.kind == "deck")
            change.decks = true;
        else
            change.content = true;
    }
    return change;
}

bool StoreChange::touchesDeck(const Store& store, const std::optional<std::string>& deck) const {
    if (!reviewsOnly()) return true;
    if (reviewed.empty()) return false;
    if (!deck) return true;
    // Both sides are cut to their top deck, so the view of a sub-deck also notices an answer in a
    // sibling.
    const std::string tree = canonicalDeckName(topDeckOf(*deck));
    auto inTree = [&](const BundleCard& card) { return canonicalDeckName(topDeckOf(card.home_deck)) == tree; };
    for (const CardID id : reviewed) {
        const BundleCard* card = store.card(id.value);
        // A card the collection no longer holds tells nothing of where it was.
        if (!card) return true;
        if (inTree(*card)) return true;
        for (const BundleCard& other : store.cards)
            if (other.nid == card->nid && other.cid != card->cid && inTree(other)) return true;
    }
    return false;
}

bool StoreChange::touchesCard(CardID card) const {
    return !reviewsOnly() || std::find(reviewed.begin(), reviewed.end(), card) != reviewed.end();
}

} // namespace vellorin
