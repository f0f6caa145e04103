/*
 * Turns a reminder time into a list of reminders with texts and moments. plannedDays picks the
 * days and counts from the store, pendingOf adds identifier, texts and moment, and encode and
 * decode carry that list to text and back. A planned day holds wall-clock fields, so moment
 * resolves it again; both go through gregorianIn and at, and agree when given the same calendar.
 */
#include "core/walk/WalkReminderPlan.hpp"

#include "core/base/Json.hpp"
#include "core/base/Settings.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace vellorin::WalkReminder {

namespace {

// An empty zone name means the system's default zone. The result is null when ICU cannot build the
// calendar, so callers test it first.
std::unique_ptr<icu::Calendar> gregorianIn(const StatsCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = calendar.timeZone.empty()
                              ? icu::TimeZone::createDefault()
                              : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone));
    // The calendar takes ownership of the raw zone pointer, so it must not be deleted here.
    auto made = std::make_unique<icu::GregorianCalendar>(zone, status);
    if (U_FAILURE(status)) return nullptr;
    // Where clocks jump from 02:00 to 03:00, 02:30 becomes 03:00; ICU's default would give 03:30.
    made->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    made->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return made;
}

// The moment of a wall-clock time on a day, in milliseconds.
std::optional<UDate> at(icu::Calendar& calendar, int32_t year, int32_t month, int32_t day, int32_t hour,
                        int32_t minute) {
    UErrorCode status = U_ZERO_ERROR;
    // Clearing also drops milliseconds left by an earlier setTime, which set does not touch.
    calendar.clear();
    // Months come in as 1 to 12, while ICU counts them from 0.
    calendar.set(year, month - 1, day, hour, minute, 0);
    UDate moment = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return moment;
}

} // namespace

// Values pass through without a range check: a stored hour of 30 stays 30 here, and plannedDays
// brings it down to 23.
Choice storedChoice(const Settings& settings) {
    Choice choice;
    choice.enabled = settings.boolean("walkReminderEnabled").value_or(false);
    choice.hour = settings.integer("walkReminderHour").value_or(9);
    choice.minute = settings.integer("walkReminderMinute").value_or(0);
    return choice;
}

// The first candidate is today, and a day that drops out is not replaced: at 10:00 with a 09:00
// reminder and `days` of 7, at most 6 entries remain. A calendar that cannot be set up gives an
// empty plan.
std::vector<ScheduledDay> plannedDays(const Store& store, double now, int64_t hour, int64_t minute, int64_t days,
                                      const StatsCalendar& calendar) {
    std::vector<ScheduledDay> plan;
    hour = std::clamp<int64_t>(hour, 0, 23);
    minute = std::clamp<int64_t>(minute, 0, 59);
    if (days < 1) return plan;
    std::unique_ptr<icu::Calendar> gregorian = gregorianIn(calendar);
    if (!gregorian) return plan;
    UErrorCode status = U_ZERO_ERROR;
    gregorian->setTime(now * 1000.0, status);
    const int32_t year = gregorian->get(UCAL_YEAR, status);
    const int32_t month = gregorian->get(UCAL_MONTH, status);
    const int32_t dayOfMonth = gregorian->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return plan;

    for (int64_t offset = 0; offset < days; ++offset) {
        // Calendar days, not multiples of 86,400 seconds.
        status = U_ZERO_ERROR;
        // The call to at leaves this shared calendar on the previous reminder, so each round
        // starts again from today; a skipped day then cannot shift the later ones.
        gregorian->clear();
        // Noon stays clear of midnight, where some zones change their clocks.
        gregorian->set(year, month, dayOfMonth, 12, 0, 0);
        gregorian->add(UCAL_DATE, static_cast<int32_t>(offset), status);
        const int32_t y = gregorian->get(UCAL_EXTENDED_YEAR, status);
        const int32_t m = gregorian->get(UCAL_MONTH, status) + 1;
        const int32_t d = gregorian->get(UCAL_DATE, status);
        if (U_FAILURE(status)) continue;
        std::optional<UDate> when = at(*gregorian, y, m, d, static_cast<int32_t>(hour), static_cast<int32_t>(minute));
        if (!when) continue;
        const double moment = *when / 1000.0;
        if (!(moment > now)) continue;
        // The store is read as it stands while planning, so later reviews do not change a count
        // already in the plan. A 09:00 reminder takes in cards due until 09:20.
        const int64_t count = static_cast<int64_t>(
            store.dueCards(moment, std::nullopt, true, learnAheadSeconds, std::nullopt).size() +
            StudyQueues(store).walkNewQueue(std::nullopt, moment).size());
        if (count == 0) continue;
        // In a clock gap the entry keeps the requested time, not the moved one.
        plan.push_back(ScheduledDay{y, m, d, hour, minute, count});
    }
    return plan;
}

std::string body(int64_t count, TeacherLanguage language) {
    const char* s = count == 1 ? "" : "s";
    if (language == TeacherLanguage::en) return fmt::format("{} card{} ready for the voice tutor today.", count, s);
    return fmt::format("{} carte{} prête{} pour le prof vocal aujourd’hui.", count, s, s);
}

std::string title(TeacherLanguage language) {
    return inLanguage(language, "Ready for your walk", "Prêt pour ta marche");
}

// The time is left out, so a day keeps its identifier when the reminder hour changes.
std::string identifier(const ScheduledDay& day) {
    return fmt::format("{}{:04}-{:02}-{:02}", identifierPrefix, day.year, day.month, day.day);
}

std::optional<double> moment(const ScheduledDay& day, const StatsCalendar& calendar) {
    std::unique_ptr<icu::Calendar> gregorian = gregorianIn(calendar);
    if (!gregorian) return std::nullopt;
    std::optional<UDate> when =
        at(*gregorian, static_cast<int32_t>(day.year), static_cast<int32_t>(day.month), static_cast<int32_t>(day.day),
           static_cast<int32_t>(day.hour), static_cast<int32_t>(day.minute));
    if (!when) return std::nullopt;
    return *when / 1000.0;
}

std::vector<Pending> pendingOf(const std::vector<ScheduledDay>& plan, TeacherLanguage language,
                               const StatsCalendar& calendar) {
    std::vector<Pending> pending;
    for (const ScheduledDay& day : plan)
        if (std::optional<double> when = moment(day, calendar))
            pending.push_back(Pending{identifier(day), title(language), body(day.count, language), *when});
    return pending;
}

std::string encode(const std::vector<Pending>& pending) {
    // An explicit array makes an empty plan come out as [] rather than null, so decode can return
    // an empty list instead of none.
    nlohmann::json list = nlohmann::json::array();
    for (const Pending& entry : pending)
        list.push_back(
            {{"body", entry.body}, {"fireAt", entry.fireAt}, {"identifier", entry.identifier}, {"title", entry.title}});
    return writeJson(nlohmann::json{{"pending", list}, {"version", 1}}, SlashEscaping::unescaped, JsonLayout::pretty);
}

// All or nothing: one entry with a missing or mistyped field discards the whole list.
std::optional<std::vector<Pending>> decode(std::string_view text) {
    try {
        // Parsed strings live in the parser's memory, so each is copied into a std::string while
        // the parser still exists.
        simdjson::dom::parser parser;
        const json::Object object = json::asObject(json::parse(parser, text), "plan");
        std::vector<Pending> pending;
        for (json::Element item : json::requiredArray(object, "pending")) {
            const json::Object entry = json::asObject(item, "reminder");
            pending.push_back(Pending{std::string(json::requiredString(entry, "identifier")),
                                      std::string(json::requiredString(entry, "title")),
                                      std::string(json::requiredString(entry, "body")),
                                      json::requiredDouble(entry, "fireAt")});
        }
        return pending;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vellorin::WalkReminder
