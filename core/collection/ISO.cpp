// The date readers: a byte scanner for the form the import writes, and a
// stricter RFC 3339 formatter behind it for everything else.
#include "core/collection/ISO.hpp"

#include "core/base/Text.hpp"
#include "core/collection/StoreError.hpp"

#include <cmath>

namespace vellorin::ISO {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number in text[from, from + count), all of them ASCII digits.
std::optional<int64_t> digits(std::string_view text, size_t from, size_t count) {
    // Checked before the loop, so a field cut short by the end of the text gives none instead of
    // reading past it. A sign or space fails the digit test, so "+123" is no year.
    if (from + count > text.size()) return std::nullopt;
    int64_t value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// C++ division cuts toward zero; this rounds down for a positive b, so times before 1970 fall in
// the right day. Second -1 gives day -1 and, in format, second 86399 of that day, where plain
// division would give day 0 and a negative second.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Civil {
    int64_t year;
    int64_t month;
    int64_t day;
};

// The inverse of daysSinceEpoch.
Civil civilFromDays(int64_t days) {
    // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so it
    // shifts no other month. Day 0 of 1970 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp
    // 10, which is 1 January 1970.
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing by 365. Without the corrections the last days of a
    // long era would count as a year too many; yoe stays within 0 to 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t daysInMonth(int64_t year, int64_t month) {
    // The month must already be known to be 1 to 12, as it indexes the table.
    static constexpr int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

} // namespace

int64_t daysSinceEpoch(int64_t year, int64_t month, int64_t day) {
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Days since 1 March: (153 * m + 2) / 5 gives the days before month m, counted from March as
    // 0, so April (1) gives 31 and May (2) 61. The day is simply added, which is how 31 February
    // 2023 comes out as 3 March.
    const int64_t doy = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<double> scan(std::string_view text) {
    // Nineteen bytes of date and time and at least one of zone; every fixed index below, text[19]
    // included, relies on this.
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;

    int64_t milliseconds = 0;
    size_t zone = 19;
    if (text[19] == '.') {
        size_t end = 20;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        // At least one digit, and something after the digits for the zone.
        if (end == 20 || end == text.size()) return std::nullopt;
        // Place values of the first three digits: ".5" gives 500 and ".1239" gives 123. Later
        // digits are passed over but not rounded in.
        static constexpr int64_t weights[] = {100, 10, 1};
        for (size_t i = 20; i < end && i < 23; ++i)
            milliseconds += (text[i] - '0') * weights[i - 20];
        zone = end;
    }

    int64_t offset = 0;
    const std::string_view rest = text.substr(zone);
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        const auto hours = digits(rest, 1, 2), minutes = digits(rest, 4, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below: 15:00 at
        // +02:00 is 13:00 UTC.
        offset = (rest[0] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
    } else {
        return std::nullopt;
    }

    const int64_t whole =
        daysSinceEpoch(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return static_cast<double>(whole) + static_cast<double>(milliseconds) / 1000.0;
}

std::optional<double> Formatter::parse(std::string_view text) const {
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month test must stay ahead of daysInMonth, which would otherwise read outside its table.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;

    size_t position = 19;
    int64_t milliseconds = 0;
    const bool hasFraction = position < text.size() && text[position] == '.';
    // Each formatter refuses the other's form, so a text can match only one of the two;
    // viaFormatter therefore has to try both.
    if (hasFraction != (fraction_ == Fraction::milliseconds)) return std::nullopt;
    if (hasFraction) {
        size_t end = position + 1;
        while (end < text.size() && isDigit(text[end]))
            ++end;
        if (end == position + 1) return std::nullopt;
        static constexpr int64_t weights[] = {100, 10, 1};
        for (size_t i = position + 1; i < end && i < position + 4; ++i)
            milliseconds += (text[i] - '0') * weights[i - position - 1];
        position = end;
    }

    const std::string_view zone = text.substr(position);
    int64_t offset = 0;
    if (zone != "Z" && zone != "z") {
        // The minutes start at index 4 in "+05:30" and at 3 in "+0530". An empty zone, left when
        // the text ends with its fraction, fails the size test.
        const bool colon = zone.size() == 6 && zone[3] == ':';
        if ((!colon && zone.size() != 5) || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
        const auto hours = digits(zone, 1, 2), minutes = digits(zone, colon ? 4 : 3, 2);
        if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        offset = (zone[0] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
    }

    const int64_t whole =
        daysSinceEpoch(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return static_cast<double>(whole) + static_cast<double>(milliseconds) / 1000.0;
}

bool writable(double unixSeconds) {
    static const double earliest = static_cast<double>(daysSinceEpoch(0, 1, 1) * 86400);
    static const double end = static_cast<double>(daysSinceEpoch(10000, 1, 1) * 86400);
    // The last half millisecond is left out because format rounds to the nearest one, and
    // 9999-12-31T23:59:59.9996 would carry into a year of five digits.
    return std::isfinite(unixSeconds) && unixSeconds >= earliest && unixSeconds < end - 0.0005;
}

std::string Formatter::format(double unixSeconds) const {
    // Comes before the conversions to int64_t, which have no defined result for NaN or a value out
    // of range.
    if (!writable(unixSeconds)) throw StoreError::unwritableDate(unixSeconds);
    int64_t milliseconds = 0;
    int64_t whole = 0;
    if (fraction_ == Fraction::milliseconds) {
        // Rounds the whole time before splitting it, so that a carry reaches the seconds: 1.9996
        // becomes 2000 ms, then 2 s and 0 ms. For -0.5 the split is -1 s and 500 ms.
        const int64_t total = std::llround(unixSeconds * 1000.0);
        whole = floorDiv(total, 1000);
        milliseconds = total - whole * 1000;
    } else {
        whole = static_cast<int64_t>(std::floor(unixSeconds));
    }
    const int64_t days = floorDiv(whole, 86400);
    const int64_t secondOfDay = whole - days * 86400;
    const Civil date = civilFromDays(days);
    // Written digit by digit: an import formats two dates for every card. A
    // writable time has a year of four digits and no sign.
    char text[] = "0000-00-00T00:00:00.000Z";
    const auto put = [&text](size_t at, int64_t value, int width) {
        // Fills from the last digit back, which gives the leading zeros: 7 in width 2 is "07".
        for (int digit = width - 1; digit >= 0; --digit, value /= 10)
            text[at + static_cast<size_t>(digit)] = static_cast<char>('0' + value % 10);
    };
    put(0, date.year, 4);
    put(5, date.month, 2);
    put(8, date.day, 2);
    put(11, secondOfDay / 3600, 2);
    put(14, secondOfDay / 60 % 60, 2);
    put(17, secondOfDay % 60, 2);
    // The first 19 characters end with the seconds; the fraction and its dot are dropped.
    if (fraction_ == Fraction::none) return std::string(text, 19) + 'Z';
    put(20, milliseconds, 3);
    return std::string(text, sizeof text - 1);
}

const Formatter& fractional() {
    static const Formatter formatter(Formatter::Fraction::milliseconds);
    return formatter;
}

const Formatter& plain() {
    static const Formatter formatter(Formatter::Fraction::none);
    return formatter;
}

double viaFormatter(std::string_view text) {
    static const text::Regex longFraction(R"((\.\d{3})\d+)");
    // ".123456" becomes ".123"; three digits or fewer stay as they are. The error below still
    // carries the uncut text.
    const std::string cut = longFraction.replaceAll(text, "$1");
    if (auto seconds = fractional().parse(cut)) return *seconds;
    if (auto seconds = plain().parse(cut)) return *seconds;
    throw StoreError::badDate(std::string(text));
}

} // namespace vellorin::ISO
