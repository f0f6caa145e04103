// The export plan and the expectations derived from it.
#include "core/anki/AnkiExportPlan.hpp"

#include "core/collection/CollectionDay.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vellorin::AnkiExport {

namespace {

// Day numbers are only comparable when both were counted from the same `crt`; `span` and
// `schedule` subtract them on that condition.
int64_t dayOf(double t, double crt) {
    return collectionDay(t, crt);
}

double currentTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Looks up without inserting, so it works on a const map, and a card with no entry counts as 0.
int64_t countIn(const std::unordered_map<int64_t, int64_t>& counts, int64_t card) {
    auto found = counts.find(card);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

std::string rawValue(Format format) {
    return format == Format::colpkg ? "colpkg" : "apkg";
}

// The steps must come in the order the answers were given: the first answer flag, the running
// counts and the lapse stabilities all build on the steps before. Each step's `entry` is
// dereferenced unchecked, so it must not be null. The body reads the members, since the parameters
// have been moved from.
Plan::Plan(Store store_, std::vector<Store::ReplayStep> steps_, std::unordered_set<int64_t> imported_,
           std::optional<double> now_)
    : store(std::move(store_)), steps(std::move(steps_)), imported(std::move(imported_)),
      now(now_.value_or(currentTime())) {
    reviews.reserve(steps.size());
    for (const auto& step : steps) {
        const ReviewLogEntry& entry = *step.entry;
        const int64_t card = entry.card_id.value;
        // Skipped before any counter is touched, so a card the store does not hold leaves no
        // review, answer, lapse or stability behind.
        if (!store.cardsByID.contains(card)) continue;
        // The qualifier is needed: the variable being declared is already in scope here and hides
        // the method of the same name.
        Review review = Plan::review(card, step.at, entry.final_grade, step.before, step.after, store.crt);
        // Only a failed answer to a card in review is a lapse. Grade 1 during learning or
        // relearning has kind 0 or 2 and is not counted.
        if (review.kind == 1 && entry.final_grade == 1) lapsesHere[card] += 1;
        followLapse(lapseStabilities, card, step.before, step.after);
        // A missing time or one below 1 ms leaves the default of 0; longer times are cut to the
        // cap.
        if (entry.total_ms && *entry.total_ms >= 1) review.milliseconds = std::min(*entry.total_ms, answerTimeCapMs);
        // `first` is true only when the entry was just created, which marks the card's first
        // answer here; the count goes up either way.
        auto [answered, first] = answersHere.try_emplace(card, 0);
        review.firstHere = first;
        answered->second += 1;
        reviews.push_back(review);
    }
}

Review Plan::review(int64_t card, double at, int64_t grade, const fsrs::FSRSCard& before,
                    const fsrs::FSRSCard& after, double crt) {
    Review review;
    review.card = card;
    review.at = at;
    review.ease = grade;
    // No stability means the card had never been answered, so the previous interval is a real 0,
    // not an unknown one.
    if (!before.stability) {
        review.kind = 0;
        review.lastInterval = 0;
    } else if (before.state == fsrs::FSRSState::review) {
        review.kind = 1;
    } else {
        review.kind = before.state == fsrs::FSRSState::relearning ? 2 : 0;
    }
    review.interval = span(after, at, crt);
    // Tests whether a value is present, not whether it is zero, so the 0 set above for a new card
    // stands. Without an earlier review time the previous interval stays empty.
    if (!review.lastInterval && before.lastReview) review.lastInterval = span(before, *before.lastReview, crt);
    review.difficulty = after.difficulty;
    return review;
}

// With `crt` 0, a learning card answered at 1,000 and due at 1,600 gives -600; answered at 86,000
// and due at 86,600 it crosses into day 1 and gives 1. A card in review gives at least 1 even when
// due the same day.
int64_t Plan::span(const fsrs::FSRSCard& card, double since, double crt) {
    const int64_t d = dayOf(card.due, crt) - dayOf(since, crt);
    if (card.state == fsrs::FSRSState::review) return std::max<int64_t>(1, d);
    if (d > 0) return d;
    // A due time at or before `since` still gives -1, so the result is never 0.
    return -std::max<int64_t>(1, std::llround(card.due - since));
}

int64_t Plan::answers(int64_t card) const {
    return countIn(answersHere, card);
}

int64_t Plan::lapses(int64_t card) const {
    return countIn(lapsesHere, card);
}

bool Plan::isReviewed(const Store& store, const BundleCard& card) {
    return card.reviews != 0 || countIn(store.appReviews, card.cid) != 0;
}

// Going from review to relearning records the new stability, and leaving relearning clears it. A
// further failure within relearning changes nothing: a lapse that left 4.2 keeps 4.2 even if the
// stability then drops to 3.9.
void Plan::followLapse(std::optional<double>& lapseStability, const fsrs::FSRSCard& before,
                       const fsrs::FSRSCard& after) {
    if (after.state != fsrs::FSRSState::relearning)
        lapseStability.reset();
    else if (before.state == fsrs::FSRSState::review)
        lapseStability = after.stability;
}

// Copies the card's entry into an optional, lets the single-card overload decide, then writes the
// outcome back as an update, insert or erase. Cards not in relearning therefore hold no entry.
void Plan::followLapse(std::unordered_map<int64_t, double>& lapseStabilities, int64_t card,
                       const fsrs::FSRSCard& before, const fsrs::FSRSCard& after) {
    const auto found = lapseStabilities.find(card);
    std::optional<double> kept = found == lapseStabilities.end() ? std::nullopt : std::optional(found->second);
    followLapse(kept, before, after);
    if (kept && found != lapseStabilities.end())
        found->second = *kept;
    else if (kept)
        lapseStabilities.emplace(card, *kept);
    else if (found != lapseStabilities.end())
        lapseStabilities.erase(found);
}

Schedule Plan::schedule(const BundleCard& card, int64_t position) const {
    auto lapse = lapseStabilities.find(card.cid);
    return schedule(store, card, position,
                    lapse == lapseStabilities.end() ? std::nullopt : std::optional<double>(lapse->second));
}

// `position` is used only for a card treated as new, where it becomes `due`. For the others `due`
// is a day number or a time in seconds, depending on the queue.
Schedule Plan::schedule(const Store& store, const BundleCard& card, int64_t position,
                        std::optional<double> lapseStability) {
    auto state = store.states.find(card.cid);
    // A card with answers but no replayed state is also written as new.
    if (!isReviewed(store, card) || state == store.states.end()) return Schedule{0, 0, position, 0, 0};
    const fsrs::FSRSCard& fsrsCard = state->second;
    const int64_t dueDay = dayOf(fsrsCard.due, store.crt);
    Schedule out;
    if (fsrsCard.state == fsrs::FSRSState::review) {
        // Last reviewed on day 10 and due on day 17 gives an interval of 7. With no review time
        // the due day stands in for it, and the interval becomes 1.
        const int64_t lastDay = dayOf(fsrsCard.lastReview.value_or(fsrsCard.due), store.crt);
        return Schedule{2, 2, dueDay, std::max<int64_t>(1, dueDay - lastDay), 0};
    }
    const fsrs::AnkiScheduler& scheduler = store.ankiSchedulerFor(card);
    const bool relearning = fsrsCard.state == fsrs::FSRSState::relearning;
    const auto& steps = relearning ? scheduler.relearningSteps : scheduler.learningSteps;
    // Steps still to go, at least 1: of two steps, a card at step 0 or with no step has 2 left, at
    // step 1 it has 1, and a step past the end still gives 1.
    out.left = std::max<int64_t>(1, static_cast<int64_t>(steps.size()) - std::max<int64_t>(0, fsrsCard.step.value_or(0)));
    out.interval = 0;
    if (relearning && fsrsCard.stability) {
        // Uses the stability recorded at the lapse, because the current one may have moved with
        // later relearning answers; it is the fallback when no lapse was followed.
        const int64_t r = std::llround(scheduler.interval(lapseStability.value_or(*fsrsCard.stability)));
        // Keeps the interval between 1 and the maximum: 5 days under a maximum of 3 gives 3, and a
        // rounded 0 gives 1.
        out.interval = scheduler.maximumInterval > 1 && r > 1 ? std::min(r, scheduler.maximumInterval) : 1;
    }
    out.type = relearning ? 3 : 1;
    // The queue tells how `due` is to be read, so the two are set together: a day number in queue
    // 3, a time in seconds in queue 1.
    if (Store::isInterdayLearning(fsrsCard, store.crt)) {
        out.queue = 3;
        out.due = dueDay;
    } else {
        out.queue = 1;
        out.due = saturatedFloor(fsrsCard.due);
    }
    return out;
}

// The pointers refer to this plan's own store and hold only while its card list is left unchanged.
std::vector<const BundleCard*> Plan::liveCards() const {
    std::vector<const BundleCard*> live;
    live.reserve(store.cards.size());
    for (const auto& card : store.cards)
        if (!card.deleted) live.push_back(&card);
    return live;
}

// Removed cards are listed by id alone. The new or reviewed decision and the day or time split
// follow the same conditions as `schedule`, so the two must change together.
Plan::Expectations Plan::expectations() const {
    Expectations out;
    out.crt = static_cast<int64_t>(store.crt);
    for (const auto& card : store.cards) {
        if (card.deleted) {
            out.removed.push_back(card.cid);
            continue;
        }
        Expectations::Card expected;
        expected.cid = card.cid;
        expected.nid = card.nid;
        expected.deck = card.home_deck;
        expected.ord = card.ord.value_or(0);
        expected.kind = "new";
        auto state = store.states.find(card.cid);
        if (isReviewed(card) && state != store.states.end()) {
            const fsrs::FSRSCard& s = state->second;
            expected.kind = s.state == fsrs::FSRSState::review       ? "review"
                            : s.state == fsrs::FSRSState::relearning ? "relearning"
                                                                     : "learning";
            // A reviewed card gets exactly one of the two due fields; a new card gets neither.
            if (s.state == fsrs::FSRSState::review || Store::isInterdayLearning(s, store.crt))
                expected.due_day = dayOf(s.due, store.crt);
            else
                expected.due_at = saturatedFloor(s.due);
            expected.stability = s.stability;
            expected.difficulty = s.difficulty;
        }
        expected.answers_here = answers(card.cid);
        expected.lapses_here = lapses(card.cid);
        expected.written_here = !imported.contains(card.cid);
        expected.preset = card.preset;
        expected.fields = card.fields;
        out.cards.push_back(std::move(expected));
    }
    // Times go from seconds to whole milliseconds by cutting off the fraction, not rounding:
    // 12.3456 becomes 12345.
    for (const auto& review : reviews)
        out.reviews.push_back({review.card, static_cast<int64_t>(std::trunc(review.at * 1000.0)), review.ease});
    out.decks = store.deckNames();
    return out;
}

// Optional values that are absent are left out as keys, not written as null, while `fields` is
// present even when empty.
nlohmann::json Plan::Expectations::toJson() const {
    nlohmann::json root = nlohmann::json::object();
    root["crt"] = crt;
    nlohmann::json cardList = nlohmann::json::array();
    for (const auto& card : cards) {
        nlohmann::json object = {{"cid", card.cid},
                                 {"nid", card.nid},
                                 {"deck", card.deck},
                                 {"ord", card.ord},
                                 {"kind", card.kind},
                                 {"answers_here", card.answers_here},
                                 {"lapses_here", card.lapses_here},
                                 {"written_here", card.written_here},
                                 {"fields", nlohmann::json::object()}};
        for (const auto& [name, value] : card.fields) object["fields"][name] = value;
        if (card.due_day) object["due_day"] = *card.due_day;
        if (card.due_at) object["due_at"] = *card.due_at;
        if (card.stability) object["stability"] = *card.stability;
        if (card.difficulty) object["difficulty"] = *card.difficulty;
        if (card.preset) object["preset"] = *card.preset;
        cardList.push_back(std::move(object));
    }
    root["cards"] = std::move(cardList);
    root["removed"] = removed;
    nlohmann::json reviewList = nlohmann::json::array();
    for (const auto& review : reviews)
        reviewList.push_back({{"cid", review.cid}, {"at_ms", review.at_ms}, {"ease", review.ease}});
    root["reviews"] = std::move(reviewList);
    root["decks"] = decks;
    return root;
}

} // namespace vellorin::AnkiExport
