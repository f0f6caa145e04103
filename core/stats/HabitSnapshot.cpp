/*
 * Counts answers per collection day from the store's replay log and the optional Anki history,
 * then derives streaks, colour thresholds and a fixed window of daily counts from that one map.
 * Days are numbered relative to the snapshot's own day, so moving a snapshot forward means
 * renumbering rather than recounting. build does the work that needs the store; the other methods
 * read only the snapshot's fields or their arguments, and projected returns a shifted copy. The
 * grid and the two texts describe the day in dayStart, so call projected first when time has
 * passed.
 */
#include "core/stats/HabitSnapshot.hpp"

#include "core/collection/CollectionDay.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vellorin {
namespace {

int64_t mod(int64_t a, int64_t b) {
    // The % operator takes the sign of the dividend, so -1 % 7 is -1; adding b turns it into 6. b
    // must be positive.
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

struct AnswerKey {
    int64_t card;
    int64_t ms;
    bool operator==(const AnswerKey&) const = default;
};
struct AnswerKeyHash {
    size_t operator()(const AnswerKey& key) const noexcept {
        // Multiplying one half first keeps the hash from being symmetric: a plain XOR would give
        // the pairs (a, b) and (b, a) the same value.
        return std::hash<int64_t>{}(key.card) * 0x9e3779b97f4a7c15ULL ^ std::hash<int64_t>{}(key.ms);
    }
};

// Consecutive studied days ending today, or yesterday while today is unstudied.
template <class Studied> int64_t currentRun(const Studied& studied) {
    // With today unstudied, and -1 and -2 studied but not -3, counting starts at -1 and returns 2.
    // The predicate must turn false at some earlier day, or the loop would not end.
    int64_t day = studied(0) ? 0 : -1;
    int64_t run = 0;
    while (studied(day)) {
        ++run;
        --day;
    }
    return run;
}

} // namespace

bool HabitSnapshot::hasAnyReviews() const {
    // dailyCounts reaches back only dailyDays days, so the longest streak and the year's total are
    // what reveal older study; projected leaves both untouched.
    return studiedToday > 0 || streakCurrent > 0 || streakLongest > 0 || daysStudiedLastYear > 0 ||
           std::any_of(dailyCounts.begin(), dailyCounts.end(), [](int64_t c) { return c > 0; });
}

int64_t HabitSnapshot::count(int64_t forDay) const {
    if (forDay > 0)
        return 0;
    // The last entry is today: with 119 entries, day 0 reads index 118 and day -118 reads index 0.
    // Older days give a negative index and count as 0.
    int64_t index = int64_t(dailyCounts.size()) - 1 + forDay;
    return index >= 0 && index < int64_t(dailyCounts.size()) ? dailyCounts[size_t(index)] : 0;
}

HabitSnapshot HabitSnapshot::projected(double now) const {
    double days = std::floor((now - dayStart) / secondsPerDay);
    // Written as a negation so that a NaN also returns the snapshot unchanged, as does a time
    // within or before its day.
    if (!(days > 0))
        return *this;
    // Capped before the cast, since converting a double beyond the range of int64_t is undefined.
    int64_t n = days > 1e9 ? int64_t(1e9) : int64_t(days);
    HabitSnapshot moved = *this;
    moved.dayStart = dayStart + double(n) * secondsPerDay;
    // Weekdays run from 1 to 7, so the sum is taken from 0: Saturday, 7, plus one day gives mod(7,
    // 7) + 1 = 1, Sunday.
    moved.todayWeekday = int(mod(todayWeekday - 1 + n, 7) + 1);
    if (n >= int64_t(dailyCounts.size())) {
        std::fill(moved.dailyCounts.begin(), moved.dailyCounts.end(), 0);
    } else {
        // The oldest n days leave and n unstudied days join at the end, which keeps the length
        // fixed and today last, as count expects.
        moved.dailyCounts.erase(moved.dailyCounts.begin(), moved.dailyCounts.begin() + n);
        moved.dailyCounts.insert(moved.dailyCounts.end(), size_t(n), 0);
    }
    moved.studiedToday = 0;
    // A streak survives a move of one day only if the old today was studied, since that day is now
    // yesterday. Otherwise its last day is now at least two days back.
    moved.streakCurrent = (n == 1 && studiedToday >= 1) ? streakCurrent : 0;
    return moved;
}

int HabitSnapshot::level(int64_t count, const std::vector<int64_t>& thresholds) {
    if (count <= 0)
        return 0;
    // With thresholds 5, 9 and 20, a count of 9 has only 5 below it and gets level 2, while 21
    // gets level 4.
    return 1 + int(std::count_if(thresholds.begin(), thresholds.end(), [&](int64_t t) { return t < count; }));
}

int HabitSnapshot::level(int64_t count) const { return level(count, thresholds); }

std::vector<std::vector<HabitSnapshot::GridSlot>> HabitSnapshot::weekColumns(int weeks) const {
    int columns = std::max(weeks, 1);
    int first = firstWeekday >= 1 && firstWeekday <= 7 ? firstWeekday : 2;
    // Today's row in the last column: with weeks starting on Monday (2), Wednesday (4) gives 2 and
    // Sunday (1) gives mod(-1, 7) = 6.
    int row = todayWeekday >= 1 && todayWeekday <= 7 ? int(mod(todayWeekday - first, 7)) : 0;
    std::vector<std::vector<GridSlot>> grid(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        for (int j = 0; j < 7; ++j) {
            // Each column to the left is 7 days earlier. With 17 columns and row 6, the first cell
            // is -16 * 7 - 6 = -118, the oldest day of a 119-day window.
            int64_t day = int64_t(c - (columns - 1)) * 7 + j - row;
            if (day > 0) {
                grid[size_t(c)].push_back(GridSlot{});
                continue;
            }
            int64_t answers = count(day);
            grid[size_t(c)].push_back(GridSlot{day, answers, level(answers), day == 0});
        }
    }
    return grid;
}

std::string HabitSnapshot::streakHeadline() const {
    bool french = languageCode == "fr";
    if (streakCurrent == 0)
        return french ? "Aucune série en cours" : "No active streak";
    if (streakCurrent == 1)
        return french ? "Série\u00a0: 1 jour" : "1-day streak";
    std::string n = calendar.integer(streakCurrent);
    return french ? "Série\u00a0: " + n + " jours" : n + "-day streak";
}

std::string HabitSnapshot::todayStatusLine() const {
    bool french = languageCode == "fr";
    if (studiedToday == 1)
        return french ? "1 révision aujourd\u2019hui" : "1 review today";
    if (studiedToday >= 2) {
        std::string n = calendar.integer(studiedToday);
        return french ? n + " révisions aujourd\u2019hui" : n + " reviews today";
    }
    if (streakCurrent >= 1)
        return french ? "Révise aujourd\u2019hui pour la garder" : "Study today to keep it";
    return french ? "Pas encore révisé aujourd\u2019hui" : "No reviews yet today";
}

std::vector<int64_t> HabitSnapshot::thresholdsOf(std::vector<int64_t> counts) {
    counts.erase(std::remove_if(counts.begin(), counts.end(), [](int64_t c) { return c <= 0; }), counts.end());
    // With these thresholds one answer gets level 1 and two or more get level 4.
    if (counts.empty())
        return {1, 1, 1};
    std::sort(counts.begin(), counts.end());
    size_t n = counts.size();
    // Counts of 2, 5, 9 and 20 pick indexes 1, 2 and 3, giving 5, 9 and 20. A single count fills
    // all three places.
    std::vector<int64_t> result;
    for (double q : {0.25, 0.5, 0.75})
        result.push_back(counts[std::min(n - 1, size_t(std::floor(double(n) * q)))]);
    return result;
}

HabitSnapshot HabitSnapshot::build(const Store& store, const std::optional<AnkiHistory>& history,
                                   const std::optional<std::string>& targetDeck, TeacherLanguage language,
                                   double now, const StatsCalendar& calendar) {
    HabitSnapshot snapshot;
    snapshot.calendar = calendar;
    int64_t today = int64_t(std::floor((now - store.crt) / secondsPerDay));
    snapshot.dayStart = store.crt + double(today) * secondsPerDay;

    // A history answer the logs hold too counts once. The history's answers
    // are looked up, not the logs': a set of every logged answer took most of
    // a build over a large collection, at every pause in a session.
    std::unordered_set<AnswerKey, AnswerKeyHash> inHistory;
    if (history) {
        inHistory.reserve(history->rows.size());
        for (const auto& row : history->rows)
            if (row.type <= 3) inHistory.insert(AnswerKey{row.cid, row.id});
    }
    std::unordered_map<int64_t, int64_t> perDay;
    std::unordered_set<AnswerKey, AnswerKeyHash> logged;
    for (size_t step = 0; step < store.replay.size(); ++step) {
        int64_t card = store.replay.cardID(step);
        // Skipped answers are not put in logged either, so a history row for the same answer still
        // counts below.
        if (!store.cardsByID.count(card))
            continue;
        const double at = store.replay.at(step);
        int64_t day = int64_t(std::floor((at - store.crt) / secondsPerDay)) - today;
        ++perDay[day];
        if (inHistory.empty()) continue;
        // History rows carry their time in whole milliseconds, so the log's seconds are brought to
        // that unit before comparing.
        const AnswerKey key{card, int64_t(std::floor(at * 1000))};
        if (inHistory.count(key)) logged.insert(key);
    }
    if (history) {
        for (const auto& row : history->rows) {
            if (row.type > 3 || logged.count(AnswerKey{row.cid, row.id}))
                continue;
            int64_t day = int64_t(std::floor((double(row.id) / 1000 - store.crt) / secondsPerDay)) - today;
            ++perDay[day];
        }
    }

    std::vector<int64_t> days;
    days.reserve(perDay.size());
    for (const auto& [day, answers] : perDay)
        days.push_back(day);
    std::sort(days.begin(), days.end());
    int64_t run = 0;
    for (size_t i = 0; i < days.size(); ++i) {
        // The days are sorted and distinct, so a run goes on only when the previous entry is
        // exactly one less: -5, -4, -2 gives lengths 1, 2, 1.
        int64_t length = (i > 0 && days[i] == days[i - 1] + 1) ? run + 1 : 1;
        run = length;
        snapshot.streakLongest = std::max(snapshot.streakLongest, length);
    }
    snapshot.streakCurrent = currentRun([&](int64_t day) { return perDay.count(day) > 0; });

    std::vector<int64_t> lastYear;
    for (int64_t day : days)
        if (day >= -364 && day <= 0)
            lastYear.push_back(perDay[day]);
    snapshot.daysStudiedLastYear = int64_t(lastYear.size());
    snapshot.thresholds = thresholdsOf(lastYear);
    // Unstudied days get an explicit 0, because count finds a day by its position alone.
    for (int64_t day = -(dailyDays - 1); day <= 0; ++day) {
        auto it = perDay.find(day);
        snapshot.dailyCounts.push_back(it == perDay.end() ? 0 : it->second);
    }
    snapshot.studiedToday = snapshot.dailyCounts.back();

    auto names = store.deckNames();
    // A deck name the store does not list is dropped; both walkable counts are then the same
    // figure, computed once.
    if (targetDeck && std::find(names.begin(), names.end(), *targetDeck) != names.end())
        snapshot.targetDeck = targetDeck;
    auto walkable = [&](const std::optional<std::string>& deck) {
        return int64_t(store.dueCards(now, deck, true, Store::learnAheadSeconds, std::nullopt).size() +
                       StudyQueues(store).walkNewQueue(deck, now).size());
    };
    snapshot.walkableCount = walkable(snapshot.targetDeck);
    snapshot.totalWalkableCount = snapshot.targetDeck ? walkable(std::nullopt) : snapshot.walkableCount;

    snapshot.firstWeekday = calendar.firstWeekday();
    // The day may start at any hour, so the weekday is taken 12 hours in, from the date that holds
    // the middle of the day.
    snapshot.todayWeekday = calendar.weekday(snapshot.dayStart + 43'200);
    snapshot.languageCode = std::string(language.rawValue());
    snapshot.generatedAt = now;
    return snapshot;
}

} // namespace vellorin
