/*
 * Checks how a habit snapshot is built from replayed answers and Anki rows, moved on to a later
 * day, laid out in week columns and put into words. For the build tests, storeWithAnswers() puts
 * answers on chosen days and now is passed in, so no result depends on the clock. The projection,
 * grid and text tests start from sample(), a snapshot filled in by hand that needs no store. Days
 * are counted relative to today throughout: 0 is today, -1 yesterday.
 */
#include "core/stats/HabitSnapshot.hpp"

#include "core/stats/AnkiHistory.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace vellorin {
namespace {

using testing_support::makeCard;
using testing_support::makeStore;
using testing_support::review;

// Study days are counted in whole 86,400-second steps from this moment, not from midnight: in UTC
// it falls at 22:13:20, so that is when a new day starts in these tests.
constexpr double crt = 1'700'000'000;
constexpr double day = 86'400;
const StatsCalendar englishUTC{"en_US", "UTC"};

// A store whose replay holds one answer of card 1 at each given relative day (today = day 1000).
Store storeWithAnswers(const std::vector<int64_t>& days, double now) {
    Store store = makeStore({makeCard(1, "Deck"), makeCard(2, "Deck::Sub")}, {}, crt);
    int64_t today = int64_t(std::floor((now - crt) / day));
    for (int64_t d : days) {
        // Answers land one hour into their day, while the tests set now two hours into day 1000,
        // so an answer of today already lies in the past. For d = -1 the moment is crt + 999 *
        // 86,400 + 3,600.
        double at = crt + double(today + d) * day + 3600;
        store.replay.push_back(Store::ReplayStep{std::make_shared<ReviewLogEntry>(review().at(at).card(1).grade(3)), at, {}, {}});
    }
    return store;
}

HabitSnapshot built(const std::vector<int64_t>& days, double now = crt + 1000 * day + 7200) {
    return HabitSnapshot::build(storeWithAnswers(days, now), std::nullopt, std::nullopt, TeacherLanguage::en, now,
                                englishUTC);
}

TEST(HabitSnapshotBuild, StreaksAndCounts) {
    struct Case {
        const char* name;
        std::vector<int64_t> days;
        int64_t current, longest, lastYear, today;
    };
    // A streak may end yesterday and still be current: {-1, -2, -3, -4} gives 4 with nothing
    // studied today. In {0, -1, -3} the gap at -2 stops the streak at 2, yet three days count for
    // the year. The answer 400 days back still makes a longest streak of 1 but is too old for the
    // year's count.
    const Case cases[] = {
        {"nothing studied", {}, 0, 0, 0, 0},
        {"yesterday and three days before", {-1, -2, -3, -4}, 4, 4, 4, 0},
        {"today and yesterday", {0, -1, -3}, 2, 2, 3, 1},
        {"two runs", {-10, -9, -8, -7, -6, -2, -1, 0}, 3, 5, 8, 1},
        {"an answer 400 days ago", {-400}, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        HabitSnapshot snapshot = built(c.days);
        EXPECT_EQ(snapshot.streakCurrent, c.current) << c.name;
        EXPECT_EQ(snapshot.streakLongest, c.longest) << c.name;
        EXPECT_EQ(snapshot.daysStudiedLastYear, c.lastYear) << c.name;
        EXPECT_EQ(snapshot.studiedToday, c.today) << c.name;
        EXPECT_EQ(snapshot.dailyCounts.size(), 119u) << c.name;
    }
    // With no counts to rank, the thresholds fall back to 1 rather than 0.
    HabitSnapshot none = built({});
    EXPECT_FALSE(none.hasAnyReviews());
    EXPECT_EQ(none.thresholds, (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(built({-1, -2, -3, -4}).todayStatusLine(), "Study today to keep it");
}

TEST(HabitSnapshotBuild, AnkiRowsCountOnceAndOnlyAnswers) {
    double now = crt + 1000 * day + 7200;
    Store store = storeWithAnswers({0}, now);
    double at = store.replay[0].at;
    AnkiHistory history;
    // Anki rows carry milliseconds and the replay seconds, so the moment is converted to make the
    // first row coincide exactly with the replayed answer. A row is a duplicate only when both
    // card and millisecond match.
    auto ms = int64_t(std::floor(at * 1000));
    history.rows = {
        {ms, 1, 3, 1, 0, 1000, 1},     // the same answer as the replayed one
        {ms + 1, 1, 3, 1, 0, 1000, 1}, // one millisecond later: another answer
        {ms, 2, 3, 1, 0, 1000, 1},     // same moment, other card
        {ms, 9, 3, 1, 0, 1000, 4},     // not an answer
        {ms, 9, 3, 1, 0, 1000, 3},     // filtered counts
    };
    auto snapshot = HabitSnapshot::build(store, history, std::nullopt, TeacherLanguage::fr, now, englishUTC);
    // One replayed answer plus three rows: the next millisecond, the other card and the filtered
    // one.
    EXPECT_EQ(snapshot.studiedToday, 4);
    EXPECT_EQ(snapshot.languageCode, "fr");

    // A replayed review of a card the collection lacks is not counted; the Anki row is then.
    store.cardsByID.erase(1);
    snapshot = HabitSnapshot::build(store, history, std::nullopt, TeacherLanguage::fr, now, englishUTC);
    // The total stays 4 for another reason: the replayed answer drops out, and the first row, no
    // longer a duplicate, takes its place. Rows therefore count even when their card is not in the
    // store.
    EXPECT_EQ(snapshot.studiedToday, 4);
}

TEST(HabitSnapshotBuild, DayBoundaryAndTargetDeck) {
    double now = crt + 1000 * day + 7200;
    Store store = makeStore({makeCard(1, "Deck")}, {}, crt);
    double dayStart = crt + 1000 * day;
    // The day start is inclusive: the answer exactly on it belongs to today, the one a second
    // earlier to yesterday.
    for (double at : {dayStart - 1, dayStart})
        store.replay.push_back(Store::ReplayStep{std::make_shared<ReviewLogEntry>(review().at(at).card(1).grade(3)), at, {}, {}});
    auto snapshot = HabitSnapshot::build(store, std::nullopt, std::string("Nowhere"), TeacherLanguage::en, now,
                                         englishUTC);
    EXPECT_EQ(snapshot.count(0), 1);
    EXPECT_EQ(snapshot.count(-1), 1);
    // A deck name that matches nothing is dropped instead of kept, and the walkable count then
    // covers the whole collection.
    EXPECT_FALSE(snapshot.targetDeck);
    EXPECT_EQ(snapshot.walkableCount, snapshot.totalWalkableCount);
    snapshot = HabitSnapshot::build(store, std::nullopt, std::string("Deck"), TeacherLanguage::en, now, englishUTC);
    EXPECT_EQ(snapshot.targetDeck, std::optional<std::string>("Deck"));
}

HabitSnapshot sample() {
    HabitSnapshot s;
    s.dayStart = 1000;
    s.studiedToday = 5;
    s.streakCurrent = 3;
    s.languageCode = "en";
    s.calendar = englishUTC;
    // 119 entries are 17 full weeks, oldest first, so the last entry is today.
    s.dailyCounts.assign(119, 0);
    s.dailyCounts.back() = 5;
    s.todayWeekday = 7;
    return s;
}

TEST(HabitSnapshotProjection, MovesToTheCurrentDay) {
    HabitSnapshot s = sample();
    // The last second of the day and a moment before dayStart both leave the snapshot unchanged;
    // it only moves forward.
    EXPECT_EQ(s.projected(1000 + 86'399), s);
    EXPECT_EQ(s.projected(999), s);
    HabitSnapshot next = s.projected(1000 + 86'401);
    EXPECT_EQ(next.studiedToday, 0);
    EXPECT_EQ(next.streakCurrent, 3);
    EXPECT_EQ(next.count(-1), 5);
    EXPECT_EQ(next.todayStatusLine(), "Study today to keep it");
    EXPECT_EQ(next.dayStart, 1000 + 86'400);
    EXPECT_EQ(next.todayWeekday, 1);
    // Two days on, a whole day has passed without study, so the streak of 3 is lost. One day on it
    // survives, because the day studied has merely become yesterday.
    EXPECT_EQ(s.projected(1000 + 172'801).streakCurrent, 0);
    HabitSnapshot far = s.projected(1000 + 200 * 86'400.0);
    EXPECT_EQ(far.dailyCounts, std::vector<int64_t>(119, 0));
    // Here the streak of 2 ended yesterday, so one more day breaks it. The last daily count is
    // still 5, so the expected zero rests on studiedToday and not on that list.
    HabitSnapshot idle = s;
    idle.studiedToday = 0;
    idle.streakCurrent = 2;
    EXPECT_EQ(idle.projected(1000 + 86'401).streakCurrent, 0);
}

TEST(HabitSnapshotGrid, ColumnsEndWithToday) {
    HabitSnapshot s = sample();
    s.firstWeekday = 2;
    s.todayWeekday = 1; // a Sunday: the last row
    auto grid = s.weekColumns(16);
    ASSERT_EQ(grid.size(), 16u);
    int todays = 0;
    // Kept across columns, so the days must also run on from the bottom of one week to the top of
    // the next.
    std::optional<int64_t> previous;
    for (const auto& column : grid) {
        ASSERT_EQ(column.size(), 7u);
        for (const auto& slot : column) {
            todays += slot.isToday;
            if (slot.day && previous) {
                EXPECT_EQ(*slot.day, *previous + 1);
            }
            if (slot.day)
                previous = slot.day;
        }
    }
    EXPECT_EQ(todays, 1);
    EXPECT_TRUE(grid.back()[6].isToday);
    // A request for no columns still yields one.
    EXPECT_EQ(s.weekColumns(0).size(), 1u);
    s.firstWeekday = 0; // out of range: Monday
    s.todayWeekday = 2;
    EXPECT_TRUE(s.weekColumns(1)[0][0].isToday);
}

TEST(HabitSnapshotRules, ThresholdsLevelsAndTexts) {
    EXPECT_EQ(HabitSnapshot::thresholdsOf({}), (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(HabitSnapshot::thresholdsOf({0, 0}), (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(HabitSnapshot::thresholdsOf({7}), (std::vector<int64_t>{7, 7, 7}));
    EXPECT_EQ(HabitSnapshot::thresholdsOf({4, 1, 3, 2}), (std::vector<int64_t>{2, 3, 4}));
    const std::vector<int64_t> t{2, 3, 4};
    // The expected levels equal one plus the number of thresholds strictly below the count, with 0
    // kept for no reviews. So 3 passes only the threshold 2 and gets level 2, 5 passes all three
    // and gets 4, and 7 against {7, 7, 7} stays at 1.
    EXPECT_EQ(HabitSnapshot::level(0, t), 0);
    EXPECT_EQ(HabitSnapshot::level(2, t), 1);
    EXPECT_EQ(HabitSnapshot::level(3, t), 2);
    EXPECT_EQ(HabitSnapshot::level(5, t), 4);
    EXPECT_EQ(HabitSnapshot::level(7, {7, 7, 7}), 1);

    HabitSnapshot s = sample();
    s.streakCurrent = 12;
    s.studiedToday = 1234;
    EXPECT_EQ(s.streakHeadline(), "12-day streak");
    EXPECT_EQ(s.todayStatusLine(), "1,234 reviews today");
    s.languageCode = "fr";
    s.calendar = {"fr_FR", "UTC"};
    s.streakCurrent = 1;
    s.studiedToday = 1;
    EXPECT_EQ(s.streakHeadline(), "Série\u00a0: 1 jour");
    EXPECT_EQ(s.todayStatusLine(), "1 révision aujourd\u2019hui");
    s.streakCurrent = 0;
    s.studiedToday = 0;
    EXPECT_EQ(s.streakHeadline(), "Aucune série en cours");
    EXPECT_EQ(s.todayStatusLine(), "Pas encore révisé aujourd\u2019hui");
    // Days outside the stored range, later than today or older than the list, read as 0 instead of
    // failing.
    EXPECT_EQ(HabitSnapshot{}.count(1), 0);
    EXPECT_EQ(sample().count(-200), 0);
}

} // namespace
} // namespace vellorin
