// FSRS-6 scheduler: first ratings, steps, same-day reviews, day counting, interval
// rounding and fuzz, checked against worked values and at exact halves.
#include "engine/FSRS.hpp"

#include "engine/EngineError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using fsrs::EngineError;
using fsrs::FSRSCard;
using fsrs::FSRSRating;
using fsrs::FSRSScheduler;
using fsrs::FSRSState;
using fsrs::Fuzzing;

// Builds schedulers and cards through small helpers, reviews the cards at fixed times and compares
// the returned state, step, memory and due time with expected values. Times are plain seconds held
// in doubles, so a due date is the review time plus either a step in seconds or whole days times
// kDay. Helpers leave fuzzing off unless a test asks for it, which makes due times exact. The fuzz
// tests replace the scheduler's unitRandom with scripted draws, and must do so before the call
// that draws. Later groups call the single steps directly: day counting, recall, interval and
// fuzz.
constexpr double kNow = 1'700'000'000.0;
constexpr double kDay = 86'400.0;

// Copies the default weights so that a test can change one of them without touching the shared
// constant. Iterators do not convert to double, so the braces pick the range constructor and not a
// two-element list.
std::vector<double> defaultWeights() {
    return {FSRSScheduler::defaultParameters.begin(), FSRSScheduler::defaultParameters.end()};
}

// The defaults give learning steps of one and ten minutes and one relearning step of ten minutes.
// The 0.9 is the desired retention, at which the ideal interval in days equals the stability.
FSRSScheduler makeScheduler(std::vector<double> learning = {60, 600}, std::vector<double> relearning = {600},
                            Fuzzing fuzzing = Fuzzing::off, std::int64_t maximumInterval = 36500) {
    return FSRSScheduler(defaultWeights(), 0.9, std::move(learning), std::move(relearning), maximumInterval,
                         fuzzing);
}

// Has no step, stability, difficulty or last review, so a review takes the first-rating path. The
// constructor fills in step 0.
FSRSCard newCard() {
    return FSRSCard(FSRSState::learning, std::nullopt, std::nullopt, std::nullopt, kNow);
}

// The due time is set ten days after the last review whatever the stability. Tests still review at
// other times, because elapsed time is counted from lastReview.
FSRSCard reviewCard(double stability, double difficulty, double lastReview,
                    std::optional<std::int64_t> step = {}) {
    return FSRSCard(FSRSState::review, step, stability, difficulty, lastReview + 10 * kDay, lastReview);
}

// Returns the scripted draws in turn and counts how many were taken.
struct ScriptedDraws {
    // Running past the end makes at() throw, so an empty list turns an unexpected draw into a test
    // failure.
    std::vector<double> values;
    // Tests hand the object over through std::ref so that this count changes in their own copy and
    // can be read afterwards.
    std::size_t taken = 0;
    double operator()() { return values.at(taken++); }
};

// Probes the values just outside both ranges: ratings run from 1 to 4 and states from 1 to 3, and
// anything beyond gives nullopt instead of an invalid enum value.
TEST(FSRSValues, RawValuesMakeRatingsAndStates) {
    EXPECT_EQ(fsrs::ratingFromRaw(0), std::nullopt);
    EXPECT_EQ(fsrs::ratingFromRaw(1), FSRSRating::again);
    EXPECT_EQ(fsrs::ratingFromRaw(4), FSRSRating::easy);
    EXPECT_EQ(fsrs::ratingFromRaw(5), std::nullopt);
    EXPECT_EQ(fsrs::stateFromRaw(0), std::nullopt);
    EXPECT_EQ(fsrs::stateFromRaw(1), FSRSState::learning);
    EXPECT_EQ(fsrs::stateFromRaw(3), FSRSState::relearning);
    EXPECT_EQ(fsrs::stateFromRaw(4), std::nullopt);
}

TEST(FSRSValues, OnlyALearningCardGetsTheDefaultStep) {
    EXPECT_EQ(newCard().step, 0);
    // An explicit step wins over the default of 0.
    EXPECT_EQ(FSRSCard(FSRSState::learning, 2, {}, {}, kNow).step, 2);
    EXPECT_EQ(FSRSCard(FSRSState::relearning, {}, 1.0, 5.0, kNow).step, std::nullopt);
    EXPECT_EQ(FSRSCard(FSRSState::review, {}, 1.0, 5.0, kNow).step, std::nullopt);
}

TEST(FSRSSchedulerConstruction, DerivesDecayAndFactorFromW20) {
    const FSRSScheduler scheduler = makeScheduler();
    // Decay is the negated last weight. The factor is then 0.9^(1 / -0.1542) - 1, about 1.98035 -
    // 1, which makes recall come out at 0.9 when the elapsed days equal the stability.
    EXPECT_EQ(scheduler.decay(), -0.1542);
    EXPECT_NEAR(scheduler.factor(), 0.98035, 5e-6);
    EXPECT_EQ(scheduler.factor(), std::pow(0.9, 1.0 / -0.1542) - 1.0);
}

TEST(FSRSSchedulerConstruction, RefusesWeightListsThatAreNot21Long) {
    // Includes the empty list and both neighbours of 21, so a check that merely sets a lower or an
    // upper limit would not pass.
    for (std::size_t count : {0u, 17u, 19u, 20u, 22u}) {
        SCOPED_TRACE(count);
        try {
            FSRSScheduler(std::vector<double>(count, 0.5), 0.9, {}, {}, 365, Fuzzing::off);
            ADD_FAILURE() << "scheduler made from " << count << " weights";
        } catch (const EngineError& error) {
            // The kind is checked too, so that an EngineError raised for another reason does not
            // count as a refusal.
            EXPECT_EQ(error.kind(), EngineError::Kind::parameterCount);
        }
    }
    fsrs::SchedulerConfig config{defaultWeights(), 0.9, {60}, {600}, 365};
    // Shows that the config is accepted as it stands, which leaves the missing weight as the one
    // cause of the throw below.
    EXPECT_NO_THROW(FSRSScheduler(config, Fuzzing::off));
    config.parameters.pop_back();
    EXPECT_THROW(FSRSScheduler(config, Fuzzing::off), EngineError);
}

TEST(FSRSSchedulerReview, FirstRatingOfANewCard) {
    const FSRSScheduler scheduler = makeScheduler();
    const FSRSCard card = newCard();

    // Again sets the step to 0 and waits that step's 60 seconds. The first stability is taken
    // straight from the weights, with no elapsed time involved.
    const FSRSCard again = scheduler.review(card, FSRSRating::again, kNow);
    EXPECT_EQ(again.state, FSRSState::learning);
    EXPECT_EQ(again.step, 0);
    EXPECT_EQ(again.stability, 0.212);
    EXPECT_EQ(again.difficulty, 6.4133);
    EXPECT_EQ(again.due, kNow + 60);
    EXPECT_EQ(again.lastReview, kNow);

    const FSRSCard hard = scheduler.review(card, FSRSRating::hard, kNow);
    EXPECT_EQ(hard.state, FSRSState::learning);
    EXPECT_EQ(hard.step, 0);
    EXPECT_EQ(hard.stability, 1.2931);
    // Hard stays at step 0 but waits the mean of the first two steps: (60 + 600) / 2 = 330
    // seconds.
    EXPECT_EQ(hard.due, kNow + 330);

    const FSRSCard good = scheduler.review(card, FSRSRating::good, kNow);
    EXPECT_EQ(good.state, FSRSState::learning);
    // Good moves to step 1 and waits that step's 600 seconds, not the 60 of the step it leaves.
    EXPECT_EQ(good.step, 1);
    EXPECT_EQ(good.stability, 2.3065);
    EXPECT_NEAR(*good.difficulty, 2.1181, 5e-5);
    EXPECT_EQ(good.due, kNow + 600);

    const FSRSCard easy = scheduler.review(card, FSRSRating::easy, kNow);
    // Easy skips the remaining steps. A card in review has no step, and its stability of 8.2956
    // rounds to an interval of 8 days.
    EXPECT_EQ(easy.state, FSRSState::review);
    EXPECT_EQ(easy.step, std::nullopt);
    EXPECT_EQ(easy.stability, 8.2956);
    // 1.0 is the lower bound of difficulty, so this result is clamped and can be compared exactly.
    EXPECT_EQ(easy.difficulty, 1.0);
    EXPECT_EQ(easy.due, kNow + 8 * kDay);
    EXPECT_EQ(easy.lastReview, kNow);
}

TEST(FSRSSchedulerReview, FirstStabilityIsNeverBelowTheMinimum) {
    std::vector<double> weights = defaultWeights();
    // The first weight is the initial stability for again. At zero it would leave a card with no
    // usable stability, so the result is raised to stabilityMin.
    weights[0] = 0.0;
    const FSRSScheduler scheduler(weights, 0.9, {60, 600}, {600}, 36500, Fuzzing::off);
    EXPECT_EQ(scheduler.review(newCard(), FSRSRating::again, kNow).stability, FSRSScheduler::stabilityMin);
}

TEST(FSRSSchedulerReview, HardAtTheFirstStep) {
    // With a single step there is no second one to average with, so hard waits one and a half
    // times the step: 60 x 1.5 = 90 seconds.
    EXPECT_EQ(makeScheduler({60}).review(newCard(), FSRSRating::hard, kNow).due, kNow + 90);
    EXPECT_EQ(makeScheduler({60, 600}).review(newCard(), FSRSRating::hard, kNow).due, kNow + 330);
}

TEST(FSRSSchedulerReview, EmptyLearningStepsGraduateEveryRating) {
    // The empty braces pass an empty step list; they do not select the default of 60 and 600.
    const FSRSScheduler scheduler = makeScheduler({});
    // The rounded initial stabilities 0.212, 1.2931, 2.3065 and 8.2956, at least one day.
    const std::vector<std::pair<FSRSRating, double>> cases = {
        {FSRSRating::again, 1}, {FSRSRating::hard, 1}, {FSRSRating::good, 2}, {FSRSRating::easy, 8}};
    for (const auto& [rating, days] : cases) {
        SCOPED_TRACE(fsrs::rawValue(rating));
        const FSRSCard next = scheduler.review(newCard(), rating, kNow);
        EXPECT_EQ(next.state, FSRSState::review);
        EXPECT_EQ(next.step, std::nullopt);
        EXPECT_EQ(next.due, kNow + days * kDay);
    }
}

TEST(FSRSSchedulerReview, StepPastTheEndOfShrunkStepsGraduates) {
    const FSRSScheduler scheduler = makeScheduler({60, 600});
    // Step 5 does not exist in a list of two, as can happen when a user shortens the steps while a
    // card is in learning. The last review is two days back, which keeps this off the same-day
    // path.
    const FSRSCard card(FSRSState::learning, 5, 3.0, 5.0, kNow, kNow - 2 * kDay);
    for (FSRSRating rating : {FSRSRating::hard, FSRSRating::good, FSRSRating::easy}) {
        SCOPED_TRACE(fsrs::rawValue(rating));
        const FSRSCard next = scheduler.review(card, rating, kNow);
        EXPECT_EQ(next.state, FSRSState::review);
        EXPECT_EQ(next.step, std::nullopt);
    }
    // Again is the exception: it goes back to step 0, which exists, so the stale index does no
    // harm.
    const FSRSCard again = scheduler.review(card, FSRSRating::again, kNow);
    EXPECT_EQ(again.state, FSRSState::learning);
    EXPECT_EQ(again.step, 0);
    EXPECT_EQ(again.due, kNow + 60);
}

TEST(FSRSSchedulerReview, RelearningStepsWalkLikeLearningSteps) {
    const FSRSScheduler scheduler = makeScheduler({60}, {300, 1200});
    const FSRSCard card(FSRSState::relearning, 0, 2.0, 6.0, kNow + 300, kNow);
    const FSRSCard good = scheduler.review(card, FSRSRating::good, kNow + 300);
    EXPECT_EQ(good.state, FSRSState::relearning);
    EXPECT_EQ(good.step, 1);
    EXPECT_EQ(good.due, kNow + 300 + 1200);
    // Hard past the first step repeats the current one, so the wait is again 1200 seconds with no
    // averaging.
    const FSRSCard hard = scheduler.review(good, FSRSRating::hard, kNow + 1500);
    EXPECT_EQ(hard.step, 1);
    EXPECT_EQ(hard.due, kNow + 1500 + 1200);
    // Step 1 is the last of the two, so good has no further step to take and the card returns to
    // review.
    EXPECT_EQ(scheduler.review(good, FSRSRating::good, kNow + 1500).state, FSRSState::review);
}

TEST(FSRSSchedulerReview, AgainOnAReviewCard) {
    // The card carries a step, unusual for one in review, to show below what happens to it on each
    // path.
    const FSRSCard card = reviewCard(10.0, 5.0, kNow - 10 * kDay, 2);

    const FSRSCard relearn = makeScheduler({60}, {600}).review(card, FSRSRating::again, kNow);
    EXPECT_EQ(relearn.state, FSRSState::relearning);
    EXPECT_EQ(relearn.step, 0);
    EXPECT_EQ(relearn.due, kNow + 600);

    // With no relearning steps there is nowhere to send a lapsed card. It stays in review, keeps
    // its step, and gets an interval from the lowered stability instead of a short wait.
    const FSRSScheduler noRelearning = makeScheduler({60}, {});
    const FSRSCard stay = noRelearning.review(card, FSRSRating::again, kNow);
    EXPECT_EQ(stay.state, FSRSState::review);
    EXPECT_EQ(stay.step, 2);
    ASSERT_LT(*stay.stability, 10.0);
    EXPECT_EQ(stay.due, kNow + static_cast<double>(noRelearning.nextIntervalDays(*stay.stability)) * kDay);
}

TEST(FSRSSchedulerReview, RatingsOrderTheNextStability) {
    const FSRSScheduler scheduler = makeScheduler();
    // Ten days have passed on a stability of 10, so recall is 0.9 at the time of the review.
    const FSRSCard card = reviewCard(10.0, 5.0, kNow - 10 * kDay);
    const double again = *scheduler.review(card, FSRSRating::again, kNow).stability;
    const double hard = *scheduler.review(card, FSRSRating::hard, kNow).stability;
    const double good = *scheduler.review(card, FSRSRating::good, kNow).stability;
    const double easy = *scheduler.review(card, FSRSRating::easy, kNow).stability;
    EXPECT_LT(again, 10.0);
    EXPECT_GT(hard, 10.0);
    EXPECT_LT(hard, good);
    EXPECT_LT(good, easy);
    // Difficulty moves the other way from stability: easy lowers it from 5.0 and again raises it.
    EXPECT_LT(*scheduler.review(card, FSRSRating::easy, kNow).difficulty, 5.0);
    EXPECT_GT(*scheduler.review(card, FSRSRating::again, kNow).difficulty, 5.0);
}

TEST(FSRSSchedulerReview, SameDayReviewsTakeTheShortTermPath) {
    const FSRSScheduler scheduler = makeScheduler({60, 600});
    const FSRSCard first = scheduler.review(newCard(), FSRSRating::good, kNow);

    // The short-term increase for good is below 1 here, and good never lowers stability.
    const FSRSCard second = scheduler.review(first, FSRSRating::good, kNow + 600);
    EXPECT_EQ(second.stability, 2.3065);
    EXPECT_EQ(second.difficulty, scheduler.nextDifficulty(*first.difficulty, FSRSRating::good));
    EXPECT_EQ(second.state, FSRSState::review);
    // Good at the last step graduates the card even on the same day, and the unchanged stability
    // of 2.3065 rounds to 2 days.
    EXPECT_EQ(second.due, kNow + 600 + 2 * kDay);

    const FSRSCard hard = scheduler.review(first, FSRSRating::hard, kNow + 600);
    // Hard may lower stability on this path, here from 2.3065 to about 1.33; only its step stays
    // where it was.
    EXPECT_EQ(hard.stability, scheduler.shortTermStability(2.3065, FSRSRating::hard));
    EXPECT_LT(*hard.stability, 2.3065);

    // 23 h 59 min after the last review is still the same day; 24 h is not.
    const FSRSCard card = reviewCard(10.0, 5.0, kNow);
    EXPECT_EQ(scheduler.review(card, FSRSRating::good, kNow + kDay - 60).stability,
              scheduler.shortTermStability(10.0, FSRSRating::good));
    // One full day switches to the long-term formula, which also needs the recall at review time.
    // Difficulty comes before stability in the call, and as both are doubles a swap would compile.
    EXPECT_EQ(
        scheduler.review(card, FSRSRating::good, kNow + kDay).stability,
        scheduler.nextStability(5.0, 10.0, scheduler.retrievability(card, kNow + kDay), FSRSRating::good));
}

// Times are rounded to whole microseconds, halves to even, and then divided by a day with the
// result floored. One microsecond backwards is therefore day -1, where truncation would give 0.
TEST(FSRSSchedulerSteps, WholeDaysCountsMicrosecondsTowardMinusInfinity) {
    struct Case {
        const char* name;
        double from;
        double to;
        std::int64_t days;
    };
    const std::vector<Case> cases = {
        {"23h59m", 0, kDay - 60, 0},
        {"exactly one day", 0, kDay, 1},
        {"one microsecond before", 100, 100 - 1e-6, -1},
        {"a day and a microsecond before", 100, 100 - kDay - 1e-6, -2},
        {"a whole day before", 100, 100 - kDay, -1},
        // 86399999999.5 us rounds to the even 86400000000.
        {"half microsecond rounds up to even", 0, 86399.9999995, 1},
        // 86399999998.5 us rounds to the even 86399999998.
        {"half microsecond rounds down to even", 0, 86399.9999985, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FSRSScheduler::wholeDays(c.from, c.to), c.days);
    }
}

TEST(FSRSSchedulerSteps, Retrievability) {
    const FSRSScheduler scheduler = makeScheduler();
    // A card without a last review has nothing to recall, so the answer is 0.
    EXPECT_EQ(scheduler.retrievability(newCard(), kNow), 0.0);
    const FSRSCard card = reviewCard(10.0, 5.0, kNow);
    // A clock set back gives negative elapsed days. They count as zero, so recall is 1.0 and does
    // not exceed it.
    EXPECT_EQ(scheduler.retrievability(card, kNow - 5 * kDay), 1.0);
    EXPECT_NEAR(scheduler.retrievability(card, kNow + 10 * kDay), 0.9, 1e-12);
    // A stability the model cannot use has no recall, never NaN.
    for (const double stability : {0.0, -3.0})
        for (const double at : {kNow - 5 * kDay, kNow + 10 * kDay})
            EXPECT_EQ(scheduler.retrievability(reviewCard(stability, 5.0, kNow), at), 0.0) << stability;
}

TEST(FSRSSchedulerSteps, IntervalIsBoundedAndRoundsHalvesToEven) {
    const FSRSScheduler scheduler = makeScheduler({}, {}, Fuzzing::off, 100);
    // A stability of 0.001 rounds to 0 days and is raised to 1, while a million days is cut to the
    // maximum of 100.
    EXPECT_EQ(scheduler.nextIntervalDays(0.001), 1);
    EXPECT_EQ(scheduler.nextIntervalDays(1e6), 100);

    // With w20 = 1 and a retention of 0.5 the ideal interval is stability / factor exactly.
    std::vector<double> weights = defaultWeights();
    // Decay becomes -1 and the factor 1 / 0.5 - 1 = 1, so halves such as 2.5 are exact in binary.
    // The 0.5 case rounds to 0 and is then raised to one day.
    weights[20] = 1.0;
    const FSRSScheduler halves(weights, 0.5, {}, {}, 36500, Fuzzing::off);
    for (const auto& [ideal, days] :
         std::vector<std::pair<double, std::int64_t>>{{2.5, 2}, {3.5, 4}, {0.5, 1}}) {
        SCOPED_TRACE(ideal);
        const double stability = ideal * halves.factor();
        // Guards the test itself: if the last bit were off, the value would not be a true half and
        // the rounding rule would go unchecked.
        ASSERT_EQ(stability / halves.factor() * (std::pow(0.5, 1.0 / halves.decay()) - 1.0), ideal);
        EXPECT_EQ(halves.nextIntervalDays(stability), days);
    }
}

TEST(FSRSSchedulerFuzz, ShortDelaysAreUntouched) {
    FSRSScheduler scheduler = makeScheduler({}, {}, Fuzzing::on);
    ScriptedDraws draws{{}};
    scheduler.unitRandom = std::ref(draws);
    // The last value is one second short of three days, where fuzzing begins. Such delays come
    // back unchanged and take no draw.
    for (double delay : {0.0, 600.0, kDay, 2 * kDay, 3 * kDay - 1}) {
        EXPECT_EQ(scheduler.fuzzedInterval(delay), delay);
    }
    EXPECT_EQ(draws.taken, 0u);
}

TEST(FSRSSchedulerFuzz, TenDaysSpreadsFromEightToThirteen) {
    FSRSScheduler scheduler = makeScheduler({}, {}, Fuzzing::on);
    // Ten days has the range 8 to 12, and the result is draw x 5 + 8, rounded. A draw of 0.25
    // gives 9.25, so 9 days; the largest double below 1 gives nearly 13.
    const std::vector<std::pair<double, double>> cases = {{0.0, 8},   {0.25, 9},
                                                          {0.5, 10},  // 10.5 rounds to even
                                                          {0.75, 12}, // 11.75
                                                          {0.9, 12},  // 12.5 rounds to even
                                                          {0.99, 13}, {0x1.fffffffffffffp-1, 13}};
    for (const auto& [draw, days] : cases) {
        SCOPED_TRACE(draw);
        // The draw is copied into a new capture because C++17 does not let a lambda capture a
        // structured binding.
        scheduler.unitRandom = [u = draw] { return u; };
        EXPECT_EQ(scheduler.fuzzedInterval(10 * kDay), days * kDay);
    }
    scheduler.unitRandom = [] { return 0.5; };
    // Three days has the range 2 to 4, so the draw gives 0.5 x 3 + 2 = 3.5.
    EXPECT_EQ(scheduler.fuzzedInterval(3 * kDay), 4 * kDay); // 3.5 rounds to even
}

TEST(FSRSSchedulerFuzz, RangesByDelay) {
    FSRSScheduler scheduler = makeScheduler({}, {}, Fuzzing::on);
    // Lowest draw gives the bottom of the range; the highest rounds past the top by one.
    const std::vector<std::tuple<double, double, double>> cases = {
        {3, 2, 4}, {7, 5, 9}, {10, 8, 12}, {20, 17, 23}, {31, 27, 35}, {100, 93, 107}};
    // The spread grows more slowly than the delay: 1 day either side of 3, 2 days at 10, 7 days at
    // 100.
    for (const auto& [days, lo, hi] : cases) {
        SCOPED_TRACE(days);
        scheduler.unitRandom = [] { return 0.0; };
        // The extra hour is dropped before the range is worked out, so 3 days and an hour still
        // starts at 2.
        EXPECT_EQ(scheduler.fuzzedInterval(days * kDay + 3600), lo * kDay);
        scheduler.unitRandom = [] { return 0x1.fffffffffffffp-1; };
        EXPECT_EQ(scheduler.fuzzedInterval(days * kDay), (hi + 1) * kDay);
    }
}

TEST(FSRSSchedulerFuzz, NeverAboveTheMaximumInterval) {
    FSRSScheduler scheduler = makeScheduler({}, {}, Fuzzing::on, 11);
    scheduler.unitRandom = [] { return 0x1.fffffffffffffp-1; };
    // The top draw gives nearly 1 x 4 + 8 = 12, one past the cut range, so the maximum has to be
    // applied again after rounding.
    EXPECT_EQ(scheduler.fuzzedInterval(10 * kDay), 11 * kDay);
    scheduler.unitRandom = [] { return 0.0; };
    EXPECT_EQ(scheduler.fuzzedInterval(10 * kDay), 8 * kDay);
    // The range is cut to 8 to 11 before the draw: 0.6 x 4 + 8 = 10.4, not 0.6 x 5 + 8 = 11.
    scheduler.unitRandom = [] { return 0.6; };
    EXPECT_EQ(scheduler.fuzzedInterval(10 * kDay), 10 * kDay);
}

TEST(FSRSSchedulerFuzz, OnlyDelaysIntoReviewAreFuzzed) {
    FSRSScheduler scheduler = makeScheduler({60, 600}, {600}, Fuzzing::on);
    // One draw is scripted for three reviews, so a fuzzed learning step would use it up and show
    // in the count.
    ScriptedDraws draws{{0.0}};
    scheduler.unitRandom = std::ref(draws);
    EXPECT_EQ(scheduler.review(newCard(), FSRSRating::again, kNow).due, kNow + 60);
    EXPECT_EQ(scheduler.review(newCard(), FSRSRating::good, kNow).due, kNow + 600);
    EXPECT_EQ(draws.taken, 0u);
    // Easy graduates at 8 days, whose range is 6 to 10.
    EXPECT_EQ(scheduler.review(newCard(), FSRSRating::easy, kNow).due, kNow + 6 * kDay);
    EXPECT_EQ(draws.taken, 1u);
}

} // namespace
