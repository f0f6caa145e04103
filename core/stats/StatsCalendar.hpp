// The calendar, time zone and locale that statistics texts and hours of the day
// depend on, as one injected value: reports and snapshots never read the
// machine's settings themselves, so tests fix all three.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellorin {

struct StatsCalendar {
    // An ICU locale id ("en_US", "fr_FR"); empty for that of the teacher language
    // when the text is made (TeacherLanguage::locale).
    std::string locale;
    // A zone id ("Europe/Paris"); empty for the machine's default.
    std::string timeZone;

    static StatsCalendar current() { return {}; }

    // The resolved zone id.
    std::string timeZoneIdentifier() const;
    // The zone's offset from UTC at that moment, seconds (daylight saving included).
    int32_t offsetSeconds(double unixSeconds) const;
    // 1 = Sunday ... 7 = Saturday.
    int firstWeekday() const;
    int weekday(double unixSeconds) const;
    // An integer in the locale's format, with digit grouping.
    std::string integer(int64_t value) const;

    // The calendar year of that moment.
    int year(double unixSeconds) const;
    // The moment the calendar day holding that moment starts.
    double startOfDay(double unixSeconds) const;
    // Every date of a calendar year in order: the moment it starts and its day
    // of the month. Empty when the calendar cannot form its first or last day.
    struct Date {
        double start = 0;
        int dayOfMonth = 1;
    };
    std::vector<Date> datesOf(int year) const;
};

} // namespace vellorin
