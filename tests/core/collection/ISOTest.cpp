/*
 * Checks the conversion between ISO 8601 text and seconds since 1970, in both directions.
 * ISO::scan reads by arithmetic and gives none for a shape it does not take; ISO::viaFormatter
 * takes some further shapes and throws a StoreError for the rest. The plain and fractional
 * formatters write UTC to the second or the millisecond, and what they write is read back through
 * scan and through their own parse. The count of days and the texts of the errors are checked at
 * the end.
 */
#include "core/collection/ISO.hpp"

#include "core/collection/StoreError.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

TEST(ISOScan, WorkedDates) {
    struct Case {
        const char* name;
        const char* text;
        // 1789743600 is 20714 days of 86400 seconds and 54000 seconds, or 15 hours, more. An
        // offset is taken off the written time: 09:30 at -05:30 is 15:00 UTC. A day or second past
        // its range counts on, so 30 February 2026 is 2 March and second 60 is the next minute.
        double seconds;
    } cases[] = {
        {"utc", "2026-09-18T15:00:00Z", 1789743600},
        {"zero fraction", "2026-09-18T15:00:00.000Z", 1789743600},
        {"positive offset", "2026-09-18T16:00:00+01:00", 1789743600},
        {"negative offset", "2026-09-18T09:30:00-05:30", 1789743600},
        {"lower-case zone", "2026-09-18T15:00:00z", 1789743600},
        {"fourth digit cut", "2026-09-18T15:00:00.1239Z", 1789743600.0 + 0.123},
        {"one digit", "2026-09-18T15:00:00.5Z", 1789743600.5},
        {"thirtieth of february", "2026-02-30T00:00:00Z", *ISO::scan("2026-03-02T00:00:00Z")},
        {"leap second", "2026-01-01T00:00:60Z", *ISO::scan("2026-01-01T00:01:00Z")},
        {"epoch", "1970-01-01T00:00:00Z", 0},
        {"before the epoch", "1969-12-31T23:59:59Z", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seconds = ISO::scan(c.text);
        ASSERT_TRUE(seconds.has_value());
        // The comparison is exact, so the fraction has to be added to the whole seconds with the
        // same rounding as the sum in the table.
        EXPECT_EQ(*seconds, c.seconds);
    }
}

// The fast reader refuses these; the formatter then decides.
TEST(ISOScan, RejectedShapesFallBackToTheFormatter) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<double> fallback; // none: badDate
    } cases[] = {
        {"point without digit", "2026-09-18T15:00:00.Z", std::nullopt},
        {"fraction runs to the end", "2026-09-18T15:00:00.123", std::nullopt},
        {"no zone", "2026-09-18T15:00:00", std::nullopt},
        {"space for T", "2026-09-18 15:00:00Z", std::nullopt},
        {"offset without colon", "2026-09-18T16:00:00+0100", 1789743600},
        {"offset of 24 hours", "2026-09-18T15:00:00+24:00", std::nullopt},
        {"trailing space", "2026-09-18T15:00:00Z ", std::nullopt},
        {"month 13", "2026-13-18T15:00:00Z", std::nullopt},
        {"day 00", "2026-09-00T15:00:00Z", std::nullopt},
        {"lower-case t", "2026-09-18t15:00:00Z", 1789743600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ISO::scan(c.text), std::nullopt);
        if (c.fallback) {
            EXPECT_EQ(ISO::viaFormatter(c.text), *c.fallback);
        } else {
            try {
                ISO::viaFormatter(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const StoreError& error) {
                EXPECT_EQ(error.kind(), StoreError::Kind::badDate);
                // The message quotes the text as it was given, trailing space included.
                EXPECT_EQ(error.what(), std::string("Unparseable date in bundle: ") + c.text);
            }
        }
    }
}

TEST(ISOFormatter, CutsLongFractionsAndRefusesImpossibleDates) {
    // Digits after the third are cut, not rounded: .123456 counts as .123.
    EXPECT_EQ(ISO::viaFormatter("2026-09-18t15:00:00.123456+00:00"), 1789743600.0 + 0.123);
    EXPECT_EQ(ISO::viaFormatter("2026-09-18T15:00:00.1234567Z"),
              ISO::viaFormatter("2026-09-18T15:00:00.123Z"));
    // The scanner counts on arithmetically; the formatter wants a real date.
    EXPECT_THROW(ISO::viaFormatter("2026-02-30t00:00:00Z"), StoreError);
    EXPECT_EQ(ISO::viaFormatter("2024-02-29t00:00:00Z"), *ISO::scan("2024-02-29T00:00:00Z"));
    EXPECT_THROW(ISO::viaFormatter("2023-02-29t00:00:00Z"), StoreError);
}

TEST(ISOFormatter, WritesUtcThatReadsBack) {
    EXPECT_EQ(ISO::plain().format(1789743600), "2026-09-18T15:00:00Z");
    // The plain form drops the fraction, so .999 does not carry into the next second.
    EXPECT_EQ(ISO::plain().format(1789743600.999), "2026-09-18T15:00:00Z");
    EXPECT_EQ(ISO::fractional().format(1789743600.123), "2026-09-18T15:00:00.123Z");
    // Half a second before the epoch lies in the second that starts at -1, with 500 milliseconds
    // gone. Cutting towards zero would give the wrong second.
    EXPECT_EQ(ISO::fractional().format(-0.5), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(ISO::fractional().format(951782400), "2000-02-29T00:00:00.000Z");
    // The fractions here are 0 or 0.25, which a double and three decimals both hold exactly, so
    // equality is a fair demand. The plain form loses the 0.25, hence the floor.
    for (double t : {0.0, 1789743600.25, 951782399.0, -86400.0 * 365}) {
        EXPECT_EQ(ISO::scan(ISO::fractional().format(t)), t);
        EXPECT_EQ(ISO::fractional().parse(ISO::fractional().format(t)), t);
        EXPECT_EQ(ISO::plain().parse(ISO::plain().format(t)), std::floor(t));
    }
    // Each formatter takes only its own form; the fallback tries both.
    EXPECT_EQ(ISO::plain().parse("2026-09-18T15:00:00.000Z"), std::nullopt);
    EXPECT_EQ(ISO::fractional().parse("2026-09-18T15:00:00Z"), std::nullopt);
}

TEST(ISOFormatter, RefusesTimesOutsideFourDigitYears) {
    const double first = -62167219200.0; // 0000-01-01T00:00:00Z
    const double end = 253402300800.0;   // 10000-01-01T00:00:00Z
    EXPECT_EQ(ISO::fractional().format(first), "0000-01-01T00:00:00.000Z");
    EXPECT_EQ(ISO::plain().format(end - 0.5), "9999-12-31T23:59:59Z");
    EXPECT_EQ(ISO::fractional().format(end - 0.001), "9999-12-31T23:59:59.999Z");
    // end - 0.0004 lies before the end but is nearer to it than to the last millisecond of 9999.
    // The value near 9.2e15 is about 2^63 once counted in milliseconds, too large for a signed
    // 64-bit integer, and a NaN fails whatever range it is compared with.
    for (double t : {first - 1, end, end - 0.0004, 9.223372036854776e15, -9.223372036854776e15, double(NAN),
                     double(INFINITY)}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(ISO::writable(t));
        try {
            (void)ISO::fractional().format(t);
            ADD_FAILURE() << "written";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::unwritableDate);
        }
        EXPECT_THROW((void)ISO::plain().format(t), StoreError);
    }
}

TEST(ISODays, CivilDates) {
    EXPECT_EQ(ISO::daysSinceEpoch(1970, 1, 1), 0);
    EXPECT_EQ(ISO::daysSinceEpoch(1969, 12, 31), -1);
    // 30 years of 365 days, 7 leap days and the 60 days of January and February 2000 make 11017.
    EXPECT_EQ(ISO::daysSinceEpoch(2000, 3, 1), 11017);
    EXPECT_EQ(ISO::daysSinceEpoch(2026, 9, 18), 20714);
    // 370 years of 365 days and 90 leap days, as 1700, 1800 and 1900 have none.
    EXPECT_EQ(ISO::daysSinceEpoch(1600, 1, 1), -135140);
    EXPECT_EQ(ISO::daysSinceEpoch(2026, 2, 30), ISO::daysSinceEpoch(2026, 3, 2));
}

TEST(StoreErrorText, Descriptions) {
    EXPECT_EQ(std::string(StoreError::bundleNotFound().what()),
              "data/bundle.json not found. Run `vellorin collection import` first.");
    EXPECT_EQ(StoreError::bundleNotFound().kind(), StoreError::Kind::bundleNotFound);
    StoreError bad = StoreError::badDate("soon");
    EXPECT_EQ(std::string(bad.what()), "Unparseable date in bundle: soon");
    // text() keeps the refused date alone, apart from the sentence around it.
    EXPECT_EQ(bad.text(), "soon");
}

} // namespace
} // namespace vellorin
