// Answering reviews into a Store: Store::record and Store::answering, and the
// same update for a review the log already holds.
#include "core/store/Recorded.hpp"

#include "core/log/ReviewLog.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreDataError.hpp"

namespace vellorin {

namespace {

// Answers the entry and updates the Store; `append` writes it to the log first.
Store::Answer answerEntry(Store& store, const ReviewLogEntry& entry, bool append, BackgroundSyncs* syncs = nullptr) {
    const int64_t card = entry.card_id.value;
    auto state = store.states.find(card);
    const std::optional<fsrs::FSRSRating> rating = fsrs::ratingFromRaw(entry.final_grade);
    if (state == store.states.end() || !rating || !Replay::isUsableTime(entry.ts))
        throw StoreDataError(StoreDataError::Kind::unknownCardOrGrade,
                             "recording review for unknown card/grade");
    const fsrs::FSRSCard before = state->second;
    const BundleCard* recorded = store.card(card);
    ReplayTrace::LoadRead read = ReplayTrace::noLoadDay;
    const fsrs::FSRSCard after = recorded
                                     ? Replay::ankiAnswer(store, *recorded, before, *rating, entry.ts, &read)
                                     : store.scheduler.review(Replay::engineInput(before), *rating, entry.ts);
    // The log first: a Store never shows an answer that is not in it.
    if (append) ReviewLog::append(entry, store.logURL, syncs);
    state->second = after;
    store.replay.push_back({std::make_shared<const ReviewLogEntry>(entry), entry.ts, before, after}, read);
    Replay::count(store, recorded, card, before, after, entry.final_grade, entry.ts);
    store.notePlace(card);
    return {before, after};
}

} // namespace

Store::Answer Store::record(const ReviewLogEntry& entry, BackgroundSyncs* syncs) {
    return answerEntry(*this, entry, true, syncs);
}

Store::Answer applyRecorded(Store& store, const ReviewLogEntry& entry) { return answerEntry(store, entry, false); }

std::optional<fsrs::FSRSCard> Store::answering(const BundleCard& card, fsrs::FSRSRating rating,
                                               double at) const {
    auto state = states.find(card.cid);
    if (state == states.end() || !Replay::isUsableTime(at)) return std::nullopt;
    return Replay::ankiAnswer(*this, card, state->second, rating, at);
}

} // namespace vellorin
