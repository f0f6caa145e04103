// The due queue, new cards, the walk-new setting, same-day requeue times and
// answer-button delays: read-only queries of one Store and the time given.
//
// Terms: a card is present when not deleted; it takes part in study when
// present and, if suspended, reviewed here at least once; it is new when it
// had no review before import and none here (its state is not looked at); it
// is askable when voice eligible with a non-blank question and answer.
#pragma once

#include "core/store/Store.hpp"

namespace vellorin {

class DueQueries {
public:
    explicit DueQueries(const Store& store) : store(store) {}

    std::vector<BundleCard> dueQueue(double now, const std::optional<std::string>& deck, bool voiceOnly,
                                     double learnAhead, std::optional<int64_t> limit) const;
    // The same cards, in the same order, as places in the Store's cards.
    std::vector<const BundleCard*> dueCards(double now, const std::optional<std::string>& deck, bool voiceOnly,
                                            double learnAhead, std::optional<int64_t> limit) const;
    bool isAskable(const BundleCard& card) const;
    // The same read in the card's own values, for a card of any Store.
    static bool isAskableText(const BundleCard& card);
    bool isNew(const BundleCard& card) const;
    bool isReviewedHere(const BundleCard& card) const;
    // The answers this device's own log holds for the card: one lookup, for
    // a caller that asks both of the questions above of every card.
    int64_t reviewsHere(const BundleCard& card) const;
    static bool isNew(const BundleCard& card, int64_t reviewsHere) { return card.reviews == 0 && reviewsHere < 1; }
    std::vector<BundleCard> newQueue(const std::optional<std::string>& deck,
                                     std::optional<int64_t> limit) const;
    bool introducesNewOnWalk(std::string_view deck) const;
    std::optional<double> requeueTime(const fsrs::FSRSCard& after, double now) const;
    std::vector<double> buttonSeconds(const BundleCard& card, double at) const;

    // The card's current state, or none.
    const fsrs::FSRSCard* stateOf(const BundleCard& card) const;

private:
    const Store& store;
};

} // namespace vellorin
