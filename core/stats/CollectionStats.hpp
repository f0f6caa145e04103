// An Anki-style statistics report of the whole collection or of one deck and
// its "::" sub-decks, at one moment. A Basis (every answer ever given to the
// cards here and in Anki, and what the reports read of each live card, its
// Anki-style schedule among it) is computed once and serves any number of
// reports.
//
// Day indexes are relative to today in the collection's days: 0 today, -1
// yesterday, positive in the future; a day starts at `crt` plus whole
// 86,400-second days, not at local midnight. Times spent are milliseconds.
#pragma once

#include "core/anki/AnkiExport.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "core/store/Store.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellorin {

struct CollectionStats {
    struct Answer {
        double at = 0;
        int64_t card = 0;
        int64_t ease = 0;
        int64_t kind = 0;
        int64_t lastInterval = 0; // days when positive, seconds when negative
        int64_t interval = 0;
        int64_t millis = 0;
        bool here = false;
        friend bool operator==(const Answer&, const Answer&) = default;
    };

    // What every report reads, taken from the loaded collection in one pass
    // over its cards and one over its replay trace; nothing of the store is
    // kept, so a basis stays small beside the collection it describes.
    struct Basis {
        // A live card, in the store's order.
        struct Card {
            int64_t cid = 0;
            uint32_t deck = 0; // its home deck's index in `decks`
            bool suspended = false; // suspended, and never answered here
            AnkiExport::Schedule schedule;
            std::optional<double> stability, difficulty, lastReview;
            // The forgetting curve's decay of its preset, when the preset has one.
            std::optional<double> decay;
            friend bool operator==(const Card&, const Card&) = default;
        };

        double crt = 0;
        std::vector<std::string> decks;
        std::vector<Card> cards;
        std::vector<Answer> answers;
        std::optional<std::string> historySource;
        bool historyMissing = false;
        double now = 0;
        StatsCalendar timeZone;

        Basis(const Store& store, const std::optional<AnkiHistory>& history, double now, StatsCalendar timeZone);
    };

    enum class Period { month, threeMonths, year, all };
    static constexpr std::array<Period, 4> allPeriods{Period::month, Period::threeMonths, Period::year,
                                                      Period::all};
    static std::string rawValue(Period period);
    static std::optional<Period> periodFromRaw(std::string_view raw);
    static std::string label(Period period);

    template <class T> struct PerPeriod {
        T month{};
        T threeMonths{};
        T year{};
        T all{};
        T& operator[](Period period) {
            switch (period) {
            case Period::month: return month;
            case Period::threeMonths: return threeMonths;
            case Period::year: return year;
            case Period::all: return all;
            }
            return all;
        }
        const T& operator[](Period period) const { return const_cast<PerPeriod&>(*this)[period]; }
        friend bool operator==(const PerPeriod&, const PerPeriod&) = default;
    };

    // Answer times come from other programs' files, so their sums saturate rather than overflow.
    static int64_t addMillis(int64_t a, int64_t b) {
        int64_t sum = 0;
        if (__builtin_add_overflow(a, b, &sum))
            return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return sum;
    }

    struct Today {
        int64_t answers = 0, millis = 0, correct = 0, matureCorrect = 0, matureCount = 0;
        int64_t learn = 0, review = 0, relearn = 0, filtered = 0;
        friend bool operator==(const Today&, const Today&) = default;
    };
    struct Day {
        int64_t day = 0;
        int64_t learn = 0, relearn = 0, young = 0, mature = 0, filtered = 0;
        int64_t learnMillis = 0, relearnMillis = 0, youngMillis = 0, matureMillis = 0, filteredMillis = 0;
        int64_t answers() const { return learn + relearn + young + mature + filtered; }
        int64_t millis() const {
            return addMillis(addMillis(addMillis(addMillis(learnMillis, relearnMillis), youngMillis), matureMillis),
                             filteredMillis);
        }
        friend bool operator==(const Day&, const Day&) = default;
    };
    struct DayCount {
        int64_t day = 0;
        int64_t cards = 0;
        friend bool operator==(const DayCount&, const DayCount&) = default;
    };
    struct CardCounts {
        int64_t new_ = 0, learning = 0, relearning = 0, young = 0, mature = 0, suspended = 0, buried = 0;
        int64_t total() const { return new_ + learning + relearning + young + mature + suspended + buried; }
        friend bool operator==(const CardCounts&, const CardCounts&) = default;
    };
    struct Bucket {
        int64_t value = 0;
        int64_t cards = 0;
        friend bool operator==(const Bucket&, const Bucket&) = default;
    };
    struct Hour {
        int64_t total = 0;
        int64_t correct = 0;
        friend bool operator==(const Hour&, const Hour&) = default;
    };
    struct Buttons {
        std::array<int64_t, 4> learning{}, young{}, mature{};
        friend bool operator==(const Buttons&, const Buttons&) = default;
    };
    struct Retention {
        int64_t youngPassed = 0, youngFailed = 0, maturePassed = 0, matureFailed = 0;
        friend bool operator==(const Retention&, const Retention&) = default;
    };
    struct TrueRetention {
        Retention today, yesterday, week, month, year, all;
        friend bool operator==(const TrueRetention&, const TrueRetention&) = default;
    };
    struct Streak {
        int64_t current = 0, longest = 0, daysStudied = 0;
        std::optional<int64_t> firstDay;
        friend bool operator==(const Streak&, const Streak&) = default;
    };
    struct ReviewSummary {
        int64_t studiedDays = 0, periodDays = 0, answers = 0, millis = 0;
        friend bool operator==(const ReviewSummary&, const ReviewSummary&) = default;
    };

    std::optional<std::string> deck;
    int64_t dayNumber = 0;
    double dayStart = 0;
    double generatedAt = 0;
    std::string timeZone;
    std::optional<std::string> historySource;
    bool historyMissing = false;
    int64_t answersInAnki = 0;
    int64_t answersHere = 0;
    Today today;
    std::vector<Day> days;
    std::vector<DayCount> futureDue;
    int64_t dailyLoad = 0;
    CardCounts cardCounts;
    std::vector<Bucket> intervals;
    std::vector<Bucket> stability;
    std::vector<Bucket> difficulty;
    std::vector<Bucket> retrievability;
    std::optional<double> averageRetrievability;
    std::optional<double> medianDifficulty;
    std::optional<double> estimatedKnowledge;
    PerPeriod<std::vector<Hour>> hours;
    PerPeriod<Buttons> buttons;
    std::vector<DayCount> added;
    TrueRetention trueRetention;
    Streak streak;

    CollectionStats(const Basis& basis, const std::optional<std::string>& deck);

    static std::vector<Answer> answers(const AnkiExport::Plan& plan, const std::optional<AnkiHistory>& history);
    static std::vector<int64_t> answerTimes(const std::vector<double>& times);

    // Closed range [first, 0] of the period's days.
    std::pair<int64_t, int64_t> dayRange(Period period, std::optional<int64_t> since) const;
    std::vector<Day> daysIn(Period period) const;
    ReviewSummary reviewSummary(Period period) const;

    // The report with snake-case keys sorted by code point, absent optionals left out.
    nlohmann::json toJson() const;
};

} // namespace vellorin
