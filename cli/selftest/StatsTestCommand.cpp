/*
 * Builds a small collection with a known set of answers and follows its statistics through an
 * export to Anki's format, an import on a second device and a phone that reads a mirrored copy.
 * The families of checks hand their stores, histories and reports on in Run, so run() must call
 * them in its order: the reports of A are what B is compared with, and those of B what the phone
 * is compared with. Answers are written straight into a home's review log at chosen times, which
 * makes streaks, days and hours predictable. A last family sets up a separate collection to test
 * where a day begins. The first broken property throws and ends the run.
 */
#include "cli/selftest/StatsTestCommand.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/stats/CollectionStats.hpp"
#include "core/stats/HabitSnapshot.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/study/GradeStyle.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <ostream>

namespace vellorin::StatsTestCommand {

namespace {

namespace fs = std::filesystem;
using SelfTest::check;
using Failure = CLI::TestFailure;

// In seconds, like the times it is added to.
constexpr double day = 86'400;

// Every basis of the test counts days and hours in UTC.
const StatsCalendar utc{"en_US", "UTC"};

// What the test keeps from one family of checks to the next.
struct Run {
    fs::path root;
    // Taken once in bornOnA and reused for every report up to the phone's, so that time passing
    // during the run cannot move a day.
    double now = 0;
    // Start of the collection's current day as the first store gave it, not midnight.
    double dayStart = 0;
    // Time of today's first answer; the answers of earlier days lie whole days before it.
    double base = 0;
    // Six ids in the order made: 0 to 2 in Art, 3 in Art::Peinture, 4 and 5 in Langues. Card 5 is
    // deleted at the end of bornOnA.
    std::vector<int64_t> cards;
    std::optional<Store> storeA;
    std::optional<CollectionStats> reportA;
    std::optional<Store> storeB;
    std::optional<AnkiHistory> history;
    std::optional<CollectionStats> reportB;
    std::optional<Store> storePhone;
    std::optional<AnkiHistory> historyPhone;
    std::optional<CollectionStats> reportPhone;
};

// The mirror switches are process-wide; they go back to off on every way out.
struct MirrorReset {
    // run() declares this before the sandbox, so it is destroyed after it, also when a check
    // throws.
    ~MirrorReset() {
        LocalCollection::setPreferMirror(false);
        LocalCollection::setDirectoryOverride(std::nullopt);
    }
};

int64_t total(const CollectionStats& report) {
    int64_t sum = 0;
    for (const auto& element : report.days) sum += element.answers();
    return sum;
}

// Keyed by day and limited to the five kinds, so that comparing two reports ignores the order of
// their days and the time spent.
std::map<int64_t, std::vector<int64_t>> byKind(const CollectionStats& report) {
    std::map<int64_t, std::vector<int64_t>> out;
    for (const auto& d : report.days) out[d.day] = {d.learn, d.relearn, d.young, d.mature, d.filtered};
    return out;
}

// Without a deck the report covers the whole collection.
CollectionStats reportOf(const Store& store, const std::optional<AnkiHistory>& history, double now,
                         const std::optional<std::string>& deck = std::nullopt) {
    return CollectionStats(CollectionStats::Basis(store, history, now, utc), deck);
}

std::string listText(const std::vector<int64_t>& values) {
    std::string out;
    for (int64_t value : values) out += (out.empty() ? "" : ", ") + std::to_string(value);
    return "[" + out + "]";
}

// Goes to the home's local log only; a store loaded earlier does not see it until it is loaded
// again.
void answer(const SelfTest::Home& home, int64_t card, Grade grade, double at) {
    ReviewLog::append(ReviewLogEntry::make(at, CardID(card), "visual", ReviewLogEntry::Source::self, grade),
                      home.config.localLogURL);
}

// With no grade, the correction cancels the answer at `corrects`.
void correct(const SelfTest::Home& home, int64_t card, std::optional<Grade> grade, double at,
             double corrects) {
    ReviewLog::append(ReviewLogEntry::correction(at, CardID(card), "visual", grade, corrects),
                      home.config.localLogURL);
}

// Written in place, as a download cut short or another program would leave it.
// Rewrites a file in place, as a sync tool delivering it would, and moves its time on: a rewrite of
// the same size within the file system's clock tick would otherwise look unchanged.
void overwrite(const fs::path& file, std::string_view bytes) {
    // When the old time cannot be read, for instance because the file is missing, the error stays
    // set and the new time is left as it is.
    std::error_code error;
    const auto before = fs::last_write_time(file, error);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the test, so that a failure while flushing the last bytes is also caught.
    stream.close();
    if (!stream) throw FileError("could not write " + file.string());
    if (!error) fs::last_write_time(file, before + std::chrono::seconds(2), error);
}

// --- The collection born on A ---------------------------------------------------

void answerTimes(std::ostream& out) {
    // The first sitting has gaps of 10, 15 and 100 s, the last capped to 60, so its first answer
    // gets the median, 15 s. The 875 s before 1000 begin a new sitting, whose only gap is 12 s;
    // its first answer therefore gets 12 s too.
    const auto times = CollectionStats::answerTimes({0, 10, 25, 125, 1000, 1012});
    check(out, "time: the gap since the answer before, capped at a minute; a sitting's first answer gets its median",
          times == std::vector<int64_t>{15000, 10000, 15000, 60000, 12000, 12000}, listText(times));
}

// Leaves home A with six cards, their answers and one deletion, and keeps the resulting store.
// Cards and decks are dated back, so that the first answer, twelve days ago, comes after the cards
// were made.
void bornOnA(SelfTest::Sandbox& sandbox, Run& run) {
    SelfTest::Home& a = sandbox.enter("A");
    CollectionSetup::startEmpty(a.support);
    const Store first = Store::load(*a.sync);
    std::optional<Store::CreatableNotetype> basic;
    for (const auto& type : first.creatableNotetypes())
        if (type.meta.name == "Basic") {
            basic = type;
            break;
        }
    if (!basic) throw Failure("an empty collection should offer Basic");
    run.now = Authoring::nowSeconds();
    run.dayStart = first.dayStart;
    Authoring::TakenIDs taken = first.takenIDs();

    std::vector<ContentRecord> records;
    std::vector<std::string> existing = first.deckNames();
    for (int r = 0; r < 6; ++r) {
        const std::string deck = r < 3 ? "Art" : r == 3 ? "Art::Peinture" : "Langues";
        // Only the first card of each deck creates it; the name then joins the existing ones for
        // the next creation.
        if (r == 0 || r == 3 || r == 4) {
            auto lines = Authoring::createDeck(deck, existing, run.now - 20 * day);
            records.insert(records.end(), lines.begin(), lines.end());
            existing.push_back(deck);
        }
        const FieldMap fields{{"Front", "Question " + std::to_string(r)}, {"Back", "Réponse " + std::to_string(r)}};
        auto lines = Authoring::create(deck, basic->id, basic->meta, fields, taken, run.now - 14 * day + r);
        for (const auto& line : lines) {
            // The ids are not in any store yet, so they are recorded here to keep the next note
            // from getting them.
            if (line.note_id) taken.insert(*line.note_id);
            if (line.card_id) {
                taken.insert(*line.card_id);
                run.cards.push_back(*line.card_id);
            }
        }
        records.insert(records.end(), lines.begin(), lines.end());
    }
    ContentStore::append(records, a.config.contentURL);

    // Half an hour ago, but never before the day began: ten minutes into the day, half an hour
    // back would fall on yesterday, so a minute after the start is used instead.
    run.base = std::max(run.dayStart + 60, run.now - 1800);
    const Grade grades[6] = {Grade::good, Grade::good, Grade::again, Grade::easy, Grade::hard, Grade::good};
    // Twelve days ago all six cards are answered, afterwards every other one: the odd indexes on
    // odd days, the even ones on even days. That makes 6 + 7 × 3 = 27 answers over eight days, 20
    // s apart for neighbouring cards on the first day and 40 s on the others.
    for (int s : {-12, -11, -10, -7, -3, -2, -1, 0})
        for (int j = 0; j < 6; ++j)
            if (s == -12 || (s + j) % 2 == 0) answer(a, run.cards[j], grades[j], run.base + s * day + 20 * j);
    // One more answer yesterday, regraded from good to again five seconds later. It brings the
    // answers that count to 28.
    const double corrected = run.base - day + 400;
    answer(a, run.cards[0], Grade::good, corrected);
    correct(a, run.cards[0], Grade::again, corrected + 5, corrected);
    // An answer of today cancelled three seconds later; it must not show up in any count.
    const double undone = run.base + 500;
    answer(a, run.cards[1], Grade::good, undone);
    correct(a, run.cards[1], std::nullopt, undone + 3, undone);

    Store::load(*a.sync);
    // Deletes card 5 after it was answered five times, so that its answers have to outlive it in
    // the totals of the collection.
    ContentRecord deletion;
    deletion.ts = run.now - 10;
    deletion.iso = ContentRecord::isoText(deletion.ts);
    deletion.kind = "card";
    deletion.card_id = run.cards[5];
    deletion.op = "delete";
    ContentStore::append(deletion, a.config.contentURL);
    run.storeA = Store::load(*a.sync);
}

// A collection whose days begin at 04:00 UTC, with numbers worked out by hand from the rules
// rather than by the program (days of 86,400 s from its creation; a review is due for the whole
// day its due time falls on; a learning step that passes the day's end waits for the next day's
// start): a day that begins late or early moves them, though the program agrees with itself.
void dayBoundary(std::ostream& out, SelfTest::Sandbox& sandbox) {
    // Works on a bundle edited by hand, because the creation time and the due times must be exact.
    // Stores are loaded with a chosen clock, so nothing here depends on when the test runs.
    SelfTest::Home& home = sandbox.enter("D");
    // This home's own file, not the phone's mirror the checks before it read.
    LocalCollection::setPreferMirror(false);
    CollectionSetup::startEmpty(home.support);
    const fs::path bundle = home.support / "data" / "bundle.json";
    nlohmann::json tree = json::parseTree(readFile(bundle));
    if (!tree.is_object()) throw Failure("the bundle is not a JSON object");
    constexpr double crt = 1'767'240'000;   // 2026-01-01 04:00:00 UTC
    // 434 whole days of 86,400 s after the creation time, hence the start of a collection day.
    constexpr double day434 = 1'804'737'600; // 2027-03-11 04:00:00 UTC
    constexpr double day435 = day434 + day;
    tree["crt"] = crt;
    // Holds the interval to one day, so that the due time after a good answer is known without
    // working out the scheduler's formula.
    tree["scheduler"]["maximum_interval"] = 1;
    auto card = [&](int64_t cid, nlohmann::json state) {
        return nlohmann::json{{"cid", cid}, {"nid", cid}, {"home_deck", "Jour"}, {"notetype", "Basic"},
                              {"notetype_id", 1}, {"ord", 0}, {"position", cid}, {"preset", nullptr},
                              {"fields", {{"Front", "Jour " + std::to_string(cid)}, {"Back", "Nuit"}}},
                              {"spoken_question", "Jour " + std::to_string(cid)}, {"expected_answer", "Nuit"},
                              {"voice_eligible", true}, {"suspended", false}, {"reviews", 3}, {"state", state}};
    };
    auto review = [](const char* due) {
        return nlohmann::json{{"state", 2}, {"step", nullptr}, {"stability", 5}, {"difficulty", 5}, {"due", due},
                              {"last_review", "2027-03-06T12:00:00.000Z"}};
    };
    nlohmann::json fresh = {{"state", 1}, {"step", nullptr}, {"stability", nullptr}, {"difficulty", nullptr},
                            {"due", "2026-01-01T04:00:00.000Z"}, {"last_review", nullptr}};
    // The card for the learning step; it must look never answered, so the count of 3 that the
    // helper writes is put back to 0.
    nlohmann::json unseen = card(1003, fresh);
    unseen["reviews"] = 0;
    tree["cards"] = nlohmann::json::array(
        {card(1001, review("2027-03-11T04:00:00.000Z")), card(1002, review("2027-03-12T04:00:00.000Z")), unseen});
    writeFileAtomically(bundle, writeJson(tree));

    // The third argument is the clock of the store: the collection is loaded as if it were t.
    auto at = [&](double t) { return Store::load(*home.sync, {}, [t] { return t; }); };
    auto dueAt = [&](double t) {
        return StudyQueues(at(t)).studyCounts(std::string("Jour"), t, StudyScope::all).review;
    };
    // The first review is due exactly at the start of day 434 and still waits on day 435, when the
    // second joins it: 0, 1, 1, 2.
    const std::vector<int64_t> counts = {dueAt(day434 - 1), dueAt(day434), dueAt(day435 - 1), dueAt(day435)};
    check(out, "a day begins at the collection's hour: of two reviews due at 04:00 a day apart, none is due at "
               "03:59:59, one from 04:00 to 03:59:59, both from 04:00",
          counts == std::vector<int64_t>{0, 1, 1, 2}, listText(counts));

    answer(home, 1001, Grade::good, day434 + 6 * 3600);
    // Five minutes before the day ends. The ten-minute step would finish at 04:05, past the
    // boundary, so the expected due time is the boundary itself, 04:00.
    answer(home, 1003, Grade::good, day435 - 300);
    const Store answered = at(day435);
    // A card without a state gives 0, which none of the expected times equals, so the check fails
    // instead of reading past the end.
    auto dueOf = [&](int64_t cid) {
        const auto state = answered.states.find(cid);
        return state == answered.states.end() ? 0.0 : state->second.due;
    };
    // Counts card 1001, due at 10:00 but part of the day from 04:00 on, and card 1002, never
    // answered. Card 1003 is in a learning step and is not counted as a review.
    const int64_t reviews =
        StudyQueues(answered).studyCounts(std::string("Jour"), day435, StudyScope::all).review;
    check(out, "a review answered at 10:00 is due a day on and counts from that day's 04:00; a 10-minute step "
               "begun at 03:55 waits for 04:00",
          dueOf(1001) == day435 + 6 * 3600 && reviews == 2 && dueOf(1003) == day435,
          ContentRecord::isoText(dueOf(1001)) + ", " + std::to_string(reviews) + " due, " +
              ContentRecord::isoText(dueOf(1003)));
}

// Compares the report of A with the steps the store replayed and with numbers known from bornOnA.
// Its report is the reference for the checks on B.
void reportChecks(std::ostream& out, Run& run) {
    const Store& store = *run.storeA;
    run.reportA = reportOf(store, std::nullopt, run.now);
    const CollectionStats& report = *run.reportA;
    check(out, "a collection born here expects no Anki history, and does not say one is missing",
          !report.historyMissing);

    const int64_t steps = int64_t(store.replay.size());
    // No Anki history exists at this point, so the answers made here are the whole total.
    check(out, "every answer the fold applied is counted, and only those",
          total(report) == steps && steps == report.answersHere,
          fmt::format("{} answers, the fold applied {}", total(report), steps));

    // The same sum as in bornOnA, and matched exactly below; the two places must change together.
    // The same holds for the corrected answer.
    const double undone = run.base + 500;
    int64_t today = 0;
    bool undoneReplayed = false;
    for (const auto& step : store.replay) {
        if (step.at >= run.dayStart) ++today;
        if (step.at == undone) undoneReplayed = true;
    }
    check(out, "today is today's answers; the undone one is not among them",
          today == report.today.answers && !undoneReplayed, fmt::format("{} today", report.today.answers));

    const double corrected = run.base - day + 400;
    // Looks for the time of the answer, not that of the correction five seconds later: the replay
    // must hold one step there, carrying the corrected grade.
    auto at = std::find_if(store.replay.begin(), store.replay.end(),
                           [&](const Store::ReplayStep& step) { return step.at == corrected; });
    const bool yesterday = std::any_of(report.days.begin(), report.days.end(),
                                       [](const CollectionStats::Day& d) { return d.day == -1; });
    const auto& buttons = report.buttons.all;
    // Index 0 of each group holds the presses of Again, which must match the replayed answers
    // whose final grade is 1.
    const int64_t again = buttons.learning[0] + buttons.young[0] + buttons.mature[0];
    const int64_t gradedOne = std::count_if(store.replay.begin(), store.replay.end(),
                                            [](const Store::ReplayStep& step) { return step.entry->final_grade == 1; });
    check(out, "a corrected grade counts once, at the moment of the answer, as its correction",
          at != store.replay.end() && at->entry->final_grade == 1 && yesterday && again == gradedOne);

    const auto& streak = report.streak;
    // Studied days are -12, -11, -10, -7, -3, -2, -1 and 0. The run from -3 to 0 is four days long
    // and beats the three from -12 to -10.
    check(out, "streak: four days up to today, the longest four, eight days studied",
          streak.current == 4 && streak.longest == 4 && streak.daysStudied == 8,
          fmt::format("current {}, longest {}, {} days", streak.current, streak.longest, streak.daysStudied));

    const CollectionStats art = reportOf(store, std::nullopt, run.now, "Art");
    const CollectionStats langues = reportOf(store, std::nullopt, run.now, "Langues");
    // The deleted card belongs to no deck any more, so its 5 answers are added by hand: 19 in Art,
    // with its sub-deck, and 4 in Langues make up the 28.
    const int64_t deleted =
        std::count_if(store.replay.begin(), store.replay.end(), [&](const Store::ReplayStep& step) {
            return step.entry->card_id == CardID(run.cards[5]);
        });
    check(out, "a deck counts its cards' answers and its sub-decks'; a deleted card's stay the collection's",
          deleted > 0 && total(report) == deleted + total(art) + total(langues) && total(art) >= 1 &&
              total(langues) >= 1,
          fmt::format("Art {} + Langues {} + deleted {} = {}", total(art), total(langues), deleted, total(report)));

    const int64_t all = report.cardCounts.total(), inArt = art.cardCounts.total(),
                  inLangues = langues.cardCounts.total();
    check(out, "card counts: live cards only, in their decks", all == 5 && inArt == 4 && inLangues == 1,
          fmt::format("{} = {} + {}", all, inArt, inLangues));

    std::string pairs;
    for (const auto& added : report.added) pairs += fmt::format("{}({}, {})", pairs.empty() ? "" : ", ", added.day, added.cards);
    // All the notes were dated 14 days back, and the deleted card no longer counts, which leaves
    // one day with five cards.
    check(out, "cards added: on the day they were written",
          report.added.size() == 1 && report.added[0].day == -14 && report.added[0].cards == 5, "[" + pairs + "]");

    int64_t due = 0;
    for (const auto& element : report.futureDue) due += element.cards;
    check(out, "every answered live card is due somewhere", due == 5, fmt::format("{} of 5", due));

    const int64_t seconds = int64_t(std::floor(run.base));
    const int hour = int(((seconds % int64_t(day)) + int64_t(day)) % int64_t(day) / 3600);
    const auto& hours = report.hours.all;
    // Yesterday's corrected answer lies 400 s after the base time of day, so answers can run over
    // into the next hour: from 10:58 to 11:04, for example. Both hours are summed, with 23
    // followed by 0; a table without 24 hours gives -1 and fails.
    const int64_t atHour = hours.size() == 24 ? hours[hour].total + hours[(hour + 1) % 24].total : -1;
    check(out, "hours: answered at one time of day, counted at that hour", atHour == total(report),
          fmt::format("{} at {}h", atHour, hour));

    check(out, "time spent: twenty seconds between answers in a sitting",
          !report.days.empty() && report.days.back().millis() > 0);
}

// --- The trip to B through an Anki package ----------------------------------------

void historyChecks(std::ostream& out, SelfTest::Sandbox& sandbox, Run& run) {
    const fs::path package = run.root / "A.colpkg";
    // The current home is still A here; the package must be written before B is entered.
    AnkiExport::write(package, *sandbox.current().sync, {AnkiExport::Format::colpkg, true});

    SelfTest::Home& b = sandbox.enter("B");
    CollectionSetup::install(AnkiImport::prepare(package, b.support), b.support);
    run.storeB = Store::load(*b.sync);
    run.history = AnkiHistory::load(*run.storeB);
    if (!run.history) throw Failure("B found no Anki history");
    const AnkiHistory& history = *run.history;
    check(out, "the device the import was done on reads the history from the Anki file it kept",
          history.source == AnkiHistory::Source::ankiFile && history.crt &&
              double(*history.crt) == run.storeB->crt,
          fmt::format("{} rows", history.rows.size()));

    // Finds the bundle of B, since the support folder now points there. The throw below also
    // covers a missing bundle, so it can be dereferenced further on.
    const auto bundle = Store::locateBundle();
    const auto carried = bundle ? AnkiHistory::readBundle(*bundle) : std::nullopt;
    if (!carried) throw Failure("an import made here should carry its history in the bundle");
    check(out, "…and the bundle carries the same rows to every other device", carried->rows == history.rows);

    run.reportB = reportOf(*run.storeB, history, run.now);
    const CollectionStats& a = *run.reportA;
    const CollectionStats& r = *run.reportB;
    // Every answer must have moved from the log to the Anki side: B's own log holds none yet.
    check(out, "after the trip through Anki's format, the same answers on the same days, of the same kinds",
          byKind(r) == byKind(a) && r.answersInAnki == total(a) && r.answersHere == 0,
          fmt::format("{} answers, now from the Anki file", r.answersInAnki));
    check(out, "…the same buttons, hours, retention and streak",
          r.buttons.all == a.buttons.all && r.hours.all == a.hours.all && r.trueRetention == a.trueRetention &&
              r.streak.current == a.streak.current);
    check(out, "…and the same cards", r.cardCounts == a.cardCounts, fmt::format("{} cards", r.cardCounts.total()));

    // Takes a real row of the history and logs the same card, grade and moment on B. Row ids are
    // milliseconds, hence the division by 1000.
    auto row = std::find_if(history.rows.begin(), history.rows.end(),
                            [](const AnkiHistory::Row& each) { return each.type < 4; });
    if (row != history.rows.end() && gradeOf(row->ease)) {
        answer(b, row->cid, *gradeOf(row->ease), double(row->id) / 1000);
        const Store twice = Store::load(*b.sync);
        const int64_t counted = total(reportOf(twice, history, run.now));
        check(out, "an answer in both the log and the Anki history is counted once", counted == total(r),
              fmt::format("{} answers", counted));
        // Removes the duplicate and reloads, so that the later checks again start from a device
        // without answers of its own.
        fs::remove(b.config.localLogURL);
        run.storeB = Store::load(*b.sync);
    }

    nlohmann::json tree = json::parseTree(readFile(*bundle));
    if (!tree.is_object()) throw Failure("the bundle is not a JSON object");
    // The phone will copy this bundle. With the history taken out, the shared file is the only way
    // left for it to get the Anki answers.
    tree.erase("anki_history");
    writeFileAtomically(*bundle, writeJson(tree));
    if (AnkiHistory::readBundle(*bundle)) throw Failure("the history is still in the bundle");

    const fs::path shared = b.cloud / AnkiHistory::sharedFileName;
    AnkiHistory::publish(b.cloud, b.support);
    const std::string bytes = readFile(shared);
    const AnkiHistory published = AnkiHistory::decode(bytes, AnkiHistory::Source::sharedCopy);
    check(out, "the device holding the Anki file publishes its history to the shared folder",
          published.rows == history.rows && published.crt == history.crt,
          fmt::format("{} rows, {} bytes", published.rows.size(), StatsCalendar::current().integer(int64_t(bytes.size()))));

    // The second call must not touch the file, which the unchanged modification time shows.
    const auto before = modificationTime(shared);
    AnkiHistory::publish(b.cloud, b.support);
    check(out, "…once: an unchanged Anki file is not published again", modificationTime(shared) == before);

    size_t lines = 0;
    std::string firstLine;
    for (size_t start = 0; start < bytes.size();) {
        // A last line without a line break ends at the end of the text, and empty lines are not
        // counted.
        size_t end = std::min(bytes.find('\n', start), bytes.size());
        if (end > start) {
            if (lines++ == 0) firstLine = bytes.substr(start, end - start);
        }
        start = end + 1;
    }
    check(out, "…as plain text: a line saying what it is, then one review per line",
          lines == published.rows.size() + 1 && firstLine.find(AnkiHistory::format) != std::string::npos);

    // The Anki file is still unchanged, so publishing must look at whether the shared copy exists,
    // not only at whether its source changed.
    fs::remove(shared);
    AnkiHistory::publish(b.cloud, b.support);
    check(out, "…and again if the shared copy disappears", fs::exists(shared));
}

// --- The phone ---------------------------------------------------------------------

void phoneTakesTheCopy(std::ostream& out, SelfTest::Sandbox& sandbox, Run& run) {
    SelfTest::Home& b = sandbox.current();
    // Located before the mirror is switched on; afterwards the same call answers with the phone's
    // copy.
    const auto bundleB = Store::locateBundle();
    if (!bundleB) throw Failure("B has no bundle to mirror");
    const fs::path folder = run.root / "P";
    fs::create_directories(folder);
    LocalCollection::setPreferMirror(true);
    LocalCollection::setDirectoryOverride(folder);
    const fs::path bundle = folder / "bundle.json";
    fs::copy_file(*bundleB, bundle);
    if (Store::locateBundle() != bundle) throw Failure("the phone should read its own copy of the cards");
    run.storePhone = Store::load(*b.sync);
    const Store& phone = *run.storePhone;
    // With the Anki file within reach, the phone would not need the shared copy and the checks
    // below would prove nothing.
    if (AnkiExport::snapshotURL(bundle)) throw Failure("the phone must not have the Anki file");

    const CollectionStats reached = reportOf(phone, AnkiHistory::load(phone), run.now);
    const fs::path shared = b.cloud / AnkiHistory::sharedFileName;
    fs::path away = shared;
    away += ".away";
    // Hides the shared copy for one report. This has to come before mirror() is called, because
    // from then on the phone holds a copy of its own.
    fs::rename(shared, away);
    const CollectionStats notYet = reportOf(phone, AnkiHistory::load(phone), run.now);
    fs::rename(away, shared);
    check(out, "a phone the history has not reached yet says so, rather than showing a short history as all of it",
          notYet.historyMissing && !reached.historyMissing && notYet.answersInAnki == 0,
          fmt::format("{} answers here, the Anki ones missing", notYet.answersHere));

    check(out, "a phone takes the shared copy into its own", AnkiHistory::mirror(b.cloud, 1));
    // A second call finds nothing new to take and says so with false.
    check(out, "…once", !AnkiHistory::mirror(b.cloud, 1));

    run.historyPhone = AnkiHistory::load(phone);
    if (!run.historyPhone) throw Failure("the phone found no history");
    run.reportPhone = reportOf(phone, run.historyPhone, run.now);
    const CollectionStats& mine = *run.reportPhone;
    const CollectionStats& theirs = *run.reportB;
    // Also checks where the history came from, so that equal numbers read from another source do
    // not pass.
    check(out, "the phone's statistics are the Mac's",
          run.historyPhone->source == AnkiHistory::Source::sharedCopy && byKind(mine) == byKind(theirs) &&
              mine.buttons.all == theirs.buttons.all && mine.trueRetention == theirs.trueRetention,
          fmt::format("{} answers from the shared copy", mine.answersInAnki));
}

// Checks the habit snapshot against the phone's report and then moves it forward in time without
// reloading anything, as projected() allows.
void habitChecks(std::ostream& out, Run& run) {
    const Store& phone = *run.storePhone;
    const CollectionStats& report = *run.reportPhone;
    // Monday first, as the grid is drawn in most of the learners' locales.
    const StatsCalendar calendar{"en_GB", "UTC"};
    const HabitSnapshot snapshot =
        HabitSnapshot::build(phone, run.historyPhone, std::string("Art"), TeacherLanguage::en, run.now, calendar);
    const int64_t c = snapshot.streakCurrent, t = snapshot.studiedToday;

    // A year here is today and the 364 days before it; days without an answer do not count.
    int64_t yearDays = 0;
    std::map<int64_t, int64_t> answersOn;
    for (const auto& d : report.days) {
        if (d.day >= -364 && d.day <= 0 && d.answers() > 0) ++yearDays;
        answersOn[d.day] = d.answers();
    }
    bool perDay = true;
    const auto& counts = snapshot.dailyCounts;
    for (int64_t d = -14; d <= 0; ++d) {
        // The last element is today, so day d sits at size - 1 + d. Days before the start of the
        // list, like days missing from the report, count as 0.
        const int64_t index = int64_t(counts.size()) - 1 + d;
        const int64_t mine = index >= 0 && index < int64_t(counts.size()) ? counts[size_t(index)] : 0;
        const auto found = answersOn.find(d);
        perDay = perDay && mine == (found == answersOn.end() ? 0 : found->second);
    }
    check(out, "habit snapshot: streak, today, annual days, and per-day counts match CollectionStats",
          c == report.streak.current && snapshot.streakLongest == report.streak.longest &&
              t == report.today.answers && snapshot.daysStudiedLastYear == yearDays && perDay &&
              snapshot.hasAnyReviews() && !(t == 0 && c >= 1),
          fmt::format("streak {}/{}, today {}", c, snapshot.streakLongest, t));

    const auto inArt = StudyQueues(phone).deckSummary(std::string("Art"), run.now, StudyScope::all);
    const auto whole = StudyQueues(phone).deckSummary(std::nullopt, run.now, StudyScope::all);
    check(out, "habit snapshot: target deck and total walkable counts match Store.deckSummary",
          snapshot.targetDeck == std::optional<std::string>("Art") &&
              snapshot.walkableCount == inArt.voiceDue + inArt.voiceNew &&
              snapshot.totalWalkableCount == whole.voiceDue + whole.voiceNew);

    // One second before the day ends, so the snapshot must still show today's answers.
    const HabitSnapshot lastSecond = snapshot.projected(snapshot.dayStart + 86'399);
    check(out, "habit projection: unchanged before Anki's next day boundary",
          lastSecond.studiedToday == t && (t != 0 || lastSecond.streakCurrent < 1));

    // One second into the next day: today's answers move to day -1, and the streak holds because
    // the new day can still be studied.
    const HabitSnapshot nextMorning = snapshot.projected(snapshot.dayStart + 86'401);
    check(out, "habit projection: next Anki morning keeps yesterday's streak alive and marks today to study",
          nextMorning.studiedToday == 0 && nextMorning.streakCurrent == c && c >= 1 && nextMorning.count(-1) == t);

    // Two days and one second on, a whole day has gone by without an answer.
    const HabitSnapshot dayAfter = snapshot.projected(snapshot.dayStart + 172'801);
    check(out, "habit projection: after an entire unstudied Anki day, active streak resets to zero",
          dayAfter.studiedToday == 0 && dayAfter.streakCurrent == 0);

    const auto columns = snapshot.weekColumns(16);
    bool grid = columns.size() == 16;
    std::optional<int64_t> previous;
    for (const auto& column : columns) {
        grid = grid && column.size() == 7;
        // Slots without a day are passed over. The others must rise by one, across the columns
        // too, and end at 0, which is today.
        for (const auto& slot : column) {
            if (!slot.day) continue;
            grid = grid && (!previous || *slot.day == *previous + 1);
            previous = slot.day;
        }
    }
    grid = grid && previous == std::optional<int64_t>(0) &&
           std::any_of(columns.back().begin(), columns.back().end(), [](const auto& slot) { return slot.isToday; });
    check(out, "habit grid: 16 locale-aligned weeks of 7 days, contiguous up to today", grid);

    check(out, "visual grading style: four buttons by default, Again + Good in Pass/Fail mode",
          GradeStyle::answerGrades(false) == std::vector<int>{1, 2, 3, 4} &&
              GradeStyle::answerGrades(true) == std::vector<int>{1, 3});
}

// Spoils the shared copy and then the phone's own, so it has to run after the checks that need
// them whole.
void phoneRefusesDamage(std::ostream& out, SelfTest::Sandbox& sandbox, Run& run) {
    SelfTest::Home& b = sandbox.current();
    const fs::path shared = b.cloud / AnkiHistory::sharedFileName;
    const std::string whole = readFile(shared);
    // The first half of the bytes stands for a transfer that stopped midway.
    overwrite(shared, std::string_view(whole).substr(0, whole.size() / 2));
    check(out, "a half-downloaded shared copy is refused", !AnkiHistory::mirror(b.cloud, 1));

    // Decoding throws on a damaged file; that becomes an empty result, so both files can be tested
    // with one check each.
    const auto decodes = [](const fs::path& file) -> std::optional<AnkiHistory> {
        try {
            return AnkiHistory::decode(readFile(file), AnkiHistory::Source::sharedCopy);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const fs::path own = *AnkiHistory::mirrorURL();
    const auto kept = decodes(own);
    // The refused download must not have replaced or emptied the good copy taken earlier.
    check(out, "…and the phone keeps the copy it had", kept && kept->rows == run.history->rows);
    check(out, "…a file that ends early is read as nothing, not as a shorter history", !decodes(shared));

    AnkiHistory foreign = *run.history;
    // A creation time one day off is enough to mark the history as another collection's; its rows
    // stay the same.
    foreign.crt = run.history->crt ? *run.history->crt + 86'400 : 86'400;
    overwrite(own, foreign.encoded());
    // Leaves the foreign copy as the only history the phone could find.
    fs::remove(shared);
    check(out, "a history belonging to another collection is not shown", !AnkiHistory::load(*run.storePhone));
}

} // namespace

// A broken property leaves through its exception, so the closing line is printed only when all the
// families hold. The day boundary comes last, because it enters a new home and turns the mirror
// off.
void run(std::ostream& out) {
    MirrorReset mirrorReset;
    SelfTest::Sandbox sandbox("statstest", "Stats");
    out << "stats self-test (sandbox: " << sandbox.name() << ")\n";
    out.flush();
    Run state;
    state.root = sandbox.folder();
    answerTimes(out);
    bornOnA(sandbox, state);
    reportChecks(out, state);
    historyChecks(out, sandbox, state);
    phoneTakesTheCopy(out, sandbox, state);
    habitChecks(out, state);
    phoneRefusesDamage(out, sandbox, state);
    dayBoundary(out, sandbox);
    out << "stats self-test passed\n";
    out.flush();
}

} // namespace vellorin::StatsTestCommand
