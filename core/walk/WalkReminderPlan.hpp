// The daily walk reminder as pure code: which of the coming days get a
// reminder and with which count, the texts, the identifiers, and the plan as
// the application keeps it in a file while it waits to show each reminder.
//
// A day is planned only when at least one card would be ready for a walk at
// its reminder moment (due voice-askable cards up to 20 minutes after it,
// plus the new cards a walk introduces), and only while that moment is
// ahead. A wall-clock time the day lacks (a daylight-saving gap) moves to the
// next time that exists; a time that occurs twice takes the first. Days and
// times are Gregorian, in the given calendar's time zone.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/StatsCalendar.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct Store;
class Settings;

namespace WalkReminder {

struct ScheduledDay {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    int64_t hour = 0;   // clamped to 0-23
    int64_t minute = 0; // clamped to 0-59
    int64_t count = 0;  // at least 1
    bool operator==(const ScheduledDay&) const = default;
};

// One reminder waiting to be shown: its identifier, texts and moment.
struct Pending {
    std::string identifier;
    std::string title;
    std::string body;
    double fireAt = 0; // Unix seconds
    bool operator==(const Pending&) const = default;
};

// The reverse-DNS prefix of every reminder's identifier.
inline constexpr std::string_view identifierPrefix = "org.veruduva.walk-reminder.";
inline constexpr int64_t plannedDayCount = 7;
// Cards falling due this long after the reminder moment still count.
inline constexpr double learnAheadSeconds = 1200;

// The reminder settings as stored: "walkReminderEnabled" (false), and
// "walkReminderHour" / "walkReminderMinute" (9 and 0 when absent or not integers).
struct Choice {
    bool enabled = false;
    int64_t hour = 9;
    int64_t minute = 0;
};
Choice storedChoice(const Settings& settings);

// Whether the end of a walk offers the daily reminder: after a walk that
// reviewed at least one card, while reminders are off and the offer was never
// dismissed.
inline bool offersPrompt(int64_t reviewed, bool remindersOn, bool dismissed) {
    return reviewed > 0 && !remindersOn && !dismissed;
}

std::vector<ScheduledDay> plannedDays(const Store& store, double now, int64_t hour, int64_t minute, int64_t days,
                                      const StatsCalendar& calendar);

// "1 card ready for the voice tutor today." and its French form.
std::string body(int64_t count, TeacherLanguage language);
std::string title(TeacherLanguage language);
// The prefix and the day as "%04d-%02d-%02d".
std::string identifier(const ScheduledDay& day);
// The moment a planned day's reminder fires; none when the calendar cannot form it.
std::optional<double> moment(const ScheduledDay& day, const StatsCalendar& calendar);

// The requests of a plan, in its order, with texts in `language`.
std::vector<Pending> pendingOf(const std::vector<ScheduledDay>& plan, TeacherLanguage language,
                               const StatsCalendar& calendar);

// The plan file's text, and back; a text that is not a plan reads as none.
std::string encode(const std::vector<Pending>& pending);
std::optional<std::vector<Pending>> decode(std::string_view text);

} // namespace WalkReminder
} // namespace vellorin
