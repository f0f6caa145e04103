// Anki-compatible scheduler: stored weights, steps and the day boundary, hard delays,
// the step spread, fuzz ranges at exact halves, the passing floor, interval order and
// load balancing, and where it parts from the plain FSRS scheduler.
#include "engine/AnkiScheduler.hpp"

#include "engine/AnkiRandom.hpp"
#include "engine/EngineError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using fsrs::AnkiScheduler;
using fsrs::EngineError;
using fsrs::FSRSCard;
using fsrs::FSRSRating;
using fsrs::FSRSScheduler;
using fsrs::FSRSState;
using Moment = AnkiScheduler::Moment;
using Review = AnkiScheduler::Review;
using Step = AnkiScheduler::Step;

constexpr double kDay = 86'400.0;
constexpr std::int64_t kToday = 1000;
// Start of tomorrow; "now" defaults to two hours before it.
constexpr double kNextDayAt = 1'790'006'400.0;
constexpr double kNow = kNextDayAt - 7200;

std::vector<double> defaultWeights() {
    return {FSRSScheduler::defaultParameters.begin(), FSRSScheduler::defaultParameters.end()};
}

AnkiScheduler makeScheduler(std::vector<double> learning = {60, 600}, std::vector<double> relearning = {600},
                            std::int64_t maximumInterval = 36500) {
    return AnkiScheduler(defaultWeights(), 0.9, std::move(learning), std::move(relearning), maximumInterval);
}

Moment at(double now, std::uint64_t seed = 7, AnkiScheduler::LoadFunction load = {}) {
    return Moment{now, kNextDayAt, kToday, seed, std::move(load)};
}

FSRSCard newCard() {
    return FSRSCard(FSRSState::learning, std::nullopt, std::nullopt, std::nullopt, kNow);
}

FSRSCard reviewCard(double stability, double difficulty, double lastReview, double intervalDays) {
    return FSRSCard(FSRSState::review, std::nullopt, stability, difficulty, lastReview + intervalDays * kDay,
                    lastReview);
}

Step asStep(const AnkiScheduler::Outcome& outcome) {
    return std::get<Step>(outcome);
}
Review asReview(const AnkiScheduler::Outcome& outcome) {
    return std::get<Review>(outcome);
}

TEST(AnkiSchedulerConstruction, RefusesWeightListsThatAreNot21Long) {
    for (std::size_t count : {0u, 17u, 19u, 22u}) {
        SCOPED_TRACE(count);
        try {
            AnkiScheduler(std::vector<double>(count, 0.5), 0.9, {}, {}, 365);
            ADD_FAILURE() << "scheduler made from " << count << " weights";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Kind::parameterCount);
        }
    }
    const AnkiScheduler scheduler(fsrs::SchedulerConfig{defaultWeights(), 0.9, {60}, {600}, 365});
    EXPECT_EQ(scheduler.decay(), -0.1542);
    EXPECT_EQ(scheduler.learningSteps, std::vector<double>{60});
    EXPECT_EQ(scheduler.maximumInterval, 365);
}

TEST(AnkiSchedulerParameters, StoredListsAreCheckedAndUpgraded) {
    const std::vector<double> w21 = defaultWeights();
    std::vector<double> w19(w21.begin(), w21.begin() + 19);
    std::vector<double> w19Upgraded = w19;
    w19Upgraded.insert(w19Upgraded.end(), {0.0, 0.5});
    std::vector<double> negative17(17, 1.0);
    negative17[3] = -0.1;
    std::vector<double> zeroW20 = w21;
    zeroW20[20] = 0.0;
    std::vector<double> minusZero = w21;
    minusZero[0] = -0.0;
    std::vector<double> infinite = w21;
    infinite[8] = INFINITY;
    std::vector<double> notANumber = w21;
    notANumber[8] = NAN;

    struct Case {
        const char* name;
        std::vector<std::vector<double>> stored;
        std::optional<std::vector<double>> result;
    };
    const std::vector<Case> cases = {
        {"no lists", {}, std::nullopt},
        {"only empty lists", {{}, {}}, std::nullopt},
        {"21 kept as they are", {w21}, w21},
        {"19 after an empty list", {{}, w19}, w19Upgraded},
        {"bad first list hides a good second", {negative17, w21}, std::nullopt},
        {"w20 of zero", {zeroW20}, std::nullopt},
        {"minus zero is accepted", {minusZero}, minusZero},
        {"infinite", {infinite}, std::nullopt},
        {"not a number", {notANumber}, std::nullopt},
        {"20 values", {std::vector<double>(20, 0.5)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnkiScheduler::parametersFromStored(c.stored), c.result);
    }

    const std::vector<std::vector<double>> old = {
        {0.4, 0.6, 2.4, 5.8, 4.93, 0.94, 0.86, 0.01, 1.49, 0.14, 0.94, 2.18, 0.05, 0.34, 1.26, 0.29, 2.61}};
    const auto upgraded = AnkiScheduler::parametersFromStored(old);
    ASSERT_TRUE(upgraded);
    ASSERT_EQ(upgraded->size(), 21u);
    EXPECT_DOUBLE_EQ((*upgraded)[4], 6.81);
    EXPECT_DOUBLE_EQ((*upgraded)[5], 0.4467501408728279);
    EXPECT_DOUBLE_EQ((*upgraded)[6], 1.36);
    EXPECT_EQ((*upgraded)[3], 5.8);
    EXPECT_EQ(std::vector<double>(upgraded->begin() + 17, upgraded->end()),
              (std::vector<double>{0, 0, 0, 0.5}));
}

// Pulls the numbers of the first list whose key starts with `keyStart` out of the fixture
// description; enough for this file.
std::optional<std::vector<double>> numberList(const std::string& text, const std::string& keyStart) {
    const std::size_t at = text.find("\"" + keyStart);
    if (at == std::string::npos) return std::nullopt;
    std::size_t pos = text.find('[', at);
    const std::size_t end = text.find(']', pos);
    std::vector<double> values;
    while (++pos < end) {
        char* next = nullptr;
        const double v = std::strtod(text.c_str() + pos, &next);
        if (next == text.c_str() + pos) continue;
        values.push_back(v);
        pos = static_cast<std::size_t>(next - text.c_str());
    }
    return values;
}

TEST(AnkiSchedulerParameters, UpgradesTheWeightsOfARealLegacyPreset) {
    std::ifstream file(std::string(VELLORIN_SHARED_DIR) + "/fixtures/anki/fixtures.json");
    if (!file) GTEST_SKIP() << "fixtures/anki/fixtures.json not present";
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto stored = numberList(text, "fsrsWeights_17\"");
    const auto expected = numberList(text, "upgraded_21_double");
    ASSERT_TRUE(stored && expected);
    ASSERT_EQ(stored->size(), 17u);
    const std::vector<std::vector<double>> lists = {{}, *stored};
    EXPECT_EQ(AnkiScheduler::parametersFromStored(lists), expected);
}

TEST(AnkiSchedulerMoment, DayNumbersAndStarts) {
    const Moment moment = at(kNow);
    EXPECT_EQ(moment.startOfDay(kToday), kNextDayAt - kDay);
    EXPECT_EQ(moment.startOfDay(kToday + 3), kNextDayAt + 2 * kDay);
    EXPECT_EQ(moment.day(kNextDayAt - 1), kToday);
    EXPECT_EQ(moment.day(kNextDayAt), kToday + 1);
    EXPECT_EQ(moment.day(kNextDayAt - kDay), kToday);
    EXPECT_EQ(moment.day(kNextDayAt - kDay - 0.001), kToday - 1);
}

TEST(AnkiSchedulerOutcomes, NewCardWithTwoLearningSteps) {
    const AnkiScheduler scheduler = makeScheduler({60, 600});
    const auto outcomes = scheduler.outcomes(newCard(), at(kNow));
    EXPECT_EQ(asStep(outcomes[0]), (Step{FSRSState::learning, 0, 60, 0.212, 6.4133}));
    EXPECT_EQ(asStep(outcomes[1]).seconds, 330);
    EXPECT_EQ(asStep(outcomes[1]).index, 0);
    EXPECT_EQ(asStep(outcomes[1]).stability, 1.2931);
    EXPECT_EQ(asStep(outcomes[2]).seconds, 600);
    EXPECT_EQ(asStep(outcomes[2]).index, 1);
    EXPECT_EQ(asStep(outcomes[2]).stability, 2.3065);
    const Review easy = asReview(outcomes[3]);
    EXPECT_EQ(easy.stability, 8.2956);
    EXPECT_EQ(easy.difficulty, 1.0);
    EXPECT_GE(easy.days, 6); // fuzz range of 8 days
    EXPECT_LE(easy.days, 10);

    // Without memory any state is a new learning card.
    FSRSCard forgotten = newCard();
    forgotten.state = FSRSState::review;
    forgotten.step = std::nullopt;
    EXPECT_EQ(scheduler.outcomes(forgotten, at(kNow)), outcomes);
    forgotten.state = FSRSState::relearning;
    forgotten.step = 3;
    EXPECT_EQ(scheduler.outcomes(forgotten, at(kNow)), outcomes);
}

TEST(AnkiSchedulerOutcomes, LaterStepsAndStepsPastTheEnd) {
    const AnkiScheduler scheduler = makeScheduler({60, 600});
    FSRSCard card(FSRSState::learning, 1, 2.3065, 2.1181, kNow, kNow - 600);
    auto outcomes = scheduler.outcomes(card, at(kNow));
    EXPECT_EQ(asStep(outcomes[0]).index, 0);
    EXPECT_EQ(asStep(outcomes[0]).seconds, 60);
    EXPECT_EQ(asStep(outcomes[1]).index, 1);
    EXPECT_EQ(asStep(outcomes[1]).seconds, 600);
    EXPECT_TRUE(std::holds_alternative<Review>(outcomes[2]));

    // A step beyond shrunk steps is kept at the last one, unlike the plain scheduler.
    card.step = 7;
    EXPECT_EQ(scheduler.outcomes(card, at(kNow)), outcomes);

    const AnkiScheduler relearning = makeScheduler({60}, {300, 1200});
    const FSRSCard lapsed(FSRSState::relearning, 0, 3.0, 6.0, kNow, kNow - 300);
    outcomes = relearning.outcomes(lapsed, at(kNow));
    EXPECT_EQ(asStep(outcomes[0]).state, FSRSState::relearning);
    EXPECT_EQ(asStep(outcomes[1]).seconds, 750);
    EXPECT_EQ(asStep(outcomes[2]).index, 1);
    EXPECT_EQ(asStep(outcomes[2]).seconds, 1200);
    EXPECT_TRUE(std::holds_alternative<Review>(outcomes[3]));
}

TEST(AnkiSchedulerSteps, HardDelay) {
    struct Case {
        const char* name;
        std::vector<double> steps;
        std::int64_t index;
        std::optional<std::int64_t> seconds;
    };
    const std::vector<Case> cases = {
        {"no steps", {}, 0, std::nullopt},
        {"one step", {600}, 0, 900},
        {"mean of the first two", {60, 600}, 0, 330},
        {"later step repeats itself", {60, 600}, 1, 600},
        {"index past the end takes the last", {60, 600}, 5, 600},
        {"fraction of a second dropped", {60.9, 600.9}, 0, 330},
        // Lesser of 186,400 and 150,000, then 1.74 days rounds to 2.
        {"one long step", {100000}, 0, 172800},
        // 129,600 s is 1.5 days: half away from zero.
        {"one and a half days", {86400}, 0, 172800},
        // 216,000 s is 2.5 days: 3, not the even 2.
        {"two and a half days", {144000}, 0, 259200},
        {"mean above a day", {50000, 150000}, 0, 86400},
        {"exactly one day is kept", {57600}, 0, 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnkiScheduler::hardDelay(c.steps, c.index), c.seconds);
    }
}

TEST(AnkiSchedulerSteps, StepsPastTheDayBoundaryLandOnADayStart) {
    const Moment oneHourLeft = at(kNextDayAt - 3600);
    const Moment otherSeed = at(kNextDayAt - 3600, 99);
    // A step of exactly the seconds left already ends on the next day.
    for (const auto& [step, due, nominal] : std::vector<std::tuple<double, double, double>>{
             {3600, kNextDayAt, kDay}, {7200, kNextDayAt, kDay}, {93600, kNextDayAt + kDay, 2 * kDay}}) {
        SCOPED_TRACE(step);
        const AnkiScheduler scheduler = makeScheduler({step});
        EXPECT_EQ(scheduler.answer(newCard(), FSRSRating::again, oneHourLeft).due, due);
        EXPECT_EQ(scheduler.answer(newCard(), FSRSRating::again, otherSeed).due, due);
        EXPECT_EQ(scheduler.nominalSeconds(newCard(), oneHourLeft)[0], nominal);
    }

    // The seconds left are counted from the start of now's second: 3599.5 s before the
    // boundary leaves 3600, so a 3599 s step still ends today, spread.
    const AnkiScheduler scheduler = makeScheduler({3599});
    const Moment halfSecond = at(kNextDayAt - 3599.5, 11);
    EXPECT_EQ(scheduler.answer(newCard(), FSRSRating::again, halfSecond).due,
              halfSecond.now + static_cast<double>(AnkiScheduler::learningFuzz(3599, 11)));
    EXPECT_EQ(scheduler.nominalSeconds(newCard(), halfSecond)[0], 3599);
}

TEST(AnkiSchedulerSteps, StepsDueTodayAreSpreadBySeed) {
    const AnkiScheduler scheduler = makeScheduler({60, 600});
    std::set<double> delays;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        const FSRSCard next = scheduler.answer(newCard(), FSRSRating::again, at(kNow, seed));
        const double delay = next.due - kNow;
        EXPECT_GE(delay, 60);
        EXPECT_LE(delay, 74);
        EXPECT_EQ(delay, static_cast<double>(AnkiScheduler::learningFuzz(60, seed)));
        EXPECT_EQ(scheduler.answer(newCard(), FSRSRating::again, at(kNow, seed)).due, next.due);
        EXPECT_EQ(next.state, FSRSState::learning);
        EXPECT_EQ(next.step, 0);
        EXPECT_EQ(next.lastReview, kNow);
        delays.insert(delay);
    }
    EXPECT_EQ(delays.size(), 15u);
    // The label shows the step itself.
    EXPECT_EQ(scheduler.nominalSeconds(newCard(), at(kNow))[2], 600);
}

TEST(AnkiSchedulerSteps, LearningFuzzLimits) {
    struct Case {
        const char* name;
        std::int64_t delay;
        std::int64_t lowest;
        std::int64_t highest;
    };
    const std::vector<Case> cases = {
        {"minute", 60, 60, 74},
        {"hour is capped at 300 more", 3600, 3600, 3899},
        {"too short to spread", 3, 3, 3},
        {"negative", -5, -5, -5},
        {"beyond 32 bits", 5'000'000'000, 5'000'000'000, 5'000'000'000},
        {"sum wraps", 4'294'967'000, 4'294'967'000, 4'294'967'000},
        {"just fits", 4'294'966'995, 4'294'966'995, 4'294'967'294},
    };
    // Enough seeds that both ends of a 300-second spread are drawn.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t lowest = c.highest;
        std::int64_t highest = c.lowest;
        for (std::uint64_t seed = 0; seed < 3000; ++seed) {
            const std::int64_t fuzzed = AnkiScheduler::learningFuzz(c.delay, seed);
            lowest = std::min(lowest, fuzzed);
            highest = std::max(highest, fuzzed);
        }
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, c.highest);
    }
}

TEST(AnkiSchedulerFuzz, RangeByInterval) {
    struct Case {
        const char* name;
        float interval, minimum, maximum;
        std::int64_t lower, upper;
    };
    const std::vector<Case> cases = {
        {"1", 1, 1, 36500, 1, 1},
        {"2", 2, 1, 36500, 2, 2},
        {"2.5", 2.5, 1, 36500, 2, 4},
        {"3", 3, 1, 36500, 2, 4},
        {"4", 4, 1, 36500, 3, 5},
        {"7", 7, 1, 36500, 5, 9},
        {"10", 10, 1, 36500, 8, 12},
        {"20", 20, 1, 36500, 17, 23},
        {"100", 100, 1, 36500, 93, 107},
        {"365", 365, 1, 36500, 345, 385},
        // Exact halves round away from zero: 10.5 and 20.5, 36.5 and 44.5.
        {"12.75 lower half", 12.75f, 1, 36500, 11, 15},
        {"17.75 upper half", 17.75f, 1, 36500, 15, 21},
        {"40.5 both halves", 40.5f, 1, 36500, 37, 45},
        {"minimum raises the interval", 10, 12, 36500, 12, 14},
        {"maximum caps the top", 10, 1, 11, 8, 11},
        {"minimum above maximum", 10, 50, 20, 20, 20},
        {"below one", 0.2f, 1, 36500, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnkiScheduler::fuzzRange(c.interval, c.minimum, c.maximum),
                  (AnkiScheduler::FuzzBounds{c.lower, c.upper}));
    }
}

TEST(AnkiSchedulerFuzz, PassingFloor) {
    const AnkiScheduler scheduler = makeScheduler();
    EXPECT_EQ(scheduler.keeping(12, 10), 11);  // longer than now: at least one more day
    EXPECT_EQ(scheduler.keeping(9.2, 10), 10); // range 7 to 11 reaches 10: keep it
    EXPECT_EQ(scheduler.keeping(10.4, 10), 10);
    EXPECT_EQ(scheduler.keeping(3, 10), 0); // range 2 to 4 lies below 10: no floor
    EXPECT_EQ(scheduler.keeping(10.5, 10), 11);
    // The top of the range 7 to 11 still reaches a current interval of 11; 12 lies above it.
    EXPECT_EQ(scheduler.keeping(9.2, 11), 11);
    EXPECT_EQ(scheduler.keeping(9.2, 12), 0);
}

TEST(AnkiSchedulerFuzz, PlainFuzzStaysInRangeAndFollowsTheSeed) {
    const AnkiScheduler scheduler = makeScheduler();
    std::map<std::int64_t, int> seen;
    for (std::uint64_t seed = 0; seed < 500; ++seed) {
        const std::int64_t days = scheduler.fuzzed(10, 1, at(kNow, seed));
        EXPECT_EQ(days, scheduler.fuzzed(10, 1, at(kNow, seed)));
        ++seen[days];
    }
    EXPECT_EQ(seen.begin()->first, 8);
    EXPECT_EQ(seen.rbegin()->first, 12);
    EXPECT_EQ(seen.size(), 5u);
    const AnkiScheduler shortMaximum = makeScheduler({}, {}, 9);
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        // The range of 30 is 27 to 33; a minimum of 30 cuts it to 30 to 33.
        EXPECT_GE(scheduler.fuzzed(10, 30, at(kNow, seed)), 30);
        EXPECT_LE(scheduler.fuzzed(10, 30, at(kNow, seed)), 33);
        EXPECT_LE(shortMaximum.fuzzed(100, 1, at(kNow, seed)), 9);
    }
}

TEST(AnkiSchedulerLoad, EmptyDaysWeighTheSame) {
    const AnkiScheduler scheduler = makeScheduler();
    std::vector<std::int64_t> asked;
    const auto zero = [&](std::int64_t d) {
        asked.push_back(d);
        return std::int64_t{0};
    };
    scheduler.fuzzed(10, 1, at(kNow, 3, zero));
    EXPECT_EQ(asked, (std::vector<std::int64_t>{8, 9, 10, 11, 12}));

    // Equal weights pick the same day as the plain fuzz from the same word.
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        EXPECT_EQ(scheduler.fuzzed(10, 1, at(kNow, seed, [](std::int64_t) { return 0; })),
                  scheduler.fuzzed(10, 1, at(kNow, seed)));
    }
}

TEST(AnkiSchedulerLoad, HeavyDaysAreAvoided) {
    const AnkiScheduler scheduler = makeScheduler();
    const auto heavyTen = [](std::int64_t d) -> std::int64_t { return d == 10 ? 50 : 0; };
    std::map<std::int64_t, int> seen;
    for (std::uint64_t seed = 0; seed < 1000; ++seed)
        ++seen[scheduler.fuzzed(10, 1, at(kNow, seed, heavyTen))];
    EXPECT_LT(seen[10], 10);
    EXPECT_GT(seen[9], 150);

    // Same load everywhere: the weights favour the nearer days.
    const auto even = [](std::int64_t) -> std::int64_t { return 5; };
    seen.clear();
    for (std::uint64_t seed = 0; seed < 1000; ++seed)
        ++seen[scheduler.fuzzed(10, 1, at(kNow, seed, even))];
    EXPECT_GT(seen[8], seen[12]);
}

TEST(AnkiSchedulerLoad, WorkedPickWithOneLoadedDay) {
    // Seed 70 starts with the word 0x18A22228 (random_vectors.py): f = 0.0962.
    ASSERT_EQ(fsrs::AnkiRandom(70).nextU32(), 0x18A22228u);
    // Days 8 to 12 weigh 1/d^3, day 8 times (1/3)^2.15 = 0.0942 for its three cards:
    // running sums 0.000184, 0.001556, ... of a total 0.003886, so x = 0.000374 picks day 9.
    // The plain fuzz from the same word gives floor(0.0962 x 5 + 8) = 8.
    const AnkiScheduler scheduler = makeScheduler();
    const auto threeOnDayEight = [](std::int64_t d) -> std::int64_t { return d == 8 ? 3 : 1; };
    EXPECT_EQ(scheduler.fuzzed(10, 1, at(kNow, 70, threeOnDayEight)), 9);
    EXPECT_EQ(scheduler.fuzzed(10, 1, at(kNow, 70)), 8);
}

TEST(AnkiSchedulerLoad, LongIntervalsIgnoreTheLoad) {
    const AnkiScheduler scheduler = makeScheduler();
    int calls = 0;
    const auto counted = [&](std::int64_t) -> std::int64_t {
        ++calls;
        return 9;
    };
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        EXPECT_EQ(scheduler.fuzzed(100, 1, at(kNow, seed, counted)),
                  scheduler.fuzzed(100, 1, at(kNow, seed)));
        EXPECT_EQ(scheduler.fuzzed(91.2, 1, at(kNow, seed, counted)),
                  scheduler.fuzzed(91.2, 1, at(kNow, seed)));
        EXPECT_EQ(scheduler.fuzzed(20, 95, at(kNow, seed, counted)),
                  scheduler.fuzzed(20, 95, at(kNow, seed)));
    }
    EXPECT_EQ(calls, 0);
    scheduler.fuzzed(90.9, 1, at(kNow, 1, counted));
    EXPECT_GT(calls, 0);
    calls = 0;
    scheduler.fuzzed(20, 90, at(kNow, 1, counted));
    EXPECT_GT(calls, 0);
}

TEST(AnkiSchedulerLoad, WeightsFollowTheDayAndTheLoad) {
    // Days 8 to 12 of an interval of 10: one card on day 8 weighs 1/8^3 = 0.001953, two
    // on day 9 weigh 1/9^3 x (1/2)^2.15 = 0.000309 and days 10 to 12 next to nothing, so
    // day 8 takes the draws below 0.8634. An exponent of 2 would move that edge to
    // 0.8506, days counted from 1 too many to 0.8589, and a single card weighing as an
    // empty day to 0.9997.
    const AnkiScheduler scheduler = makeScheduler();
    const auto load = [](std::int64_t d) -> std::int64_t { return d == 8 ? 1 : d == 9 ? 2 : 1'000'000; };
    ASSERT_NEAR(fsrs::AnkiRandom(382).unitFloat(), 0.8605, 1e-4);
    ASSERT_NEAR(fsrs::AnkiRandom(16).unitFloat(), 0.9243, 1e-4);
    EXPECT_EQ(scheduler.fuzzed(10, 1, at(kNow, 382, load)), 8);
    EXPECT_EQ(scheduler.fuzzed(10, 1, at(kNow, 16, load)), 9);
}

// An answer gives its own grade's outcome, and reads the load only where that outcome (or an interval
// it is kept above) is balanced: what a later change of the load can alter is told by those days.
TEST(AnkiSchedulerLoad, AnAnswerReadsOnlyTheDaysItsGradeBalances) {
    const AnkiScheduler scheduler = makeScheduler();
    const auto learningThenGraduated = [&] {
        FSRSCard card = scheduler.answer(newCard(), FSRSRating::good, at(kNow - 3 * kDay));
        card.step = 1;
        return card;
    }();
    struct Case {
        const char* what;
        FSRSCard card;
        // Which grades read no day at all.
        std::set<int> readNothing;
    };
    const std::vector<Case> cases = {
        {"review card", reviewCard(20.0, 5.0, kNow - 15 * kDay, 15), {1}},
        {"new card at its first step", newCard(), {1, 2, 3}},
        {"learning card at its last step", learningThenGraduated, {1, 2}},
    };
    const auto ratings = {FSRSRating::again, FSRSRating::hard, FSRSRating::good, FSRSRating::easy};
    for (const Case& c : cases) {
        for (std::uint64_t seed : {1u, 7u, 40u}) {
            SCOPED_TRACE(::testing::Message() << c.what << " " << seed);
            std::set<std::int64_t> all;
            const Moment every = at(kNow, seed, [&](std::int64_t d) {
                all.insert(d);
                return d % 4 + 1;
            });
            const auto outcomes = scheduler.outcomes(c.card, every);
            std::set<std::int64_t> upToHere;
            for (const FSRSRating rating : ratings) {
                std::set<std::int64_t> read;
                const Moment moment = at(kNow, seed, [&](std::int64_t d) {
                    read.insert(d);
                    return d % 4 + 1;
                });
                EXPECT_EQ(scheduler.answer(c.card, rating, moment),
                          scheduler.apply(outcomes[static_cast<std::size_t>(fsrs::rawValue(rating) - 1)], moment));
                EXPECT_EQ(read.empty(), c.readNothing.contains(fsrs::rawValue(rating)));
                EXPECT_TRUE(std::includes(all.begin(), all.end(), read.begin(), read.end()));
                upToHere.insert(read.begin(), read.end());
                // Without a load, the same answer says whether it balanced an interval.
                int unbalanced = 0;
                Moment loadless = at(kNow, seed);
                loadless.unbalanced = [&] { ++unbalanced; };
                EXPECT_EQ(scheduler.answer(c.card, rating, loadless), scheduler.answer(c.card, rating, at(kNow, seed)));
                EXPECT_EQ(unbalanced == 0, read.empty());
            }
            // Easy is kept above good, good above hard on a review card: easy reads what all do.
            EXPECT_EQ(upToHere, all);
        }
    }
}

// Hard, good and easy weights of 1 give the three ratings one stability, so only the
// floors keep their intervals apart.
AnkiScheduler flatScheduler() {
    std::vector<double> w = defaultWeights();
    w[15] = 1.0;
    w[16] = 1.0;
    return AnkiScheduler(w, 0.9, {60, 600}, {600}, 36500);
}

TEST(AnkiSchedulerReviewCard, IntervalsKeepHardBelowGoodBelowEasy) {
    const auto load = [](std::int64_t d) -> std::int64_t { return d % 3 == 0 ? 20 : d % 3; };
    for (const AnkiScheduler& scheduler : {makeScheduler(), flatScheduler()}) {
        for (double stability : {0.5, 2.0, 10.0, 40.0, 300.0}) {
            for (double elapsed : {1.0, 5.0, 30.0}) {
                for (std::uint64_t seed = 0; seed < 40; ++seed) {
                    SCOPED_TRACE(::testing::Message() << stability << " " << elapsed << " " << seed);
                    const FSRSCard card = reviewCard(stability, 5.0, kNow - elapsed * kDay, elapsed);
                    for (const Moment& moment : {at(kNow, seed), at(kNow, seed, load)}) {
                        const auto outcomes = scheduler.outcomes(card, moment);
                        const std::int64_t hard = asReview(outcomes[1]).days;
                        const std::int64_t good = asReview(outcomes[2]).days;
                        const std::int64_t easy = asReview(outcomes[3]).days;
                        EXPECT_GE(hard, 1);
                        EXPECT_LT(hard, good);
                        EXPECT_LT(good, easy);
                    }
                }
            }
        }
    }
}

TEST(AnkiSchedulerReviewCard, CurrentIntervalIsKeptUnlessTheRangeLiesBelowIt) {
    const AnkiScheduler scheduler = makeScheduler();
    // Reviewed a day ago at difficulty 10: the good interval comes to about 9 days.
    const FSRSCard onTen = reviewCard(8.5, 10.0, kNow - kDay, 10);
    const FSRSCard onThirty = reviewCard(8.5, 10.0, kNow - kDay, 30);
    ASSERT_EQ(std::round(scheduler.interval(scheduler.memory(FSRSRating::good, &onTen, 1).stability)), 9);
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
        SCOPED_TRACE(seed);
        EXPECT_GE(asReview(scheduler.outcomes(onTen, at(kNow, seed))[2]).days, 10);
        EXPECT_LT(asReview(scheduler.outcomes(onThirty, at(kNow, seed))[2]).days, 30);
    }
}

TEST(AnkiSchedulerReviewCard, AgainWithoutRelearningSteps) {
    const AnkiScheduler withSteps = makeScheduler({60}, {600});
    const FSRSCard card = reviewCard(100.0, 5.0, kNow - 100 * kDay, 100);
    EXPECT_EQ(asStep(withSteps.outcomes(card, at(kNow))[0]).state, FSRSState::relearning);
    EXPECT_EQ(asStep(withSteps.outcomes(card, at(kNow))[0]).seconds, 600);

    // No fuzz: every seed gives the rounded interval of the new stability.
    const AnkiScheduler noSteps = makeScheduler({60}, {});
    const double ideal = noSteps.interval(noSteps.memory(FSRSRating::again, &card, 100).stability);
    ASSERT_GT(ideal, 1.5);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        EXPECT_EQ(asReview(noSteps.outcomes(card, at(kNow, seed))[0]).days, std::llround(ideal));
    }

    // A short memory with short-term weights becomes a sub-day relearning step.
    const FSRSCard fragile = reviewCard(0.3, 9.0, kNow - kDay, 1);
    const Step step = asStep(noSteps.outcomes(fragile, at(kNow))[0]);
    EXPECT_EQ(step.state, FSRSState::relearning);
    EXPECT_EQ(step.index, 0);
    EXPECT_GT(step.seconds, 0);
    EXPECT_LT(step.seconds, 43200);
}

TEST(AnkiSchedulerReviewCard, HalfDayIntervalsRoundAwayFromZeroWhereFSRSRoundsToEven) {
    // w17 = 0 turns off sub-day steps and makes again keep its stability; w20 = 1 with a
    // retention of 0.5 makes the ideal interval stability / factor exactly.
    std::vector<double> w = defaultWeights();
    w[11] = 100.0;
    w[17] = 0.0;
    w[20] = 1.0;
    const AnkiScheduler anki(w, 0.5, {}, {}, 36500);
    const FSRSScheduler plain(w, 0.5, {}, {}, 36500, fsrs::Fuzzing::off);
    const double stability = 2.5 * anki.factor();
    ASSERT_EQ(anki.interval(stability), 2.5);
    const FSRSCard card = reviewCard(stability, 5.0, kNow - 3 * kDay, 3);
    const Review again = asReview(anki.outcomes(card, at(kNow))[0]);
    ASSERT_EQ(again.stability, stability);
    EXPECT_EQ(again.days, 3);
    const FSRSCard plainAgain = plain.review(card, FSRSRating::again, kNow);
    ASSERT_EQ(plainAgain.stability, stability);
    EXPECT_EQ(plainAgain.due, kNow + 2 * kDay);
}

TEST(AnkiSchedulerOutcomes, SubDayStepsWithoutLearningSteps) {
    const AnkiScheduler scheduler = makeScheduler({});
    const auto outcomes = scheduler.outcomes(newCard(), at(kNow));
    // 0.212 days: trunc(single(0.212) x 86400) = trunc(18316.8).
    EXPECT_EQ(asStep(outcomes[0]), (Step{FSRSState::learning, 0, 18316, 0.212, 6.4133}));
    EXPECT_EQ(asReview(outcomes[1]).days, 1);
    EXPECT_EQ(asReview(outcomes[2]).days, 2);

    std::vector<double> w = defaultWeights();
    w[18] = 0.0;
    const AnkiScheduler noShortTerm(w, 0.9, {}, {}, 36500);
    EXPECT_EQ(asReview(noShortTerm.outcomes(newCard(), at(kNow))[0]).days, 1);
}

TEST(AnkiSchedulerOutcomes, EasyFromLearningBeatsTheFuzzedGoodInterval) {
    const AnkiScheduler scheduler = flatScheduler();
    const FSRSCard card(FSRSState::learning, 1, 6.0, 4.0, kNow, kNow - 2 * kDay);
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
        const auto outcomes = scheduler.outcomes(card, at(kNow, seed));
        EXPECT_GT(asReview(outcomes[3]).days,
                  scheduler.fuzzed(scheduler.interval(asReview(outcomes[2]).stability), 1, at(kNow, seed)));
    }
}

TEST(AnkiSchedulerMemory, DayBoundariesNotHoursCountAsElapsed) {
    // Reviewed at 23:00 yesterday, answered at 07:00 today.
    const double startOfToday = kNextDayAt - kDay;
    const FSRSCard card(FSRSState::learning, 1, 2.3065, 2.1181, startOfToday + 7 * 3600, startOfToday - 3600);
    const Moment morning = at(startOfToday + 7 * 3600);
    const AnkiScheduler anki = makeScheduler({60, 600});
    const Review good = asReview(anki.outcomes(card, morning)[2]);
    EXPECT_EQ(good.stability, anki.memory(FSRSRating::good, &card, 1).stability);
    EXPECT_GT(good.stability, 2.3065);

    // The plain scheduler counts 8 hours as the same day.
    const FSRSScheduler plain(defaultWeights(), 0.9, {60, 600}, {600}, 36500, fsrs::Fuzzing::off);
    EXPECT_EQ(plain.review(card, FSRSRating::good, morning.now).stability, 2.3065);
}

TEST(AnkiSchedulerMemory, SameDayAndLimits) {
    const AnkiScheduler scheduler = makeScheduler();
    const FSRSCard card(FSRSState::learning, 0, 2.3065, 5.0, kNow, kNow - 600);
    // Hard gets the short-term floor of 1 too; again may still lower stability.
    EXPECT_EQ(scheduler.memory(FSRSRating::hard, &card, 0).stability, 2.3065);
    EXPECT_LT(scheduler.memory(FSRSRating::again, &card, 0).stability, 2.3065);
    EXPECT_EQ(scheduler.memory(FSRSRating::good, nullptr, 0),
              (AnkiScheduler::Memory{2.3065, 2.118103970459015}));

    // The old memory is clamped before use.
    const FSRSCard extreme(FSRSState::review, std::nullopt, 50000.0, 12.0, kNow, kNow);
    const AnkiScheduler::Memory kept = scheduler.memory(FSRSRating::good, &extreme, 0);
    EXPECT_EQ(kept.stability, 36500.0);
    const FSRSCard atTen(FSRSState::review, std::nullopt, 36500.0, 10.0, kNow, kNow);
    for (int g = 1; g <= 4; ++g) {
        SCOPED_TRACE(g);
        const auto rating = static_cast<FSRSRating>(g);
        EXPECT_EQ(scheduler.memory(rating, &extreme, 0), scheduler.memory(rating, &atTen, 0));
        EXPECT_EQ(scheduler.memory(rating, &extreme, 30), scheduler.memory(rating, &atTen, 30));
    }
    // ...and the new memory too, also a first one from weights outside the limits.
    EXPECT_EQ(scheduler.memory(FSRSRating::easy, &atTen, 100).stability, 36500.0);
    std::vector<double> w = defaultWeights();
    w[0] = 0.0;
    w[3] = 40000.0;
    const AnkiScheduler outside(w, 0.9, {60}, {600}, 36500);
    EXPECT_EQ(outside.memory(FSRSRating::again, nullptr, 0).stability, 0.001);
    EXPECT_EQ(outside.memory(FSRSRating::easy, nullptr, 0).stability, 36500.0);
}

TEST(AnkiSchedulerMemory, ALastReviewAfterTheDayBoundaryCountsAsTheSameDay) {
    // Another device's clock ran ahead: its review lies days after this answer.
    const AnkiScheduler scheduler = makeScheduler();
    const FSRSCard ahead(FSRSState::learning, 1, 2.3065, 2.1181, kNow, kNextDayAt + 3 * kDay);
    const auto outcomes = scheduler.outcomes(ahead, at(kNow));
    EXPECT_EQ(asReview(outcomes[2]).stability, scheduler.memory(FSRSRating::good, &ahead, 0).stability);
}

TEST(AnkiSchedulerApply, OutcomesBecomeCards) {
    const AnkiScheduler scheduler = makeScheduler();
    const Moment moment = at(kNow);
    const FSRSCard review = scheduler.apply(Review{3, 4.5, 6.0}, moment);
    EXPECT_EQ(review, FSRSCard(FSRSState::review, std::nullopt, 4.5, 6.0, kNow + 3 * kDay, kNow));

    const FSRSCard step = scheduler.apply(Step{FSRSState::relearning, 1, 3, 0.5, 7.0}, moment);
    EXPECT_EQ(step, FSRSCard(FSRSState::relearning, 1, 0.5, 7.0, kNow + 3, kNow));

    FSRSCard card = reviewCard(10.0, 5.0, kNow - 10 * kDay, 10);
    const auto outcomes = scheduler.outcomes(card, moment);
    const auto nominal = scheduler.nominalSeconds(card, moment);
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(nominal[k], static_cast<double>(asReview(outcomes[k]).days) * kDay);
        EXPECT_EQ(scheduler.answer(card, static_cast<FSRSRating>(k + 1), moment),
                  scheduler.apply(outcomes[k], moment));
    }
}

} // namespace
