// Texts, ticks, bins and colours of the statistics screen and the home strip.
// Words follow the teacher language; digits, separators, percent signs, month
// and weekday names follow the locale (so French words may sit beside English
// digits: "1,234 révisions").
#pragma once

#include "core/stats/CollectionStats.hpp"
#include "core/stats/StatsCalendar.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

enum class ReviewKind { learn, relearn, young, mature, filtered };

namespace ReviewKinds {
inline constexpr ReviewKind all[] = {ReviewKind::learn, ReviewKind::relearn, ReviewKind::young, ReviewKind::mature,
                                     ReviewKind::filtered};
std::string rawValue(ReviewKind kind);
std::optional<ReviewKind> fromRaw(std::string_view raw);
std::string label(ReviewKind kind);
} // namespace ReviewKinds

// A colour with a light and a dark variant, 0xRRGGBB each.
struct StatsColor {
    uint32_t light = 0;
    uint32_t dark = 0;
    enum class Appearance { light, dark, other };
    // The dark variant only for the dark appearance.
    uint32_t resolved(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    friend bool operator==(const StatsColor&, const StatsColor&) = default;
};

namespace StatsPalette {
StatsColor adaptive(uint32_t light, uint32_t dark);
inline constexpr StatsColor new_{0x2A78D6, 0x3987E5};
inline constexpr StatsColor learning{0xEB6834, 0xD95926};
inline constexpr StatsColor relearning{0xE34948, 0xE66767};
inline constexpr StatsColor young{0x1BAF7A, 0x20AB78};
inline constexpr StatsColor mature{0x008300, 0x1A7530};
inline constexpr StatsColor suspended{0xEDA100, 0xC98500};
inline constexpr StatsColor filtered{0x4A3AA7, 0x9085E9};
inline constexpr StatsColor accent = new_;
StatsColor of(ReviewKind kind);
} // namespace StatsPalette

namespace StatsFormat {

// Anything covering the half-open day range [start, end).
struct Bin {
    int64_t start = 0;
    int64_t end = 0;
    int64_t value = 0;
    friend bool operator==(const Bin&, const Bin&) = default;
};
struct StackedBin {
    struct Segment {
        ReviewKind kind;
        double from = 0;
        double to = 0;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    int64_t start = 0;
    int64_t end = 0;
    std::vector<Segment> segments;
    friend bool operator==(const StackedBin&, const StackedBin&) = default;
};

std::string count(int64_t n, std::string_view unit, const StatsCalendar& locale = {});
std::string days(double d, bool isShort, const StatsCalendar& locale = {});
std::string percent(double fraction, const StatsCalendar& locale = {});
std::string duration(int64_t milliseconds, const StatsCalendar& locale = {});
std::string minutes(double m, const StatsCalendar& locale = {});
std::string seconds(double s, const StatsCalendar& locale = {});
std::string decimal(double value, const StatsCalendar& locale = {});
std::string fixed(double value, int decimals, const StatsCalendar& locale = {});
std::string shortDate(double unixSeconds, const StatsCalendar& locale = {});
// The moment written with the fields of an ICU skeleton ("yMMMd") in the locale's order.
std::string date(double unixSeconds, const char* skeleton, const StatsCalendar& locale = {});
std::string binLabel(int64_t start, int64_t end, const CollectionStats& report, const StatsCalendar& locale = {});
template <class B> std::string binLabel(const B& bin, const CollectionStats& report, const StatsCalendar& locale = {}) {
    return binLabel(bin.start, bin.end, report, locale);
}
std::vector<double> ticks(int64_t lower, int64_t upper);
std::vector<StackedBin> stackedBins(int64_t lo, int64_t hi, int64_t size,
                                    const std::map<int64_t, CollectionStats::Day>& byDay, bool time);
template <class B> std::optional<B> bin(std::optional<double> at, const std::vector<B>& bins) {
    if (!at)
        return std::nullopt;
    for (const B& candidate : bins)
        if (double(candidate.start) <= *at && *at < double(candidate.end))
            return candidate;
    return std::nullopt;
}

} // namespace StatsFormat
} // namespace vellorin
