// Readers (and the two writers) of ISO-8601 date texts, in Unix seconds.
//
// scan is the fast path that every date the import writes takes: it reads the
// bytes in place and allocates nothing. viaFormatter is the fallback for texts
// written some other way: it cuts fractions to milliseconds and reads the
// internet date-time form (RFC 3339) with, then without, a fraction. The two
// formatters are made once, on first use, and are safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin::ISO {

// An RFC 3339 internet date-time reader and UTC writer.
class Formatter {
public:
    enum class Fraction { milliseconds, none };
    explicit Formatter(Fraction fraction) : fraction_(fraction) {}

    // "yyyy-MM-ddTHH:mm:ss" (a lower-case "t" also), the fraction when this
    // formatter has one (one digit or more; digits past the third are cut)
    // and none otherwise, then "Z", "z", "+hh:mm" or "+hhmm". The calendar
    // date must exist; second 60 counts as the first second of the next minute.
    std::optional<double> parse(std::string_view text) const;

    // UTC with "Z": with the fraction "2026-09-18T15:00:00.123Z" (nearest
    // millisecond), without it whole seconds rounded down. A time that is
    // not `writable` throws StoreError::unwritableDate.
    std::string format(double unixSeconds) const;

private:
    Fraction fraction_;
};

// With three fraction digits; the import writes bundle.json dates with it.
const Formatter& fractional();
// Whole seconds; the recorders write a review's `iso` with it.
const Formatter& plain();

// A time the writers can put in four-digit years: finite, from
// 0000-01-01T00:00:00Z to before 10000-01-01T00:00:00Z (rounded to the millisecond).
bool writable(double unixSeconds);

// The fast reader; none unless the text has exactly the expected shape.
std::optional<double> scan(std::string_view text);

// The fallback reader; throws StoreError::badDate with the text as given.
double viaFormatter(std::string_view text);

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar
// (negative before 1970). Day numbers outside the month count on arithmetically.
int64_t daysSinceEpoch(int64_t year, int64_t month, int64_t day);

} // namespace vellorin::ISO
