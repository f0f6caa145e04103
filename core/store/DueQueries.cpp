// Due and new cards, walk-new, requeue and button delays.
#include "core/store/DueQueries.hpp"

#include "core/base/Text.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/collection/DeckName.hpp"
#include "core/store/Replay.hpp"

#include <algorithm>

namespace vellorin {

namespace {

bool isBlank(std::string_view text) {
    // ASCII needs no ICU: a printable byte settles it, a non-ASCII byte hands over.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return text::trimmed(text).empty();
        if (byte != ' ' && (byte < 0x09 || byte > 0x0d)) return false;
    }
    return true;
}

} // namespace

const fsrs::FSRSCard* DueQueries::stateOf(const BundleCard& card) const {
    if (const Store::PlacedState* placed = store.placedState(card)) return placed->hasState ? &placed->state : nullptr;
    auto state = store.states.find(card.cid);
    return state == store.states.end() ? nullptr : &state->second;
}

int64_t DueQueries::reviewsHere(const BundleCard& card) const {
    if (const Store::PlacedState* placed = store.placedState(card)) return placed->reviewsHere;
    auto reviews = store.appReviews.find(card.cid);
    return reviews == store.appReviews.end() ? 0 : reviews->second;
}

bool DueQueries::isReviewedHere(const BundleCard& card) const {
    return reviewsHere(card) >= 1;
}

bool DueQueries::isAskable(const BundleCard& card) const {
    if (const std::optional<bool> noted = store.notedAskable(card)) return *noted;
    return isAskableText(card);
}

bool DueQueries::isAskableText(const BundleCard& card) {
    return card.voice_eligible && !isBlank(card.spoken_question) && !isBlank(card.expected_answer);
}

bool DueQueries::isNew(const BundleCard& card) const {
    return isNew(card, reviewsHere(card));
}

std::vector<BundleCard> DueQueries::dueQueue(double now, const std::optional<std::string>& deck,
                                             bool voiceOnly, double learnAhead,
                                             std::optional<int64_t> limit) const {
    const std::vector<const BundleCard*> due = dueCards(now, deck, voiceOnly, learnAhead, limit);
    std::vector<BundleCard> result;
    result.reserve(due.size());
    for (const BundleCard* card : due)
        result.push_back(*card);
    return result;
}

std::vector<const BundleCard*> DueQueries::dueCards(double now, const std::optional<std::string>& deck,
                                                    bool voiceOnly, double learnAhead,
                                                    std::optional<int64_t> limit) const {
    const DeckFilter filter(deck);
    const int64_t today = collectionDay(now, store.crt);
    std::vector<std::pair<double, const BundleCard*>> due;
    store.forEachCardOf(deck, [&](const BundleCard& card) {
        if (!filter.contains(card.home_deck) || card.deleted) return;
        const bool reviewedHere = isReviewedHere(card);
        if (card.suspended && !reviewedHere) return;
        if (card.reviews == 0 && !reviewedHere) return;
        if (voiceOnly && !isAskable(card)) return;
        const fsrs::FSRSCard* state = stateOf(card);
        if (!state) return;
        const bool isDue = state->state == fsrs::FSRSState::review
                               ? collectionDay(state->due, store.crt) <= today
                               : state->due <= now + learnAhead;
        if (isDue) due.emplace_back(state->due, &card);
    });
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    size_t count = due.size();
    if (limit) count = std::min(count, static_cast<size_t>(std::max<int64_t>(*limit, 0)));
    std::vector<const BundleCard*> result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i)
        result.push_back(due[i].second);
    return result;
}

std::vector<BundleCard> DueQueries::newQueue(const std::optional<std::string>& deck,
                                             std::optional<int64_t> limit) const {
    const DeckFilter filter(deck);
    std::vector<const BundleCard*> fresh;
    store.forEachCardOf(deck, [&](const BundleCard& card) {
        if (filter.contains(card.home_deck) && !card.deleted && !card.suspended && isNew(card)) fresh.push_back(&card);
    });
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const BundleCard* left, const BundleCard* right) { return left->cid < right->cid; });
    size_t count = fresh.size();
    if (limit) count = std::min(count, static_cast<size_t>(std::max<int64_t>(*limit, 0)));
    std::vector<BundleCard> result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i)
        result.push_back(*fresh[i]);
    return result;
}

bool DueQueries::introducesNewOnWalk(std::string_view deck) const {
    auto entry = store.deckOverrides.find(canonicalDeckName(topDeckOf(deck)));
    return entry != store.deckOverrides.end() && entry->second.walkNew.value_or(false);
}

std::optional<double> DueQueries::requeueTime(const fsrs::FSRSCard& after, double now) const {
    if (after.state == fsrs::FSRSState::review || Replay::isInterdayLearning(after, store.crt))
        return std::nullopt;
    if (after.due < nextDayStart(now, store.crt)) return after.due;
    return std::nullopt;
}

std::vector<double> DueQueries::buttonSeconds(const BundleCard& card, double at) const {
    const fsrs::FSRSCard* state = stateOf(card);
    if (!state || !Replay::isUsableTime(at)) return {};
    const int64_t reps = Replay::reps(card, reviewsHere(card));
    const auto delays = store.ankiSchedulerFor(card).nominalSeconds(
        Replay::engineInput(*state), Replay::moment(card, reps, at, store.crt, store.dueLoad));
    return {delays.begin(), delays.end()};
}

// --- The Store's doors to these queries -------------------------------------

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

} // namespace vellorin
