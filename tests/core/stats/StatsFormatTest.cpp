/*
 * Checks the text, axis and colour helpers of the statistics screens at the values where their
 * output changes form. The text tests run under a LanguageScope, because the words come from a
 * global teacher language while digits and separators come from the calendar passed in. The axis
 * tests use plain numbers, with days relative to today and ranges that exclude their end.
 */
#include "core/stats/StatsFormat.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace StatsFormat;
const StatsCalendar english{"en_US", "UTC"};
const std::string nb = "\u00a0";

// Sets the global teacher language for the enclosing block. The destructor clears the override
// rather than restoring an earlier one, so an inner scope that ends also cancels the outer one.
struct LanguageScope {
    explicit LanguageScope(TeacherLanguage language) { TeacherLanguage::setOverride(language); }
    ~LanguageScope() { TeacherLanguage::setOverride(std::nullopt); }
};

TEST(StatsFormatTexts, WordsFollowTheLanguageAndDigitsTheLocale) {
    struct Case {
        const char* name;
        // Held as a callable and not as a finished string, since the text must be made while the
        // language under test is set.
        std::function<std::string()> call;
        std::string en, fr;
    };
    // The unit is chosen from the exact value and the rounding comes afterwards: 29.6 days is
    // below 30 and reads "30 days", and 89.5 minutes reads "90 minutes", while 90 minutes becomes
    // "1.5 hours". A decimal is shown below ten units, so 299 / 30 = 9.97 gives "10.0 months" but
    // 300 gives "10 months". Percentages gain a decimal again near 100, and "<0.1%" and ">99.9%"
    // keep tiny and nearly full shares from reading as 0% or 100%.
    const Case cases[] = {
        {"count 1 day", [] { return count(1, "day", english); }, "1 day", "1 jour"},
        {"count 0 days", [] { return count(0, "day", english); }, "0 days", "0 jours"},
        {"count 2 reviews", [] { return count(2, "review", english); }, "2 reviews", "2 révisions"},
        {"count 1234 cards", [] { return count(1234, "card", english); }, "1,234 cards", "1,234 cartes"},
        {"days 29.6", [] { return days(29.6, false, english); }, "30 days", "30 jours"},
        {"days 30", [] { return days(30, false, english); }, "1.0 months", "1.0 mois"},
        {"days 299", [] { return days(299, false, english); }, "10.0 months", "10.0 mois"},
        {"days 300", [] { return days(300, false, english); }, "10 months", "10 mois"},
        {"days 365", [] { return days(365, false, english); }, "1.0 years", "1.0 ans"},
        {"days 12 short", [] { return days(12, true, english); }, "12d", "12" + nb + "j"},
        {"days 45 short", [] { return days(45, true, english); }, "1.5mo", "1.5" + nb + "m"},
        {"days 400 short", [] { return days(400, true, english); }, "1.1y", "1.1" + nb + "a"},
        {"percent 0.0005", [] { return percent(0.0005, english); }, "<0.1%", "<0.1%"},
        {"percent 0.001", [] { return percent(0.001, english); }, "0.1%", "0.1%"},
        {"percent 0.05", [] { return percent(0.05, english); }, "5.0%", "5.0%"},
        {"percent 0.5", [] { return percent(0.5, english); }, "50%", "50%"},
        {"percent 0.99", [] { return percent(0.99, english); }, "99%", "99%"},
        {"percent 0.995", [] { return percent(0.995, english); }, "99.5%", "99.5%"},
        {"percent 0.999", [] { return percent(0.999, english); }, ">99.9%", ">99.9%"},
        {"percent 1", [] { return percent(1.0, english); }, "100%", "100%"},
        {"duration 59,600 ms", [] { return duration(59'600, english); }, "60 seconds", "60 secondes"},
        {"duration 60,000 ms", [] { return duration(60'000, english); }, "1 minute", "1 minute"},
        {"duration 89.5 min", [] { return duration(5'370'000, english); }, "90 minutes", "90 minutes"},
        {"duration 90 min", [] { return duration(5'400'000, english); }, "1.5 hours", "1.5 heures"},
        {"minutes 59.4", [] { return minutes(59.4, english); }, "59 min", "59 min"},
        {"minutes 59.6", [] { return minutes(59.6, english); }, "60 min", "60 min"},
        {"minutes 60", [] { return minutes(60, english); }, "60 minutes", "60 minutes"},
        {"minutes 120", [] { return minutes(120, english); }, "2.0 hours", "2.0 heures"},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends this scope before the French one begins; its destructor would
            // otherwise run later and clear the override.
            LanguageScope scope(TeacherLanguage::en);
            EXPECT_EQ(c.call(), c.en) << c.name;
        }
        LanguageScope scope(TeacherLanguage::fr);
        EXPECT_EQ(c.call(), c.fr) << c.name;
    }
    // substr() counts bytes, and the no-break space takes two in UTF-8, so four bytes cover "1,5"
    // and the first byte of that space.
    EXPECT_EQ(days(45, true, {"fr_FR", "UTC"}).substr(0, 4), "1,5" + nb.substr(0, 1));
}

// Without a locale of its own, a text takes that of the teacher language: French dates and decimal
// commas on French screens whatever the machine's locale.
TEST(StatsFormatTexts, DatesAndNumbersFollowTheTeacherLanguage) {
    const StatsCalendar teachers{"", "UTC"};
    const double newYear = 1'767'268'800; // 2026-01-01 12:00 UTC
    {
        LanguageScope scope(TeacherLanguage::fr);
        EXPECT_EQ(date(newYear, "yMMMMd", teachers), "1 janvier 2026");
        EXPECT_EQ(days(45, true, teachers), "1,5" + nb + "m");
        // French groups thousands with the narrow no-break space U+202F, not the U+00A0 that
        // stands before units.
        EXPECT_EQ(teachers.integer(1234), "1\u202f234");
    }
    LanguageScope scope(TeacherLanguage::en);
    EXPECT_EQ(date(newYear, "yMMMMd", teachers), "January 1, 2026");
    EXPECT_EQ(days(45, true, teachers), "1.5mo");
}

TEST(StatsFormatAxes, TicksBinsAndLookup) {
    using V = std::vector<double>;
    // Ticks sit at the middle of a day, hence the .5. The expected lists keep a tick only where a
    // whole step still fits before the end: over 0 to 7 with step 2, day 6 gets none because 6 + 2
    // passes 7.
    EXPECT_EQ(ticks(0, 30), (V{0.5, 5.5, 10.5, 15.5, 20.5, 25.5}));
    EXPECT_EQ(ticks(0, 7), (V{0.5, 2.5, 4.5}));
    EXPECT_EQ(ticks(0, 1), (V{0.5}));
    EXPECT_EQ(ticks(5, 5), V{});
    EXPECT_EQ(ticks(-30, 1), (V{-29.5, -23.5, -17.5, -11.5, -5.5}));

    std::map<int64_t, CollectionStats::Day> byDay;
    byDay[-3].mature = 3;
    byDay[-3].relearn = 2;
    auto weekly = stackedBins(-29, 0, 7, byDay, false);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& b : weekly)
        ranges.emplace_back(b.start, b.end);
    // Weeks are cut backwards from today, so the last bin is full and ends at 1, just after day 0.
    // The 30 days make four weeks and a first bin of only two days.
    EXPECT_EQ(ranges, (std::vector<std::pair<int64_t, int64_t>>{{-29, -27}, {-27, -20}, {-20, -13}, {-13, -6}, {-6, 1}}));
    EXPECT_TRUE(weekly[0].segments.empty());
    // Day -3 falls in the last bin. Segments are stacked, each starting where the one below ends:
    // relearn covers 0 to 2 and mature 2 to 5. Kinds without reviews get no segment.
    EXPECT_EQ(weekly[4].segments, (std::vector<StackedBin::Segment>{{ReviewKind::relearn, 0, 2}, {ReviewKind::mature, 2, 5}}));
    EXPECT_EQ(stackedBins(-29, 0, 1, byDay, false).size(), 30u);
    EXPECT_EQ(stackedBins(0, 0, 7, byDay, false).size(), 1u);

    std::vector<Bin> bins{{0, 3, 1}, {3, 10, 2}};
    // Bins include their start and exclude their end, so 3.0 belongs to the second bin and 10.0 to
    // none.
    EXPECT_EQ(bin(3.0, bins)->start, 3);
    EXPECT_FALSE(bin(10.0, bins));
    EXPECT_FALSE(bin(-0.5, bins));
    EXPECT_FALSE(bin<Bin>(std::nullopt, bins));
}

TEST(StatsFormatPalette, KindsAndColours) {
    EXPECT_EQ(StatsPalette::mature.resolved(StatsColor::Appearance::light), 0x008300u);
    EXPECT_EQ(StatsPalette::mature.resolved(StatsColor::Appearance::dark), 0x1A7530u);
    // An appearance that is neither light nor dark takes the light colour.
    EXPECT_EQ(StatsPalette::mature.resolved(StatsColor::Appearance::other), 0x008300u);
    EXPECT_EQ(StatsPalette::of(ReviewKind::learn), StatsPalette::learning);
    EXPECT_EQ(ReviewKinds::fromRaw("relearn"), ReviewKind::relearn);
    // Raw names are matched with their exact case.
    EXPECT_FALSE(ReviewKinds::fromRaw("Relearn"));
    EXPECT_FALSE(ReviewKinds::fromRaw(""));
    LanguageScope scope(TeacherLanguage::fr);
    EXPECT_EQ(ReviewKinds::label(ReviewKind::filtered), "Filtrées");
}

} // namespace
} // namespace vellorin
