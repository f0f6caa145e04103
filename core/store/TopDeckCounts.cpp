#include "core/store/TopDeckCounts.hpp"

#include "core/collection/CollectionDay.hpp"
#include "core/collection/DeckName.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/StudyQueues.hpp"

#include <algorithm>

namespace vellorin {

TopDeckCounts::TopDeckCounts(const Store& store, double now, StudyScope scope)
    : scope_(scope), today_(collectionDay(now, store.crt)),
      nextDayAt_(startOfCollectionDay(today_ + 1, store.crt)) {
    const StudyQueues queues(store);
    const DueQueries due(store);
    CanonicalDeckNames canonical;
    entries_.reserve(store.cards.size());
    for (const BundleCard& card : store.cards) {
        std::optional<fsrs::AnkiQueue::Card> entry = queues.candidate(card, due, today_, scope_, canonical);
        if (entry) keep(card.cid, std::move(*entry));
    }
    for (auto& [name, deck] : decks_)
        std::sort(deck.intradayDues.begin(), deck.intradayDues.end());
    building_ = false;
}

void TopDeckCounts::keep(int64_t cardID, fsrs::AnkiQueue::Card queued) {
    using Queued = fsrs::AnkiQueue::Card::Kind;
    Entry entry{std::move(queued.deck), Kind::new_, 0};
    if (std::holds_alternative<Queued::Review>(queued.kind.value)) {
        entry.kind = Kind::review;
    } else if (std::holds_alternative<Queued::InterdayLearning>(queued.kind.value)) {
        entry.kind = Kind::interdayLearning;
    } else if (const auto* learning = std::get_if<Queued::IntradayLearning>(&queued.kind.value)) {
        entry.kind = Kind::intradayLearning;
        entry.due = learning->due;
    }
    add(entry);
    entries_.insert_or_assign(cardID, std::move(entry));
}

void TopDeckCounts::add(const Entry& entry) {
    Tally& deck = decks_[entry.deck];
    switch (entry.kind) {
    case Kind::new_: ++deck.new_; break;
    case Kind::review: ++deck.review; break;
    case Kind::interdayLearning: ++deck.interdayLearning; break;
    case Kind::intradayLearning:
        // Written so that a due that is not a number is left out too, as the queue leaves it out.
        if (entry.due <= nextDayAt_) {
            std::vector<double>& dues = deck.intradayDues;
            dues.insert(building_ ? dues.end() : std::upper_bound(dues.begin(), dues.end(), entry.due), entry.due);
        }
        break;
    }
}

void TopDeckCounts::remove(const Entry& entry) {
    Tally& deck = decks_[entry.deck];
    switch (entry.kind) {
    case Kind::new_: --deck.new_; break;
    case Kind::review: --deck.review; break;
    case Kind::interdayLearning: --deck.interdayLearning; break;
    case Kind::intradayLearning:
        if (entry.due <= nextDayAt_) {
            std::vector<double>& dues = deck.intradayDues;
            if (auto at = std::lower_bound(dues.begin(), dues.end(), entry.due); at != dues.end() && *at == entry.due)
                dues.erase(at);
        }
        break;
    }
}

void TopDeckCounts::cardChanged(const Store& store, int64_t cardID) {
    if (auto kept = entries_.find(cardID); kept != entries_.end()) {
        remove(kept->second);
        entries_.erase(kept);
    }
    const BundleCard* card = store.card(cardID);
    if (!card) return;
    CanonicalDeckNames canonical;
    std::optional<fsrs::AnkiQueue::Card> entry =
        StudyQueues(store).candidate(*card, DueQueries(store), today_, scope_, canonical);
    if (entry) keep(cardID, std::move(*entry));
}

bool TopDeckCounts::holdsAt(const Store& store, double now) const { return collectionDay(now, store.crt) == today_; }

std::optional<Store::StudyCounts> TopDeckCounts::cut(const Tally& deck, const fsrs::AnkiQueue::Limits& limits,
                                                     double now) {
    // The queue's cut: interday learning, then reviews, draw on the review
    // allowance in turn; new cards get what is left of both allowances.
    int64_t reviewsLeft = limits.reviews;
    const int64_t interday = std::min(deck.interdayLearning, reviewsLeft);
    reviewsLeft -= interday;
    const int64_t reviews = std::min(deck.review, reviewsLeft);
    reviewsLeft -= reviews;
    const int64_t fresh = std::min(deck.new_, std::min(limits.new_, reviewsLeft));
    const auto dueSoon =
        std::upper_bound(deck.intradayDues.begin(), deck.intradayDues.end(), now + Store::learnAheadSeconds);
    const int64_t learning = interday + (dueSoon - deck.intradayDues.begin());
    if (fresh == 0 && reviews == 0 && learning == 0) return std::nullopt;
    return Store::StudyCounts{fresh, learning, reviews};
}

std::map<std::string, Store::StudyCounts> TopDeckCounts::counts(const Store& store, double now) const {
    const StudyQueues queues(store);
    std::map<std::string, Store::StudyCounts> counts;
    for (const auto& [name, deck] : decks_)
        if (auto counted = cut(deck, queues.limitsOf(name), now)) counts.emplace(name, *counted);
    return counts;
}

} // namespace vellorin
