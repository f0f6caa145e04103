// Daily queue build and study-session serving. Every sort here is stable so that equal keys keep the
// caller's order and two devices given the same input produce the same queue.
#include "engine/AnkiQueue.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <tuple>
#include <unordered_map>
#include <variant>

namespace fsrs {

namespace {

using Card = AnkiQueue::Card;
using Kind = AnkiQueue::Card::Kind;
using Entry = AnkiQueue::Session::Entry;
using LimitsMap = std::map<std::string, AnkiQueue::Limits>;

// Learning order, shared by the day's learning list and the session: cards seen before come first, so a
// card never reviewed waits behind them even when it is due earlier.
bool learningBefore(std::int64_t reps1, double due1, std::int64_t id1, std::int64_t reps2, double due2,
                    std::int64_t id2) {
    return std::tuple(reps1 == 0, due1, id1) < std::tuple(reps2 == 0, due2, id2);
}

bool entryBefore(const Entry& a, const Entry& b) {
    return learningBefore(a.reps, a.due, a.id, b.reps, b.due, b.id);
}

double intradayDue(const Card& card) {
    return std::get<Kind::IntradayLearning>(card.kind.value).due;
}

// Due order for reviews and interday learning cards: by day, then by a hash of id and modification so
// that a day's cards come in an order that is fixed yet not the id order.
// The keys are sorted, not the cards, whose moves copy their deck names: the
// place of each breaks ties as a stable sort of the cards would.
std::vector<Card> inDueOrder(std::vector<std::pair<std::int64_t, Card>> dayed) {
    struct Keyed {
        std::int64_t dueDay;
        std::int64_t hash;
        std::size_t place;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(dayed.size());
    for (std::size_t place = 0; place < dayed.size(); ++place) {
        const Card& card = dayed[place].second;
        const std::array<std::int64_t, 2> hashed{card.id, card.modified};
        keyed.push_back(Keyed{dayed[place].first, AnkiQueue::fnvHash(hashed), place});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.dueDay, a.hash, a.place) < std::tie(b.dueDay, b.hash, b.place);
    });
    std::vector<Card> ordered;
    ordered.reserve(keyed.size());
    for (const Keyed& k : keyed)
        ordered.push_back(std::move(dayed[k.place].second));
    return ordered;
}

// The intraday learning cards in learning order, ties in the order given; the keys are sorted, as above.
std::vector<Card> inLearningOrder(std::vector<Card> learning) {
    struct Keyed {
        std::int64_t reps;
        double due;
        std::int64_t id;
        std::size_t place;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(learning.size());
    for (std::size_t place = 0; place < learning.size(); ++place)
        keyed.push_back(Keyed{learning[place].reps, intradayDue(learning[place]), learning[place].id, place});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (learningBefore(a.reps, a.due, a.id, b.reps, b.due, b.id)) return true;
        return !learningBefore(b.reps, b.due, b.id, a.reps, a.due, a.id) && a.place < b.place;
    });
    std::vector<Card> ordered;
    ordered.reserve(keyed.size());
    for (const Keyed& k : keyed)
        ordered.push_back(std::move(learning[k.place]));
    return ordered;
}

// Each review taken also caps the new-card allowance at the review slots still left.
bool takeReview(LimitsMap& working, const Card& card) {
    const auto found = working.find(card.deck);
    if (found == working.end()) return true;
    AnkiQueue::Limits& entry = found->second;
    if (entry.reviews <= 0) return false;
    entry.reviews -= 1;
    entry.new_ = std::min(entry.new_, entry.reviews);
    return true;
}

bool takeNew(LimitsMap& working, const Card& card) {
    const auto found = working.find(card.deck);
    if (found == working.end()) return true;
    AnkiQueue::Limits& entry = found->second;
    if (entry.new_ < 1) return false;
    entry.new_ -= 1;
    return true;
}

std::vector<Card> cutReviews(std::vector<Card> ordered, LimitsMap& working) {
    std::vector<Card> kept;
    kept.reserve(ordered.size());
    for (Card& card : ordered) {
        if (takeReview(working, card)) kept.push_back(std::move(card));
    }
    return kept;
}

struct NewCandidate {
    std::size_t deckIndex;
    Kind::New order;
    Card card;
};

std::vector<Card> gatherNew(std::vector<NewCandidate> candidates, const std::vector<std::string>& decks,
                            LimitsMap& working) {
    std::unordered_map<std::string, std::size_t> deckIndex;
    for (std::size_t index = 0; index < decks.size(); ++index)
        deckIndex.try_emplace(decks[index], index);
    // A deck missing from the order comes after every listed one; with no order at all every deck ties.
    for (NewCandidate& candidate : candidates) {
        const auto found = deckIndex.find(candidate.card.deck);
        candidate.deckIndex = found == deckIndex.end() ? decks.size() : found->second;
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const NewCandidate& a, const NewCandidate& b) {
        return std::tie(a.deckIndex, a.order.position, a.order.template_, a.card.id) <
               std::tie(b.deckIndex, b.order.position, b.order.template_, b.card.id);
    });

    std::vector<NewCandidate> kept;
    kept.reserve(candidates.size());
    for (NewCandidate& candidate : candidates) {
        if (takeNew(working, candidate.card)) kept.push_back(std::move(candidate));
    }
    // Presented by template across all decks: every first card of a note before any second one.
    std::stable_sort(kept.begin(), kept.end(), [](const NewCandidate& a, const NewCandidate& b) {
        return a.order.template_ < b.order.template_;
    });

    std::vector<Card> presented;
    presented.reserve(kept.size());
    for (NewCandidate& candidate : kept)
        presented.push_back(std::move(candidate.card));
    return presented;
}

} // namespace

AnkiQueue::Limits::Limits(std::int64_t reviewsPerDay, std::int64_t newPerDay, std::int64_t reviewsDoneToday,
                          std::int64_t newDoneToday) {
    const std::int64_t reviewsLeft = reviewsPerDay - reviewsDoneToday - newDoneToday;
    reviews = std::max<std::int64_t>(0, reviewsLeft);
    new_ = std::max<std::int64_t>(0, std::min(reviewsLeft, newPerDay - newDoneToday));
}

AnkiQueue::Built AnkiQueue::build(const std::vector<Card>& cards, double nextDayAt,
                                  const std::map<std::string, Limits>& limits,
                                  const std::vector<std::string>& decks) {
    // Counted first: lists grown card by card move each card several times.
    std::array<std::size_t, std::variant_size_v<Kind::Value>> kinds{};
    for (const Card& card : cards)
        ++kinds[card.kind.value.index()];
    std::vector<NewCandidate> newCards;
    newCards.reserve(kinds[0]);
    std::vector<std::pair<std::int64_t, Card>> reviews;
    reviews.reserve(kinds[1]);
    std::vector<std::pair<std::int64_t, Card>> interday;
    interday.reserve(kinds[2]);
    std::vector<Card> learning;
    learning.reserve(kinds[3]);
    for (const Card& card : cards) {
        if (const auto* fresh = std::get_if<Kind::New>(&card.kind.value)) {
            newCards.push_back(NewCandidate{0, *fresh, card});
        } else if (const auto* review = std::get_if<Kind::Review>(&card.kind.value)) {
            reviews.emplace_back(review->dueDay, card);
        } else if (const auto* interdayLearning = std::get_if<Kind::InterdayLearning>(&card.kind.value)) {
            interday.emplace_back(interdayLearning->dueDay, card);
        } else if (intradayDue(card) <= nextDayAt) {
            // Written so that a due that is not a number is dropped too.
            learning.push_back(card);
        }
    }

    learning = inLearningOrder(std::move(learning));

    // One copy of the counters: interday learning, then reviews, then new cards draw on it in turn.
    LimitsMap working = limits;
    std::vector<Card> keptInterday = cutReviews(inDueOrder(std::move(interday)), working);
    std::vector<Card> keptReviews = cutReviews(inDueOrder(std::move(reviews)), working);
    std::vector<Card> keptNew = gatherNew(std::move(newCards), decks, working);

    Built built{std::move(learning), {}};
    built.main =
        intersperse(intersperse(std::move(keptReviews), std::move(keptInterday)), std::move(keptNew));
    return built;
}

std::int64_t AnkiQueue::fnvHash(std::span<const std::int64_t> values) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::int64_t value : values) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int shift = 0; shift < 64; shift += 8) {
            hash ^= (bits >> shift) & 0xffU;
            hash *= 0x100000001b3ULL;
        }
    }
    return static_cast<std::int64_t>(hash);
}

AnkiQueue::Session::Session(std::vector<Entry> learning, std::vector<std::int64_t> main, double now,
                            double learnAhead)
    : learning_(std::move(learning)), main_(std::move(main)), learnAhead_(learnAhead), cutoff_(now) {
    std::stable_sort(learning_.begin(), learning_.end(), entryBefore);
}

std::optional<AnkiQueue::Session::Pick> AnkiQueue::Session::peek() const {
    for (const Entry& entry : learning_) {
        if (entry.due <= cutoff_) return Pick{entry.id, true};
    }
    if (!main_.empty()) return Pick{main_.front(), false};
    const double aheadLimit = cutoff_ + learnAhead_;
    for (const Entry& entry : learning_) {
        if (cutoff_ < entry.due && entry.due <= aheadLimit) return Pick{entry.id, true};
    }
    return std::nullopt;
}

std::optional<AnkiQueue::Session::Pick> AnkiQueue::Session::next(double now) {
    // The cutoff stays put while something is left, so a learning card that fell due since the last
    // answer does not cut in ahead of the main list until an answer moves the cutoff.
    if (auto pick = peek()) return pick;
    cutoff_ = std::max(cutoff_, now);
    return peek();
}

void AnkiQueue::Session::answered(std::int64_t id, std::optional<double> requeueAt, std::int64_t reps,
                                  double now) {
    remove(id);
    if (requeueAt) {
        double due = *requeueAt;
        const double aheadLimit = cutoff_ + learnAhead_;
        // With nothing else left, a card just answered would come straight back ahead of a learning card
        // that was already waiting; let that one go first.
        if (due <= aheadLimit && main_.empty() && !learning_.empty()) {
            const double waitingDue = learning_.front().due;
            if (waitingDue >= due && waitingDue + 1 < aheadLimit) due = waitingDue + 1;
        }
        insert(Entry{id, due, reps});
    }
    cutoff_ = std::max(cutoff_, now);
}

void AnkiQueue::Session::remove(std::int64_t id) {
    std::erase_if(learning_, [id](const Entry& entry) { return entry.id == id; });
    std::erase(main_, id);
}

void AnkiQueue::Session::restore(std::int64_t id, bool fromLearning, double due, std::int64_t reps) {
    remove(id);
    if (fromLearning) {
        // Due by the cutoff and first in the list, whatever the learning order says: it is served next.
        learning_.insert(learning_.begin(), Entry{id, std::min(cutoff_, due), reps});
    } else {
        main_.insert(main_.begin(), id);
    }
}

std::vector<AnkiQueue::Session::Entry> AnkiQueue::Session::learningDueSoon() const {
    const double aheadLimit = cutoff_ + learnAhead_;
    std::vector<Entry> soon;
    std::copy_if(learning_.begin(), learning_.end(), std::back_inserter(soon),
                 [aheadLimit](const Entry& entry) { return entry.due <= aheadLimit; });
    return soon;
}

void AnkiQueue::Session::insert(Entry entry) {
    // After any entry it ties with, so equal keys keep their arrival order.
    const auto at = std::find_if(learning_.begin(), learning_.end(),
                                 [&entry](const Entry& queued) { return entryBefore(entry, queued); });
    learning_.insert(at, entry);
}

} // namespace fsrs
