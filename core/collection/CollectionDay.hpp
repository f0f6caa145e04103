// Collection days: fixed 86,400-second steps counted from the collection's
// creation time `crt`, whatever the time zone.
//
// Times come from files other devices wrote, so a day number is saturated to
// the 64-bit range rather than converted with undefined behaviour; a time that
// is not a number falls on no real day and reads as the lowest one.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vellorin {

inline constexpr double secondsPerDay = 86'400.0;

// floor(value) as a signed 64-bit integer, saturated at both ends; NaN gives the lowest value.
inline int64_t saturatedFloor(double value) {
    if (!(value >= -9.2e18)) return std::numeric_limits<int64_t>::min();
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::floor(value));
}

// The collection day that the time `t` (Unix seconds) falls on.
inline int64_t collectionDay(double t, double crt) {
    return saturatedFloor((t - crt) / secondsPerDay);
}

// Unix seconds at which collection day `day` begins.
inline double startOfCollectionDay(int64_t day, double crt) {
    return crt + static_cast<double>(day) * secondsPerDay;
}

// Unix seconds at which the day after the one `t` falls on begins.
inline double nextDayStart(double t, double crt) {
    return startOfCollectionDay(collectionDay(t, crt) + 1, crt);
}

} // namespace vellorin
