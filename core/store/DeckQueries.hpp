// The lesser queries of a Store: deck names and the deck tree, the cards of
// a deck and of a note, a deck's daily limits, note types, the review history
// with its corrections, the deck of the last walk, and where media files lie.
#pragma once

#include "core/store/Store.hpp"

namespace vellorin {

class DeckQueries {
public:
    explicit DeckQueries(const Store& store) : store(store) {}

    std::vector<std::string> deckNames() const;
    std::vector<std::string> topDecks() const;
    int64_t cardCount(const std::string& deck) const;
    std::vector<BundleCard> cardsIn(const std::optional<std::string>& deck) const;
    std::vector<BundleCard> siblings(const BundleCard& card) const;
    DeckLimits deckLimits(const std::string& deck) const;
    bool hasAnkiLimits(const std::string& deck) const;
    std::vector<Store::CreatableNotetype> creatableNotetypes() const;
    std::filesystem::path userMediaDir() const;
    std::optional<std::filesystem::path> mediaURL(const std::string& name) const;

    // The history of merged review lines, newest first.
    static std::vector<Store::HistoryItem> historyItems(const std::vector<ReviewLogEntry>& entries);
    static std::optional<std::string> lastVoiceDeck(const std::vector<ReviewLogEntry>& entries,
                                                    const Store::CardLookup& cardOf);

private:
    const Store& store;
};

} // namespace vellorin
