// The study queue over the engine's daily queue builder, and what is counted from it.
#include "core/store/StudyQueues.hpp"

#include "core/collection/CollectionDay.hpp"
#include "core/collection/DeckName.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/Replay.hpp"

#include <algorithm>
#include <set>

namespace vellorin {

namespace {

// Limits from other devices' logs can be any 64-bit value; the queue's
// arithmetic subtracts the counts done today from them.
constexpr int64_t limitBound = int64_t{1} << 40;

int64_t bounded(int64_t limit) {
    return std::clamp(limit, -limitBound, limitBound);
}

int64_t countOf(const std::unordered_map<std::string, int64_t>& counts, const std::string& key) {
    auto entry = counts.find(key);
    return entry == counts.end() ? 0 : bounded(entry->second);
}

} // namespace

std::optional<fsrs::AnkiQueue::Card> StudyQueues::candidate(const BundleCard& card, const DueQueries& due,
                                                             int64_t today, StudyScope scope,
                                                             CanonicalDeckNames& canonical) const {
    if (card.deleted) return std::nullopt;
    // Every card of the deck passes here: its log entry is looked up once.
    const int64_t reviewsHere = due.reviewsHere(card);
    const bool isNew = DueQueries::isNew(card, reviewsHere);
    if (card.suspended && reviewsHere < 1) return std::nullopt;
    if (scope == StudyScope::visualOnly && due.isAskable(card) && !isNew) return std::nullopt;
    const fsrs::FSRSCard* state = due.stateOf(card);
    if (!state) return std::nullopt;

    std::optional<fsrs::AnkiQueue::Card::Kind> kind;
    if (isNew) {
        kind = fsrs::AnkiQueue::Card::Kind::New{card.position.value_or(card.nid), card.ord.value_or(0)};
    } else {
        const int64_t dueDay = collectionDay(state->due, store.crt);
        if (state->state == fsrs::FSRSState::review) {
            if (dueDay > today) return std::nullopt;
            kind = fsrs::AnkiQueue::Card::Kind::Review{dueDay};
        } else if (state->lastReview && collectionDay(*state->lastReview, store.crt) < dueDay) {
            if (dueDay > today) return std::nullopt;
            kind = fsrs::AnkiQueue::Card::Kind::InterdayLearning{dueDay};
        } else {
            kind = fsrs::AnkiQueue::Card::Kind::IntradayLearning{state->due};
        }
    }
    const std::string* noted = store.notedTopDeck(card);
    return fsrs::AnkiQueue::Card{card.cid, noted ? *noted : std::string(canonical.of(card.topDeck())),
                                 state->lastReview ? saturatedFloor(*state->lastReview) : 0,
                                 Replay::reps(card, reviewsHere), *kind};
}

StudyQueues::Plan StudyQueues::plan(const std::optional<std::string>& deck, double now,
                                    StudyScope scope) const {
    const DueQueries due(store);
    const DeckFilter filter(deck);
    const int64_t today = collectionDay(now, store.crt);
    Plan plan;
    plan.nextDayAt = startOfCollectionDay(today + 1, store.crt);
    std::set<std::string> decks;
    CanonicalDeckNames canonical;
    const std::string* lastDeck = nullptr;
    store.forEachCardOf(deck, [&](const BundleCard& card) {
        if (!filter.contains(card.home_deck)) return;
        std::optional<fsrs::AnkiQueue::Card> entry = candidate(card, due, today, scope, canonical);
        if (!entry) return;
        // Cards of a deck mostly come together: the set is searched only when the deck changes.
        if (!lastDeck || *lastDeck != entry->deck) lastDeck = &*decks.insert(entry->deck).first;
        plan.candidates.push_back(std::move(*entry));
    });
    plan.decks.assign(decks.begin(), decks.end());
    sortDeckNames(plan.decks);
    for (const std::string& name : plan.decks)
        plan.limits.emplace(name, limitsOf(name));
    return plan;
}

fsrs::AnkiQueue::Limits StudyQueues::limitsOf(const std::string& topDeck) const {
    const DeckLimits limits = store.deckLimits(topDeck);
    return fsrs::AnkiQueue::Limits(bounded(limits.reviewsPerDay), bounded(limits.newPerDay),
                                   countOf(store.reviewsDoneToday, topDeck), countOf(store.newDoneToday, topDeck));
}

fsrs::AnkiQueue::Built StudyQueues::queue(const std::optional<std::string>& deck, double now,
                                          StudyScope scope) const {
    const Plan input = plan(deck, now, scope);
    return fsrs::AnkiQueue::build(input.candidates, input.nextDayAt, input.limits, input.decks);
}

std::vector<const BundleCard*> StudyQueues::cardsOf(const std::vector<fsrs::AnkiQueue::Card>& list) const {
    std::vector<const BundleCard*> cards;
    cards.reserve(list.size());
    for (const fsrs::AnkiQueue::Card& candidate : list)
        if (const BundleCard* card = store.card(candidate.id)) cards.push_back(card);
    return cards;
}

Store::StudyQueueCards StudyQueues::studyQueueCards(const std::optional<std::string>& deck, double now,
                                                    StudyScope scope) const {
    const fsrs::AnkiQueue::Built built = queue(deck, now, scope);
    return {cardsOf(built.learning), cardsOf(built.main)};
}

Store::StudyQueue StudyQueues::studyQueue(const std::optional<std::string>& deck, double now,
                                          StudyScope scope) const {
    const Store::StudyQueueCards cards = studyQueueCards(deck, now, scope);
    Store::StudyQueue queue;
    queue.learning.reserve(cards.learning.size());
    queue.main.reserve(cards.main.size());
    for (const BundleCard* card : cards.learning)
        queue.learning.push_back(*card);
    for (const BundleCard* card : cards.main)
        queue.main.push_back(*card);
    return queue;
}

void StudyQueues::count(const fsrs::AnkiQueue::Built& built, double now,
                        const std::function<Store::StudyCounts&(const std::string& topDeck)>& countsOf) const {
    const DueQueries due(store);
    // Counted in place: copying the queued cards costs more than counting them.
    for (const fsrs::AnkiQueue::Card& queued : built.learning) {
        const BundleCard* card = store.card(queued.id);
        const fsrs::FSRSCard* state = card ? due.stateOf(*card) : nullptr;
        if (state && state->due <= now + Store::learnAheadSeconds) ++countsOf(queued.deck).learning;
    }
    for (const fsrs::AnkiQueue::Card& queued : built.main) {
        const BundleCard* card = store.card(queued.id);
        if (!card) continue;
        Store::StudyCounts& counts = countsOf(queued.deck);
        if (due.isNew(*card)) {
            ++counts.new_;
            continue;
        }
        const fsrs::FSRSCard* state = due.stateOf(*card);
        if (state && state->state == fsrs::FSRSState::review) {
            ++counts.review;
        } else {
            ++counts.learning;
        }
    }
}

Store::StudyCounts StudyQueues::studyCounts(const std::optional<std::string>& deck, double now,
                                            StudyScope scope) const {
    const fsrs::AnkiQueue::Built built = queue(deck, now, scope);
    Store::StudyCounts counts;
    count(built, now, [&](const std::string&) -> Store::StudyCounts& { return counts; });
    return counts;
}

std::map<std::string, Store::StudyCounts> StudyQueues::countsByTopDeck(double now, StudyScope scope) const {
    // Limits, counts done today and the new-card order are all per top deck, so
    // the whole collection's queue holds exactly the cards of each deck's own.
    const fsrs::AnkiQueue::Built built = queue(std::nullopt, now, scope);
    std::map<std::string, Store::StudyCounts> counts;
    count(built, now, [&](const std::string& topDeck) -> Store::StudyCounts& { return counts[topDeck]; });
    return counts;
}

Store::DeckSummary StudyQueues::deckSummary(const std::optional<std::string>& deck, double now,
                                            StudyScope scope) const {
    // Each build of the queue reads every card: the walk's new cards are
    // counted from the same build as the counts where the scope allows.
    const fsrs::AnkiQueue::Built all = queue(deck, now, StudyScope::all);
    Store::StudyCounts counts;
    count(scope == StudyScope::all ? all : queue(deck, now, scope), now,
          [&](const std::string&) -> Store::StudyCounts& { return counts; });
    Store::DeckSummary summary;
    summary.name = deck;
    summary.new_ = counts.new_;
    summary.learning = counts.learning;
    summary.review = counts.review;
    const DueQueries due(store);
    summary.voiceDue = static_cast<int64_t>(due.dueCards(now, deck, true, Store::learnAheadSeconds, std::nullopt).size());
    for (const BundleCard* card : cardsOf(all.main)) {
        if (!due.isNew(*card) || !due.isAskable(*card)) continue;
        if (due.introducesNewOnWalk(card->topDeck()))
            ++summary.voiceNew;
        else
            ++summary.lockedNew;
    }
    return summary;
}

std::vector<Store::DeckSummary> StudyQueues::summaries(double now, bool includingWhole,
                                                       StudyScope scope) const {
    std::vector<Store::DeckSummary> result;
    if (includingWhole) result.push_back(deckSummary(std::nullopt, now, scope));
    for (const std::string& top : store.topDecks())
        result.push_back(deckSummary(top, now, scope));
    return result;
}

std::vector<BundleCard> StudyQueues::sessionQueue(const std::optional<std::string>& deck, double now,
                                                  StudyScope scope) const {
    Store::StudyQueue queue = studyQueue(deck, now, scope);
    std::vector<BundleCard> session = std::move(queue.learning);
    session.insert(session.end(), std::make_move_iterator(queue.main.begin()),
                   std::make_move_iterator(queue.main.end()));
    return session;
}

std::vector<BundleCard> StudyQueues::walkNewQueue(const std::optional<std::string>& deck, double now) const {
    const bool anyWalkNew =
        std::any_of(store.deckOverrides.begin(), store.deckOverrides.end(),
                    [](const auto& entry) { return entry.second.walkNew.value_or(false); });
    if (!anyWalkNew) return {};
    const DueQueries due(store);
    std::vector<BundleCard> walk;
    for (BundleCard& card : studyQueue(deck, now, StudyScope::all).main) {
        if (due.isNew(card) && due.isAskable(card) && due.introducesNewOnWalk(card.topDeck()))
            walk.push_back(std::move(card));
    }
    return walk;
}

std::vector<const BundleCard*> StudyQueues::lockedForWalk(const std::optional<std::string>& deck,
                                                          double now) const {
    const DueQueries due(store);
    const fsrs::AnkiQueue::Built built = queue(deck, now, StudyScope::all);
    std::vector<const BundleCard*> locked;
    for (const BundleCard* card : cardsOf(built.main)) {
        if (due.isNew(*card) && due.isAskable(*card) && !due.introducesNewOnWalk(card->topDeck()))
            locked.push_back(card);
    }
    return locked;
}

int64_t StudyQueues::askableNewLockedForWalk(const std::optional<std::string>& deck, double now) const {
    return static_cast<int64_t>(lockedForWalk(deck, now).size());
}

std::vector<std::string> StudyQueues::decksWithLockedWalkNew(const std::optional<std::string>& deck,
                                                             double now) const {
    std::vector<std::string> decks;
    std::set<std::string> seen;
    for (const BundleCard* card : lockedForWalk(deck, now)) {
        if (seen.insert(canonicalDeckName(card->topDeck())).second) decks.emplace_back(card->topDeck());
    }
    return decks;
}

std::optional<double> StudyQueues::nextLearningDue(const std::optional<std::string>& deck, double now,
                                                   StudyScope scope) const {
    const DueQueries due(store);
    std::optional<double> next;
    for (const BundleCard& card : studyQueue(deck, now, scope).learning) {
        const fsrs::FSRSCard* state = due.stateOf(card);
        if (!state || !(state->due > now + Store::learnAheadSeconds)) continue;
        if (!next || state->due < *next) next = state->due;
    }
    return next;
}

} // namespace vellorin
