/*
 * Turns statistics into display text and into the bins and ticks of charts. Numbers and dates
 * follow the locale and zone of the StatsCalendar passed in, while the words around them follow
 * inEnglish(), so the two are chosen separately. Most number texts go through fixed or the
 * calendar's integer, and dates through dateWithSkeleton. Day ranges are half-open in binLabel,
 * ticks and the bins that stackedBins returns, but stackedBins takes its own range with the last
 * day included.
 */
#include "core/stats/StatsFormat.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace vellorin {
namespace {

// Keeps a number and its short French unit on one line.
constexpr const char* nbsp = "\u00a0";


icu::Locale localeOf(const StatsCalendar& calendar) {
    return icu::Locale(calendar.locale.empty() ? TeacherLanguage::current().locale().c_str() : calendar.locale.c_str());
}

// Halves go away from zero, so 2.5 gives 3; fixed rounds halves to even instead.
int64_t roundHalfAway(double value) { return int64_t(std::round(value)); }

std::string dateWithSkeleton(double unixSeconds, const char* skeleton, const StatsCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = localeOf(calendar);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return "";
    // The skeleton only names the wanted fields, and the generator picks their order and
    // punctuation for the locale: "MMMd" gives "Mar 5" in American English and "5 mars" in French.
    // A failed status here carries through to the check after the formatter is built.
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return "";
    // The formatter takes ownership of the zone, so it must not be freed here.
    format.adoptTimeZone(calendar.timeZone.empty()
                             ? icu::TimeZone::createDefault()
                             : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone)));
    icu::UnicodeString out;
    format.format(unixSeconds * 1000.0, out);
    return text::toUtf8(out);
}

} // namespace

std::string ReviewKinds::rawValue(ReviewKind kind) {
    switch (kind) {
    case ReviewKind::learn: return "learn";
    case ReviewKind::relearn: return "relearn";
    case ReviewKind::young: return "young";
    case ReviewKind::mature: return "mature";
    case ReviewKind::filtered: return "filtered";
    }
    return "";
}

std::optional<ReviewKind> ReviewKinds::fromRaw(std::string_view raw) {
    // Searching through rawValue keeps the two directions in step; the match is exact, and an
    // unknown string gives nullopt.
    for (ReviewKind kind : all)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

std::string ReviewKinds::label(ReviewKind kind) {
    // Unlike rawValue, this text changes with the language, so it cannot serve as a key.
    bool fr = !inEnglish();
    switch (kind) {
    case ReviewKind::learn: return fr ? "Apprentissage" : "Learning";
    case ReviewKind::relearn: return fr ? "Réapprentissage" : "Relearning";
    case ReviewKind::young: return fr ? "Jeunes" : "Young";
    case ReviewKind::mature: return fr ? "Matures" : "Mature";
    case ReviewKind::filtered: return fr ? "Filtrées" : "Filtered";
    }
    return "";
}

// Keeps the low 24 bits of each colour, so 0xFF112233 becomes 0x112233.
StatsColor StatsPalette::adaptive(uint32_t light, uint32_t dark) { return {light & 0xFFFFFF, dark & 0xFFFFFF}; }

StatsColor StatsPalette::of(ReviewKind kind) {
    switch (kind) {
    case ReviewKind::learn: return learning;
    case ReviewKind::relearn: return relearning;
    case ReviewKind::young: return young;
    case ReviewKind::mature: return mature;
    case ReviewKind::filtered: return filtered;
    }
    return accent;
}

namespace StatsFormat {

std::string fixed(double value, int decimals, const StatsCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(localeOf(calendar), status));
    if (U_FAILURE(status) || !format)
        return std::to_string(value);
    // Equal minimum and maximum keep trailing zeros, so 2 with one decimal reads "2.0" in English.
    // Half-even rounding turns 0.25 into 0.2 and 0.75 into 0.8.
    format->setMinimumFractionDigits(decimals);
    format->setMaximumFractionDigits(decimals);
    format->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    icu::UnicodeString out;
    format->format(value, out);
    return text::toUtf8(out);
}

std::string count(int64_t n, std::string_view unit, const StatsCalendar& calendar) {
    std::string text = calendar.integer(n);
    static const std::pair<std::string_view, std::string_view> frenchUnits[] = {
        {"day", " jour"}, {"review", " révision"}, {"card", " carte"}, {"minute", " minute"}};
    bool replaced = false;
    // The English singular serves as the lookup key. A unit missing from the table is used as
    // given, even in French.
    if (!inEnglish())
        for (auto [english, word] : frenchUnits)
            if (unit == english) {
                text += word;
                replaced = true;
            }
    if (!replaced) {
        text += ' ';
        text += unit;
    }
    if (n != 1)
        text += 's';
    return text;
}

std::string days(double d, bool isShort, const StatsCalendar& calendar) {
    bool fr = !inEnglish();
    // The unit is chosen before rounding, so 29.6 reads as 30 days, not as 1.0 months.
    if (d < 30) {
        int64_t n = roundHalfAway(d);
        if (!isShort)
            return count(n, "day", calendar);
        return std::to_string(n) + (fr ? std::string(nbsp) + "j" : "d");
    }
    if (d < 365) {
        // Months are 30 days: 45 gives 1.5, while from 300 days the decimal is dropped, so 320
        // gives 11.
        std::string m = fixed(d / 30, d < 300 ? 1 : 0, calendar);
        if (!isShort)
            return m + (fr ? " mois" : " months");
        return m + (fr ? std::string(nbsp) + "m" : "mo");
    }
    std::string y = fixed(d / 365, 1, calendar);
    if (!isShort)
        return y + (fr ? " ans" : " years");
    return y + (fr ? std::string(nbsp) + "a" : "y");
}

std::string percent(double f, const StatsCalendar& calendar) {
    // Tiny and nearly full shares get a bound, because rounding would show 0.0004 as 0.0% and
    // 0.9996 as 100.0%. Exactly 0 and 1 pass through to the formatter.
    if (f > 0 && f < 0.001)
        return "<0.1%";
    if (f >= 0.999 && f < 1)
        return ">99.9%";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(localeOf(calendar), status));
    if (U_FAILURE(status) || !format)
        return std::to_string(f * 100) + "%";
    // One decimal is kept only near the ends, where it matters: 0.045 gives 4.5%, 0.42 gives 42%,
    // 0.995 gives 99.5%.
    int decimals = ((f > 0 && f < 0.1) || (f > 0.99 && f < 1)) ? 1 : 0;
    format->setMinimumFractionDigits(decimals);
    format->setMaximumFractionDigits(decimals);
    icu::UnicodeString out;
    format->format(f, out);
    return text::toUtf8(out);
}

std::string duration(int64_t ms, const StatsCalendar& calendar) {
    double m = double(ms) / 60'000;
    bool fr = !inEnglish();
    if (m < 1)
        return std::to_string(roundHalfAway(double(ms) / 1000)) + (fr ? " secondes" : " seconds");
    // Minutes run up to 90 rather than 60, so 75 minutes stays in minutes and 90 becomes 1.5
    // hours.
    if (m < 90)
        return count(roundHalfAway(m), "minute", calendar);
    return fixed(m / 60, 1, calendar) + (fr ? " heures" : " hours");
}

std::string minutes(double m, const StatsCalendar& calendar) {
    // Short form below an hour only; 75 goes through duration and spells out the word, and 120
    // gives 2.0 hours.
    if (m < 60)
        return std::to_string(roundHalfAway(m)) + " min";
    return duration(int64_t(m * 60'000), calendar);
}

std::string seconds(double s, const StatsCalendar& calendar) { return fixed(s, 1, calendar) + "s"; }

std::string decimal(double value, const StatsCalendar& calendar) {
    // 3.14 gives 3.1 and 42.4 gives 42.
    return fixed(value, value < 10 ? 1 : 0, calendar);
}

std::string shortDate(double unixSeconds, const StatsCalendar& calendar) {
    return dateWithSkeleton(unixSeconds, "MMMd", calendar);
}

std::string date(double unixSeconds, const char* skeleton, const StatsCalendar& calendar) {
    return dateWithSkeleton(unixSeconds, skeleton, calendar);
}

std::string binLabel(int64_t start, int64_t end, const CollectionStats& report, const StatsCalendar& calendar) {
    // A collection day can straddle two dates, so it is named after the date that holds its
    // middle, 43,200 seconds in.
    auto middle = [&](int64_t day) { return report.dayStart + double(day) * 86'400 + 43'200; };
    // end is exclusive: -7 to 0 is labelled from day -7 to day -1. A bin of one day shows its
    // weekday instead of a range.
    if (end - start > 1)
        return shortDate(middle(start), calendar) + " \u2013 " + shortDate(middle(end - 1), calendar);
    return dateWithSkeleton(middle(start), "EEEMMMd", calendar);
}

std::vector<double> ticks(int64_t lower, int64_t upper) {
    int64_t span = std::max<int64_t>(upper - lower, 1);
    // Rounds span / 6 up, which allows at most six ticks: a span of 30 gives step 5 and ticks at
    // 0.5, 5.5 up to 25.5.
    int64_t step = std::max<int64_t>((span + 5) / 6, 1);
    // Leaves out a tick that would fall within half a step of the end.
    int64_t stop = upper - step / 2;
    std::vector<double> out;
    for (int64_t v = lower; v < stop; v += step)
        out.push_back(double(v) + 0.5);
    return out;
}

std::vector<StackedBin> stackedBins(int64_t lo, int64_t hi, int64_t size,
                                    const std::map<int64_t, CollectionStats::Day>& byDay, bool time) {
    size = std::max<int64_t>(size, 1);
    std::vector<std::pair<int64_t, int64_t>> chunks;
    // Bins are cut backwards from the newest day, so only the oldest can be short: lo -9, hi 0 and
    // size 7 give [-6, 1) and then [-9, -6).
    for (int64_t upper = hi + 1;;) {
        int64_t d = upper - size;
        chunks.emplace_back(std::max(d, lo), upper);
        upper = std::max(d, lo);
        if (!(d > lo))
            break;
    }
    std::reverse(chunks.begin(), chunks.end());
    std::vector<StackedBin> out;
    for (auto [a, b] : chunks) {
        std::map<ReviewKind, double> totals;
        // Days absent from the map add nothing, but their bin is still returned, without segments
        // if it stays empty, so the axis has no gaps.
        for (auto it = byDay.lower_bound(a); it != byDay.end() && it->first < b; ++it) {
            const auto& day = it->second;
            // Time is charted in minutes, converted from the stored milliseconds.
            if (time) {
                totals[ReviewKind::learn] += double(day.learnMillis) / 60'000;
                totals[ReviewKind::relearn] += double(day.relearnMillis) / 60'000;
                totals[ReviewKind::young] += double(day.youngMillis) / 60'000;
                totals[ReviewKind::mature] += double(day.matureMillis) / 60'000;
                totals[ReviewKind::filtered] += double(day.filteredMillis) / 60'000;
            } else {
                totals[ReviewKind::learn] += double(day.learn);
                totals[ReviewKind::relearn] += double(day.relearn);
                totals[ReviewKind::young] += double(day.young);
                totals[ReviewKind::mature] += double(day.mature);
                totals[ReviewKind::filtered] += double(day.filtered);
            }
        }
        StackedBin stacked{a, b, {}};
        double sum = 0;
        // This order is the stacking order from the baseline up, and each segment starts where the
        // last one ended: relearn 2, mature 0 and young 5 give 0 to 2 and 2 to 7, with no segment
        // for mature.
        for (ReviewKind kind : {ReviewKind::relearn, ReviewKind::mature, ReviewKind::young, ReviewKind::learn,
                                ReviewKind::filtered}) {
            double total = totals[kind];
            if (!(total > 0))
                continue;
            stacked.segments.push_back({kind, sum, sum + total});
            sum += total;
        }
        out.push_back(std::move(stacked));
    }
    return out;
}

} // namespace StatsFormat
} // namespace vellorin
