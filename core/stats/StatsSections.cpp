/*
 * Turns a CollectionStats report into the titles, text lines, bins and colours of a statistics
 * screen, reading the report without altering it. Days are offsets from the report's current day:
 * 0 is today, negative days are past and positive ones lie ahead. The charts first cut a day range
 * or a value range into half-open bins, and the summaries and readouts then work from those same
 * bins, so text and bars agree. Several steps take the first or last element of a report list as
 * its smallest or largest, so those lists have to arrive in ascending order. Wording is picked at
 * each call from the current teacher language, while the calendar argument carries the locale for
 * numbers and dates.
 */
#include "core/stats/StatsSections.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/HabitSnapshot.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vellorin {
namespace {

// The no-break space keeps the colon from wrapping onto a new line apart from its word, as French
// typography puts a space before it.
constexpr const char* nbspColon = "\u00a0:";


// Skips the calendar, so the locale has no influence on these digits; calendar.integer is the
// locale-aware counterpart.
std::string plainDigits(int64_t value) { return std::to_string(value); }

// std::round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The value must be
// finite and fit in 64 bits, because the cast is undefined otherwise.
int64_t roundedAway(double value) { return int64_t(std::round(value)); }

// "Label: " in English, "Libellé : " (no-break space) in French.
std::string labelled(const char* english, const char* french) {
    // The test is for "not English", so the French form serves as soon as the teacher language is
    // anything else.
    return !inEnglish() ? std::string(french) + nbspColon + " " : std::string(english) + ": ";
}

// Mean of the bucket values weighted by their card counts: 3 cards at 10 and 1 card at 20 give 50
// / 4 = 12.5. The 0 returned with usable set to false is a placeholder, so callers have to test
// usable before showing the result.
double bucketAverage(const std::vector<CollectionStats::Bucket>& buckets, bool& usable) {
    double weighted = 0, cards = 0;
    for (const auto& bucket : buckets) {
        weighted += double(bucket.value) * double(bucket.cards);
        cards += double(bucket.cards);
    }
    // A list can be non-empty and still hold zero cards, so the card sum is checked as well before
    // it becomes a divisor.
    usable = !buckets.empty() && cards > 0;
    return usable ? weighted / cards : 0;
}

} // namespace


// --- Headline and today ----------------------------------------------------------------

std::vector<StatTileText> Headline::tiles(const CollectionStats& report, const StatsCalendar& calendar) {
    // Builds four tiles in a fixed order, each with a caption, a main figure and a smaller detail
    // text.
    const auto& counts = report.cardCounts;
    std::vector<StatTileText> tiles;
    tiles.push_back({inCurrent("Cards", "Cartes"), calendar.integer(counts.total()),
                     calendar.integer(counts.mature) + inCurrent(" mature", " matures")});
    // This wording stays when the report has no first day; otherwise it is replaced by the date of
    // that day, taken at noon through statsNoon.
    std::string since = inCurrent("none yet", "aucune");
    if (report.streak.firstDay)
        since = inCurrent("since ", "depuis le ") +
                StatsFormat::date(statsNoon(report, *report.streak.firstDay), "yMMMd", calendar);
    // The two answer counters are simply added, so an answer must be counted in one of them only.
    tiles.push_back({inCurrent("Reviews", "Révisions"), calendar.integer(report.answersInAnki + report.answersHere),
                     since});
    tiles.push_back({inCurrent("Streak", "Série"), StatsFormat::count(report.streak.current, "day", calendar),
                     inCurrent("longest ", "record\u00a0: ") +
                         StatsFormat::count(report.streak.longest, "day", calendar)});
    // The time spent replaces the "nothing yet" text once there is at least one answer.
    tiles.push_back({inCurrent("Today", "Aujourd\u2019hui"), StatsFormat::count(report.today.answers, "review", calendar),
                     report.today.answers >= 1 ? StatsFormat::duration(report.today.millis, calendar)
                                               : inCurrent("nothing yet", "rien pour l\u2019instant")});
    return tiles;
}

std::string TodaySection::title() { return inCurrent("Today", "Aujourd\u2019hui"); }

std::string TodaySection::emptyText() {
    return inCurrent("No cards have been studied today.", "Aucune carte étudiée aujourd\u2019hui.");
}

// Returns four lines in a fixed order: studied, again, kinds, mature. With no answers it still
// yields them, filled with zeros, so a caller that prefers emptyText has to choose it itself.
std::vector<std::string> TodaySection::lines(const CollectionStats& report, const StatsCalendar& calendar) {
    const auto& today = report.today;
    // Answers that were not correct count as "again": 20 answers with 17 correct leave 3.
    const int64_t n = today.answers, ms = today.millis, again = n - today.correct;
    // The divisor never drops below 1, so a day without answers shows 0 rather than dividing by
    // zero. It serves both the time per card and the again share.
    const double h = n >= 2 ? double(n) : 1.0;
    // Milliseconds are divided by the answers, then by 1000 for seconds: 90,000 ms over 12 answers
    // is 7.5 s.
    const std::string perCard = StatsFormat::seconds(double(ms) / h / 1000, calendar);
    std::vector<std::string> lines;
    if (!inEnglish())
        lines.push_back(StatsFormat::count(n, "card", calendar) + " étudiée" + (n != 1 ? "s" : "") + " en " +
                        StatsFormat::duration(ms, calendar) + " aujourd\u2019hui (" + perCard + "/carte)");
    else
        lines.push_back("Studied " + StatsFormat::count(n, "card", calendar) + " in " +
                        StatsFormat::duration(ms, calendar) + " today (" + perCard + "/card)");
    lines.push_back(labelled("Again count", "À revoir") + plainDigits(again) + " (" +
                    StatsFormat::percent(double(again) / h, calendar) + ")");
    std::string kinds = labelled("Learn", "Apprentissage") + plainDigits(today.learn) + ", " +
                        labelled("Review", "Révision") + plainDigits(today.review) + ", " +
                        labelled("Relearn", "Réapprentissage") + plainDigits(today.relearn);
    // The filtered count is left out when it is zero, unlike the other three, which are printed
    // even then.
    if (today.filtered >= 1)
        kinds += ", " + labelled("Filtered", "Filtrées") + plainDigits(today.filtered);
    lines.push_back(kinds);
    // Besides choosing the wording, this keeps matureCount from being a zero divisor below.
    if (today.matureCount >= 1)
        lines.push_back(labelled("Correct answers on mature cards", "Bonnes réponses sur les cartes matures") +
                        plainDigits(today.matureCorrect) + "/" + plainDigits(today.matureCount) + " (" +
                        StatsFormat::percent(double(today.matureCorrect) / double(today.matureCount), calendar) +
                        ")");
    else
        lines.push_back(inCurrent("No mature cards were studied today.", "Aucune carte mature étudiée aujourd\u2019hui."));
    return lines;
}

// --- Single-series bins ----------------------------------------------------------------

int64_t statsBinSize(int64_t days) { return days <= 100 ? 1 : days <= 400 ? 7 : 30; }

// Cuts [lower, upperExclusive) into bins laid backwards from the upper end, so that a leftover
// shorter bin sits at the lower end. For 0 to 30 with size 7 the result is [0,2), [2,9), [9,16),
// [16,23), [23,30). Entries outside the range are ignored.
std::vector<StatsFormat::Bin> statsBinsFromEnd(int64_t lower, int64_t upperExclusive, int64_t size,
                                               const std::vector<CollectionStats::DayCount>& entries) {
    // A size of 0 would leave end where it is and the loop below would never finish.
    size = std::max<int64_t>(size, 1);
    std::map<int64_t, int64_t> byDay;
    for (const auto& entry : entries) byDay[entry.day] = entry.cards; // a later entry replaces an earlier one
    std::vector<StatsFormat::Bin> bins;
    for (int64_t end = upperExclusive;;) {
        // Clamping to lower is what shortens the last bin made, which becomes the first one after
        // the reversal.
        const int64_t start = std::max(lower, end - size);
        int64_t value = 0;
        // The map is sorted by day, so the walk begins at the first entry in the bin and stops at
        // the exclusive end. Days without an entry add nothing.
        for (auto it = byDay.lower_bound(start); it != byDay.end() && it->first < end; ++it) value += it->second;
        bins.push_back({start, end, value});
        // The test comes after the push, so the result is never empty: lower equal to
        // upperExclusive still gives one bin of zero width and value 0.
        if (end - size <= lower) break;
        end = start;
    }
    // The bins were made from latest to earliest; callers get them in ascending order.
    std::reverse(bins.begin(), bins.end());
    return bins;
}

// --- Future due ------------------------------------------------------------------------

std::string FutureDueSection::title() { return inCurrent("Future due", "Prévisions"); }

std::string FutureDueSection::subtitle() {
    return inCurrent("The number of reviews due in the future.", "Nombre de révisions prévues dans les prochains jours.");
}

// Splits the forecast into overdue cards and the cards from today on, then bins the latter over
// the chosen horizon. The result is what summary expects as its Days argument.
FutureDueSection::Days FutureDueSection::days(const CollectionStats& report, StatsPeriod period) {
    Days days;
    switch (period) {
    case StatsPeriod::month: days.horizon = 30; break;
    case StatsPeriod::threeMonths: days.horizon = 90; break;
    case StatsPeriod::year: days.horizon = 365; break;
    case StatsPeriod::all:
        // Reaches one past the last due day, since the horizon is exclusive, and spans at least 30
        // days. A last entry on day 120 gives 121, which statsBinSize turns into seven-day bins.
        // It relies on futureDue ending with its greatest day.
        days.horizon = std::max<int64_t>(30, (report.futureDue.empty() ? 0 : report.futureDue.back().day) + 1);
        break;
    }
    std::vector<CollectionStats::DayCount> ahead;
    for (const auto& entry : report.futureDue) {
        // Negative days are already past due. They are summed apart and kept out of the bins, and
        // summary reports them on a line of their own.
        if (entry.day < 0) days.overdue += entry.cards;
        else ahead.push_back(entry);
        // Day 0 is today, so day 1 is tomorrow; the figure keeps its default when no entry has
        // that day.
        if (entry.day == 1) days.tomorrow = entry.cards;
    }
    days.size = statsBinSize(days.horizon);
    // The range starts at today and ends before the horizon. A year of 365 days in sevens leaves a
    // remainder of 1, so the first bin holds today alone.
    days.bins = statsBinsFromEnd(0, days.horizon, days.size, ahead);
    return days;
}

std::vector<std::string> FutureDueSection::summary(const CollectionStats& report, const Days& days,
                                                   const StatsCalendar& calendar) {
    // Summing the bins rather than futureDue limits the total to the horizon and leaves overdue
    // cards out of both the total and the average.
    int64_t total = 0;
    for (const auto& bin : days.bins) total += bin.value;
    // The average is spread over the whole horizon, days with nothing due included; the floor of 1
    // avoids a zero divisor.
    const double h = days.horizon >= 2 ? double(days.horizon) : 1.0;
    const char* perDay = !inEnglish() ? " révisions/jour" : " reviews/day";
    std::vector<std::string> lines{
        labelled("Total", "Total") + StatsFormat::count(total, "review", calendar),
        labelled("Average", "Moyenne") + StatsFormat::decimal(double(total) / h, calendar) + perDay,
        labelled("Due tomorrow", "À revoir demain") + StatsFormat::count(days.tomorrow, "review", calendar),
        labelled("Daily load", "Charge quotidienne") + calendar.integer(report.dailyLoad) + perDay};
    if (days.overdue > 0)
        lines.push_back(labelled("Overdue", "En retard") + StatsFormat::count(days.overdue, "card", calendar) +
                        inCurrent(", not in the chart", ", hors graphique"));
    return lines;
}

std::string FutureDueSection::readout(const CollectionStats& report, const StatsFormat::Bin& bin,
                                      const StatsCalendar& calendar) {
    return StatsFormat::binLabel(bin, report, calendar) + ": " + StatsFormat::count(bin.value, "review", calendar);
}

// --- Calendar --------------------------------------------------------------------------

std::vector<std::vector<YearHeatmap::Slot>> YearHeatmap::weeks(int year, const CollectionStats& report,
                                                               const StatsCalendar& calendar) {
    // Lays out one year as columns of seven slots, each column a week beginning on the calendar's
    // first weekday. Slots before the first date and after the last are fillers whose inYear is
    // not set here.
    const std::vector<StatsCalendar::Date> dates = calendar.datesOf(year);
    std::vector<std::vector<Slot>> columns;
    if (dates.empty()) return columns;
    // Local midnight of the report's current day. Twelve hours are added first because a study day
    // may begin some hours after midnight: any start from midnight to just before noon still falls
    // on the same date.
    const double today = calendar.startOfDay(report.dayStart + 43'200);
    std::vector<Slot> days;
    // Counts the fillers before the first date. Adding 7 keeps the remainder from going negative:
    // weekday 1 with first weekday 2 gives (1 - 2 + 7) % 7 = 6, and weekday 4 gives 2.
    const int lead = (calendar.weekday(dates.front().start + 43'200) - calendar.firstWeekday() + 7) % 7;
    days.resize(size_t(lead));
    for (const auto& date : dates) {
        Slot slot;
        // Whole calendar days; a day of 23 or 25 hours still rounds to one.
        const int64_t offset = roundedAway((date.start - today) / 86'400);
        // Only today and earlier dates get a day offset; a future date keeps the default and so
        // cannot be matched to a day of the report.
        if (offset <= 0) slot.day = offset;
        slot.inYear = true;
        slot.startsMonth = date.dayOfMonth == 1;
        // Noon keeps the formatted moment well inside the date, away from the midnight boundary.
        // Only the first of a month carries a name.
        if (slot.startsMonth) slot.monthName = StatsFormat::date(date.start + 43'200, "MMM", calendar);
        days.push_back(std::move(slot));
    }
    while (days.size() % 7) days.emplace_back();
    // Requires the padding above: with a size that is a multiple of 7, the end iterator of the
    // last week never passes the end of days.
    for (size_t i = 0; i < days.size(); i += 7) columns.emplace_back(days.begin() + long(i), days.begin() + long(i + 7));
    return columns;
}

// Forwards to the habit snapshot so that this calendar and the snapshot grade a count by one and
// the same rule.
int YearHeatmap::level(int64_t count, const std::vector<int64_t>& thresholds) {
    return HabitSnapshot::level(count, thresholds);
}

// Level 0 gives the default StatsColor, with both variants 0. Levels outside 0 to 3, negative ones
// included, take the strongest green. The light variants deepen as the level rises, while the dark
// ones grow brighter.
StatsColor YearHeatmap::color(int level) {
    switch (level) {
    case 0: return {};
    case 1: return StatsPalette::adaptive(0x9BE9A8, 0x0E4429);
    case 2: return StatsPalette::adaptive(0x40C463, 0x006D32);
    case 3: return StatsPalette::adaptive(0x30A14E, 0x26A641);
    default: return StatsPalette::adaptive(0x216E39, 0x39D353);
    }
}

std::string CalendarSection::title() { return inCurrent("Calendar", "Calendrier"); }

// Keys the answers by day offset; if a day is listed twice, the later one wins. A day listed with
// 0 answers still gets a key, and streakLines looks at keys, not at values.
std::map<int64_t, int64_t> CalendarSection::counts(const CollectionStats& report) {
    std::map<int64_t, int64_t> counts;
    for (const auto& day : report.days) counts[day.day] = day.answers();
    return counts;
}

// Noon of the report's day decides the year, so a day start near midnight on New Year does not
// depend on the exact boundary.
int CalendarSection::currentYear(const CollectionStats& report, const StatsCalendar& calendar) {
    return calendar.year(report.dayStart + 43'200);
}

// Without a first study day this equals currentYear, which leaves a span of that single year.
int CalendarSection::firstYear(const CollectionStats& report, const StatsCalendar& calendar) {
    if (!report.streak.firstDay) return currentYear(report, calendar);
    return calendar.year(statsNoon(report, *report.streak.firstDay));
}

// A selected day with no entry reads as 0 reviews, so any offset can be passed. The counts
// argument is the map built by counts.
std::string CalendarSection::dayText(const CollectionStats& report, const std::map<int64_t, int64_t>& counts,
                                     std::optional<int64_t> selected, const StatsCalendar& calendar) {
    if (!selected) return inCurrent("Point at a day", "Survole un jour");
    auto found = counts.find(*selected);
    return StatsFormat::date(statsNoon(report, *selected), "yMMMEd", calendar) + ": " +
           StatsFormat::count(found == counts.end() ? 0 : found->second, "review", calendar);
}

std::vector<std::string> CalendarSection::streakLines(const CollectionStats& report,
                                                      const std::map<int64_t, int64_t>& counts,
                                                      const StatsCalendar& calendar) {
    std::string current = labelled("Current streak", "Série en cours") +
                          StatsFormat::count(report.streak.current, "day", calendar);
    // A running streak with no key for day 0 has not been continued today, and the reminder is
    // added for that case only.
    if (report.streak.current >= 1 && !counts.count(0))
        current += inCurrent(" \u2014 study today to keep it", " \u2014 révise aujourd\u2019hui pour la continuer");
    int64_t studied = 0;
    // Offsets -364 through 0 make 365 days, which matches the divisor below: 73 studied days give
    // 20%. Keys after today are not counted.
    for (auto it = counts.lower_bound(-364); it != counts.end() && it->first <= 0; ++it) ++studied;
    const std::string share = StatsFormat::percent(double(studied) / 365, calendar);
    std::string days = !inEnglish() ? "Étudié " + plainDigits(studied) + " des 365 derniers jours (" + share + ")"
                                     : "Studied " + plainDigits(studied) + " of the last 365 days (" + share + ")";
    return {current,
            labelled("Longest streak", "Meilleure série") + StatsFormat::count(report.streak.longest, "day", calendar),
            days};
}

// --- Reviews ---------------------------------------------------------------------------

std::string ReviewsSection::title() { return inCurrent("Reviews", "Révisions"); }

std::string ReviewsSection::subtitle() {
    return inCurrent("The number of questions you have answered.", "Nombre de questions auxquelles tu as répondu.");
}

// The first day shown, with today as the last one: -29 through 0 is 30 days, and -89 through 0 is
// 90.
int64_t ReviewsSection::firstDay(const CollectionStats& report, StatsPeriod period) {
    switch (period) {
    case StatsPeriod::month: return -29;
    case StatsPeriod::threeMonths: return -89;
    case StatsPeriod::year: return -364;
    case StatsPeriod::all: break;
    }
    // For the whole history, a missing first day or one that is not in the past leaves today
    // alone.
    return report.streak.firstDay && *report.streak.firstDay < 0 ? *report.streak.firstDay : 0;
}

std::vector<StatsFormat::StackedBin> ReviewsSection::bins(const CollectionStats& report, StatsPeriod period,
                                                          bool showTime) {
    std::map<int64_t, CollectionStats::Day> byDay;
    // stackedBins looks days up by offset, so the list becomes a map; a repeated day keeps its
    // last entry.
    for (const auto& day : report.days) byDay[day.day] = day;
    const int64_t first = firstDay(report, period);
    // 1 - first counts both ends of the span: -89 gives 90 days and one-day bins, -364 gives 365
    // days and seven-day bins.
    return StatsFormat::stackedBins(first, 0, statsBinSize(1 - first), byDay, showTime);
}

// Joins the non-empty segments of one bar into a text, in the order they are stacked. showTime
// must be the value the bin was built with, since the segments themselves don't tell minutes from
// answers.
std::string ReviewsSection::describe(const StatsFormat::StackedBin& bin, bool showTime,
                                     const StatsCalendar& calendar) {
    std::string out;
    for (const auto& segment : bin.segments) {
        // Segments of no height are skipped, so kinds without reviews don't appear as zeros.
        if (!(segment.from < segment.to)) continue;
        std::string label = ReviewKinds::label(segment.kind);
        // Works byte by byte. Taking unsigned char matters because std::tolower is undefined for
        // negative values, which the bytes of accented UTF-8 letters would be where char is
        // signed.
        std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return std::tolower(c); });
        // from and to are positions within the stack, so the amount is their difference: a segment
        // from 12 to 20 stands for 8.
        const double value = segment.to - segment.from;
        if (!out.empty()) out += " \u00b7 ";
        out += label + " " +
               (showTime ? StatsFormat::minutes(value, calendar) : calendar.integer(roundedAway(value)));
    }
    return out.empty() ? inCurrent("nothing", "rien") : out;
}

std::string ReviewsSection::readout(const CollectionStats& report, const StatsFormat::StackedBin& bin, bool showTime,
                                    const StatsCalendar& calendar) {
    return StatsFormat::binLabel(bin, report, calendar) + ": " + describe(bin, showTime, calendar);
}

// Two averages with different divisors: 120 answers on 20 studied days of a 30-day period give 6
// per studied day and 4 over the period. With showTime the same lines are built from milliseconds
// instead of answers.
std::vector<std::string> ReviewsSection::lines(const CollectionStats::ReviewSummary& summary, bool showTime,
                                               const StatsCalendar& calendar) {
    const int64_t s = summary.studiedDays, p = summary.periodDays, a = summary.answers, t = summary.millis;
    // Decided by answers alone, also when time is shown, so the lines below can assume at least
    // one answer.
    if (a < 1) return {inCurrent("No reviews in this period.", "Aucune révision sur cette période.")};
    // Guards the share and the time average against a period of 0 days; the printed period length
    // remains p itself.
    const double d = p >= 2 ? double(p) : 1.0;
    const bool fr = !inEnglish();
    const std::string share = StatsFormat::percent(double(s) / d, calendar);
    std::vector<std::string> lines;
    lines.push_back(labelled("Days studied", "Jours étudiés") + calendar.integer(s) + (fr ? " sur " : " of ") +
                    calendar.integer(p) + " (" + share + ")");
    lines.push_back(labelled("Total", "Total") +
                    (showTime ? StatsFormat::duration(t, calendar) : StatsFormat::count(a, "review", calendar)));
    const char* minutesPerDay = fr ? " minutes/jour" : " minutes/day";
    const char* reviewsPerDay = fr ? " révisions/jour" : " reviews/day";
    // Dividing by 60,000 turns milliseconds into minutes. Both branches guard against zero studied
    // days, the time by dividing by at least 1 and the count by showing 0.
    lines.push_back(labelled("Average for days studied", "Moyenne par jour étudié") +
                    (showTime ? StatsFormat::decimal(double(t) / 60'000 / double(std::max<int64_t>(s, 1)), calendar) +
                                    minutesPerDay
                              : StatsFormat::decimal(s < 1 ? 0 : double(a) / double(s), calendar) + reviewsPerDay));
    lines.push_back(labelled("Average over period", "Moyenne sur la période") +
                    (showTime ? StatsFormat::decimal(double(t) / 60'000 / d, calendar) + minutesPerDay
                              : StatsFormat::decimal(p < 1 ? 0 : double(a) / double(p), calendar) + reviewsPerDay));
    return lines;
}

// Lists each kind found in the bins once, in the order of ReviewKinds::all rather than of
// appearance. A segment of zero height counts as present too.
std::vector<ReviewKind> ReviewsSection::present(const std::vector<StatsFormat::StackedBin>& bins) {
    std::vector<ReviewKind> kinds;
    for (ReviewKind kind : ReviewKinds::all)
        for (const auto& bin : bins)
            if (std::any_of(bin.segments.begin(), bin.segments.end(),
                            [kind](const auto& segment) { return segment.kind == kind; })) {
                kinds.push_back(kind);
                // Leaves the loop over bins only, so a kind is not added again for later bins and
                // the search moves on to the next kind.
                break;
            }
    // With no segments at all, these two stand in so that the list is never empty.
    if (kinds.empty()) kinds = {ReviewKind::young, ReviewKind::mature};
    return kinds;
}

// --- Card counts and histograms --------------------------------------------------------

std::string CardCountsSection::title() { return inCurrent("Card counts", "Répartition des cartes"); }

std::string CardCountsSection::subtitle() {
    return inCurrent("Young cards come back within 21 days; mature ones after longer.",
                     "Les cartes jeunes reviennent à moins de 21 jours\u00a0; les matures au-delà.");
}

// Gives six rows in a fixed order whatever the counts, so a state without cards still has its row
// with a 0.
std::vector<CardCountsSection::Row> CardCountsSection::rows(const CollectionStats::CardCounts& counts) {
    return {{inCurrent("New", "Nouvelles"), counts.new_, StatsPalette::new_},
            {inCurrent("Learning", "En apprentissage"), counts.learning, StatsPalette::learning},
            {inCurrent("Relearning", "En réapprentissage"), counts.relearning, StatsPalette::relearning},
            {inCurrent("Young", "Jeunes"), counts.young, StatsPalette::young},
            {inCurrent("Mature", "Matures"), counts.mature, StatsPalette::mature},
            {inCurrent("Suspended", "Suspendues"), counts.suspended, StatsPalette::suspended}};
}

// Groups buckets into equal bars. Percent units always cover 0 to 100, while day units fit the
// scale to the bulk of the cards and let the last bar absorb the long tail. Every card lands in
// some bar, so the bars add up to the bucket total.
std::vector<HistogramSection::Bar> HistogramSection::bars(const std::vector<CollectionStats::Bucket>& buckets,
                                                          Unit unit) {
    std::vector<Bar> bars;
    if (buckets.empty()) return bars;
    if (!unit.isDays()) {
        const int64_t w = unit.percentBinWidth;
        for (int64_t start = 0; start < 100; start += w) bars.push_back({start, start + w, 0});
        for (const auto& bucket : buckets) {
            // Clamping to 0 through 99 keeps the index in range: with width 10, a value of 100
            // counts as 99 and goes to bar 9 instead of a missing bar 10.
            const int64_t value = std::max<int64_t>(std::min<int64_t>(bucket.value, 99), 0);
            bars[size_t(value / w)].cards += bucket.cards;
        }
        return bars;
    }
    int64_t total = 0;
    for (const auto& bucket : buckets) total += bucket.cards;
    // Starts from the largest value, then drops to the first one at which at least 95% of the
    // cards are covered. Both steps need buckets in ascending order. Without this cut, a few very
    // long intervals would squeeze the other bars together.
    int64_t cap = buckets.back().value;
    int64_t running = 0;
    for (const auto& bucket : buckets) {
        running += bucket.cards;
        if (double(running) >= 0.95 * double(total)) {
            cap = bucket.value;
            break;
        }
    }
    cap = std::max<int64_t>(cap, 0);
    // Picks the smallest whole width that covers 0 through cap in at most 20 bars. A cap of 45
    // gives 46 / 20 = 2.3, so the width is 3.
    const int64_t width = std::max<int64_t>(int64_t(std::ceil(double(cap + 1) / 20)), 1);
    // The first multiple of width above cap, so that cap itself lies inside the last bar: width 3
    // and cap 45 give 48, hence 16 bars.
    const int64_t end = width * (cap / width + 1);
    for (int64_t start = 0; start < end; start += width) bars.push_back({start, start + width, 0});
    for (const auto& bucket : buckets) {
        // Values past the end go to the last bar: with end 48 and width 3, a value of 300 becomes
        // 47 and lands in bar 15. Negative values go to the first.
        const int64_t value = std::max<int64_t>(std::min(bucket.value, end - 1), 0);
        bars[size_t(value / width)].cards += bucket.cards;
    }
    return bars;
}

// The cast drops the fraction of a percent position, so 12.9 reads "12%".
std::string HistogramSection::label(double x, Unit unit, const StatsCalendar& calendar) {
    if (unit.isDays()) return StatsFormat::days(x, true, calendar);
    return plainDigits(int64_t(x)) + "%";
}

// Names the values a bar covers. bars and buckets must be the lists the bar came from, because the
// open-ended wording depends on comparing the two.
std::string HistogramSection::range(const Bar& bar, const std::vector<Bar>& bars,
                                    const std::vector<CollectionStats::Bucket>& buckets, Unit unit,
                                    const StatsCalendar& calendar) {
    // The cap at 100 matters when the width does not divide 100: a width of 30 would otherwise
    // label its last bar 90 to 120.
    if (!unit.isDays())
        return plainDigits(bar.start) + "\u2013" + plainDigits(std::min<int64_t>(bar.end, 100)) + "%";
    // Only the last bar holds clamped values, and it reads "and more" only if the largest bucket
    // really reaches past its end.
    if (!bars.empty() && bar.end == bars.back().end && !buckets.empty() && buckets.back().value >= bar.end)
        return StatsFormat::days(double(bar.start), true, calendar) + inCurrent(" and more", " et plus");
    if (bar.end - bar.start == 1) return StatsFormat::days(double(bar.start), false, calendar);
    // The end is exclusive, so the last day included is one less: a bar from 3 to 6 reads as 3 to
    // 5.
    return StatsFormat::days(double(bar.start), true, calendar) + "\u2013" +
           StatsFormat::days(double(bar.end - 1), true, calendar);
}

std::string HistogramSection::readout(const Bar& bar, const std::vector<Bar>& bars,
                                      const std::vector<CollectionStats::Bucket>& buckets, Unit unit,
                                      const StatsCalendar& calendar) {
    return range(bar, bars, buckets, unit, calendar) + ": " + StatsFormat::count(bar.cards, "card", calendar);
}

std::string HistogramSection::emptyText() { return inCurrent("No cards to show.", "Aucune carte à afficher."); }

std::vector<std::string> StatsBody::intervalSummary(const CollectionStats& report, const StatsCalendar& calendar) {
    bool usable = false;
    const double average = bucketAverage(report.intervals, usable);
    // No lines at all when there is nothing to average. Passing this check also means the list is
    // non-empty, which back() below needs; the last bucket is the longest interval because the
    // values ascend.
    if (!usable) return {};
    return {labelled("Average interval", "Intervalle moyen") + StatsFormat::days(average, false, calendar),
            labelled("Longest interval", "Intervalle maximal") +
                StatsFormat::days(double(report.intervals.back().value), false, calendar)};
}

std::vector<std::string> StatsBody::stabilitySummary(const CollectionStats& report, const StatsCalendar& calendar) {
    bool usable = false;
    const double average = bucketAverage(report.stability, usable);
    // An empty result leaves the histogram without summary lines instead of showing an average of
    // 0.
    if (!usable) return {};
    return {labelled("Average stability", "Stabilité moyenne") + StatsFormat::days(average, false, calendar)};
}

std::vector<std::string> StatsBody::difficultySummary(const CollectionStats& report) {
    if (!report.medianDifficulty) return {};
    // The median is printed directly before a percent sign, so it must already be on a 0 to 100
    // scale, unlike the retrievability below, which is a fraction.
    const std::string n = plainDigits(roundedAway(*report.medianDifficulty));
    if (!inEnglish())
        return {"Difficulté médiane\u00a0: " + n +
                "\u00a0% \u2014 la moitié des cartes est plus difficile, l\u2019autre plus facile"};
    return {"Median difficulty: " + n + "% \u2014 half the cards are harder, half easier"};
}

std::vector<std::string> StatsBody::retrievabilitySummary(const CollectionStats& report,
                                                          const StatsCalendar& calendar) {
    // Both figures are required; if either is missing, neither line is shown.
    if (!report.averageRetrievability || !report.estimatedKnowledge) return {};
    const std::string k = calendar.integer(roundedAway(*report.estimatedKnowledge));
    return {labelled("Average retrievability", "Rappelabilité moyenne") +
                StatsFormat::percent(*report.averageRetrievability, calendar),
            !inEnglish() ? "Connaissances estimées\u00a0: " + k + " cartes"
                          : "Estimated total knowledge: " + k + " cards"};
}

// The index follows the order of the arrays in histograms: intervals, stability, difficulty,
// retrievability. Any index above 2 gets the retrievability heading, so a new chart needs a case
// here.
std::pair<std::string, std::string> StatsBody::histogramHeading(size_t index) {
    switch (index) {
    case 0:
        return {inCurrent("Review intervals", "Intervalles de révision"),
                inCurrent("How long until review cards come back.", "Dans combien de temps les cartes reviennent.")};
    case 1:
        return {inCurrent("Card stability", "Stabilité des cartes"),
                inCurrent("How many days until the chance of recalling a card drops to 90%.",
                          "Nombre de jours avant que la probabilité de rappel descende à 90\u00a0%.")};
    case 2:
        return {inCurrent("Card difficulty", "Difficulté des cartes"),
                inCurrent("Higher is harder to remember.",
                          "Plus c\u2019est élevé, plus la carte est difficile à retenir.")};
    default:
        return {inCurrent("Card retrievability", "Rappelabilité"),
                inCurrent("The chance of recalling each card today.",
                          "Probabilité de te souvenir de chaque carte aujourd\u2019hui.")};
    }
}

std::vector<StatsHistogram> StatsBody::histograms(const CollectionStats& report, const StatsCalendar& calendar) {
    // Buckets, units and summaries are parallel arrays read with the same index, and
    // histogramHeading uses it too. Reordering one of them means reordering all four.
    const std::vector<CollectionStats::Bucket>* buckets[] = {&report.intervals, &report.stability, &report.difficulty,
                                                             &report.retrievability};
    // The numbers are bar widths in percent: 10 gives ten difficulty bars and 5 gives twenty
    // retrievability bars. The 0 goes with the two charts measured in days, whose width bars works
    // out itself.
    const HistogramSection::Unit units[] = {{0}, {0}, {10}, {5}};
    const std::vector<std::string> summaries[] = {intervalSummary(report, calendar), stabilitySummary(report, calendar),
                                                  difficultySummary(report), retrievabilitySummary(report, calendar)};
    std::vector<StatsHistogram> out;
    for (size_t i = 0; i < 4; ++i) {
        auto [title, subtitle] = histogramHeading(i);
        out.push_back({title, subtitle, *buckets[i], units[i], summaries[i]});
    }
    return out;
}

std::string StatsBody::historyNote() {
    return inCurrent("Only the reviews done in Veruduva are counted here: the ones you did in Anki have not reached "
                     "this device yet. Syncing brings them.",
                     "Seules les révisions faites dans Veruduva sont comptées ici\u00a0: celles faites dans Anki ne "
                     "sont pas encore arrivées sur cet appareil. Synchronise pour les récupérer.");
}

std::string StatsBody::pointerHint() {
    return inCurrent("Point at a bar or a day to see its numbers.", "Survole une barre ou un jour pour voir ses chiffres.");
}

// --- Hours and buttons -----------------------------------------------------------------

std::string HoursSection::title() { return inCurrent("Hourly breakdown", "Répartition horaire"); }

std::string HoursSection::subtitle() {
    return inCurrent("Reviews at each hour of the day, and how many were answered right.",
                     "Révisions selon l\u2019heure de la journée et taux de réussite.");
}

std::optional<int> HoursSection::selected(std::optional<double> pointer, size_t hours) {
    if (!pointer) return std::nullopt;
    // Each hour owns the half unit on either side of its number: 7.4 picks hour 7 and 7.5 picks
    // hour 8. With 24 hours, -0.4 still picks hour 0, while 23.5 rounds to 24 and selects nothing.
    const int64_t nearest = roundedAway(*pointer);
    if (nearest < 0 || nearest >= int64_t(hours)) return std::nullopt;
    return int(nearest);
}

std::string HoursSection::readout(const std::vector<CollectionStats::Hour>& hours, int hour,
                                  const StatsCalendar& calendar) {
    // The index is not checked here, so hour has to lie within the list, as a result of selected
    // does when it was given this list's size.
    const auto& entry = hours[size_t(hour)];
    const bool fr = !inEnglish();
    std::string out = plainDigits(hour) + "h\u2013" + plainDigits(hour + 1) + (fr ? "h\u00a0: " : "h: ") +
                      StatsFormat::count(entry.total, "review", calendar);
    // The share is added only when there are reviews, which also avoids a zero divisor.
    if (entry.total >= 1)
        out += ", " + StatsFormat::percent(double(entry.correct) / double(entry.total), calendar) +
               (fr ? " réussies" : " correct");
    return out;
}

// The strict comparison keeps the earliest hour on a tie. An empty list or one of zeros yields
// hour 0, so the caller should check for reviews before showing this text.
std::vector<std::string> HoursSection::summary(const std::vector<CollectionStats::Hour>& hours) {
    size_t busiest = 0;
    for (size_t i = 1; i < hours.size(); ++i)
        if (hours[i].total > hours[busiest].total) busiest = i;
    const std::string b = plainDigits(int64_t(busiest)), next = plainDigits(int64_t(busiest) + 1);
    if (!inEnglish())
        return {"Heure la plus active\u00a0: entre " + b + "\u00a0h et " + next + "\u00a0h",
                "En haut\u00a0: nombre de révisions\u00a0; en bas\u00a0: part de bonnes réponses"};
    return {"Most reviews between " + b + "h and " + next + "h", "Upper chart: reviews; lower: the share answered right"};
}

std::string HoursSection::emptyText() { return inCurrent("No reviews in this period.", "Aucune révision sur cette période."); }

std::string ButtonsSection::title() { return inCurrent("Answer buttons", "Boutons de réponse"); }

std::string ButtonsSection::subtitle() {
    return inCurrent("How often each button was pressed.", "Fréquence d\u2019utilisation de chaque note.");
}

std::vector<std::string> ButtonsSection::groups() {
    return {inCurrent("Learning", "Apprentissage"), inCurrent("Young", "Jeunes"), inCurrent("Mature", "Matures")};
}

// True only if all counts of the three groups are zero; the first other value ends the search.
bool ButtonsSection::empty(const CollectionStats::Buttons& buttons) {
    for (const auto* list : {&buttons.learning, &buttons.young, &buttons.mature})
        for (int64_t count : *list)
            if (count != 0) return false;
    return true;
}

std::vector<std::string> ButtonsSection::lines(const CollectionStats::Buttons& buttons, const StatsCalendar& calendar) {
    const std::vector<std::string> labels = groups();
    // Same order as the labels from groups(), since both are read with the same index.
    const std::array<int64_t, 4>* lists[] = {&buttons.learning, &buttons.young, &buttons.mature};
    const bool fr = !inEnglish();
    std::vector<std::string> lines;
    for (size_t g = 0; g < 3; ++g) {
        const auto& list = *lists[g];
        // The first button is the failing answer and the others count as passed: presses of 5, 3,
        // 40 and 2 give 45 of 50, or 90%. The 64-bit start value makes std::accumulate add in 64
        // bits.
        const int64_t sum = std::accumulate(list.begin(), list.end(), int64_t(0)), passed = sum - list[0];
        // A group without presses gets its own wording and skips the division below.
        if (sum == 0) {
            lines.push_back(labels[g] + (fr ? "\u00a0: aucune" : ": none"));
            continue;
        }
        lines.push_back(labels[g] + (fr ? "\u00a0: " : ": ") + calendar.integer(passed) + "/" + calendar.integer(sum) +
                        (fr ? " réussies (" : " correct (") +
                        StatsFormat::percent(double(passed) / double(sum), calendar) + ")");
    }
    return lines;
}

// --- Added and retention ---------------------------------------------------------------

std::string AddedSection::title() { return inCurrent("Added", "Cartes ajoutées"); }

std::string AddedSection::subtitle() {
    return inCurrent("The number of new cards you have added.", "Nombre de nouvelles cartes créées ou importées.");
}

// Hands dayRange the day of the first added entry, or nothing when there is none. The front entry
// is taken as the oldest, so the list must be in ascending order.
std::pair<int64_t, int64_t> AddedSection::span(const CollectionStats& report, StatsPeriod period) {
    return report.dayRange(period, report.added.empty() ? std::nullopt : std::optional(report.added.front().day));
}

std::vector<StatsFormat::Bin> AddedSection::bins(const CollectionStats& report, int64_t lower, int64_t upper,
                                                 int64_t size) {
    // upper is the last day included, while statsBinsFromEnd expects an exclusive end, hence the +
    // 1. Without it the latest day would be missing.
    return statsBinsFromEnd(lower, upper + 1, size, report.added);
}

// days is the length of the whole span and not the number of bins, so 45 cards over 30 days
// average 1.5 whatever the bin size. The divisor is at least 1.
std::vector<std::string> AddedSection::summary(const std::vector<StatsFormat::Bin>& bins, int64_t days,
                                               const StatsCalendar& calendar) {
    int64_t total = 0;
    for (const auto& bin : bins) total += bin.value;
    const double average = double(total) / double(std::max<int64_t>(1, days));
    return {labelled("Total", "Total") + StatsFormat::count(total, "card", calendar),
            labelled("Average", "Moyenne") + StatsFormat::decimal(average, calendar) +
                inCurrent(" cards/day", " cartes/jour")};
}

std::string AddedSection::readout(const CollectionStats& report, const StatsFormat::Bin& bin,
                                  const StatsCalendar& calendar) {
    return StatsFormat::binLabel(bin, report, calendar) + ": " + StatsFormat::count(bin.value, "card", calendar);
}

std::string RetentionSection::title() { return inCurrent("True retention", "Rétention réelle"); }

std::string RetentionSection::subtitle() {
    return inCurrent("The share of reviews answered right, on cards that were due by the day. Young cards come back "
                     "within 21 days; mature ones after longer.",
                     "Part de bonnes réponses sur les cartes à revoir. Les cartes jeunes ont un intervalle inférieur "
                     "à 21 jours\u00a0; les matures, 21 jours ou plus.");
}

// Four columns matching a row: its label, then young, mature and total. The label column has no
// heading.
std::vector<std::string> RetentionSection::header() {
    return {"", inCurrent("Young", "Jeunes"), inCurrent("Mature", "Matures"), "Total"};
}

// Gives the percentage plus the raw fraction behind it. With no reviews there is a dash and no
// fraction, which keeps "no data" distinct from a true 0%.
RetentionSection::Cell RetentionSection::cell(int64_t reviews, int64_t passed, const StatsCalendar& calendar) {
    if (reviews < 1) return {"\u2014", std::nullopt};
    return {StatsFormat::percent(double(passed) / double(reviews), calendar),
            calendar.integer(passed) + "/" + calendar.integer(reviews)};
}

std::vector<RetentionSection::Row> RetentionSection::rows(const CollectionStats::TrueRetention& retention,
                                                          const StatsCalendar& calendar) {
    // The pointers refer into retention and are used only within this call, so nothing is copied
    // and nothing outlives the argument.
    const std::pair<std::string, const CollectionStats::Retention*> spans[] = {
        {inCurrent("Today", "Aujourd\u2019hui"), &retention.today},
        {inCurrent("Yesterday", "Hier"), &retention.yesterday},
        {inCurrent("Last week", "Dernière semaine"), &retention.week},
        {inCurrent("Last month", "Dernier mois"), &retention.month},
        {inCurrent("Last year", "Dernière année"), &retention.year},
        {inCurrent("All time", "Depuis le début"), &retention.all}};
    // The total cell adds the young and mature counts before dividing, instead of averaging the
    // two percentages: 8 of 10 and 45 of 50 give 53 of 60, about 88%, not 85%.
    std::vector<Row> rows;
    for (const auto& [label, r] : spans)
        rows.push_back({label, cell(r->youngPassed + r->youngFailed, r->youngPassed, calendar),
                        cell(r->maturePassed + r->matureFailed, r->maturePassed, calendar),
                        cell(r->youngPassed + r->youngFailed + r->maturePassed + r->matureFailed,
                             r->youngPassed + r->maturePassed, calendar)});
    return rows;
}

} // namespace vellorin
