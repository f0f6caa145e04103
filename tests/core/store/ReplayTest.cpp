/*
 * Feeds small hand-built review logs to Replay::run and checks the trace, card states, counters
 * and due load it leaves in the store. A test usually builds its store with storeWith, adjusts
 * states where it needs to, replays, then compares with what a scheduler gives when asked directly
 * or with a second store given the same log. Times are seconds, mostly set relative to switchAt,
 * because the side of the switch a review falls on decides which scheduler answers it. The tests
 * at the end call the Store helpers for moments, due-day moves and interday learning directly.
 */
#include "core/store/Replay.hpp"

#include "StoreTestSupport.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using namespace testing_support;

// Collection days are counted from here in steps of 86,400 seconds, so crt + 10 * 86'400 + 5 lies
// in day 10.
constexpr double crt = 1'700'000'000;
constexpr double switchAt = Store::schedulerSwitchAt;

// Today, for the counters, is the day that holds `today`.
Store storeWith(std::vector<BundleCard> cards, double today) {
    Store store = makeStore(std::move(cards), {}, crt);
    // Rounds down to the start of the day: a `today` 2.5 days after crt gives crt + 2 days. It has
    // to be set before the replay, whose counters for today depend on it.
    store.dayStart = crt + 86'400.0 * std::floor((today - crt) / 86'400.0);
    return store;
}

// Card ids in the order the replay answered them; a card answered twice appears twice.
std::vector<int64_t> stepIDs(const Store& store) {
    std::vector<int64_t> out;
    for (const auto& step : store.replay)
        out.push_back(step.entry->card_id.value);
    return out;
}

TEST(Replay, AChainOfCorrectionsIsAnsweredOnceAtItsFirstReview) {
    const double t1 = switchAt - 30 * 86'400.0;
    Store store = storeWith({makeCard(7, "D")}, t1);
    // The third line corrects the second, which corrects the first. The one answer takes its grade
    // from the last line (4) and its time from the first (t1).
    Replay::run(store, {review().at(t1).card(7).grade(3), review().at(t1 + 100).card(7).grade(1).overrides(t1), review().at(t1 + 200).card(7).grade(4).overrides(t1 + 100)}, {});
    ASSERT_EQ(store.replay.size(), 1u);
    EXPECT_EQ(store.replay[0].entry->ts, t1 + 200);
    EXPECT_EQ(store.replay[0].at, t1);
    // Starting from newState() shows that the replaced grades 3 and 1 left no mark on the state.
    EXPECT_EQ(store.replay[0].after, store.scheduler.review(newState(), fsrs::FSRSRating::easy, t1));
    EXPECT_EQ(store.appReviews.at(7), 1);
    // The grade 1 in the middle of the chain was itself corrected, so it must not count as a
    // lapse.
    EXPECT_FALSE(store.appLapses.contains(7));
}

TEST(Replay, ACancellingCorrectionRemovesTheReview) {
    const double t = switchAt - 86'400.0;
    Store store = storeWith({makeCard(7, "D"), makeCard(8, "D")}, t);
    // A copy, because the replay writes answers into store.states in place.
    const fsrs::FSRSCard imported = store.states.at(7);
    // Grade 0 on a correction cancels the review it names instead of answering it. Card 8 shows
    // that the rest of the log is still replayed.
    Replay::run(store, {review().at(t).card(7).grade(3), review().at(t + 1).card(8).grade(3), review().at(t + 2).card(7).grade(0).overrides(t)}, {});
    EXPECT_EQ(stepIDs(store), std::vector<int64_t>{8});
    EXPECT_EQ(store.states.at(7), imported);
    EXPECT_FALSE(store.appReviews.contains(7));
}

TEST(Replay, CorrectionOfAMissingReviewIsAnsweredAtItsOwnTime) {
    const double t = switchAt - 86'400.0;
    Store store = storeWith({makeCard(7, "D")}, t);
    // No line has the time t - 500, so the correction is the start of its own chain and its own
    // time is used.
    Replay::run(store, {review().at(t).card(7).grade(2).overrides(t - 500)}, {});
    ASSERT_EQ(store.replay.size(), 1u);
    EXPECT_EQ(store.replay[0].at, t);
}

TEST(Replay, OrderIsReplayTimeThenOwnTimeThenLogOrder) {
    const double t = switchAt - 10 * 86'400.0;
    Store store = storeWith({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D"), makeCard(4, "D")}, t);
    // 2's correction is answered at t - 5, before 1's review at t; 3 and 4 share one time.
    Replay::run(store,
                {review().at(t - 5).card(2).grade(3), review().at(t).card(1).grade(3), review().at(t + 7).card(3).grade(3), review().at(t + 7).card(4).grade(3),
                 review().at(t + 9).card(2).grade(4).overrides(t - 5)},
                {});
    // Five lines give four steps because the first line of card 2 is replaced by its correction.
    // Cards 3 and 4 tie on both times, which leaves log order to decide.
    EXPECT_EQ(stepIDs(store), (std::vector<int64_t>{2, 1, 3, 4}));
}

TEST(Replay, LinesThatCannotBeAnsweredChangeNothing) {
    const double t = switchAt - 86'400.0;
    Store store = storeWith({makeCard(1, "D")}, t);
    const Store before = store;
    // One reason to skip per line: a grade above 4, a card the store lacks, a time too large to
    // use, and a negative grade that corrects nothing.
    Replay::run(store, {review().at(t).card(1).grade(5), review().at(t + 1).card(99).grade(3), review().at(1e300).card(1).grade(3), review().at(t + 2).card(1).grade(-1)},
                {});
    EXPECT_TRUE(store.replay.empty());
    EXPECT_EQ(store.states, before.states);
    EXPECT_TRUE(store.appReviews.empty());
    EXPECT_TRUE(store.dueLoad.empty());
}

TEST(Replay, TheSchedulerSwitchesAtTheFixedMoment) {
    Store store = storeWith({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D")}, switchAt);
    // One millisecond before the switch, while card 2 is answered exactly on it: the switch moment
    // itself already belongs to the Anki scheduler.
    const double early = switchAt - 0.001;
    // 3 is reviewed before the switch and corrected after it: answered by FSRS at the review's time.
    Replay::run(store,
                {review().at(early - 1).card(3).grade(2), review().at(early).card(1).grade(3), review().at(switchAt).card(2).grade(3),
                 review().at(switchAt + 5).card(3).grade(4).overrides(early - 1)},
                {});
    ASSERT_EQ(store.replay.size(), 3u);
    EXPECT_EQ(store.states.at(1), store.scheduler.review(newState(), fsrs::FSRSRating::good, early));
    EXPECT_EQ(store.states.at(3), store.scheduler.review(newState(), fsrs::FSRSRating::easy, early - 1));
    // The due load at card 2's answer is the one left after it: a learning step loads no day.
    const auto moment = Store::moment(store.cards[1], 1, switchAt, crt, store.dueLoad);
    // The expected moment is built after the replay, so it is valid only while the answer leaves
    // the due load unchanged. cards[1] is card 2 by position, and the 1 after it is added to the
    // card id to make the seed.
    EXPECT_EQ(store.states.at(2), store.ankiScheduler.answer(newState(), fsrs::FSRSRating::good, moment));
}

TEST(Replay, TodaysCountersFollowTheFirstReviewAndTheStateBefore) {
    const double today = switchAt + 100 * 86'400.0 + 3'600;
    // The 0 makes this card count as new at its first review; the other two cards get 3 and must
    // not.
    BundleCard fresh = makeCard(1, "Lang::French", 0);
    BundleCard seasoned = makeCard(2, "Lang::German", 3);
    BundleCard stepping = makeCard(3, "Music", 3);
    Store store = storeWith({fresh, seasoned, stepping}, today);
    store.states.at(2) = reviewState(today - 60, today - 20 * 86'400.0);
    // Due and last reviewed within minutes of today: a card in the middle of its learning steps,
    // which belongs to neither daily counter.
    store.states.at(3) = learningState(today + 60, today - 600);
    // The reviews at today to today + 20 must share one collection day, and the one 86,400 seconds
    // earlier falls on the day before.
    Replay::run(store,
                {review().at(today - 86'400.0).card(2).grade(3), review().at(today).card(1).grade(3), review().at(today + 10).card(2).grade(3),
                 review().at(today + 20).card(3).grade(3)},
                {});
    // Counters are kept under the top deck, so Lang::French counts as Lang. Comparing the whole
    // map also proves that Music got no entry.
    EXPECT_EQ(store.newDoneToday, (std::unordered_map<std::string, int64_t>{{"Lang", 1}}));
    // Yesterday's review of 2 is not counted; today's is, from its review state.
    EXPECT_EQ(store.reviewsDoneToday, (std::unordered_map<std::string, int64_t>{{"Lang", 1}}));
    // The per-card total has no such condition: the learning answer that both daily counters leave
    // out is counted here.
    EXPECT_EQ(store.appReviews.at(3), 1);
}

TEST(Replay, AReviewCorrectedTodayCountsOnTheDayItWasMade) {
    const double today = switchAt + 100 * 86'400.0 + 3'600;
    Store store = storeWith({makeCard(1, "D", 0)}, today);
    // The correction is written today, but its chain starts yesterday, so the new card belongs to
    // yesterday's count.
    Replay::run(store, {review().at(today - 86'400.0).card(1).grade(3), review().at(today + 5).card(1).grade(1).overrides(today - 86'400.0)}, {});
    EXPECT_TRUE(store.newDoneToday.empty());
    // The lapse comes from the correction's grade 1; the original grade was 3.
    EXPECT_EQ(store.appLapses.at(1), 1);
}

TEST(Replay, DeletedCardsAreReplayedButNeverLoadTheDueDays) {
    const double t = switchAt + 86'400.0;
    BundleCard deleted = makeCard(1, "D");
    deleted.deleted = true;
    Store store = storeWith({deleted, makeCard(2, "D")}, t);
    // Grade 4 takes a new card straight out of the learning steps, so its due day can load. A
    // grade 3 would leave it in a step that loads no day, and the test would prove nothing.
    Replay::run(store, {review().at(t).card(1).grade(4), review().at(t + 1).card(2).grade(4)}, {});
    EXPECT_EQ(store.replay.size(), 2u);
    EXPECT_EQ(store.appReviews.at(1), 1);
    int64_t loaded = 0;
    // Cards without a preset are kept under the empty key. Summing over the days avoids depending
    // on the interval chosen: 1 means card 2 alone was added, 2 would mean the deleted card was
    // too.
    for (const auto& [day, count] : store.dueLoad.at(""))
        loaded += count;
    EXPECT_EQ(loaded, 1);
}

TEST(Replay, ObserverSeesEachStepBeforeItJoinsTheTrace) {
    const double t = switchAt - 86'400.0;
    Store store = storeWith({makeCard(1, "D")}, t);
    std::vector<size_t> traceSizes;
    // The observer reads the store in the middle of the replay: the step is already computed, but
    // neither the trace nor the card's state has taken it yet. Callers that compare before and
    // after rely on this order.
    Replay::run(store, {review().at(t).card(1).grade(3), review().at(t + 60).card(1).grade(3)}, [&](const Store::ReplayStep& step) {
        traceSizes.push_back(store.replay.size());
        EXPECT_EQ(step.before, store.states.at(1));
    });
    EXPECT_EQ(traceSizes, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(store.replay[1].before, store.replay[0].after);
}

TEST(Replay, ALoopOfCorrectionsEnds) {
    const double t = switchAt - 86'400.0;
    Store store = storeWith({makeCard(1, "D")}, t);
    // 10 and 20 name each other; 30 names 20 and stands, its chain must stop.
    Replay::run(store,
                {review().at(t + 10).card(1).grade(3).overrides(t + 20), review().at(t + 20).card(1).grade(3).overrides(t + 10), review().at(t + 30).card(1).grade(2).overrides(t + 20)},
                {});
    ASSERT_EQ(store.replay.size(), 1u);
    EXPECT_EQ(store.replay[0].entry->ts, t + 30);
}

TEST(Replay, StatesTheEngineCannotTakeAreAnsweredByTheSoundRule) {
    // One time on each side of the switch, so that both schedulers are given the broken states.
    for (const double t : {switchAt - 86'400.0, switchAt + 86'400.0}) {
        Store store = storeWith({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D")}, t);
        // A stability that is not a number, a review state without memory: new cards.
        store.states.at(1) = reviewState(t - 60, t - 86'400.0, std::numeric_limits<double>::quiet_NaN());
        store.states.at(2) =
            fsrs::FSRSCard(fsrs::FSRSState::review, std::nullopt, {}, {}, t - 60, t - 86'400.0);
        // A relearning state without a step: at step 0.
        fsrs::FSRSCard relearning = learningState(t - 60, t - 86'400.0, fsrs::FSRSState::relearning);
        relearning.step.reset();
        store.states.at(3) = relearning;
        // This store starts with the states the broken ones should be read as. Replaying the same
        // log into both compares the repair without spelling out any scheduler results.
        Store expected = storeWith({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D")}, t);
        fsrs::FSRSCard fresh = newState(t - 60);
        // Only the memory and the phase are reset; the due time and the last review of the broken
        // state are kept.
        fresh.lastReview = t - 86'400.0;
        expected.states.at(1) = fresh;
        expected.states.at(2) = fresh;
        // The first store already holds its own copy without a step, so this changes the expected
        // one alone.
        relearning.step = 0;
        expected.states.at(3) = relearning;
        const std::vector<ReviewLogEntry> log = {review().at(t).card(1).grade(3), review().at(t + 1).card(2).grade(1), review().at(t + 2).card(3).grade(2)};
        Replay::run(store, log, {});
        Replay::run(expected, log, {});
        ASSERT_EQ(store.replay.size(), 3u);
        for (int64_t cid : {1, 2, 3})
            EXPECT_EQ(store.states.at(cid), expected.states.at(cid)) << cid << " at " << t;
        EXPECT_TRUE(std::isfinite(*store.states.at(1).stability));
    }
}

TEST(Replay, AMemoryOutsideTheModelsRangeIsAnsweredAsNew) {
    const double t = switchAt + 86'400.0;
    const double inf = std::numeric_limits<double>::infinity();
    // Pairs of stability and difficulty with exactly one bad value each: stability must be finite
    // and above 0, difficulty must lie from 1 to 10.
    const std::pair<double, double> unusable[] = {{0, 5}, {-3, 5}, {inf, 5}, {10, 0.5}, {10, 11}, {10, -inf}};
    for (const auto& [stability, difficulty] : unusable) {
        SCOPED_TRACE(::testing::Message() << "s=" << stability << " d=" << difficulty);
        Store store = storeWith({makeCard(1, "D")}, t);
        store.states.at(1) = reviewState(t - 60, t - 86'400.0, stability, difficulty);
        Store expected = storeWith({makeCard(1, "D")}, t);
        fsrs::FSRSCard fresh = newState(t - 60);
        fresh.lastReview = t - 86'400.0;
        expected.states.at(1) = fresh;
        Replay::run(store, {review().at(t).card(1).grade(3)}, {});
        Replay::run(expected, {review().at(t).card(1).grade(3)}, {});
        EXPECT_EQ(store.states.at(1), expected.states.at(1));
        // Stops the test before the next line would dereference an empty optional.
        ASSERT_TRUE(store.states.at(1).stability);
        EXPECT_TRUE(std::isfinite(*store.states.at(1).stability));
    }
    // The edges of the range are usable memory.
    for (const double difficulty : {1.0, 10.0}) {
        const auto state = reviewState(t - 60, t - 86'400.0, 0.01, difficulty);
        // Usable memory must pass through unchanged, with difficulties 1 and 10 both included in
        // the range.
        EXPECT_EQ(Replay::engineInput(state), state);
    }
}

// Stricter than ==, which takes 0.0 and -0.0 as equal and a NaN as different from itself.
bool sameBits(const fsrs::FSRSCard& left, const fsrs::FSRSCard& right) {
    const auto bits = [](const std::optional<double>& value) {
        uint64_t out = 0;
        if (value) std::memcpy(&out, &*value, sizeof out);
        // The flag is needed because an absent value and a stored 0.0 both give zero bits.
        return std::pair(value.has_value(), out);
    };
    return left.state == right.state && left.step == right.step &&
           bits(left.stability) == bits(right.stability) && bits(left.difficulty) == bits(right.difficulty) &&
           bits(left.due) == bits(right.due) && bits(left.lastReview) == bits(right.lastReview);
}

TEST(Replay, TheSameLogsGiveTheSameStatesToTheBit) {
    std::vector<BundleCard> cards;
    for (int64_t cid = 1; cid <= 40; ++cid)
        cards.push_back(makeCard(cid, cid % 2 ? "A" : "B", cid % 3));
    std::vector<ReviewLogEntry> log;
    double t = switchAt - 20 * 86'400.0;
    for (int i = 0; i < 2'000; ++i) {
        // Steps average about 1,526 seconds, so 2,000 reviews span some 35 days: 20 before the
        // switch and 15 after it, which brings in both schedulers.
        t += 1'234.5 + (i % 7) * 97.25;
        // 17 shares no factor with 40, so any 40 reviews in a row visit each card once, and the
        // grades cycle through 1, 4, 3, 2.
        log.push_back(review().at(t).card(1 + (i * 17) % 40).grade(1 + (i * 7) % 4));
        // After every 50th review, corrects the one two before it. Index size - 3 is that review
        // because the current one is already in the log, and card and time must both come from it
        // for the correction to match.
        if (i % 50 == 49)
            log.push_back(review().at(t + 1).card(log[log.size() - 3].card_id).grade(2).overrides(log[log.size() - 3].ts));
    }
    Store first = storeWith(cards, t);
    Store second = storeWith(cards, t);
    Replay::run(first, log, {});
    Replay::run(second, log, {});
    ASSERT_EQ(first.states.size(), second.states.size());
    for (const auto& [cid, state] : first.states)
        EXPECT_TRUE(sameBits(state, second.states.at(cid))) << cid;
    EXPECT_EQ(first.dueLoad, second.dueLoad);
}

// --- The moment and the due load ----------------------------------------------------

TEST(Moment, DaysSeedAndLoadWindow) {
    BundleCard card = makeCard(-1, "D");
    card.preset = "P";
    const double at = crt + 10 * 86'400.0 + 5;
    // Day 9 is before today and day 109 beyond the window; the entry under the empty key belongs
    // to other cards and must not leak into preset P.
    Store::DueLoad load{{"P", {{9, 4}, {10, 0}, {12, 3}, {108, 8}, {109, 50}}}, {"", {{11, 9}}}};
    const auto moment = Store::moment(card, 5, at, crt, load);
    EXPECT_EQ(moment.today, 10);
    EXPECT_EQ(moment.nextDayAt, crt + 11 * 86'400.0);
    EXPECT_EQ(moment.seed, 4u); // -1 + 5, as unsigned
    ASSERT_TRUE(moment.load);
    EXPECT_EQ(moment.load(0), 0);
    EXPECT_EQ(moment.load(2), 3);
    // Offsets count from today, day 10, so 98 reads day 108. Offset 99 would be day 109 with its
    // 50, but gives 0: the window ends at 98.
    EXPECT_EQ(moment.load(98), 8);
    EXPECT_EQ(moment.load(99), 0);
    // Yesterday holds 4, yet days before today read as 0.
    EXPECT_EQ(moment.load(-1), 0);
    // A negative count is taken as 0: the seed is -1 + 0 wrapped to unsigned, not -4.
    EXPECT_EQ(Store::moment(card, -3, at, crt, load).seed, static_cast<uint64_t>(-1));

    card.preset = "Q";
    // With no entry for the preset, or only zeros as below, the moment has no load function at
    // all, so callers must test it before calling.
    EXPECT_FALSE(Store::moment(card, 0, at, crt, load).load);
    Store::DueLoad zeros{{"P", {{10, 0}, {11, 0}}}};
    card.preset = "P";
    EXPECT_FALSE(Store::moment(card, 0, at, crt, zeros).load);
}

TEST(Move, ShiftsTheCardFromItsOldDueDayToItsNewOne) {
    BundleCard card = makeCard(1, "D");
    Store::DueLoad load;
    const fsrs::FSRSCard from = reviewState(crt + 5 * 86'400.0, crt);
    const fsrs::FSRSCard to = reviewState(crt + 9 * 86'400.0, crt + 5 * 86'400.0);
    Store::move(card, from, to, load, crt);
    // The map started empty, so the old day drops to -1: move applies plain differences and does
    // not stop at zero.
    EXPECT_EQ(load.at(""), (std::map<int64_t, int64_t>{{5, -1}, {9, 1}}));
    // Same-day learning and states without memory do not count.
    Store::move(card, learningState(crt + 100, crt + 50), newState(crt), load, crt);
    EXPECT_EQ(load.at(""), (std::map<int64_t, int64_t>{{5, -1}, {9, 1}}));
    card.deleted = true;
    // The reverse move would bring both days back to 0 if deleted cards counted, so the unchanged
    // map shows they do not.
    Store::move(card, to, from, load, crt);
    EXPECT_EQ(load.at(""), (std::map<int64_t, int64_t>{{5, -1}, {9, 1}}));
}

TEST(IsInterdayLearning, LearningWithALastReviewOnAnEarlierDay) {
    // Last reviewed on day 0 and due on day 1. The cases below each change one thing: due the same
    // day, no last review, or a review state.
    EXPECT_TRUE(Store::isInterdayLearning(learningState(crt + 86'400.0, crt + 10), crt));
    EXPECT_FALSE(Store::isInterdayLearning(learningState(crt + 600, crt + 10), crt));
    EXPECT_FALSE(Store::isInterdayLearning(learningState(crt + 86'400.0, std::nullopt), crt));
    EXPECT_FALSE(Store::isInterdayLearning(reviewState(crt + 86'400.0, crt + 10), crt));
}

} // namespace
} // namespace vellorin
