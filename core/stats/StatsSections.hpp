// What each section of the statistics screen shows, as plain values and texts
// computed from the report: tiles, lines, bins, bars, readouts. The widgets
// draw these and nothing else, so every figure on screen comes from here.
// Texts follow the teacher language at the moment they are built; digits,
// separators, dates and month names follow the calendar's locale.
#pragma once

#include "core/stats/CollectionStats.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "core/stats/StatsFormat.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

using StatsPeriod = CollectionStats::Period;

struct StatTileText {
    std::string label, value, detail;
    friend bool operator==(const StatTileText&, const StatTileText&) = default;
};

struct Headline {
    static std::vector<StatTileText> tiles(const CollectionStats& report, const StatsCalendar& calendar);
};

struct TodaySection {
    static std::string title();
    // Shown instead of the lines when nothing was answered today.
    static std::string emptyText();
    static std::vector<std::string> lines(const CollectionStats& report, const StatsCalendar& calendar);
};

// Day bins of a single-series chart, aligned on the end of a span.
std::vector<StatsFormat::Bin> statsBinsFromEnd(int64_t lower, int64_t upperExclusive, int64_t size,
                                               const std::vector<CollectionStats::DayCount>& entries);
// 1 day up to 100 days, 7 up to 400, else 30.
int64_t statsBinSize(int64_t days);

struct FutureDueSection {
    struct Days {
        int64_t horizon = 30, size = 1, overdue = 0, tomorrow = 0;
        std::vector<StatsFormat::Bin> bins;
    };
    static std::string title();
    static std::string subtitle();
    static Days days(const CollectionStats& report, StatsPeriod period);
    static std::vector<std::string> summary(const CollectionStats& report, const Days& days,
                                            const StatsCalendar& calendar);
    static std::string readout(const CollectionStats& report, const StatsFormat::Bin& bin,
                               const StatsCalendar& calendar);
};

struct YearHeatmap {
    struct Slot {
        std::optional<int64_t> day;
        bool inYear = false;
        bool startsMonth = false;
        std::optional<std::string> monthName;
        friend bool operator==(const Slot&, const Slot&) = default;
    };
    // Columns of seven slots, the first row on the calendar's first weekday.
    static std::vector<std::vector<Slot>> weeks(int year, const CollectionStats& report, const StatsCalendar& calendar);
    static int level(int64_t count, const std::vector<int64_t>& thresholds);
    static StatsColor color(int level);
};

struct CalendarSection {
    static std::string title();
    static std::map<int64_t, int64_t> counts(const CollectionStats& report);
    static int currentYear(const CollectionStats& report, const StatsCalendar& calendar);
    static int firstYear(const CollectionStats& report, const StatsCalendar& calendar);
    // The header's text for a selected day, or the hint when none is.
    static std::string dayText(const CollectionStats& report, const std::map<int64_t, int64_t>& counts,
                               std::optional<int64_t> selected, const StatsCalendar& calendar);
    static std::vector<std::string> streakLines(const CollectionStats& report,
                                                const std::map<int64_t, int64_t>& counts,
                                                const StatsCalendar& calendar);
};

struct ReviewsSection {
    static std::string title();
    static std::string subtitle();
    // The chart's first day (0 is today) for the period.
    static int64_t firstDay(const CollectionStats& report, StatsPeriod period);
    static std::vector<StatsFormat::StackedBin> bins(const CollectionStats& report, StatsPeriod period,
                                                     bool showTime);
    static std::string describe(const StatsFormat::StackedBin& bin, bool showTime, const StatsCalendar& calendar);
    static std::string readout(const CollectionStats& report, const StatsFormat::StackedBin& bin, bool showTime,
                               const StatsCalendar& calendar);
    static std::vector<std::string> lines(const CollectionStats::ReviewSummary& summary, bool showTime,
                                          const StatsCalendar& calendar);
    // The kinds the chart shows, in case order; young and mature when none.
    static std::vector<ReviewKind> present(const std::vector<StatsFormat::StackedBin>& bins);
};

struct CardCountsSection {
    struct Row {
        std::string label;
        int64_t count = 0;
        StatsColor color;
    };
    static std::string title();
    static std::string subtitle();
    static std::vector<Row> rows(const CollectionStats::CardCounts& counts);
};

struct HistogramSection {
    struct Unit {
        // 0 for days, else the width of a bar in percentage points.
        int64_t percentBinWidth = 0;
        bool isDays() const { return percentBinWidth <= 0; }
    };
    struct Bar {
        int64_t start = 0, end = 0, cards = 0;
        friend bool operator==(const Bar&, const Bar&) = default;
    };
    static std::vector<Bar> bars(const std::vector<CollectionStats::Bucket>& buckets, Unit unit);
    static std::string label(double x, Unit unit, const StatsCalendar& calendar);
    static std::string range(const Bar& bar, const std::vector<Bar>& bars,
                             const std::vector<CollectionStats::Bucket>& buckets, Unit unit,
                             const StatsCalendar& calendar);
    static std::string readout(const Bar& bar, const std::vector<Bar>& bars,
                               const std::vector<CollectionStats::Bucket>& buckets, Unit unit,
                               const StatsCalendar& calendar);
    static std::string emptyText();
};

// The four histograms of the screen, in order, with their summaries.
struct StatsHistogram {
    std::string title, subtitle;
    std::vector<CollectionStats::Bucket> buckets;
    HistogramSection::Unit unit;
    std::vector<std::string> summary;
};

struct StatsBody {
    static std::vector<std::string> intervalSummary(const CollectionStats& report, const StatsCalendar& calendar);
    static std::vector<std::string> stabilitySummary(const CollectionStats& report, const StatsCalendar& calendar);
    static std::vector<std::string> difficultySummary(const CollectionStats& report);
    static std::vector<std::string> retrievabilitySummary(const CollectionStats& report,
                                                          const StatsCalendar& calendar);
    static std::vector<StatsHistogram> histograms(const CollectionStats& report, const StatsCalendar& calendar);
    // The title and subtitle of the histogram at that place.
    static std::pair<std::string, std::string> histogramHeading(size_t index);
    static std::string historyNote();
    static std::string pointerHint();
};

struct HoursSection {
    static std::string title();
    static std::string subtitle();
    static std::optional<int> selected(std::optional<double> pointer, size_t hours);
    static std::string readout(const std::vector<CollectionStats::Hour>& hours, int hour,
                               const StatsCalendar& calendar);
    static std::vector<std::string> summary(const std::vector<CollectionStats::Hour>& hours);
    static std::string emptyText();
};

struct ButtonsSection {
    static std::string title();
    static std::string subtitle();
    // The three groups' labels: learning, young, mature.
    static std::vector<std::string> groups();
    static std::vector<std::string> lines(const CollectionStats::Buttons& buttons, const StatsCalendar& calendar);
    static bool empty(const CollectionStats::Buttons& buttons);
};

struct AddedSection {
    static std::string title();
    static std::string subtitle();
    // The closed day range of the period.
    static std::pair<int64_t, int64_t> span(const CollectionStats& report, StatsPeriod period);
    static std::vector<StatsFormat::Bin> bins(const CollectionStats& report, int64_t lower, int64_t upper,
                                              int64_t size);
    static std::vector<std::string> summary(const std::vector<StatsFormat::Bin>& bins, int64_t days,
                                            const StatsCalendar& calendar);
    static std::string readout(const CollectionStats& report, const StatsFormat::Bin& bin,
                               const StatsCalendar& calendar);
};

struct RetentionSection {
    struct Cell {
        std::string share;             // a percentage, or an em dash without reviews
        std::optional<std::string> of; // "passed/reviews"
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    struct Row {
        std::string label;
        Cell young, mature, total;
    };
    static std::string title();
    static std::string subtitle();
    static std::vector<std::string> header();
    static Cell cell(int64_t reviews, int64_t passed, const StatsCalendar& calendar);
    static std::vector<Row> rows(const CollectionStats::TrueRetention& retention, const StatsCalendar& calendar);
};

// A day's noon, the moment its texts are written for.
inline double statsNoon(const CollectionStats& report, int64_t day) {
    return report.dayStart + double(day) * 86'400 + 43'200;
}

} // namespace vellorin
