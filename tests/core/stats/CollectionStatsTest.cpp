/*
 * Checks the statistics in two stages: a Basis gathers answers and cards from a store and an
 * optional Anki history, and a CollectionStats report is computed from that basis, for the whole
 * collection or one deck. Most report tests go through reportOf, which puts hand-made answers into
 * a basis, so that times, kinds and intervals can be set directly. The others build a store, with
 * scheduling states and sometimes replayed answers, to reach the merging and the card counts. All
 * times derive from the constants below, and days are numbered relative to today, which is 0.
 */
#include "core/stats/CollectionStats.hpp"

#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace vellorin {
namespace {

using testing_support::makeCard;
using testing_support::makeStore;
using testing_support::review;
using testing_support::reviewState;

// Start of day 0 of the collection. Each later day starts at the same time of day, 22:13:20 UTC,
// and not at midnight.
constexpr double crt = 1'700'000'000;
constexpr double day = 86'400;
constexpr double now = crt + 1000 * day + 7200; // two hours into day 1000
// First second of today: an answer at this moment belongs to day 0 of a report, and one a second
// earlier to day -1.
constexpr double dayStart = crt + 1000 * day;
// UTC has no clock changes, so adding multiples of 86,400 seconds always lands on the same hour.
const StatsCalendar utc{"en_US", "UTC"};

TEST(CollectionStatsAnswerTimes, SittingsAndMedians) {
    using T = std::vector<int64_t>;
    // An answer takes the time since the one before it, at most 60 seconds, and a gap of more than
    // 300 seconds starts a new sitting. The gaps here are 10, 15, 100 (cut to 60), 875 (a new
    // sitting) and 12. The first answer of a sitting has no gap and takes the median of the
    // others: 15 of 10, 15 and 60, then 12.
    EXPECT_EQ(CollectionStats::answerTimes({0, 10, 25, 125, 1000, 1012}), (T{15000, 10000, 15000, 60000, 12000, 12000}));
    // A sitting of one answer has no gap to take a median of and gets 15 seconds.
    EXPECT_EQ(CollectionStats::answerTimes({5}), (T{15000}));
    EXPECT_EQ(CollectionStats::answerTimes({0, 400}), (T{15000, 15000}));
    // Exactly 300 seconds still belongs to the same sitting, so the gap is cut to 60; a thousandth
    // more splits it in the next check.
    EXPECT_EQ(CollectionStats::answerTimes({0, 300}), (T{60000, 60000}));
    EXPECT_EQ(CollectionStats::answerTimes({0, 300.001}), (T{15000, 15000}));
    EXPECT_EQ(CollectionStats::answerTimes({7, 7}), (T{0, 0}));
    // A time that goes backwards starts a new sitting, so no negative duration comes out.
    EXPECT_EQ(CollectionStats::answerTimes({100, 50}), (T{15000, 15000}));
    // With an even number of gaps, 10 and 20, the median is the upper one.
    EXPECT_EQ(CollectionStats::answerTimes({0, 10, 30}), (T{20000, 10000, 20000}));
    EXPECT_EQ(CollectionStats::answerTimes({}), T{});
}

// Builds a store whose replay trace answers card 1 (review state before) at the given times.
Store storeWith(std::vector<BundleCard> cards, const std::vector<std::pair<double, int64_t>>& answers) {
    // States are collected before the cards are moved into the store, as the vector must not be
    // read after that.
    std::vector<std::pair<int64_t, fsrs::FSRSCard>> states;
    for (const auto& card : cards)
        states.emplace_back(card.cid, reviewState(now + 5 * day, now - 10 * day, 30, 5.5));
    Store store = makeStore(std::move(cards), states, crt);
    for (auto [at, cid] : answers) {
        // A step carries the states before and after its answer: a stability of 30 days grows to
        // 40, and the next due date lies 30 days on.
        Store::ReplayStep step{std::make_shared<ReviewLogEntry>(review().at(at).card(cid).grade(3)), at,
                               reviewState(at + day, at - 25 * day, 30, 5), reviewState(at + 30 * day, at, 40, 5)};
        store.replay.push_back(step);
        // Adding a step to the trace does not touch this separate count, so both are kept in step
        // by hand.
        store.appReviews[cid] += 1;
    }
    return store;
}

TEST(CollectionStatsBasis, MergesAnkiRowsOnceAndOrdersByTime) {
    Store store = storeWith({makeCard(1'699'000'000'000, "Deck")}, {{now - 100, 1'699'000'000'000}});
    AnkiHistory history;
    history.crt = int64_t(crt);
    history.source = AnkiHistory::Source::bundle;
    // Anki ids are milliseconds, and the merge compares them with the answer's time rounded down
    // to a whole millisecond.
    auto at = int64_t(std::floor((now - 100) * 1000));
    history.rows = {{at, 1'699'000'000'000, 3, 9, 4, 500, 1},          // written back into Anki: skipped
                    {at + 1, 1'699'000'000'000, 2, 7, 3, 700, 1},      // one millisecond apart: counted
                    {int64_t(crt * 1000), 1'699'000'000'000, 1, 2, 0, 900, 0}};
    CollectionStats::Basis basis(store, history, now, utc);
    // Three rows and one answer make four entries, less the row that repeats the answer. In time
    // order they are the row at crt, the answer here, and the row one millisecond after it.
    ASSERT_EQ(basis.answers.size(), 3u);
    EXPECT_FALSE(basis.answers[0].here);
    EXPECT_TRUE(basis.answers[1].here);
    // The 2 is the interval of the row at crt; the rows at and just after the answer have 9 and 7.
    EXPECT_EQ(basis.answers[1].lastInterval, 2); // a first review here takes the last Anki interval
    EXPECT_EQ(basis.historySource, std::optional<std::string>("bundle"));
    EXPECT_FALSE(basis.historyMissing);

    Store imported = storeWith({makeCard(5, "Deck", 3)}, {});
    CollectionStats::Basis without(imported, std::nullopt, now, utc);
    EXPECT_TRUE(without.historyMissing);
    EXPECT_FALSE(without.historySource);
}

// The parameters put kind before ease, while the struct takes ease first, so the two must not be
// swapped when an Answer is built directly. The interval is fixed at 1 day and the time at 1,000
// milliseconds.
CollectionStats::Answer answer(double at, int64_t kind, int64_t ease, int64_t lastInterval, bool here = true,
                               int64_t card = 1) {
    return {at, card, ease, kind, lastInterval, 1, 1000, here};
}

// A basis with given answers and no cards of its own (a report of the whole collection).
CollectionStats reportOf(std::vector<CollectionStats::Answer> answers, std::optional<std::string> deck = {}) {
    // Built once and shared by the calls, which is possible because the basis is a separate object
    // and only its answers are replaced. The deck names share a first letter to test the deck
    // filter.
    static const Store store = makeStore({makeCard(1, "A::B"), makeCard(2, "AB")}, {}, crt);
    CollectionStats::Basis basis(store, std::nullopt, now, utc);
    basis.answers = std::move(answers);
    return CollectionStats(basis, deck);
}

TEST(CollectionStatsReport, EmptyCollection) {
    CollectionStats report = reportOf({});
    EXPECT_EQ(report.today, CollectionStats::Today{});
    EXPECT_TRUE(report.days.empty());
    // The hours are a full table with zeros, while the list of days holds only days that have
    // answers.
    EXPECT_EQ(report.hours.all.size(), 24u);
    EXPECT_EQ(report.streak, CollectionStats::Streak{});
    EXPECT_EQ(report.dayNumber, 1000);
    EXPECT_EQ(report.dayStart, dayStart);
    auto json = report.toJson();
    // Values that do not exist are left out of the JSON, not written as null, so a reader has to
    // test for the key.
    EXPECT_FALSE(json.contains("history_source"));
    EXPECT_FALSE(json["streak"].contains("first_day"));
    EXPECT_FALSE(json.contains("deck"));
    EXPECT_FALSE(json["card_counts"].contains("total"));
    EXPECT_TRUE(json["hours"].contains("three_months"));
    EXPECT_EQ(report.dayRange(CollectionStats::Period::all, std::nullopt), (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(report.reviewSummary(CollectionStats::Period::all), (CollectionStats::ReviewSummary{0, 1, 0, 0}));
}

TEST(CollectionStatsReport, TodayDaysHoursAndRetention) {
    CollectionStats report = reportOf({
        answer(dayStart, 1, 3, 30),              // today, mature review
        answer(dayStart - 1, 1, 1, 5),           // yesterday, young review failed
        answer(dayStart + 60, 3, 0, 1),          // filtered, ease 0: no hour, no button
        answer(dayStart + 120, 0, 3, -600),      // learning: not in true retention
        answer(dayStart + 180, 5, 3, 0, false),  // not an answer: only the history source
        answer(dayStart + 240, -1, 3, 0, false), // a kind below the known ones: counted nowhere either
    });
    // The answers at dayStart, 60 and 120 seconds count. Yesterday's does not, nor do the kinds 5
    // and -1. Two of the three are correct, as an ease of 0 is no pass.
    EXPECT_EQ(report.today.answers, 3);
    EXPECT_EQ(report.today.correct, 2);
    EXPECT_EQ(report.today.matureCount, 1);
    EXPECT_EQ(report.today.filtered, 1);
    ASSERT_EQ(report.days.size(), 2u);
    // Days are sorted oldest first, so yesterday precedes today.
    EXPECT_EQ(report.days[0].day, -1);
    EXPECT_EQ(report.days[0].young, 1);
    EXPECT_EQ(report.days[1].mature, 1);
    int64_t hourTotal = 0;
    for (const auto& hour : report.hours.all)
        hourTotal += hour.total;
    EXPECT_EQ(hourTotal, 3); // the filtered answer has no hour
    EXPECT_EQ(report.hours.all[22].total, 3); // crt falls at 22:13 UTC
    // Slot 0 stands for ease 1, so an ease of 3 raises the third number. An ease of 0 has no slot.
    EXPECT_EQ(report.buttons.all.learning, (std::array<int64_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(report.buttons.all.mature, (std::array<int64_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(report.trueRetention.today.maturePassed, 1);
    EXPECT_EQ(report.trueRetention.today.youngFailed, 1); // filtered with lastInterval 1
    EXPECT_EQ(report.trueRetention.yesterday.youngFailed, 1);
    // The week takes in today and yesterday, so the failure of each adds up to 2.
    EXPECT_EQ(report.trueRetention.week.youngFailed, 2);
    EXPECT_EQ(report.historySource, std::nullopt); // the basis had no history
    // Yesterday's answer and the three of today; the two odd kinds were made with here set to
    // false.
    EXPECT_EQ(report.answersHere, 4);
}

TEST(CollectionStatsReport, YoungAndMatureMeetAtTwentyOneDays) {
    // The interval before the answer decides: 20 days is still young and 21 is mature. Today, the
    // days, the buttons and true retention must all draw the line at the same place.
    CollectionStats report = reportOf({answer(dayStart, 1, 3, 20), answer(dayStart + 1, 1, 3, 21)});
    EXPECT_EQ(report.today.matureCount, 1);
    ASSERT_EQ(report.days.size(), 1u);
    EXPECT_EQ(report.days[0].young, 1);
    EXPECT_EQ(report.days[0].mature, 1);
    EXPECT_EQ(report.buttons.all.young, (std::array<int64_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(report.buttons.all.mature, (std::array<int64_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(report.trueRetention.today.youngPassed, 1);
    EXPECT_EQ(report.trueRetention.today.maturePassed, 1);
}

TEST(CollectionStatsReport, HugeAnswerTimesSaturate) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    auto slow = [](double at, int64_t kind, int64_t millis) {
        CollectionStats::Answer a = answer(at, kind, 3, 30);
        a.millis = millis;
        return a;
    };
    // Adding the two largest values would overflow a signed integer, which is undefined in C++, so
    // sums have to stop at the limit.
    CollectionStats report =
        reportOf({slow(dayStart, 1, most), slow(dayStart + 1, 1, most), slow(dayStart + 2, 0, most)});
    EXPECT_EQ(report.today.millis, most);
    ASSERT_EQ(report.days.size(), 1u);
    EXPECT_EQ(report.days[0].matureMillis, most);
    // This total adds the learning time to a mature time that is already at its limit, so it must
    // saturate as well.
    EXPECT_EQ(report.days[0].millis(), most);
    EXPECT_EQ(report.reviewSummary(CollectionStats::Period::all).millis, most);
    // The lower end is held the same way: twice the negative value lies far below the range and
    // stops at the minimum.
    EXPECT_EQ(reportOf({slow(dayStart, 2, -most), slow(dayStart, 2, -most)}).today.millis,
              std::numeric_limits<int64_t>::min());
}

TEST(CollectionStatsReport, StreaksPeriodsAndDecks) {
    std::vector<CollectionStats::Answer> answers;
    for (int d : {0, -1, -2, -3, -10, -11})
        answers.push_back(answer(dayStart + d * day + 10, 1, 3, 3));
    CollectionStats report = reportOf(answers);
    // Four days in a row up to today, a longest run of four, six days with answers in all, and the
    // first of them on day -11.
    EXPECT_EQ(report.streak, (CollectionStats::Streak{4, 4, 6, -11}));
    // No answer today does not break a run that reaches yesterday, since today is not over; with
    // the last answer two days ago, as below, the current streak is 0.
    EXPECT_EQ(reportOf({answer(dayStart - day, 1, 3, 3), answer(dayStart - 2 * day, 1, 3, 3)}).streak.current, 2);
    EXPECT_EQ(reportOf({answer(dayStart - 2 * day, 1, 3, 3), answer(dayStart - 3 * day, 1, 3, 3)}).streak,
              (CollectionStats::Streak{0, 2, 2, -3}));

    // A month is the 30 days from -29 to 0, so of the answers 29, 30 and 40 days ago only the
    // first falls in it.
    CollectionStats periods = reportOf({answer(dayStart - 40 * day, 1, 3, 3), answer(dayStart - 29 * day, 1, 3, 3),
                                        answer(dayStart - 30 * day, 1, 3, 3)});
    EXPECT_EQ(periods.trueRetention.month.youngPassed, 1);
    EXPECT_EQ(periods.reviewSummary(CollectionStats::Period::month).answers, 1);
    EXPECT_EQ(periods.reviewSummary(CollectionStats::Period::month).periodDays, 30);
    // For the whole period the range starts at the first day given. A first day after today is
    // drawn back to 0, and a month starts at -29 whatever is given.
    EXPECT_EQ(periods.dayRange(CollectionStats::Period::all, -400).first, -400);
    EXPECT_EQ(periods.dayRange(CollectionStats::Period::all, 5).first, 0);
    EXPECT_EQ(periods.dayRange(CollectionStats::Period::month, -400).first, -29);

    // Card 1 lies in "A::B", card 2 in "AB", and card 99 is not in the store.
    std::vector<CollectionStats::Answer> mixed{answer(dayStart, 1, 3, 3, true, 1), answer(dayStart, 1, 3, 3, true, 2),
                                               answer(dayStart, 1, 3, 3, true, 99)};
    // Deck "A" takes in its subdeck "A::B" but not "AB", which merely begins with the same letter.
    // An answer whose card is unknown has no deck and counts only in the whole collection.
    EXPECT_EQ(reportOf(mixed, std::string("A")).today.answers, 1);
    EXPECT_EQ(reportOf(mixed).today.answers, 3);
}

TEST(CollectionStatsReport, CardState) {
    // The id is a time in milliseconds and gives the day the card was added, here day 0, which is
    // checked through the last entry of added.
    BundleCard newCard = makeCard(int64_t(dayStart * 1000), "D", 0);
    BundleCard young = makeCard(2, "D");
    BundleCard suspended = makeCard(3, "D");
    suspended.suspended = true;
    Store store = makeStore({newCard, young, suspended},
                            {{2, reviewState(dayStart + 3 * day, dayStart - 7 * day, 2.49996, 5.5)},
                             {3, reviewState(dayStart - 3 * day, dayStart - 40 * day, 2.4999, 1)}},
                            crt);
    CollectionStats report(CollectionStats::Basis(store, std::nullopt, now, utc), std::nullopt);
    EXPECT_EQ(report.cardCounts.new_, 1);
    EXPECT_EQ(report.cardCounts.suspended, 1);
    EXPECT_EQ(report.cardCounts.young + report.cardCounts.mature, 1);
    EXPECT_EQ(report.futureDue, (std::vector<CollectionStats::DayCount>{{3, 1}})); // the suspended card is not due
    // 2.49996 lands in bucket 3 and 2.4999 in bucket 2, as if each were rounded to four decimals
    // first: 2.5 goes up, 2.4999 goes down.
    EXPECT_EQ(report.stability, (std::vector<CollectionStats::Bucket>{{2, 1}, {3, 1}}));
    // Difficulty runs from 1 to 10 and is shown as a percentage of that span: 5.5 gives 4.5 / 9,
    // or 50, and 1 gives 0. The median of the two is 25.
    EXPECT_EQ(report.difficulty, (std::vector<CollectionStats::Bucket>{{0, 1}, {50, 1}}));
    EXPECT_EQ(report.medianDifficulty, 25);
    ASSERT_TRUE(report.averageRetrievability);
    // The estimate is the sum over the cards that have a memory state, so it equals the average
    // times two; the new card adds nothing.
    EXPECT_NEAR(*report.estimatedKnowledge, *report.averageRetrievability * 2, 1e-12);
    EXPECT_EQ(report.added.back(), (CollectionStats::DayCount{0, 1}));

    // Reviewed here once, the suspended card counts by its type and falls due.
    store.appReviews[3] = 1;
    CollectionStats reviewed(CollectionStats::Basis(store, std::nullopt, now, utc), std::nullopt);
    EXPECT_EQ(reviewed.cardCounts.suspended, 0);
    // The card was due three days ago and stays on that day as overdue instead of moving to today.
    EXPECT_EQ(reviewed.futureDue.front().day, -3);
}

TEST(CollectionStatsReport, RelearningCardCountsAtTheIntervalOfItsLapse) {
    // Lapsed to a stability of 0.8 days (1 day), then Good on a relearning step (3 days).
    const auto relearning = [](double stability) {
        return fsrs::FSRSCard(fsrs::FSRSState::relearning, 0, stability, 6, now + 600, now - 600);
    };
    Store store = makeStore({makeCard(1, "D")}, {{1, relearning(3.0)}}, crt);
    // Each step starts from the state the one before it left. Both have the same time, so their
    // order in the trace alone says that the lapse came first.
    const std::pair<fsrs::FSRSCard, fsrs::FSRSCard> answers[] = {
        {reviewState(now - 600, now - 10 * day, 10, 6), relearning(0.8)}, {relearning(0.8), relearning(3.0)}};
    for (const auto& [before, after] : answers) {
        store.replay.push_back({std::make_shared<ReviewLogEntry>(review().at(now - 600).card(1).grade(1)), now - 600, before, after});
        store.appReviews[1] += 1;
    }
    CollectionStats report(CollectionStats::Basis(store, std::nullopt, now, utc), std::nullopt);
    EXPECT_EQ(report.cardCounts.relearning, 1);
    // The bucket is 1, from the 0.8 days right after the lapse. Taking the card's present
    // stability of 3.0 would put it in bucket 3.
    EXPECT_EQ(report.intervals, (std::vector<CollectionStats::Bucket>{{1, 1}}));
}

} // namespace
} // namespace vellorin
