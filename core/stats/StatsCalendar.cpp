/*
 * Answers calendar questions and formats integers through ICU, building the locale, zone and
 * calendar anew on each call from the two id strings. Nothing is cached, so a change of the
 * teacher language or of the default zone shows at the next call when the matching id is empty.
 * Callers pass and receive Unix seconds, while ICU works in milliseconds, hence the factors of
 * 1000.
 */
#include "core/stats/StatsCalendar.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"

#include <memory>
#include <unicode/calendar.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>

namespace vellorin {
namespace {

icu::Locale localeOf(const std::string& id) {
    return icu::Locale(id.empty() ? TeacherLanguage::current().locale().c_str() : id.c_str());
}

std::unique_ptr<icu::TimeZone> zoneOf(const std::string& id) {
    if (id.empty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    // ICU answers an id it does not know with a zone at GMT rather than with null.
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

std::unique_ptr<icu::Calendar> calendarOf(const StatsCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    // createInstance takes ownership of the zone, so release() hands it over; keeping it in the
    // unique_ptr would free it twice.
    std::unique_ptr<icu::Calendar> made(
        icu::Calendar::createInstance(zoneOf(calendar.timeZone).release(), localeOf(calendar.locale), status));
    if (U_FAILURE(status) || !made)
        made.reset(icu::Calendar::createInstance(icu::Locale::getRoot(), status));
    return made;
}

} // namespace

std::string StatsCalendar::timeZoneIdentifier() const {
    icu::UnicodeString id;
    zoneOf(timeZone)->getID(id);
    return text::toUtf8(id);
}

int32_t StatsCalendar::offsetSeconds(double unixSeconds) const {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The false says that the time is UTC, not local wall time. Both parts come back in
    // milliseconds: Paris in summer gives 3,600,000 + 3,600,000, so 7200 seconds.
    zoneOf(timeZone)->getOffset(unixSeconds * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status))
        return 0;
    return (raw + dst) / 1000;
}

int StatsCalendar::firstWeekday() const {
    auto calendar = calendarOf(*this);
    return calendar ? int(calendar->getFirstDayOfWeek()) : 2;
}

int StatsCalendar::weekday(double unixSeconds) const {
    auto calendar = calendarOf(*this);
    if (!calendar)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(unixSeconds * 1000.0, status);
    int day = calendar->get(UCAL_DAY_OF_WEEK, status);
    return U_FAILURE(status) ? 1 : day;
}

std::string StatsCalendar::integer(int64_t value) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(localeOf(locale), status));
    // Without a formatter the digits are returned plain, with no grouping.
    if (U_FAILURE(status) || !format)
        return std::to_string(value);
    icu::UnicodeString out;
    format->format(int64_t(value), out);
    return text::toUtf8(out);
}

int StatsCalendar::year(double unixSeconds) const {
    auto calendar = calendarOf(*this);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(unixSeconds * 1000.0, status);
    // The extended year is one continuous count without eras, so the number alone identifies the
    // year.
    int value = calendar->get(UCAL_EXTENDED_YEAR, status);
    return U_FAILURE(status) ? 1970 : value;
}

double StatsCalendar::startOfDay(double unixSeconds) const {
    auto calendar = calendarOf(*this);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(unixSeconds * 1000.0, status);
    // Clearing the local fields lets ICU work out the moment again, which stays right on days of
    // 23 or 25 hours, where subtracting elapsed seconds would not.
    for (UCalendarDateFields field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
        calendar->set(field, 0);
    double start = calendar->getTime(status) / 1000.0;
    return U_FAILURE(status) ? unixSeconds : start;
}

std::vector<StatsCalendar::Date> StatsCalendar::datesOf(int year) const {
    std::vector<Date> dates;
    auto calendar = calendarOf(*this);
    UErrorCode status = U_ZERO_ERROR;
    // Drops the current time of day as well, so that the first date is formed at midnight.
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, year);
    calendar->set(UCAL_MONTH, UCAL_JANUARY);
    calendar->set(UCAL_DATE, 1);
    double at = calendar->getTime(status);
    if (U_FAILURE(status))
        return dates;
    for (;;) {
        int dateYear = calendar->get(UCAL_EXTENDED_YEAR, status);
        int dayOfMonth = calendar->get(UCAL_DATE, status);
        if (U_FAILURE(status) || dateYear != year)
            break;
        dates.push_back({at / 1000.0, dayOfMonth});
        // Adding a calendar date rather than 86,400 seconds keeps each entry at local midnight
        // across clock changes. The loop ends on reaching 1 January of the next year.
        calendar->add(UCAL_DATE, 1, status);
        at = calendar->getTime(status);
        if (U_FAILURE(status))
            break;
    }
    return dates;
}

} // namespace vellorin
