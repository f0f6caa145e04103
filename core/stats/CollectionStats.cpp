/*
 * Builds the collection's statistics report from the replayed answers, the imported Anki review
 * rows and the cards' schedules. The Basis constructor does the work that doesn't depend on a
 * deck: it turns the store's replay into answers, estimates the time spent on them, merges in the
 * Anki rows and takes a snapshot of the cards that aren't deleted. The CollectionStats constructor
 * then filters that Basis by deck, passes once over the answers and once over the cards, and fills
 * its tables; toJson writes them out. The answer pass relies on the Basis keeping its answers in
 * time order. Days in the report are counted relative to today: 0 is today, -1 yesterday.
 */
#include "core/stats/CollectionStats.hpp"

#include "core/base/Parallel.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/CollectionDay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

namespace vellorin {
namespace {

// Floors rather than truncates, so that half a day before `crt` is day -1 and not day 0.
int64_t dayOf(double at, double crt) {
    return int64_t(std::floor((at - crt) / secondsPerDay));
}

// The factor sets the decimals kept: 10'000 keeps four, 1'000 keeps three.
double roundedTo(double value, double factor) { return std::round(value * factor) / factor; }

struct Key {
    int64_t card;
    int64_t ms;
    bool operator==(const Key&) const = default;
};

// No deck means the whole collection. Otherwise the home deck must be the deck itself or a subdeck
// of it: "A::B" is in "A", while "AB" is not, because the name must be followed by "::" and at
// least one more character.
bool inDeck(const std::string& home, const std::optional<std::string>& deck) {
    if (!deck)
        return true;
    return home == *deck || (home.size() > deck->size() + 2 && home.compare(0, deck->size(), *deck) == 0 &&
                             home.compare(deck->size(), 2, "::") == 0);
}

// Keeps the table's own order; the report passes std::map tables, so its buckets come out by
// ascending value.
template <class Table> std::vector<CollectionStats::Bucket> buckets(const Table& table) {
    std::vector<CollectionStats::Bucket> out;
    out.reserve(table.size());
    for (const auto& [value, cards] : table)
        out.push_back({value, cards});
    return out;
}

template <class Table> std::vector<CollectionStats::DayCount> dayCounts(const Table& table) {
    std::vector<CollectionStats::DayCount> out;
    out.reserve(table.size());
    for (const auto& [day, cards] : table)
        out.push_back({day, cards});
    return out;
}

} // namespace

// --- Basis -----------------------------------------------------------------------

namespace {

// The upper median of values[first, last), reordering them.
double upperMedian(std::vector<double>& values, size_t first, size_t last) {
    // The range must not be empty, since the middle element is read. With four values the offset
    // is 2, which picks the third smallest.
    auto middle = values.begin() + std::ptrdiff_t(first + (last - first) / 2);
    std::nth_element(values.begin() + std::ptrdiff_t(first), middle, values.begin() + std::ptrdiff_t(last));
    return *middle;
}

// Times spent on answers at times(0) ... times(n - 1), written by spent(i, ms).
template <class Times, class Spent> void estimateTimes(size_t n, Times times, Spent spent) {
    // Marks an answer that opens a sitting. Real gaps are stored as 0 to 60, so -1 can't be
    // mistaken for one.
    constexpr double noGap = -1;
    std::vector<double> gaps(n, noGap);
    std::vector<double> all;
    for (size_t i = 1; i < n; ++i) {
        double gap = times(i) - times(i - 1);
        // A pause of more than 300 seconds, or a step back in time, starts a new sitting. Shorter
        // pauses count for at most a minute: a gap of 200 seconds is stored as 60, one of 301 is
        // not stored.
        if (gap >= 0 && gap <= 300) {
            gaps[i] = std::min(gap, 60.0);
            all.push_back(gaps[i]);
        }
    }
    // Stands in for the time of an answer that is alone in its sitting; 15 seconds when no two
    // neighbouring answers are close enough to give a gap.
    const double fallback = all.empty() ? 15.0 : upperMedian(all, 0, all.size());
    std::vector<double> sitting;
    // The first answer of a sitting has no gap before it, so it gets the upper median of the
    // sitting's gaps. Times 0, 10, 30 and 1000 give gaps of 10 and 20 and then a break: the first
    // three answers get 20, 10 and 20 seconds, and the last, alone, gets the fallback, here 20
    // too.
    for (size_t start = 0; start < n;) {
        size_t end = start + 1;
        sitting.clear();
        while (end < n && gaps[end] != noGap)
            sitting.push_back(gaps[end++]);
        const double first = sitting.empty() ? fallback : upperMedian(sitting, 0, sitting.size());
        spent(start, int64_t(std::round(first * 1000)));
        // Reads `gaps` and not `sitting`, because upperMedian has reordered the latter.
        for (size_t i = start + 1; i < end; ++i)
            spent(i, int64_t(std::round(gaps[i] * 1000)));
        start = end;
    }
}

// A worker's share of the answers' pass is worth its start from this many steps;
// cards are dealt to the workers in blocks of places this long.
constexpr size_t stepsPerWorker = 2'000;
constexpr size_t placesPerBlock = 64;

// Compares the time alone, so answers given at the same moment are ties whose order is left to the
// stable algorithms that use this.
bool earlier(const CollectionStats::Answer& a, const CollectionStats::Answer& b) { return a.at < b.at; }

// The check first makes the usual sorted input cost one linear pass without moving anything.
void sortByTime(std::vector<CollectionStats::Answer>::iterator first,
                std::vector<CollectionStats::Answer>::iterator last) {
    if (!std::is_sorted(first, last, earlier))
        std::stable_sort(first, last, earlier);
}

// An answer given here, with the `ivl` of its card's last Anki row when the history has one.
CollectionStats::Answer answerHere(const AnkiExport::Review& review, const int64_t* lastAnki) {
    // The two zeros are the previous interval, settled just below, and the time spent, which
    // estimateTimes fills in once the whole list is known.
    CollectionStats::Answer answer{review.at, review.card, review.ease, review.kind, 0, review.interval, 0, true};
    if (review.lastInterval)
        answer.lastInterval = *review.lastInterval;
    else if (lastAnki)
        answer.lastInterval = *lastAnki;
    // On the first review given here the last Anki interval wins even over one the review already
    // carries, as Anki is where the card's previous answer was given.
    if (review.kind == 1 && review.firstHere && lastAnki)
        answer.lastInterval = *lastAnki;
    return answer;
}

// The answers given here, in order, given their times spent and merged with the history's rows.
std::vector<CollectionStats::Answer> mergedAnswers(std::vector<CollectionStats::Answer> out,
                                                   const std::optional<AnkiHistory>& history) {
    using Answer = CollectionStats::Answer;
    // The time estimate covers just the answers given here and runs on them in the order received,
    // before any Anki row is added; those rows bring their own recorded time.
    out.reserve(out.size() + (history ? history->rows.size() : 0));
    const size_t hereCount = out.size();
    estimateTimes(
        hereCount, [&](size_t i) { return out[i].at; }, [&](size_t i, int64_t ms) { out[i].millis = ms; });

    if (history && !history->rows.empty()) {
        // A row written back into Anki from here has the card and millisecond of an answer here.
        std::vector<Key> here;
        here.reserve(hereCount);
        // Answer times are in seconds and row ids in milliseconds, so 12.5 becomes 12500 to be
        // comparable with a row's id.
        for (size_t i = 0; i < hereCount; ++i)
            here.push_back(Key{out[i].card, int64_t(std::floor(out[i].at * 1000))});
        // The same order serves the sort and the binary search below; changing it for one alone
        // would make the search miss matches.
        const auto byTime = [](const Key& a, const Key& b) { return a.ms != b.ms ? a.ms < b.ms : a.card < b.card; };
        if (!std::is_sorted(here.begin(), here.end(), byTime))
            std::sort(here.begin(), here.end(), byTime);
        for (const auto& row : history->rows) {
            // The answer given here stands and the row is dropped, otherwise the same review would
            // be counted twice.
            if (std::binary_search(here.begin(), here.end(), Key{row.cid, row.id}, byTime))
                continue;
            out.push_back(Answer{double(row.id) / 1000, row.cid, row.ease, row.type, row.lastIvl, row.ivl, row.time,
                                 false});
        }
    }
    // A stable sort of both lists together is the merge of each sorted on its own.
    const auto middle = out.begin() + std::ptrdiff_t(hereCount);
    // Both parts must be sorted before inplace_merge. On equal times it keeps the left part first,
    // so an answer given here precedes an Anki row of the same moment.
    sortByTime(out.begin(), middle);
    sortByTime(middle, out.end());
    if (middle != out.begin() && middle != out.end())
        std::inplace_merge(out.begin(), middle, out.end(), earlier);
    return out;
}

} // namespace

// Collects what reports for different decks can share: the merged answers and the state of the
// cards. Deleted cards get no entry in `cards`, but their answers stay in `answers`, so these
// still count in a report without a deck and drop out of one for a deck.
CollectionStats::Basis::Basis(const Store& store, const std::optional<AnkiHistory>& history, double now,
                              StatsCalendar timeZone)
    : crt(store.crt), now(now), timeZone(std::move(timeZone)) {
    if (history) {
        historySource = AnkiHistory::rawValue(history->source);
    } else {
        // Without a history, a card that claims earlier reviews shows that one should exist; a
        // collection with no reviewed card isn't reported as missing anything.
        historyMissing = std::any_of(store.cards.begin(), store.cards.end(),
                                     [](const BundleCard& card) { return card.reviews > 0; });
    }

    // The cards' places in the store stand for their ids: one lookup per answer.
    const ReplayTrace& trace = store.replay;
    const size_t steps = trace.size();
    std::vector<int64_t> lastAnki;
    std::vector<char> inAnki;
    if (history) {
        lastAnki.resize(store.cards.size());
        inAnki.resize(store.cards.size());
        // Later rows overwrite earlier ones, so the last row listed for a card decides its
        // interval. `inAnki` is kept apart because 0 is also a possible interval.
        for (const auto& row : history->rows)
            if (auto found = store.cardsByID.find(row.cid);
                found != store.cardsByID.end() && found->second < store.cards.size())
                lastAnki[found->second] = row.ivl, inAnki[found->second] = true;
    }
    // Marks a step whose card isn't in the store; such steps are taken out again after the
    // parallel pass.
    constexpr uint32_t unknown = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> places(steps);
    const size_t workers = Parallel::workersFor(steps, stepsPerWorker);
    Parallel::forEach(workers, [&](size_t worker) {
        // The products split the steps without gap or overlap: 10 steps for 3 workers give 0 to 3,
        // 3 to 6 and 6 to 10, ends excluded. Each worker writes just its own slots of `places`, so
        // no lock is needed.
        const size_t end = steps * (worker + 1) / workers;
        for (size_t i = steps * worker / workers; i < end; ++i) {
            const auto found = store.cardsByID.find(trace.cardID(i));
            places[i] = found == store.cardsByID.end() || found->second >= store.cards.size()
                            ? unknown
                            : uint32_t(found->second);
        }
    });
    // A card's first answer here and its last lapse follow from its answers in
    // order: each worker answers every step of its own cards, blocks of places
    // dealt round, so that workers seldom write to the same cache line.
    std::vector<Answer> here;
    // Leaves room for the Anki rows as well, so that mergedAnswers can append them to the moved
    // vector without reallocating.
    here.reserve(steps + (history ? history->rows.size() : 0));
    here.resize(steps);
    // Chars and not bools: std::vector<bool> packs several flags into one byte, and workers
    // setting flags of different cards would then race.
    std::vector<char> answered(store.cards.size());
    std::vector<std::optional<double>> lapseStabilities(store.cards.size());
    Parallel::forEach(workers, [&](size_t worker) {
        for (size_t i = 0; i < steps; ++i) {
            const uint32_t place = places[i];
            // With 2 workers, place 130 lies in block 2 and goes to worker 0. A card thus belongs
            // to exactly one worker, which alone touches its `answered` and `lapseStabilities`
            // entries and meets its steps in trace order.
            if (place == unknown || place / placesPerBlock % workers != worker)
                continue;
            const fsrs::FSRSCard before = trace.before(i), after = trace.after(i);
            AnkiExport::Review review =
                AnkiExport::Plan::review(trace.cardID(i), trace.at(i), trace.grade(i), before, after, crt);
            // Carries the card's lapse stability from one step to the next; the value left after
            // its last step goes into the card's schedule below.
            AnkiExport::Plan::followLapse(lapseStabilities[place], before, after);
            // Must be read before the flag is set on the next line, or no answer would ever count
            // as the card's first here.
            review.firstHere = !answered[place];
            answered[place] = true;
            here[i] = answerHere(review, history && inAnki[place] ? &lastAnki[place] : nullptr);
        }
    });
    // Steps of unknown cards left default answers in `here`. They are squeezed out in place,
    // keeping the order of the others, before times are estimated from neighbouring answers.
    if (std::find(places.begin(), places.end(), unknown) != places.end()) {
        size_t kept = 0;
        for (size_t i = 0; i < steps; ++i)
            if (places[i] != unknown)
                here[kept++] = here[i];
        here.resize(kept);
    }
    places = {};
    answers = mergedAnswers(std::move(here), history);

    // The keys view the store's own deck names and not the copies in `decks`, which may move when
    // that vector grows.
    std::unordered_map<std::string_view, uint32_t> deckIndex;
    cards.reserve(store.cards.size());
    for (const BundleCard& card : store.cards) {
        if (card.deleted)
            continue;
        Card live;
        live.cid = card.cid;
        // The index offered is the position the name takes if it is new; a known deck keeps the
        // one it has. Cards then hold a number in place of a string.
        auto [slot, fresh] = deckIndex.try_emplace(card.home_deck, uint32_t(decks.size()));
        if (fresh)
            decks.push_back(card.home_deck);
        live.deck = slot->second;
        // One review recorded in `appReviews` is enough for a suspended card to count as active.
        live.suspended = card.suspended;
        if (live.suspended)
            if (auto reviewed = store.appReviews.find(card.cid);
                reviewed != store.appReviews.end() && reviewed->second >= 1)
                live.suspended = false;
        // A later card of a shared id has the lapse of the one the id finds.
        const auto place = store.cardsByID.find(card.cid);
        // Needs the lapse stabilities of the parallel pass, so it can't move ahead of it.
        live.schedule = AnkiExport::Plan::schedule(
            store, card, 0,
            place == store.cardsByID.end() || place->second >= store.cards.size() ? std::nullopt
                                                                                  : lapseStabilities[place->second]);
        // A card without a memory state keeps these fields empty, and the report then leaves it
        // out of the stability, difficulty and retrievability figures.
        if (auto state = store.states.find(card.cid); state != store.states.end()) {
            live.stability = state->second.stability;
            live.difficulty = state->second.difficulty;
            live.lastReview = state->second.lastReview;
            // The decay is the 21st weight, so shorter weight sets leave it unset. It is negated
            // because the recall formula in the report uses it directly as the exponent.
            const auto& weights = store.schedulerFor(card).parameters();
            if (weights.size() >= 21)
                live.decay = -double(weights[20]);
        }
        cards.push_back(std::move(live));
    }
}

// Takes times in seconds and returns milliseconds, by the same estimate the merged answers get.
std::vector<int64_t> CollectionStats::answerTimes(const std::vector<double>& times) {
    std::vector<int64_t> out(times.size());
    estimateTimes(
        times.size(), [&](size_t i) { return times[i]; }, [&](size_t i, int64_t ms) { out[i] = ms; });
    return out;
}

// Gives the merged answers for an export plan, whose reviews are already worked out, instead of
// from the replay trace. As in the Basis, the last row listed for a card supplies its Anki
// interval, and cards without a row get none.
std::vector<CollectionStats::Answer> CollectionStats::answers(const AnkiExport::Plan& plan,
                                                              const std::optional<AnkiHistory>& history) {
    std::unordered_map<int64_t, int64_t> lastAnki;
    if (history)
        for (const auto& row : history->rows)
            lastAnki[row.cid] = row.ivl;
    std::vector<Answer> here;
    here.reserve(plan.reviews.size() + (history ? history->rows.size() : 0));
    for (const auto& review : plan.reviews) {
        auto anki = lastAnki.find(review.card);
        here.push_back(answerHere(review, anki == lastAnki.end() ? nullptr : &anki->second));
    }
    return mergedAnswers(std::move(here), history);
}

// --- Periods -----------------------------------------------------------------------

std::string CollectionStats::rawValue(Period period) {
    switch (period) {
    case Period::month: return "month";
    case Period::threeMonths: return "three_months";
    case Period::year: return "year";
    case Period::all: return "all";
    }
    return "all";
}

// Goes through rawValue, so the two directions can't drift apart; unknown text gives none.
std::optional<CollectionStats::Period> CollectionStats::periodFromRaw(std::string_view raw) {
    for (Period period : allPeriods)
        if (rawValue(period) == raw)
            return period;
    return std::nullopt;
}

std::string CollectionStats::label(Period period) {
    bool english = inEnglish();
    switch (period) {
    case Period::month: return english ? "1 month" : "1 mois";
    case Period::threeMonths: return english ? "3 months" : "3 mois";
    case Period::year: return english ? "1 year" : "1 an";
    case Period::all: return english ? "All" : "Tout";
    }
    return "";
}

// Both ends are included, so -29 to 0 is 30 days. The open period starts at `since`, or at the
// first studied day when that is absent.
std::pair<int64_t, int64_t> CollectionStats::dayRange(Period period, std::optional<int64_t> since) const {
    switch (period) {
    case Period::month: return {-29, 0};
    case Period::threeMonths: return {-89, 0};
    case Period::year: return {-364, 0};
    case Period::all: break;
    }
    int64_t lower = since ? *since : streak.firstDay.value_or(0);
    // Keeps the range from turning round when the first day lies after today, as a wrong clock can
    // cause.
    return {std::min<int64_t>(lower, 0), 0};
}

std::vector<CollectionStats::Day> CollectionStats::daysIn(Period period) const {
    int64_t lower = dayRange(period, std::nullopt).first;
    std::vector<Day> out;
    // Days after today are left out, even for the open period.
    for (const Day& entry : days)
        if (entry.day >= lower && entry.day <= 0)
            out.push_back(entry);
    return out;
}

CollectionStats::ReviewSummary CollectionStats::reviewSummary(Period period) const {
    ReviewSummary summary;
    // The range includes today, hence the 1: a lower end of -29 gives 30 days. The count covers
    // days without answers too, unlike `studiedDays`.
    summary.periodDays = 1 - dayRange(period, std::nullopt).first;
    for (const Day& entry : daysIn(period)) {
        summary.studiedDays += entry.answers() > 0;
        summary.answers += entry.answers();
        summary.millis = addMillis(summary.millis, entry.millis());
    }
    return summary;
}

// --- The report ----------------------------------------------------------------------

CollectionStats::CollectionStats(const Basis& basis, const std::optional<std::string>& deckName)
    : deck(deckName) {
    // Day borders lie at whole multiples of secondsPerDay from `crt`, so a day starts at the
    // collection's own hour and not at midnight.
    const double crt = basis.crt;
    dayNumber = dayOf(basis.now, crt);
    dayStart = crt + double(dayNumber) * secondsPerDay;
    const double endOfToday = dayStart + secondsPerDay;
    generatedAt = basis.now;
    timeZone = basis.timeZone.timeZoneIdentifier();
    historyMissing = basis.historyMissing;
    auto dayIndex = [&](double at) { return dayOf(at, crt) - dayNumber; };

    // Names are compared once per deck, and the cards then need just a look-up by index.
    std::vector<char> deckInScope(basis.decks.size());
    for (size_t i = 0; i < basis.decks.size(); ++i)
        deckInScope[i] = inDeck(basis.decks[i], deck);
    std::vector<const Basis::Card*> scope;
    std::unordered_set<int64_t> scopeIDs;
    for (const Basis::Card& card : basis.cards)
        if (deckInScope[card.deck]) {
            scope.push_back(&card);
            if (deck)
                scopeIDs.insert(card.cid);
        }

    // The starts are 30, 90 and 365 days before the end of today, so that today counts as one of
    // them, as in dayRange.
    const std::pair<Period, double> windows[] = {{Period::month, endOfToday - 2'592'000},
                                                 {Period::threeMonths, endOfToday - 7'776'000},
                                                 {Period::year, endOfToday - 31'536'000},
                                                 {Period::all, -INFINITY}};
    // Gives 24 entries even to a period without answers, so the hour computed below is a valid
    // index.
    for (Period period : allPeriods)
        hours[period].assign(24, Hour{});
    std::map<int64_t, Day> dayTable;
    std::unordered_map<int64_t, int32_t> offsets;
    bool anyAnki = false;
    int64_t currentDay = std::numeric_limits<int64_t>::min();
    Day* current = nullptr;
    int32_t currentOffset = 0;

    for (const Answer& answer : basis.answers) {
        if (deck && !scopeIDs.count(answer.card))
            continue;
        // Set before the kind is checked: a row of an unknown kind still shows that the history
        // reaches into this deck.
        if (!answer.here)
            anyAnki = true;
        // Kinds this program doesn't know stand in the history as read but count nowhere.
        if (answer.kind < 0 || answer.kind > 3)
            continue;
        (answer.here ? answersHere : answersInAnki) += 1;
        int64_t d = dayIndex(answer.at);
        bool correct = answer.ease >= 2;

        if (answer.at >= dayStart) {
            today.answers += 1;
            today.millis = addMillis(today.millis, answer.millis);
            today.correct += correct;
            // From 21 days on, the previous interval makes a card mature; it is the interval
            // before the answer that counts, not the one the answer led to.
            if (answer.lastInterval >= 21) {
                today.matureCount += 1;
                today.matureCorrect += correct;
            }
            // The order follows the kinds 0 to 3; the check above keeps the index inside the
            // array.
            int64_t* byKind[] = {&today.learn, &today.review, &today.relearn, &today.filtered};
            *byKind[answer.kind] += 1;
        }

        // Answers come in time order, so a day's answers mostly follow one another.
        if (d != currentDay) {
            auto [slot, fresh] = dayTable.try_emplace(d);
            if (fresh)
                slot->second.day = d;
            // The first answer counted for a day fixes that day's offset from UTC.
            auto [offset, unseen] = offsets.try_emplace(d, 0);
            if (unseen)
                offset->second = basis.timeZone.offsetSeconds(answer.at);
            currentDay = d;
            // The pointer stays valid while later days are added, because std::map doesn't move
            // its elements.
            current = &slot->second;
            currentOffset = offset->second;
        }
        Day& entry = *current;
        switch (answer.kind) {
        case 0: entry.learn += 1, entry.learnMillis = addMillis(entry.learnMillis, answer.millis); break;
        case 1:
            // Kind 1 alone is split by maturity; the other kinds have one counter per day whatever
            // their interval.
            if (answer.lastInterval >= 21)
                entry.mature += 1, entry.matureMillis = addMillis(entry.matureMillis, answer.millis);
            else
                entry.young += 1, entry.youngMillis = addMillis(entry.youngMillis, answer.millis);
            break;
        case 2: entry.relearn += 1, entry.relearnMillis = addMillis(entry.relearnMillis, answer.millis); break;
        default: entry.filtered += 1, entry.filteredMillis = addMillis(entry.filteredMillis, answer.millis); break;
        }

        // The remainder of a negative number is negative in C++, so it is lifted by a day: -3600
        // becomes 82800, which is hour 23.
        int64_t local = (int64_t(std::floor(answer.at)) + currentOffset) % 86'400;
        if (local < 0)
            local += 86'400;
        size_t hour = size_t(local / 3600);
        for (const auto& [period, start] : windows) {
            if (start > answer.at)
                continue;
            // Filtered answers are left out of the hours but do count among the buttons, under
            // learning.
            if (answer.kind != 3) {
                hours[period][hour].total += 1;
                hours[period][hour].correct += correct;
            }
            if (answer.ease >= 1 && answer.ease <= 4) {
                // Eases outside 1 to 4 have no slot, and the check above keeps them from indexing
                // past the list.
                Buttons& counts = buttons[period];
                auto& list = answer.kind == 1 ? (answer.lastInterval > 20 ? counts.mature : counts.young)
                                              : counts.learning;
                list[size_t(answer.ease - 1)] += 1;
            }
        }

        // Besides reviews, other kinds count when the previous interval was at least a day. Anki
        // stores intervals in days when positive and in seconds when negative, so -86'400 is one
        // day and -1'814'400 is the 21 days of a mature card.
        if (answer.kind == 1 || answer.lastInterval >= 1 || answer.lastInterval <= -86'400) {
            bool mature = answer.lastInterval >= 21 || answer.lastInterval <= -1'814'400;
            auto count = [&](Retention& r) {
                (mature ? (correct ? r.maturePassed : r.matureFailed) : (correct ? r.youngPassed : r.youngFailed)) +=
                    1;
            };
            // The windows overlap: an answer from yesterday counts for yesterday, the week, the
            // month, the year and the total.
            if (d == 0)
                count(trueRetention.today);
            if (d == -1)
                count(trueRetention.yesterday);
            if (d >= -6)
                count(trueRetention.week);
            if (d >= -29)
                count(trueRetention.month);
            if (d >= -364)
                count(trueRetention.year);
            count(trueRetention.all);
        }
    }
    // The source is named just when this deck has Anki rows, not whenever a history was loaded.
    if (anyAnki)
        historySource = basis.historySource;

    // The map yields days in ascending order, which the first day and the longest run below depend
    // on.
    for (const auto& [d, entry] : dayTable)
        if (entry.answers() >= 1)
            days.push_back(entry);
    streak.daysStudied = int64_t(days.size());
    if (!days.empty())
        streak.firstDay = days.front().day;
    // Days -5, -4 and -2 give runs of 1, 2 and 1, so the longest is 2.
    for (size_t i = 0, run = 0; i < days.size(); ++i) {
        run = (i > 0 && days[i].day == days[i - 1].day + 1) ? run + 1 : 1;
        streak.longest = std::max(streak.longest, int64_t(run));
    }
    {
        std::unordered_set<int64_t> studied;
        for (const Day& entry : days)
            studied.insert(entry.day);
        // A day without answers so far doesn't break the streak: the count then starts from
        // yesterday. With -1 and -2 studied and today still empty, the streak is 2.
        for (int64_t d = studied.count(0) ? 0 : -1; studied.count(d); --d)
            streak.current += 1;
    }

    // The card pass.
    std::map<int64_t, int64_t> addedTable, dueTable, intervalTable, stabilityTable, difficultyTable,
        retrievabilityTable;
    std::vector<double> difficulties;
    double loadSum = 0, retrievabilitySum = 0;
    int64_t retrievabilityCount = 0;
    for (const Basis::Card* card : scope) {
        // Card ids are creation times in milliseconds, which gives the day a card was added.
        addedTable[int64_t(std::floor((double(card->cid) / 1000 - crt) / secondsPerDay)) - dayNumber] += 1;
        const AnkiExport::Schedule& schedule = card->schedule;
        bool countInterval = false, countDue = false, countMemory = false;
        // Suspended cards keep their place in the interval and memory tables but are never due, so
        // they add nothing to the daily load.
        if (card->suspended) {
            cardCounts.suspended += 1;
            countInterval = schedule.type == 2 || schedule.type == 3;
            countMemory = schedule.type != 0;
        } else {
            switch (schedule.type) {
            case 0: cardCounts.new_ += 1; break;
            case 1: cardCounts.learning += 1, countDue = countMemory = true; break;
            case 2:
                (schedule.interval <= 20 ? cardCounts.young : cardCounts.mature) += 1;
                countInterval = countDue = countMemory = true;
                break;
            default: cardCounts.relearning += 1, countInterval = countDue = countMemory = true; break;
            }
        }
        if (countInterval)
            intervalTable[schedule.interval] += 1;
        if (countDue) {
            // In queue 1 `due` is a time in seconds, otherwise a day number. The cast truncates
            // towards zero, so a card due two hours before the end of today gives about -0.08 and
            // lands on day 0.
            int64_t key = schedule.queue == 1 ? int64_t((double(schedule.due) - endOfToday) / secondsPerDay)
                                              : schedule.due - dayNumber;
            dueTable[key] += 1;
            // A card seen every 10 days costs a tenth of a review a day. Intervals below 1 count
            // as 1, which also avoids dividing by zero.
            loadSum += 1.0 / double(std::max<int64_t>(1, schedule.interval));
        }
        if (!countMemory || !card->stability || !card->difficulty)
            continue;
        // The rounded stability serves both the bucket and the recall below, so the two figures
        // agree.
        double s4 = roundedTo(*card->stability, 10'000);
        stabilityTable[int64_t(std::round(s4))] += 1;
        double d3 = roundedTo(*card->difficulty, 1'000);
        // Maps difficulty 1 to 10 onto 0 to 100: 5.5 gives 50. The step is done in single
        // precision, so switching to double could move a card on a bucket's border.
        float percent = (float(d3) - 1.0f) / 9.0f * 100.0f;
        difficultyTable[int64_t(std::floor(percent))] += 1;
        difficulties.push_back(double(percent));
        double recall = 0;
        if (s4 > 0 && card->decay) {
            double decay = *card->decay;
            // The factor makes recall exactly 0.9 when the elapsed days equal the stability,
            // whatever the decay. A last review in the future counts as just now, and so does an
            // absent one.
            double factor = std::pow(0.9, 1 / decay) - 1;
            double elapsed = card->lastReview ? (basis.now - *card->lastReview) / secondsPerDay : 0;
            recall = std::pow(1 + factor * std::max(elapsed, 0.0) / s4, decay);
        }
        // Floors to whole percents: a recall of 0.876 falls in bucket 87, and 100 is reached just
        // at full recall.
        retrievabilityTable[int64_t(std::floor(recall * 100))] += 1;
        retrievabilityCount += 1;
        retrievabilitySum += recall;
    }
    added = dayCounts(addedTable);
    futureDue = dayCounts(dueTable);
    // Drops the fraction after summing, so 2.9 becomes 2; truncating card by card would lose
    // nearly the whole load.
    dailyLoad = int64_t(loadSum);
    intervals = buckets(intervalTable);
    stability = buckets(stabilityTable);
    difficulty = buckets(difficultyTable);
    retrievability = buckets(retrievabilityTable);
    // Both stay empty when no card has a memory state, which also avoids dividing by zero. The sum
    // of the recalls is the number of cards expected to be remembered now.
    if (retrievabilityCount > 0) {
        averageRetrievability = retrievabilitySum / double(retrievabilityCount);
        estimatedKnowledge = retrievabilitySum;
    }
    if (!difficulties.empty()) {
        std::sort(difficulties.begin(), difficulties.end());
        size_t n = difficulties.size();
        // An even count takes the mean of the two middle values, unlike upperMedian, which takes
        // the higher one.
        medianDifficulty = n % 2 ? difficulties[n / 2] : (difficulties[n / 2 - 1] + difficulties[n / 2]) / 2;
    }
}

// --- JSON ------------------------------------------------------------------------------

namespace {

using nlohmann::json;

// A braced list made up of pairs that start with a string becomes a JSON object, which the
// encoders here rely on.
json encode(const CollectionStats::Today& t) {
    return {{"answers", t.answers}, {"millis", t.millis},   {"correct", t.correct},
            {"mature_correct", t.matureCorrect}, {"mature_count", t.matureCount}, {"learn", t.learn},
            {"review", t.review}, {"relearn", t.relearn}, {"filtered", t.filtered}};
}
json encode(const CollectionStats::Day& d) {
    return {{"day", d.day},
            {"learn", d.learn},
            {"relearn", d.relearn},
            {"young", d.young},
            {"mature", d.mature},
            {"filtered", d.filtered},
            {"learn_millis", d.learnMillis},
            {"relearn_millis", d.relearnMillis},
            {"young_millis", d.youngMillis},
            {"mature_millis", d.matureMillis},
            {"filtered_millis", d.filteredMillis}};
}
json encode(const CollectionStats::DayCount& d) { return {{"day", d.day}, {"cards", d.cards}}; }
json encode(const CollectionStats::Bucket& b) { return {{"value", b.value}, {"cards", b.cards}}; }
json encode(const CollectionStats::Hour& h) { return {{"total", h.total}, {"correct", h.correct}}; }
json encode(const CollectionStats::Buttons& b) {
    return {{"learning", b.learning}, {"young", b.young}, {"mature", b.mature}};
}
json encode(const CollectionStats::Retention& r) {
    return {{"young_passed", r.youngPassed},
            {"young_failed", r.youngFailed},
            {"mature_passed", r.maturePassed},
            {"mature_failed", r.matureFailed}};
}
template <class T> json listJson(const std::vector<T>& list) {
    // Starts as an explicit array so that an empty list is written as [] and not as null.
    json out = json::array();
    for (const T& item : list)
        out.push_back(encode(item));
    return out;
}
template <class T, class F> json perPeriodJson(const CollectionStats::PerPeriod<T>& values, F each) {
    // The keys are the same texts rawValue gives for the periods, so periodFromRaw can read them
    // back.
    return {{"month", each(values.month)},
            {"three_months", each(values.threeMonths)},
            {"year", each(values.year)},
            {"all", each(values.all)}};
}

} // namespace

// Optional figures are added after the fixed ones and only when present, so a reader finds the key
// absent rather than null.
nlohmann::json CollectionStats::toJson() const {
    using nlohmann::json;
    json out = {
        {"day_number", dayNumber},
        {"day_start", dayStart},
        {"generated_at", generatedAt},
        {"time_zone", timeZone},
        {"history_missing", historyMissing},
        {"answers_in_anki", answersInAnki},
        {"answers_here", answersHere},
        {"today", encode(today)},
        {"days", listJson(days)},
        {"future_due", listJson(futureDue)},
        {"daily_load", dailyLoad},
        {"card_counts",
         {{"new", cardCounts.new_},
          {"learning", cardCounts.learning},
          {"relearning", cardCounts.relearning},
          {"young", cardCounts.young},
          {"mature", cardCounts.mature},
          {"suspended", cardCounts.suspended},
          {"buried", cardCounts.buried}}},
        {"intervals", listJson(intervals)},
        {"stability", listJson(stability)},
        {"difficulty", listJson(difficulty)},
        {"retrievability", listJson(retrievability)},
        {"hours", perPeriodJson(hours, [](const std::vector<Hour>& list) { return listJson(list); })},
        {"buttons", perPeriodJson(buttons, [](const Buttons& b) { return encode(b); })},
        {"added", listJson(added)},
        {"true_retention",
         {{"today", encode(trueRetention.today)},
          {"yesterday", encode(trueRetention.yesterday)},
          {"week", encode(trueRetention.week)},
          {"month", encode(trueRetention.month)},
          {"year", encode(trueRetention.year)},
          {"all", encode(trueRetention.all)}}},
    };
    json streakJson = {{"current", streak.current}, {"longest", streak.longest}, {"days_studied", streak.daysStudied}};
    if (streak.firstDay)
        streakJson["first_day"] = *streak.firstDay;
    out["streak"] = streakJson;
    if (deck)
        out["deck"] = *deck;
    if (historySource)
        out["history_source"] = *historySource;
    if (averageRetrievability)
        out["average_retrievability"] = *averageRetrievability;
    if (medianDifficulty)
        out["median_difficulty"] = *medianDifficulty;
    if (estimatedKnowledge)
        out["estimated_knowledge"] = *estimatedKnowledge;
    return out;
}

} // namespace vellorin
