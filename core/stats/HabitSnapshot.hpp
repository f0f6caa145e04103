// A small digest of the learner's study habit over the whole collection: cards
// ready for a walk, streaks, answers on each of the last 119 collection days and
// the thresholds that turn a day's count into a colour level. Built in the
// background after each change; every reader first moves it to the current
// time with `projected`, so a snapshot built yesterday shows today as not yet
// studied without touching the collection. Days are fixed 86,400-second steps
// from the collection's `crt`, not local midnights.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/StatsCalendar.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct AnkiHistory;
struct Store;

struct HabitSnapshot {
    struct GridSlot {
        std::optional<int64_t> day; // relative day; none after today
        int64_t count = 0;
        int level = 0;
        bool isToday = false;
        friend bool operator==(const GridSlot&, const GridSlot&) = default;
    };

    static constexpr int dailyDays = 119;

    double generatedAt = 0;
    double dayStart = 0;
    int firstWeekday = 2; // 1 = Sunday ... 7 = Saturday
    int todayWeekday = 2;
    std::string languageCode = "fr";
    std::optional<std::string> targetDeck;
    int64_t walkableCount = 0;
    int64_t totalWalkableCount = 0;
    int64_t streakCurrent = 0;
    int64_t streakLongest = 0;
    int64_t daysStudiedLastYear = 0;
    int64_t studiedToday = 0;
    std::vector<int64_t> dailyCounts;
    std::vector<int64_t> thresholds;
    // Formats the numbers of the two texts; not part of the snapshot's identity.
    StatsCalendar calendar;

    friend bool operator==(const HabitSnapshot& a, const HabitSnapshot& b) {
        return a.generatedAt == b.generatedAt && a.dayStart == b.dayStart && a.firstWeekday == b.firstWeekday &&
               a.todayWeekday == b.todayWeekday && a.languageCode == b.languageCode &&
               a.targetDeck == b.targetDeck && a.walkableCount == b.walkableCount &&
               a.totalWalkableCount == b.totalWalkableCount && a.streakCurrent == b.streakCurrent &&
               a.streakLongest == b.streakLongest && a.daysStudiedLastYear == b.daysStudiedLastYear &&
               a.studiedToday == b.studiedToday && a.dailyCounts == b.dailyCounts &&
               a.thresholds == b.thresholds;
    }

    bool hasAnyReviews() const;
    int64_t count(int64_t forDay) const;
    HabitSnapshot projected(double now) const;
    // Oldest column first; each column holds seven cells from the first weekday.
    std::vector<std::vector<GridSlot>> weekColumns(int weeks) const;
    std::string streakHeadline() const;
    std::string todayStatusLine() const;
    // Level 0 for no answers, else 1 + the thresholds strictly below the count.
    int level(int64_t count) const;
    static int level(int64_t count, const std::vector<int64_t>& thresholds);
    static std::vector<int64_t> thresholdsOf(std::vector<int64_t> counts);

    static HabitSnapshot build(const Store& store, const std::optional<AnkiHistory>& history,
                               const std::optional<std::string>& targetDeck, TeacherLanguage language, double now,
                               const StatsCalendar& calendar);
};

} // namespace vellorin
