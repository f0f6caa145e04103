/*
 * Turns a Unix time into a short English or French phrase relative to another one. phrase tries
 * its forms from nearest to farthest: elapsed seconds settle anything under an hour, then calendar
 * days are compared in local time, then years. The order matters, since each test relies on the
 * earlier ones having failed. inlinePhrase takes the finished phrase and lowers its first letter
 * when it begins with a relative word. Nothing is kept between calls.
 */
#include "core/history/WhenText.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <string_view>

namespace vellorin::WhenText {

namespace {

std::tm localParts(double seconds) {
    // Rounds down before the cast, which alone would round towards zero: -0.5 belongs to second
    // -1, not to second 0.
    const std::time_t at = static_cast<std::time_t>(std::floor(seconds));
    std::tm parts{};
    localtime_r(&at, &parts);
    return parts;
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Hours and minutes as en_GB and fr_FR both write them.
std::string timeOfDay(const std::tm& parts) { return twoDigits(parts.tm_hour) + ":" + twoDigits(parts.tm_min); }

std::string month(const std::tm& parts, bool french) {
    static constexpr std::array<std::string_view, 12> english = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
    static constexpr std::array<std::string_view, 12> frenchNames = {
        "janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."};
    return std::string((french ? frenchNames : english)[static_cast<size_t>(parts.tm_mon)]);
}

bool sameDay(const std::tm& a, const std::tm& b) {
    // The day of the year repeats every year, so the year must match too.
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

} // namespace

std::string phrase(double date, double now, TeacherLanguage language) {
    const bool french = language != TeacherLanguage::en;
    const double elapsed = now - date;
    // A date later than now gives a negative difference and reads the same way.
    if (elapsed < 60) return french ? "À l’instant" : "Just now";
    if (elapsed < 3600) {
        // The cast drops the fraction: 119 seconds give 1 and 3599 give 59. Zero cannot occur,
        // since less than 60 has returned above.
        const std::string minutes = std::to_string(static_cast<int64_t>(elapsed / 60));
        return french ? "Il y a " + minutes + " min" : minutes + " min ago";
    }
    const std::tm then = localParts(date);
    const std::tm today = localParts(now);
    const std::string time = timeOfDay(then);
    if (sameDay(then, today)) return (french ? "Aujourd’hui, " : "Today, ") + time;
    std::tm dayBefore = today;
    dayBefore.tm_mday -= 1;
    dayBefore.tm_isdst = -1;
    // Brings the date back into range and recomputes tm_yday, which sameDay reads: day 0 of
    // January becomes 31 December of the year before. Stepping a calendar day rather than 86400
    // seconds stays right when a clock change makes a day of 23 or 25 hours.
    std::mktime(&dayBefore);
    if (sameDay(then, dayBefore)) return (french ? "Hier, " : "Yesterday, ") + time;
    const std::string day = std::to_string(then.tm_mday) + " " + month(then, french);
    if (then.tm_year == today.tm_year) return day + ", " + time;
    return day + " " + std::to_string(then.tm_year + 1900);
}

std::string inlinePhrase(double date, double now, TeacherLanguage language) {
    std::string text = phrase(date, now, language);
    for (std::string_view word : {"Just", "Today", "Yesterday", "Il y a", "Hier"})
        if (text.starts_with(word)) {
            // Phrases that begin with a digit, such as "5 min ago" or "3 Dec, 10:00", match no
            // word here and pass through unchanged.
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
            return text;
        }
    // The French words that begin with a letter written in two bytes.
    for (std::string_view word : {"À l’instant"})
        if (text.starts_with(word)) return "à" + text.substr(std::string_view("À").size());
    if (text.starts_with("Aujourd’hui")) text[0] = 'a';
    return text;
}

} // namespace vellorin::WhenText
