/*
 * Plays scripted study against a collection loaded through a SyncManager and fails when the
 * outcome departs from Anki's rules. One Checker carries the store and the clock through three
 * parts: a day's study on one deck, a backdated answer, and a card newly written into a deck with
 * its own preset. Deck limits and notes go in as raw content-log lines, followed by a full reload.
 * Answers go through the live store, which is then compared with a second store loaded afresh. The
 * parts run in that order because the second looks for a card the first has not answered.
 */
#include "cli/selftest/AnkiRulesCheck.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/base/Json.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "engine/AnkiQueue.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>

namespace vellorin::CLI {

namespace {

std::string decimal(double value) { return formatDouble(value); }

// Keeps a deck with no entry apart from one that has a zero. Two results compared with each other
// therefore differ if an entry appears in between, even one of 0; callers that add counts up use
// value_or(0).
std::optional<int64_t> countOf(const std::unordered_map<std::string, int64_t>& counts, const std::string& deck) {
    auto found = counts.find(deck);
    return found == counts.end() ? std::nullopt : std::optional(found->second);
}

int64_t appReviewsOf(const Store& store, int64_t card) {
    auto found = store.appReviews.find(card);
    return found == store.appReviews.end() ? 0 : found->second;
}

// A card's history is in two places: the reviews it arrived with and those the store counts as the
// app's own. Either one is enough to stop it being new.
bool isNotNew(const Store& store, const BundleCard& card) { return card.reviews > 0 || appReviewsOf(store, card.cid) != 0; }

ReviewLogEntry onScreen(int64_t card, double ts, Grade grade) {
    return ReviewLogEntry::make(ts, CardID(card), "visual", ReviewLogEntry::Source::self, grade);
}

// The checks answer up to this long after they start, counted in the clock's seconds.
constexpr double checkSpan = 600;

// Holds the one store that the parts share, along with what is needed to load it again. The order
// of the fields matters: the initializer of store uses sync and clock, so both must be declared
// before it. The two references must outlive the checker.
struct Checker {
    SyncManager& sync;
    const SyncConfig& config;
    std::function<double()> clock;
    Store store = Store::load(sync, {}, clock);

    // Replaces the whole store, so a BundleCard pointer taken from the old one must not be used
    // afterwards. Callers look the card up again, or copy what they need first.
    void reload() { store = Store::load(sync, {}, clock); }

    // A learning step that would end past the collection's day end is moved to the next
    // day's start, and the day's counts start again there: run the checks on a clock set
    // back far enough that they all fall before it.
    void keepClearOfDayEnd() {
        const double start = clock();
        // The number of seconds by which the span overruns the day. With 200 s left until the next
        // day start, late is 600 - 200 = 400, and the clock then reads 400 s early, leaving the
        // full 600 s. With an hour left, late is negative and the clock stays as it is.
        const double late = start + checkSpan - nextDayStart(start, store.crt);
        if (late <= 0) return;
        // The capture copies the old clock before the assignment replaces it. Capturing this and
        // calling clock from inside would make the lambda call itself without end.
        clock = [given = clock, late] { return given() - late; };
        // The store was first loaded on the clock as it was before the shift, so it is loaded
        // again to put its idea of today on the same time as the answers.
        reload();
    }

    // Sets both limits by appending another deck line to the content log; nothing already there is
    // edited. The study check calls this several times for one deck and counts on the newest line
    // being the one in force after the reload.
    void deckLimits(const std::string& deck, int64_t newPerDay, int64_t reviewsPerDay) {
        ContentRecord record;
        record.ts = clock();
        record.iso = ContentRecord::isoText(record.ts);
        record.kind = "deck";
        record.deck = deck;
        record.new_per_day = newPerDay;
        record.reviews_per_day = reviewsPerDay;
        ReviewLog::appendRaw(encodeJsonLine(record) + "\n", config.contentURL);
        reload();
    }

    Store::StudyCounts counts(const std::string& deck, double at) const {
        return StudyQueues(store).studyCounts(deck, at, StudyScope::all);
    }

    // Answers on screen and tells the session; the state after the answer.
    fsrs::FSRSCard answer(fsrs::AnkiQueue::Session& session, int64_t card, double at, Grade grade,
                          std::vector<int64_t>& answered) {
        // The store must take the answer before the session hears of it: the requeue time comes
        // from the state after the answer, and the review count is read once the store has
        // recorded it.
        Store::Answer given = store.record(onScreen(card, at, grade));
        const BundleCard* known = store.card(card);
        // Adds the reviews the card arrived with to the app's own. A card the store does not know
        // contributes only the app's count.
        const int64_t reps = appReviewsOf(store, card) + (known ? known->reviews : 0);
        session.answered(card, store.requeueTime(given.after, at), reps, at);
        answered.push_back(card);
        return given.after;
    }

    // Returns the cards by value, so a pointer into a list that the caller keeps stays good while
    // the store records answers or is reloaded.
    std::vector<BundleCard> mainList(const std::string& deck, double at) const {
        return StudyQueues(store).studyQueue(deck, at, StudyScope::all).main;
    }
};

// The day's limits, a failed new card and the learning steps, on deck D (the one with the most new cards).
void studyOfTheDay(std::ostream& out, Checker& check, const std::string& D, int64_t newInD, double now) {
    // Walks one session on a time line counted from now: a new card is failed at 0 s, another card
    // is answered at 90 s, the failed one again at 100 s and a review at 200 s. These offsets lie
    // within the span that keepClearOfDayEnd puts before the day's end. The limits are tested
    // first, since they only read counts.
    const char* const name = "on-screen study keeps Anki's day: its limits, a failed new card, its learning steps";
    if (D.empty()) throw SelfTest::Skipped(name, "no deck here has a new card to study");
    if (newInD < 5) throw SelfTest::Skipped(name, D + " has " + std::to_string(newInD) + " new cards; 5 are needed");
    int64_t dueReviews = 0;
    for (const BundleCard& card : check.store.cards) {
        if (card.deleted || card.suspended || card.topDeck() != D) continue;
        auto state = check.store.states.find(card.cid);
        // Compares collection days and not seconds, so a review due later today already counts, as
        // does one overdue from earlier days.
        if (state != check.store.states.end() && state->second.state == fsrs::FSRSState::review &&
            collectionDay(state->second.due, check.store.crt) <= collectionDay(now, check.store.crt))
            ++dueReviews;
    }
    if (dueReviews < 4) {
        throw SelfTest::Skipped(name, D + " has " + std::to_string(dueReviews) + " reviews due today; 4 are needed");
    }
    // A review limit this high leaves the new-card limit as the one that binds, so exactly 5 new
    // cards should be offered beside the due reviews.
    check.deckLimits(D, 5, 100'000);
    const auto opened = check.counts(D, now);
    if (opened.new_ != 5 || opened.review < 4) {
        throw TestFailure(D + " opened up should offer 5 new and its due reviews, not " + std::to_string(opened.new_) +
                          "/" + std::to_string(opened.review));
    }
    const int64_t R0 = opened.review;

    int64_t filled = 0;
    for (const BundleCard& card : check.mainList(D, now)) filled += isNotNew(check.store, card);
    // The review limit that today's work exactly uses up: cards in the queue that are not new,
    // plus reviews and new cards already done today. With 7 in the queue, 2 reviews and 1 new card
    // done, v is 10.
    const int64_t v = filled + countOf(check.store.reviewsDoneToday, D).value_or(0) +
                      countOf(check.store.newDoneToday, D).value_or(0);
    check.deckLimits(D, 5, v);
    const auto full = check.counts(D, now);
    // At limit v the reviews must all still be offered while no new card fits, although the deck's
    // own new-card limit still allows 5.
    if (full.new_ != 0 || full.review != R0) {
        throw TestFailure("a limit of " + std::to_string(v) + " that the day's reviews fill: " +
                          std::to_string(full.new_) + " new and " + std::to_string(full.review) +
                          " reviews offered — Anki offers 0 new and " + std::to_string(R0) + " reviews");
    }
    check.deckLimits(D, 5, v + 3);
    // Three slots above v leave room for three new cards. In the example a limit of 13 lets 3 in,
    // fewer than the 5 the new-card limit allows, so it is the review limit that decides.
    if (check.counts(D, now).new_ != 3) throw TestFailure("three slots left after the reviews should mean three new cards");
    proved(out, "the review limit covers new cards: a day's reviews that fill it leave 0 new, three more slots let 3 in");

    // Opens the limit up again, so that the session below is built from the full queue and not
    // from the one cut to v + 3.
    check.deckLimits(D, 5, 100'000);
    const auto main = check.mainList(D, now);
    const BundleCard* fresh = nullptr;
    std::vector<int64_t> ids;
    for (const BundleCard& card : main) {
        ids.push_back(card.cid);
        // Takes the first new card in queue order. The pointer leads into main, which lives to the
        // end of the function.
        if (!fresh && check.store.isNew(card)) fresh = &card;
    }
    if (!fresh) throw TestFailure("today's queue for " + D + " holds no new card");
    const int64_t N = fresh->cid;
    fsrs::AnkiQueue::Session session({}, ids, now, 1200);
    std::vector<int64_t> answered;

    const fsrs::FSRSCard failed = check.answer(session, N, now, Grade::again, answered);
    // The due time must fall from 60 s up to, but not including, 75 s after the answer. Due at 63
    // s passes; 59 s or 75 s fails.
    if (failed.state != fsrs::FSRSState::learning || failed.due < now + 60 || failed.due >= now + 75) {
        throw TestFailure("Again on a new card should bring it back in 60–75 s (its step, plus Anki's few random "
                          "seconds), not " + std::to_string(int64_t(failed.due - now)) + " s");
    }
    // Five seconds on, the failed card cannot be due yet, so the session has to offer a different
    // one, and one the store knows.
    const auto waiting = session.next(now + 5);
    if (!waiting || waiting->id == N || !check.store.card(waiting->id)) {
        throw TestFailure("the failed card came straight back before its minute was up");
    }
    // At 90 s the failed card is past even the latest due time accepted above. The next question
    // to the session must therefore give that card, ahead of those still waiting.
    check.answer(session, waiting->id, now + 90, Grade::good, answered);
    const auto back = session.next(now + 90);
    if (!back || back->id != N) {
        throw TestFailure("a minute on, the failed new card did not cut in — it is waiting for the end of the session");
    }
    // The 2 taken off are the failed card and the one answered while it waited: a queue of 12
    // leaves 10.
    proved(out, "a new card failed on screen is back after its minute, ahead of the " +
                    std::to_string(int64_t(ids.size()) - 2) + " cards still waiting");

    // Read after the first two answers, so that only the learning step below can change the
    // counts.
    const auto newBefore = countOf(check.store.newDoneToday, D);
    const auto reviewsBefore = countOf(check.store.reviewsDoneToday, D);
    check.answer(session, N, now + 100, Grade::good, answered);
    if (countOf(check.store.newDoneToday, D) != newBefore || countOf(check.store.reviewsDoneToday, D) != reviewsBefore) {
        throw TestFailure("a learning step was counted against the day's limits");
    }

    const BundleCard* due = nullptr;
    // The list is built afresh at the later time and lasts only as long as this loop. That is why
    // due is looked up in the store and does not point at the loop's card.
    for (const BundleCard& card : check.mainList(D, now + 200)) {
        auto state = check.store.states.find(card.cid);
        if (state == check.store.states.end() || state->second.state != fsrs::FSRSState::review) continue;
        // A card already answered in this session is passed over, so the Good button is tested on
        // a review that the session has not touched.
        if (std::find(answered.begin(), answered.end(), card.cid) != answered.end()) continue;
        due = check.store.card(card.cid);
        break;
    }
    if (!due) throw TestFailure("no review left in " + D + " to answer");
    // The button times must be read before the answer, which changes the state they are worked out
    // from. Index 2 is taken as Good; with fewer than three entries the promise counts as 0 s.
    const auto delays = check.store.buttonSeconds(*due, now + 200);
    const double good = delays.size() >= 3 ? delays[2] : 0;
    const fsrs::FSRSCard graded = check.answer(session, due->cid, now + 200, Grade::good, answered);
    // Written as a negated less-than so that a NaN fails too, since every comparison with NaN is
    // false.
    if (!(std::abs(graded.due - (now + 200) - good) < 0.001)) {
        throw TestFailure("the Good button said " + decimal(good / 86400) + " d, the answer gave " +
                          decimal((graded.due - now - 200) / 86400) + " d");
    }

    // A second store is loaded from what was saved and has seen none of the live calls. Agreement
    // on each answered card and on the day's counts shows that nothing lived only in memory.
    const Store replayed = Store::load(check.sync, {}, check.clock);
    for (int64_t id : answered) {
        auto live = check.store.states.find(id);
        auto again = replayed.states.find(id);
        // Due times may differ by less than a millisecond, while stability and difficulty must
        // match exactly.
        if (live == check.store.states.end() || again == replayed.states.end() ||
            !(std::abs(live->second.due - again->second.due) < 0.001) ||
            live->second.stability != again->second.stability || live->second.difficulty != again->second.difficulty) {
            throw TestFailure("card " + std::to_string(id) + " answered live and replayed from the log disagree");
        }
    }
    if (countOf(check.store.newDoneToday, D) != countOf(replayed.newDoneToday, D) ||
        countOf(check.store.reviewsDoneToday, D) != countOf(replayed.reviewsDoneToday, D)) {
        throw TestFailure("the day's counts after replay disagree with the live ones");
    }
    proved(out, "learning steps use no review slots, the Good button matches the answer, and " +
                    std::to_string(answered.size()) + " answers replay to the same second");
}

// An answer logged before the switch to Anki's rules keeps the rules it was given.
void beforeTheSwitch(std::ostream& out, Checker& check, const std::string& D) {
    // This pointer leads into replayed and not into the checker's store, so it survives the reload
    // further down.
    const BundleCard* untouched = nullptr;
    const Store replayed = Store::load(check.sync, {}, check.clock);
    for (const BundleCard& card : replayed.cards) {
        // Leaves out the study deck and any card with an app review. The backdated answer is then
        // the card's only app answer, and its outcome can be worked out from the state found here.
        if ((!D.empty() && card.topDeck() == D) || replayed.appReviews.contains(card.cid)) continue;
        auto state = replayed.states.find(card.cid);
        if (state != replayed.states.end() && state->second.state == fsrs::FSRSState::review) {
            untouched = &card;
            break;
        }
    }
    if (!untouched) {
        throw SelfTest::Skipped("answers from before the switch replay as they were scheduled",
                                "no card here in review that the checks left untouched");
    }
    constexpr double beforeSwitch = 1'789'740'000;
    // Goes straight into the local review log, then takes effect through the reload. This tests
    // how an old line is replayed, not how a live answer is recorded.
    ReviewLog::append(onScreen(untouched->cid, beforeSwitch, Grade::good), check.config.localLogURL);
    // The expected state comes from the scheduler that the store picks for this card, applied to
    // its state before the answer. The search above found that state, so at() cannot throw here.
    const fsrs::FSRSCard expected =
        replayed.schedulerFor(*untouched).review(replayed.states.at(untouched->cid), fsrs::FSRSRating::good, beforeSwitch);
    check.reload();
    auto rescheduled = check.store.states.find(untouched->cid);
    if (rescheduled == check.store.states.end() || rescheduled->second.due != expected.due ||
        rescheduled->second.stability != expected.stability) {
        throw TestFailure("an answer from before the switch was rescheduled by the new rules — the calendar moved");
    }
    proved(out, "answers from before the switch replay exactly as they were scheduled");
}

// A card written into a deck whose preset has FSRS parameters of its own is scheduled by them.
void presetOfAWrittenCard(std::ostream& out, Checker& check) {
    check.reload();
    const auto& defaults = check.store.ankiScheduler.parameters();
    const BundleCard* P = nullptr;
    for (const BundleCard& card : check.store.cards) {
        if (card.deleted || !card.preset) continue;
        auto preset = check.store.ankiSchedulers.find(*card.preset);
        if (preset == check.store.ankiSchedulers.end()) continue;
        const auto& weights = preset->second.parameters();
        // Both the third and the fourth parameter must differ from the defaults by more than 0.01.
        // Otherwise a card scheduled by the wrong set could not be told apart: a preset with 8.295
        // against a default of 8.29 is passed over.
        if (!(std::abs(weights[2] - defaults[2]) > 0.01 && std::abs(weights[3] - defaults[3]) > 0.01)) continue;
        // The new card will be written into this card's home deck, so that deck itself must lead
        // to the same preset. A card whose preset differs from its deck's would set a false
        // expectation.
        if (check.store.deckPresets.preset(card.home_deck) != card.preset) continue;
        P = &card;
        break;
    }
    std::optional<Store::CreatableNotetype> basic;
    for (auto& notetype : check.store.creatableNotetypes()) {
        if (notetype.meta.name == "Basic") {
            basic = notetype;
            break;
        }
    }
    const char* const name = "a card written into a deck is scheduled by that deck's preset";
    if (!P) throw SelfTest::Skipped(name, "no deck here with FSRS parameters of its own to write a card into");
    if (!basic) throw SelfTest::Skipped(name, "no Basic note type here to write a card with");
    // Deck name, preset name and parameters are copied out here, because the reload after writing
    // the notes replaces the cards that P points into.
    const std::string H = P->home_deck;
    const std::string S = *P->preset;
    const std::vector<double> W = check.store.ankiSchedulers.at(S).parameters();
    const double T = check.clock();
    Authoring::TakenIDs taken = Authoring::takenIDs(check.store.cards);
    // Builds the content lines for one note, a line for each card its fields produce, and returns
    // them with the first card's ID, or 0 if there are no cards. Nothing is written yet.
    auto note = [&](const std::string& deck, const std::string& side, double at) {
        const FieldMap fields{{"Front", "tutortest " + decimal(T) + " " + side}, {"Back", side}};
        const int64_t noteID = Authoring::mintID(taken, at);
        // Each new ID is marked as taken at once, since the note and its cards are all minted from
        // the same time and must not share one.
        taken.insert(noteID);
        std::string lines;
        std::optional<int64_t> first;
        for (int64_t ord : Authoring::ordinals(basic->meta, fields)) {
            const int64_t cardID = Authoring::mintID(taken, at);
            taken.insert(cardID);
            if (!first) first = cardID;
            const ContentRecord record = cardCreation(at, cardID, noteID, deck, basic->id, ord, fields);
            lines += encodeJsonLine(record) + "\n";
        }
        return std::pair(lines, first.value_or(0));
    };
    const auto [linesA, cardA] = note(H, "a", T - 10);
    // The second note goes into a deck named after the current time, which no preset is expected
    // to cover. It is the control that must fall back on the defaults.
    const auto [linesB, cardB] = note("tutortest " + std::to_string(int64_t(T)), "b", T - 9);
    ReviewLog::appendRaw(linesA, check.config.contentURL);
    ReviewLog::appendRaw(linesB, check.config.contentURL);
    check.reload();
    const BundleCard* A = check.store.card(cardA);
    const BundleCard* B = check.store.card(cardB);
    if (!A || !B) throw TestFailure("the cards just written are not in the collection");
    if (A->preset != S || B->preset) {
        throw TestFailure("a card written into " + H + " should carry its preset (" + S +
                          "), and one in a deck with no family none: " + A->preset.value_or("nil") + " / " +
                          B->preset.value_or("nil"));
    }
    // Again read before the answer, this time with Easy at index 3, to compare with the due time
    // the answer gives.
    const auto easyDelays = check.store.buttonSeconds(*A, T);
    const double easy = easyDelays.size() >= 4 ? easyDelays[3] : 0;
    const fsrs::FSRSCard easyA = check.store.record(onScreen(cardA, T, Grade::easy)).after;
    const fsrs::FSRSCard easyB = check.store.record(onScreen(cardB, T + 1, Grade::easy)).after;
    // The first Easy on a new card must set its stability to the fourth parameter, index 3: the
    // preset's for A, the defaults' for B. The test for an empty stability comes first, as the
    // comparisons dereference it.
    if (!easyA.stability || !easyB.stability || std::abs(*easyA.stability - W[3]) > 1e-9 ||
        std::abs(*easyB.stability - defaults[3]) > 1e-9 || !(std::abs(easyA.due - T - easy) < 0.001)) {
        throw TestFailure("Easy on a new card gives it the preset's fourth parameter as stability: " + decimal(W[3]) +
                          " in " + H + ", " + decimal(defaults[3]) + " on the defaults — got " +
                          decimal(easyA.stability.value_or(-1.0)) + " and " + decimal(easyB.stability.value_or(-1.0)));
    }
    // The day on which A falls due, in whole days since the collection's creation time: 3.5 days
    // after it gives 3. The load lookups below use this as their key.
    const int64_t Z = int64_t(std::floor((easyA.due - check.store.crt) / 86400));
    auto loadOf = [Z](const Store& store, const std::string& preset) -> std::optional<int64_t> {
        auto byPreset = store.dueLoad.find(preset);
        if (byPreset == store.dueLoad.end()) return std::nullopt;
        auto byDay = byPreset->second.find(Z);
        return byDay == byPreset->second.end() ? std::nullopt : std::optional(byDay->second);
    };
    const int64_t L = loadOf(check.store, S).value_or(0);
    // The empty key holds the load of cards without a preset. Comparing it live and replayed shows
    // that A has not moved there on replay.
    const int64_t unpresetLive = loadOf(check.store, "").value_or(0);
    const Store after = Store::load(check.sync, {}, check.clock);
    auto stateA = after.states.find(cardA);
    // L must be at least 1, since A itself is due that day under preset S. Without that test, two
    // stores that both failed to count the card would agree with each other.
    if (stateA == after.states.end() || stateA->second.stability != easyA.stability ||
        !(std::abs(stateA->second.due - easyA.due) < 0.001) || loadOf(after, S) != L || L < 1 ||
        loadOf(after, "").value_or(0) != unpresetLive) {
        throw TestFailure("the written card's answer replays differently, or is counted elsewhere");
    }
    proved(out, "a card written into " + H + " is scheduled by “" + S + "” (Easy: " +
                    fmt::format("{:.2f}", *easyA.stability) + " d of stability, not the defaults' " +
                    fmt::format("{:.2f}", *easyB.stability) + ") and counts in that preset's load");
}

} // namespace

void ankiRulesTest(std::ostream& out, SyncManager& sync, const SyncConfig& config,
                   const std::function<double()>& given) {
    const std::function<double()> clock = given ? given : std::function<double()>(&Authoring::nowSeconds);
    // Tested on the clock as given, before anything is loaded or written: answers dated before the
    // switch fall under the old rules, and the checks below would then measure the wrong thing.
    if (clock() < Store::schedulerSwitchAt) throw TestFailure("the clock reads earlier than the switch to Anki's rules");
    Checker check{sync, config, clock};
    check.keepClearOfDayEnd();
    const double now = check.clock();

    std::map<std::string, int64_t> newByDeck;
    std::vector<std::string> deckOrder;
    for (const BundleCard& card : check.store.cards) {
        if (card.deleted || card.suspended || card.reviews != 0 || appReviewsOf(check.store, card.cid) != 0) continue;
        const std::string top(card.topDeck());
        // The map sorts by name, so the order in which decks first appear is kept separately. The
        // strict comparison below then settles ties: of two decks with 7 new cards each, the one
        // met first wins.
        if (!newByDeck.contains(top)) deckOrder.push_back(top);
        ++newByDeck[top];
    }
    std::string D = deckOrder.empty() ? std::string() : deckOrder.front();
    for (const auto& deck : deckOrder) {
        if (newByDeck[deck] > newByDeck[D]) D = deck;
    }
    // Each part below that this collection cannot prove is skipped, saying what it lacks; the rest still run.
    using SelfTest::Skipped;
    SelfTest::unlessSkipped(out, [&] {
        studyOfTheDay(out, check, D, D.empty() ? 0 : newByDeck[D], now);
    });
    SelfTest::unlessSkipped(out, [&] { beforeTheSwitch(out, check, D); });
    SelfTest::unlessSkipped(out, [&] { presetOfAWrittenCard(out, check); });
}

} // namespace vellorin::CLI
