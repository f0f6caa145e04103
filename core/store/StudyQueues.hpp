// The day's study queue of a deck, the counts built on it, the walk's new
// cards and the deck summaries.
//
// Cards become candidates of the engine's daily queue builder: new cards by
// their position (else note id) and template; review and interday learning
// cards due today by their due day; other learning cards by their exact due.
// Limits, the counts done today and the new-card deck order are all per top
// deck, so sub-decks share their top deck's limits.
#pragma once

#include "core/store/Store.hpp"
#include "engine/AnkiQueue.hpp"

#include <functional>
#include <map>

namespace vellorin {

class CanonicalDeckNames;
class DueQueries;

class StudyQueues {
public:
    explicit StudyQueues(const Store& store) : store(store) {}

    Store::StudyQueue studyQueue(const std::optional<std::string>& deck, double now, StudyScope scope) const;
    Store::StudyQueueCards studyQueueCards(const std::optional<std::string>& deck, double now, StudyScope scope) const;
    Store::StudyCounts studyCounts(const std::optional<std::string>& deck, double now,
                                   StudyScope scope) const;
    // The counts of every top deck at once, by canonical top-deck name; a top
    // deck with nothing to study has no entry.
    std::map<std::string, Store::StudyCounts> countsByTopDeck(double now, StudyScope scope) const;
    Store::DeckSummary deckSummary(const std::optional<std::string>& deck, double now,
                                   StudyScope scope) const;
    std::vector<Store::DeckSummary> summaries(double now, bool includingWhole, StudyScope scope) const;
    std::vector<BundleCard> sessionQueue(const std::optional<std::string>& deck, double now,
                                         StudyScope scope) const;
    std::vector<BundleCard> walkNewQueue(const std::optional<std::string>& deck, double now) const;
    int64_t askableNewLockedForWalk(const std::optional<std::string>& deck, double now) const;
    std::vector<std::string> decksWithLockedWalkNew(const std::optional<std::string>& deck, double now) const;
    std::optional<double> nextLearningDue(const std::optional<std::string>& deck, double now,
                                          StudyScope scope) const;

    // The engine's input for a deck: candidates, limits per top deck, deck order.
    struct Plan {
        std::vector<fsrs::AnkiQueue::Card> candidates;
        std::map<std::string, fsrs::AnkiQueue::Limits> limits;
        std::vector<std::string> decks;
        double nextDayAt = 0;
    };
    Plan plan(const std::optional<std::string>& deck, double now, StudyScope scope) const;
    // One card's entry in the day's queue, its deck the canonical top deck; none when it is no candidate today.
    std::optional<fsrs::AnkiQueue::Card> candidate(const BundleCard& card, const DueQueries& due, int64_t today,
                                                   StudyScope scope, CanonicalDeckNames& canonical) const;
    // What is left today of a top deck's limits (canonical name).
    fsrs::AnkiQueue::Limits limitsOf(const std::string& topDeck) const;

private:
    // The engine's day queue of the deck.
    fsrs::AnkiQueue::Built queue(const std::optional<std::string>& deck, double now, StudyScope scope) const;
    // The main list's new, askable cards whose top deck keeps walks from them.
    std::vector<const BundleCard*> lockedForWalk(const std::optional<std::string>& deck, double now) const;
    std::vector<const BundleCard*> cardsOf(const std::vector<fsrs::AnkiQueue::Card>& list) const;
    // Adds the built queue's cards to the counts of their top decks.
    void count(const fsrs::AnkiQueue::Built& built, double now,
               const std::function<Store::StudyCounts&(const std::string& topDeck)>& countsOf) const;

    const Store& store;
};

} // namespace vellorin
