// The values and texts the statistics sections draw, from small reports: bins
// and bars with their edges, readouts, summaries and their rounding, in
// English on an en_US calendar in UTC, and the French forms where they differ.
#include "core/stats/StatsSections.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using Bar = HistogramSection::Bar;
using Bin = StatsFormat::Bin;

const StatsCalendar calendar{"en_US", "UTC"};

// Holds the global teacher language for a scope. Its end clears the override altogether, so a
// second one declared later in the same test takes over until the test ends and does not give the
// first language back.
struct InLanguage {
    explicit InLanguage(TeacherLanguage language) { TeacherLanguage::setOverride(language); }
    ~InLanguage() { TeacherLanguage::setOverride(std::nullopt); }
};

// A report of an empty collection at a fixed moment, for its fields to be set.
CollectionStats emptyReport() {
    // Both are static, so the bundle is written and loaded once for all the tests. The sandbox
    // must come first: the store is loaded from it, and statics are destroyed in reverse order.
    static testing_support::StoreSandbox sandbox;
    static const Store store = [] {
        sandbox.writeBundle(testing_support::bundleJson(nlohmann::json::array()));
        return Store::load(*sandbox.sync);
    }();
    // The moment is fixed at 28 March 2025, 23:13 UTC, so tests that depend on the year or on
    // today give the same result whenever they run.
    CollectionStats::Basis basis(store, std::nullopt, 1'700'000'000 + 500 * 86'400.0 + 3600, calendar);
    return CollectionStats(basis, std::nullopt);
}

TEST(StatsSections, HistogramBarsByUnit) {
    struct Case {
        std::vector<CollectionStats::Bucket> buckets;
        HistogramSection::Unit unit;
        size_t count;
        std::vector<Bar> nonEmpty;
    };
    // A unit of 10 or 5 makes percentage bars of that width over 0 to 100, and the value 100 goes
    // into the last bar instead of opening another. Unit 0 means days: with 50, 30, 15 and 5
    // cards, the first three days hold 95 of 100, the chart stops there, and the 5 cards of day 40
    // join the last bar, making 20. For day 365, 366 days over 20 bars need a width of 19, so the
    // last bar is 361 to 380.
    const Case cases[] = {
        {{{0, 3}, {9, 1}, {57, 2}, {100, 4}}, {10}, 10, {{0, 10, 4}, {50, 60, 2}, {90, 100, 4}}},
        {{{99, 1}}, {5}, 20, {{95, 100, 1}}},
        {{{0, 50}, {1, 30}, {2, 15}, {40, 5}}, {0}, 3, {{0, 1, 50}, {1, 2, 30}, {2, 3, 20}}},
        {{{365, 7}}, {0}, 20, {{361, 380, 7}}},
        {{}, {0}, 0, {}},
    };
    for (const Case& c : cases) {
        const auto bars = HistogramSection::bars(c.buckets, c.unit);
        // The size counts empty bars too; the list below leaves them out so that a case names only
        // the filled ones.
        EXPECT_EQ(bars.size(), c.count);
        std::vector<Bar> nonEmpty;
        for (const Bar& bar : bars)
            if (bar.cards) nonEmpty.push_back(bar);
        EXPECT_EQ(nonEmpty, c.nonEmpty);
    }
}

TEST(StatsSections, HistogramRangesAndAxisLabels) {
    InLanguage english(TeacherLanguage::en);
    const std::vector<CollectionStats::Bucket> days = {{0, 50}, {1, 30}, {2, 15}, {40, 5}};
    const auto bars = HistogramSection::bars(days, {0});
    // The raw buckets are passed along with the bars because the last bar also holds the cards of
    // day 40, and its label has to say so.
    EXPECT_EQ(HistogramSection::range(bars[2], bars, days, {0}, calendar), "2d and more");
    EXPECT_EQ(HistogramSection::readout(bars[1], bars, days, {0}, calendar), "1 day: 30 cards");
    const std::vector<CollectionStats::Bucket> wide = {{10, 1}, {200, 1}};
    const auto wideBars = HistogramSection::bars(wide, {0});
    // Day bars exclude their end, so the label names the last day inside: 201 days over 20 bars
    // give a width of 11, and the bar 0 to 11 reads as 0d to 10d. Percentage labels show the upper
    // bound itself, as in 95 to 100%.
    EXPECT_EQ(HistogramSection::range(wideBars[0], wideBars, wide, {0}, calendar), "0d\u201310d");
    const auto percent = HistogramSection::bars({{97, 2}}, {5});
    EXPECT_EQ(HistogramSection::range(percent.back(), percent, {{97, 2}}, {5}, calendar), "95\u2013100%");
    EXPECT_EQ(HistogramSection::label(40, {10}, calendar), "40%");
    EXPECT_EQ(HistogramSection::label(45, {0}, calendar), "1.5mo");
}

TEST(StatsSections, FutureDueBinsByPeriod) {
    CollectionStats report = emptyReport();
    struct Case {
        StatsPeriod period;
        std::vector<CollectionStats::DayCount> due;
        int64_t horizon, size;
        size_t bins;
        Bin first;
    };
    // Bins are filled from the far end, so a remainder shortens the first one. 365 days in sevens
    // are 52 weeks and one day, which leaves day 0 alone with its 2 cards. For the whole period
    // the horizon is one past the last due day, 501 = 16 * 30 + 21, so the first bin ends at 21.
    // Overdue day -2 is left out of it, and an empty collection falls back to 30 days.
    const Case cases[] = {
        {StatsPeriod::month, {}, 30, 1, 30, {0, 1, 0}},
        {StatsPeriod::year, {{0, 2}, {1, 3}, {400, 9}}, 365, 7, 53, {0, 1, 2}},
        {StatsPeriod::all, {{-2, 4}, {1, 3}, {500, 1}}, 501, 30, 17, {0, 21, 3}},
        {StatsPeriod::all, {}, 30, 1, 30, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        report.futureDue = c.due;
        const auto days = FutureDueSection::days(report, c.period);
        EXPECT_EQ(days.horizon, c.horizon);
        EXPECT_EQ(days.size, c.size);
        ASSERT_EQ(days.bins.size(), c.bins);
        EXPECT_EQ(days.bins.front(), c.first);
        EXPECT_EQ(days.bins.back().end, c.horizon);
    }
    InLanguage english(TeacherLanguage::en);
    // Only day 1 lies within the 30 days, so the total is 3 and the average 3 / 30 = 0.1. Day 40
    // is past the horizon, and the overdue cards get a line of their own.
    report.futureDue = {{-2, 4}, {1, 3}, {40, 5}};
    report.dailyLoad = 1234;
    const auto days = FutureDueSection::days(report, StatsPeriod::month);
    EXPECT_EQ(FutureDueSection::summary(report, days, calendar),
              (std::vector<std::string>{"Total: 3 reviews", "Average: 0.1 reviews/day", "Due tomorrow: 3 reviews",
                                        "Daily load: 1,234 reviews/day", "Overdue: 4 cards, not in the chart"}));
}

TEST(StatsSections, AddedBinsAlignOnToday) {
    CollectionStats report = emptyReport();
    report.added = {{-364, 2}, {-3, 1}, {-3, 5}, {0, 4}};
    // Here too the odd day falls in the first bin, which keeps today in a full last week: 365 days
    // give 52 weeks and the single day -364.
    const auto year = AddedSection::bins(report, -364, 0, statsBinSize(365));
    ASSERT_EQ(year.size(), 53u);
    EXPECT_EQ(year.front(), (Bin{-364, -363, 2}));
    EXPECT_EQ(year.back(), (Bin{-6, 1, 9})); // the later entry of day -3 replaces the earlier
    EXPECT_EQ(AddedSection::bins(report, -100, 0, statsBinSize(101)).size(), 15u);
    // The whole period reaches back to the earliest day on which cards were added.
    EXPECT_EQ(AddedSection::span(report, StatsPeriod::all), (std::pair<int64_t, int64_t>{-364, 0}));
    InLanguage english(TeacherLanguage::en);
    EXPECT_EQ(AddedSection::summary({{-29, 1, 45}}, 30, calendar),
              (std::vector<std::string>{"Total: 45 cards", "Average: 1.5 cards/day"}));
}

TEST(StatsSections, HoursSelectionAndTexts) {
    struct Case {
        std::optional<double> pointer;
        std::optional<int> hour;
    };
    // Hour bars are centred on whole numbers, so the pointer is rounded to the nearest one, halves
    // away from zero: 8.5 selects 9, -0.4 selects 0, while -0.5 and 23.5 round to -1 and 24 and
    // select nothing.
    for (const Case& c : {Case{8.5, 9}, Case{-0.4, 0}, Case{-0.5, std::nullopt}, Case{23.5, std::nullopt},
                          Case{std::nullopt, std::nullopt}})
        EXPECT_EQ(HoursSection::selected(c.pointer, 24), c.hour);
    std::vector<CollectionStats::Hour> hours(24);
    hours[8] = {12, 9};
    // Ties with hour 8 at 12 reviews; the summary is expected to name the earlier hour.
    hours[20] = {12, 6};
    InLanguage english(TeacherLanguage::en);
    EXPECT_EQ(HoursSection::summary(hours)[0], "Most reviews between 8h and 9h");
    EXPECT_EQ(HoursSection::readout(hours, 8, calendar), "8h\u20139h: 12 reviews, 75% correct");
    // An hour without reviews shows no percentage, as there is nothing to divide by.
    EXPECT_EQ(HoursSection::readout(hours, 5, calendar), "5h\u20136h: 0 reviews");
    InLanguage french(TeacherLanguage::fr);
    EXPECT_EQ(HoursSection::readout(hours, 8, calendar), "8h\u20139h\u00a0: 12 révisions, 75% réussies");
}

TEST(StatsSections, TodayHeadlineAndButtonLines) {
    CollectionStats report = emptyReport();
    report.today = {1, 45'000, 1, 0, 0, 1, 0, 0, 0};
    // The seven counts add up to the 28 cards of the first tile.
    report.cardCounts = {1, 2, 3, 4, 5, 6, 7};
    // The reviews tile adds both sources: 1,000 + 234 = 1,234.
    report.answersInAnki = 1000;
    report.answersHere = 234;
    InLanguage english(TeacherLanguage::en);
    EXPECT_EQ(TodaySection::lines(report, calendar),
              (std::vector<std::string>{"Studied 1 card in 45 seconds today (45.0s/card)", "Again count: 0 (0%)",
                                        "Learn: 1, Review: 0, Relearn: 0", "No mature cards were studied today."}));
    const auto tiles = Headline::tiles(report, calendar);
    EXPECT_EQ(tiles[0], (StatTileText{"Cards", "28", "5 mature"}));
    EXPECT_EQ(tiles[1], (StatTileText{"Reviews", "1,234", "none yet"}));
    EXPECT_EQ(tiles[3], (StatTileText{"Today", "1 review", "45 seconds"}));
    CollectionStats::Buttons buttons;
    // The first button is the failed answer, so 3 + 10 + 5 = 18 of 20 are correct. Groups without
    // answers read "none" instead of 0%.
    buttons.young = {2, 3, 10, 5};
    EXPECT_EQ(ButtonsSection::lines(buttons, calendar),
              (std::vector<std::string>{"Learning: none", "Young: 18/20 correct (90%)", "Mature: none"}));
    InLanguage french(TeacherLanguage::fr);
    // Only the words turn French; the decimal point stays, because the calendar is still en_US.
    EXPECT_EQ(TodaySection::lines(report, calendar)[0],
              "1 carte étudiée en 45 secondes aujourd\u2019hui (45.0s/carte)");
}

TEST(StatsSections, HistogramSummariesRound) {
    CollectionStats report = emptyReport();
    InLanguage english(TeacherLanguage::en);
    // A bucket with no cards counts as no data, so the summary is empty rather than an average
    // over zero cards.
    report.intervals = {{12, 0}};
    EXPECT_TRUE(StatsBody::intervalSummary(report, calendar).empty());
    report.intervals = {{12, 3}};
    EXPECT_EQ(StatsBody::intervalSummary(report, calendar),
              (std::vector<std::string>{"Average interval: 12 days", "Longest interval: 12 days"}));
    // A half rounds up to 43, which tells this rounding apart from rounding to the even number,
    // where 42.5 would give 42.
    for (auto [median, shown] : {std::pair{42.5, "43"}, std::pair{42.4, "42"}}) {
        report.medianDifficulty = median;
        EXPECT_EQ(StatsBody::difficultySummary(report)[0],
                  std::string("Median difficulty: ") + shown + "% \u2014 half the cards are harder, half easier");
    }
    report.averageRetrievability = 0.5;
    report.estimatedKnowledge = 1234.6;
    EXPECT_EQ(StatsBody::retrievabilitySummary(report, calendar)[1], "Estimated total knowledge: 1,235 cards");
}

TEST(StatsSections, ReviewTextsAndRetentionCells) {
    InLanguage english(TeacherLanguage::en);
    // Segments store positions in the stack, so a count is the difference of its ends: 1,236 - 2 =
    // 1,234.
    StatsFormat::StackedBin bin{0, 1, {{ReviewKind::relearn, 0, 2}, {ReviewKind::mature, 2, 1236}}};
    EXPECT_EQ(ReviewsSection::describe(bin, false, calendar), "relearning 2 \u00b7 mature 1,234");
    EXPECT_EQ(ReviewsSection::describe({0, 1, {}}, false, calendar), "nothing");
    // With nothing to show, the legend still lists young and mature.
    EXPECT_EQ(ReviewsSection::present({{0, 1, {}}}), (std::vector<ReviewKind>{ReviewKind::young, ReviewKind::mature}));
    // One day studied of 30 is 3.3%. The 6 reviews are averaged twice: over the single day
    // studied, 6.0, and over the whole period, 0.2.
    EXPECT_EQ(ReviewsSection::lines({1, 30, 6, 60'000}, false, calendar),
              (std::vector<std::string>{"Days studied: 1 of 30 (3.3%)", "Total: 6 reviews",
                                        "Average for days studied: 6.0 reviews/day",
                                        "Average over period: 0.2 reviews/day"}));
    EXPECT_EQ(ReviewsSection::lines({0, 30, 0, 0}, true, calendar),
              (std::vector<std::string>{"No reviews in this period."}));
    // A cell without reviews shows a dash and no fraction, which keeps "no data" distinct from 0%.
    EXPECT_EQ(RetentionSection::cell(0, 0, calendar), (RetentionSection::Cell{"\u2014", std::nullopt}));
    EXPECT_EQ(RetentionSection::cell(3, 2, calendar), (RetentionSection::Cell{"67%", "2/3"}));
}

TEST(StatsSections, YearWeeksFollowTheCalendar) {
    CollectionStats report = emptyReport();
    // 2025 begins on a Wednesday: on a Sunday-first calendar three fillers lead.
    const auto weeks = YearHeatmap::weeks(2025, report, calendar);
    // Three fillers and 365 days take 368 slots, which need 53 columns of seven.
    ASSERT_EQ(weeks.size(), 53u);
    EXPECT_FALSE(weeks[0][2].inYear);
    EXPECT_TRUE(weeks[0][3].inYear);
    EXPECT_EQ(weeks[0][3].monthName, "Jan");
    const StatsCalendar monday{"fr_FR", "UTC"};
    // 2023 begins on a Sunday: six fillers on a Monday-first calendar.
    const auto french = YearHeatmap::weeks(2023, report, monday);
    EXPECT_TRUE(french[0][6].inYear);
    EXPECT_FALSE(french[0][5].inYear);
    // Days after the report's today carry no day.
    const int year = CalendarSection::currentYear(report, calendar);
    // The start value lies below any relative day of the current year, so the first dated slot
    // replaces it. Ending at 0 shows that today is the last dated day, and the count shows that
    // dated slots were found.
    int64_t dated = 0, latest = -1'000;
    for (const auto& column : YearHeatmap::weeks(year, report, calendar))
        for (const auto& slot : column)
            if (slot.day) ++dated, latest = std::max(latest, *slot.day);
    EXPECT_EQ(latest, 0);
    EXPECT_GT(dated, 0);
}

} // namespace
} // namespace vellorin
