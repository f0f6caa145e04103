/*
 * Checks the tutor's core rules against a loaded collection: re-queuing after grades and
 * corrections, the day boundary, deck counts, date reading, the visual-only scope, the last deck
 * walked, pictures, and command words. Each check prints a line through proved, throws TestFailure
 * at the first broken property, or throws SelfTest::Skipped when the collection lacks the cards it
 * needs. requeueCheck appends to the log at config.localLogURL and reloads the Store to see the
 * effect, while the other collection checks read a const Store from the caller. When requeueCheck
 * has to make reviewed cards itself, it leaves a second one in review for dayRuleCheck, so it has
 * to run first and the store must be loaded after it.
 */
#include "cli/selftest/TutorCoreChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "core/base/Entry.hpp"
#include "core/collection/ISO.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/media/MediaPack.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/walk/TutorRules.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vellorin::CLI {

namespace {

using Source = ReviewLogEntry::Source;

std::string number(double value) { return seconds(value); }

// Numbers the 86,400-second days counted from crt, so a day turns at crt's time of day and not at
// midnight. The floor matters before crt: one second earlier gives day -1, where a plain cast
// would give 0 and merge two days. At crt + 90000 the result is 1.
int64_t day(double t, double crt) { return int64_t(std::floor((t - crt) / 86400.0)); }

// The order is new, learning, review, so 3 new and 12 to review with nothing in learning reads
// 3/0/12.
std::string counts(int64_t n, int64_t l, int64_t r) {
    return std::to_string(n) + "/" + std::to_string(l) + "/" + std::to_string(r);
}

bool holds(const std::vector<BundleCard>& cards, int64_t id) {
    return std::any_of(cards.begin(), cards.end(), [id](const BundleCard& card) { return card.cid == id; });
}

// The queue as the walk holds it after the card's latest grade in the log;
// the card on screen (first) is never moved.
std::vector<BundleCard> queueAfter(std::vector<BundleCard> queue, SyncManager& sync, const BundleCard& card,
                                   double now) {
    // Loaded afresh on each call, because the grade just appended is in the log and a Store loaded
    // earlier would still hold the card's previous state.
    Store store = Store::load(sync);
    auto state = store.states.find(card.cid);
    if (state == store.states.end()) throw TestFailure("card vanished from the store");
    // The search starts at the second place, so the card on screen is neither taken for a queued
    // repeat nor erased. The size test keeps begin() + 1 from being formed on an empty queue.
    auto found = queue.size() > 1 ? std::find_if(queue.begin() + 1, queue.end(),
                                                 [&](const BundleCard& queued) { return queued.cid == card.cid; })
                                  : queue.end();
    // Both branches leave a queue that is already right unchanged: a card that comes back is not
    // added twice, and one that does not come back is erased only if it was queued. The decision
    // rests on the state after replay, so a correction can reverse what the first grade did.
    if (TutorRules::comesBackToday(state->second, now)) {
        if (found == queue.end()) queue.push_back(card);
    } else if (found != queue.end()) {
        queue.erase(found);
    }
    return queue;
}

std::string texts(const std::vector<std::string>& names) { return quotedList(names); }

const std::set<std::string> pictureExtensions = {"png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "heic", "bmp"};

// Judges by the text after the last dot, in lower case, so "photo.JPG" counts and a name without a
// dot does not. The lambda takes an unsigned char because tolower is undefined for negative
// values, which bytes of accented names can be.
bool isPicture(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return pictureExtensions.contains(extension);
}

// Collects the field names a card template mentions, once each. The pattern drops a section mark
// and any lower-case filters before the name: {{cloze:Text}} gives Text, and {{#Back Extra}} and
// {{/Back Extra}} both give Back Extra. The regex is static so that it is compiled once and not
// for every card.
std::set<std::string> fieldNames(const std::string& format) {
    static const std::regex pattern(R"(\{\{[#^/]?(?:[a-z]+:)*([^}]+)\}\})");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(format.begin(), format.end(), pattern); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// Gathers the pictures in the named fields of one card. Names the card has no field for, such as
// FrontSide, are passed over. The result is a set, so order and repeats are lost and the caller
// has to check repeats separately.
std::set<std::string> picturesOf(const BundleCard& card, const std::set<std::string>& fields) {
    std::set<std::string> found;
    for (const std::string& name : fields) {
        auto field = card.fields.find(name);
        if (field == card.fields.end()) continue;
        for (auto& media : MediaPack::scan(field->second)) {
            if (isPicture(media)) found.insert(media);
        }
    }
    return found;
}

const char* const picturesName = "a walk shows the answer's pictures from the verdict, never before";

// Finds a note type by name and returns its id, which the store keeps as a decimal text key. A
// missing name ends in a skip and not a failure, since a collection need not have that note type.
int64_t notetypeID(const Store& store, const std::string& name) {
    for (const auto& [key, meta] : store.notetypes) {
        if (meta.name != name) continue;
        if (auto id = signedDecimal(key)) return *id;
        // A key that does not read as a number ends the search, and the check is skipped as if the
        // note type were absent.
        break;
    }
    throw SelfTest::Skipped(picturesName, "no " + name + " note type here to lay pictures on");
}

} // namespace

// Takes one card through Again at T, a correction to Good at T + 5, Easy at T + 10 and a
// correction to Again at T + 15, and follows the queue after each. With three cards at the start,
// the sizes run 3, 4, 3, 3, 4. Returns the card it used.
BundleCard requeueCheck(std::ostream& out, SyncManager& sync, const SyncConfig& config, double T) {
    Store store = Store::load(sync);
    const BundleCard* chosen = nullptr;
    for (const BundleCard& card : store.cards) {
        if (card.reviews >= 1 && card.state.state != 1) {
            chosen = &card;
            break;
        }
    }
    // Declared outside the block because chosen points into it once the block has ended.
    std::optional<BundleCard> madeReviewed;
    if (!chosen) {
        // No card here was reviewed in Anki (a collection made in this program): the sandbox's own log
        // answers the first two cards Easy three days ago, which takes any card to review, as a learner's
        // walk would. The second stays in review for the day rule once this check has failed the first.
        std::vector<const BundleCard*> answered;
        // Takes at most two cards that are not deleted and have a state in the store. With one,
        // the check still runs, but no second card is left in review.
        for (const BundleCard& candidate : store.cards) {
            if (answered.size() == 2) break;
            if (!candidate.deleted && store.states.contains(candidate.cid)) answered.push_back(&candidate);
        }
        if (answered.empty()) {
            throw SelfTest::Skipped("a failed card goes back to the end of the walk, and corrections move it",
                                    "no card here to answer");
        }
        std::string named;
        for (const BundleCard* one : answered) {
            ReviewLog::append(
                ReviewLogEntry::make(T - 3 * 86400, one->id(), "voice", Source::ai, Grade::easy),
                config.localLogURL);
            named += (named.empty() ? "" : " and ") + std::to_string(one->cid);
        }
        madeReviewed = *answered.front();
        // The states are read back from a new Store before going on, so an Easy that did not bring
        // a card into review is reported here and not later as a queue of the wrong size.
        const Store reviewed = Store::load(sync);
        for (const BundleCard* one : answered) {
            auto state = reviewed.states.find(one->cid);
            if (state == reviewed.states.end() || state->second.state != fsrs::FSRSState::review) {
                throw TestFailure("card " + std::to_string(one->cid) + " answered Easy three days ago is not in review");
            }
        }
        out << "    (no card here was reviewed in Anki: " << (answered.size() == 1 ? "card " : "cards ") << named
            << (answered.size() == 1 ? " is" : " are") << " answered Easy three days ago in the sandbox's log)" << '\n';
        chosen = &*madeReviewed;
    }
    const BundleCard card = *chosen;
    // The card goes first, as the one on screen, followed by up to two others. Q is therefore 1 to
    // 3, and the size checks below are relative to it so that a tiny collection works too.
    std::vector<BundleCard> queue{card};
    for (const BundleCard& other : store.cards) {
        if (queue.size() == 3) break;
        if (other.cid != card.cid) queue.push_back(other);
    }
    const size_t Q = queue.size();
    // Not enough by itself: in a queue of one, the card on screen is also the last. The checks
    // below therefore also require the size to be Q + 1.
    auto endsWithCard = [&](const std::vector<BundleCard>& q) { return !q.empty() && q.back().cid == card.cid; };

    ReviewLog::append(ReviewLogEntry::make(T, card.id(), "voice", Source::ai, Grade::again),
                      config.localLogURL);
    auto q1 = queueAfter(queue, sync, card, T);
    if (q1.size() != Q + 1 || !endsWithCard(q1)) throw TestFailure("a failed card should be put back at the end of the session");
    proved(out, "AI grades Again — the card is put back at the end (" + std::to_string(q1.size()) + " to ask)");

    // A correction carries its own time, T + 5, and names the grade it replaces by that grade's
    // time, T. The last argument must match the time of the earlier append exactly.
    ReviewLog::append(ReviewLogEntry::correction(T + 5, card.id(), "voice", Grade::good, T),
                      config.localLogURL);
    auto q2 = queueAfter(q1, sync, card, T + 5);
    // Looks for the card behind the first place only, since it stays on screen in front. The min
    // keeps the start of the range valid if the queue came back empty.
    if (q2.size() != Q || std::any_of(q2.begin() + std::min<size_t>(1, q2.size()), q2.end(),
                                      [&](const BundleCard& c) { return c.cid == card.cid; })) {
        throw TestFailure("corrected to Good and the card is STILL queued — this is the bug: the re-queue decision was "
                          "not revisited after the override");
    }
    proved(out, "corrected to Good — it is taken back out (" + std::to_string(Q) + " to ask)");
    if (q2.empty() || q2.front().cid != card.cid) throw TestFailure("the card being asked was removed from the queue");
    proved(out, "the card on screen is left where it is");

    // A new grade and not a correction, so the queue must stay at Q and the next step has a second
    // grade to override.
    ReviewLog::append(ReviewLogEntry::make(T + 10, card.id(), "voice", Source::ai, Grade::easy),
                      config.localLogURL);
    auto q3 = queueAfter(q2, sync, card, T + 10);
    if (q3.size() != Q) throw TestFailure("Easy should not re-queue");

    // The opposite direction from the first correction: it targets the Easy at T + 10, and a card
    // that had left the queue must return to its end.
    ReviewLog::append(ReviewLogEntry::correction(T + 15, card.id(), "voice", Grade::again, T + 10),
                      config.localLogURL);
    auto q4 = queueAfter(q3, sync, card, T + 15);
    if (q4.size() != Q + 1 || !endsWithCard(q4)) throw TestFailure("corrected down to Again but the card was not brought back");
    proved(out, "corrected Easy down to Again — it comes back");
    return card;
}

// Grades the first card in review Good at T and compares day numbers, not times. If T falls on day
// 10, a due time later on day 10 fails even when it is hours away, and the first moment of day 11
// passes. Nothing is appended to the log here.
void dayRuleCheck(std::ostream& out, const Store& store, double T) {
    const BundleCard* picked = nullptr;
    for (const BundleCard& card : store.cards) {
        auto state = store.states.find(card.cid);
        if (state != store.states.end() && state->second.state == fsrs::FSRSState::review) {
            picked = &card;
            break;
        }
    }
    if (!picked) throw SelfTest::Skipped("the day is Anki's day", "no card here in review to grade");
    auto after = store.answering(*picked, fsrs::FSRSRating::good, T);
    if (!after) throw TestFailure("no state for card " + std::to_string(picked->cid));
    if (day(after->due, store.crt) <= day(T, store.crt)) {
        throw TestFailure("graded Good today yet due again today — the day rule is broken");
    }
    proved(out, "the day is Anki's day — later-today is due now, tomorrow is not,");
    out << "    and a card graded Good today never returns today" << '\n';
}

// Compares two routes to the same figures: the summaries made for the whole deck list, and
// studyCounts asked for one deck at a time. New, learning and review must each agree, so equal
// totals with a card in the wrong column still fail.
void deckLinesCheck(std::ostream& out, const Store& store, double now) {
    const auto summaries = StudyQueues(store).summaries(now, false, StudyScope::all);
    if (summaries.empty()) throw SelfTest::Skipped("every deck's line matches the deck screen it opens", "no deck here");
    for (const auto& summary : summaries) {
        const auto screen = StudyQueues(store).studyCounts(summary.name, now, StudyScope::all);
        if (screen.new_ != summary.new_ || screen.learning != summary.learning || screen.review != summary.review) {
            throw TestFailure("deck list disagrees with the deck screen for " + summary.label() + ": " +
                              counts(summary.new_, summary.learning, summary.review) + " vs " +
                              counts(screen.new_, screen.learning, screen.review));
        }
    }
    proved(out, "every deck's line matches the deck screen it opens");
}

// Holds the fast reader to the formatter's result on the stored dates it accepts and on fixed
// samples, then requires it to refuse texts it cannot read. A caller may pass its own reader in
// given; an empty one means ISO::scan.
void dateReaderCheck(std::ostream& out, const Store& store, const DateScan& given) {
    const DateScan scan = given ? given : DateScan([](std::string_view text) { return ISO::scan(text); });
    auto agree = [](std::string_view text, double fast) {
        const double slow = ISO::viaFormatter(text);
        // Written as a negated "less than" so that a NaN from either reader fails: every
        // comparison with NaN is false, and a plain "greater than" test would let it through. The
        // tolerance is one millisecond.
        if (!(std::abs(fast - slow) < 0.001)) {
            throw TestFailure("date readers disagree on " + std::string(text) + ": fast " + number(fast) +
                              " vs formatter " + number(slow));
        }
    };
    // Counts only stored dates the fast reader accepted. One it declines is not an error here, but
    // it does not help reach the 10,001 needed below.
    int64_t count = 0;
    auto tally = [&](std::string_view text) {
        if (auto fast = scan(text)) {
            agree(text, *fast);
            ++count;
        }
    };
    for (const BundleCard& card : store.cards) {
        tally(card.state.due);
        if (card.state.last_review) tally(*card.state.last_review);
    }
    // These must be accepted. They cover a leap day, a fraction of a second, March 2100 after a
    // February of 28 days, and offsets that cross a year: midnight on 1 January 2026 at +02:00 is
    // 22:00 UTC on 31 December 2025.
    for (const char* text : {"2026-08-10T12:34:56Z", "2024-02-29T23:59:59Z", "2026-01-01T00:00:00+02:00",
                             "1999-12-31T23:59:59-05:00", "2026-08-10T12:34:56.7Z", "2100-03-01T00:00:00Z"}) {
        auto fast = scan(text);
        if (!fast) throw TestFailure("the fast date reader rejected " + std::string(text));
        agree(text, *fast);
    }
    // These must be refused, among them a time without a zone and a date without a time, because a
    // guessed reading would silently shift a due date.
    for (const char* text : {"2026-08-10T12:34:56", "not a date", "2026-08-10", ""}) {
        if (scan(text)) throw TestFailure("the fast date reader accepted " + std::string(text) + ", which it cannot read");
    }
    // Printed before the skip below, so the agreement is still reported when there are too few
    // stored dates for the second property.
    proved(out, count ? "the fast date reader agrees with the formatter on all " + std::to_string(count) + " dates"
                      : std::string("the fast date reader agrees with the formatter on its ten samples"));
    // Fewer stored dates than that cannot tell a reader that is not used from one that is.
    if (count < 10'001) {
        throw SelfTest::Skipped("the fast date reader is the one used for stored dates",
                                "only " + std::to_string(count) + " dates here took it; 10,001 are needed to tell");
    }
}

// Checks the visual-only scope from both sides: its queue holds no reviewed card the tutor can
// ask, and no such card from the full queue turns up in it. The comparisons that need no minimum
// come before the skips, so a small collection can still fail on them.
void visualScopeCheck(std::ostream& out, const Store& store, double now) {
    for (const auto& summary : StudyQueues(store).summaries(now, false, StudyScope::visualOnly)) {
        const auto screen = StudyQueues(store).studyCounts(summary.name, now, StudyScope::visualOnly);
        if (screen.new_ != summary.new_ || screen.learning != summary.learning || screen.review != summary.review) {
            throw TestFailure("visual-only: deck list disagrees with the deck screen");
        }
        // The scope decides what is shown on screen, not what the tutor asks, so voiceDue in a
        // visual-only summary must still equal the number of cards dueCards returns for that deck.
        if (int64_t(store.dueCards(now, summary.name, true, 1200, std::nullopt).size()) != summary.voiceDue) {
            throw TestFailure("the scope moved the tutor's own count for " + summary.label());
        }
    }
    auto queueOf = [&](StudyScope scope) {
        auto queue = StudyQueues(store).studyQueue(std::nullopt, now, scope);
        std::vector<BundleCard> cards = queue.learning;
        cards.insert(cards.end(), queue.main.begin(), queue.main.end());
        return cards;
    };
    const auto all = queueOf(StudyScope::all);
    const auto visual = queueOf(StudyScope::visualOnly);
    std::unordered_set<int64_t> visualIDs;
    for (const BundleCard& card : visual) visualIDs.insert(card.cid);
    for (const BundleCard& card : visual) {
        // Only askable cards that are no longer new are held back for the walk. An askable new
        // card may appear in a visual-only session.
        if (store.isAskable(card) && !store.isNew(card)) {
            throw TestFailure("a visual-only session is serving card " + std::to_string(card.cid) +
                              ", which the tutor can ask");
        }
    }
    // Counts the cards the walk should keep. If there are none, the loop has compared nothing, and
    // the check is skipped below instead of reported as proved.
    int64_t askableDue = 0;
    for (const BundleCard& card : all) {
        if (!store.isAskable(card) || store.isNew(card)) continue;
        ++askableDue;
        if (visualIDs.contains(card.cid)) {
            throw TestFailure("a card the tutor can ask survived into the visual-only session");
        }
    }
    const char* const visualName = "visual-only serves on screen what the walk cannot ask";
    if (!askableDue) throw SelfTest::Skipped(visualName, "nothing the walk can ask is due here");
    int64_t askableNew = 0;
    for (const BundleCard& card : store.cards) {
        if (!card.deleted && store.isNew(card) && store.isAskable(card)) ++askableNew;
    }
    if (askableNew < 10) {
        throw SelfTest::Skipped(visualName, "only " + std::to_string(askableNew) + " new cards here the walk can ask; 10 are needed");
    }
    // The union of the due and new queues, by card id. Whatever visual-only serves must lie inside
    // it, so that narrowing the scope cannot bring in a card that is not up for study.
    std::unordered_set<int64_t> reachable;
    for (const BundleCard& card : store.dueQueue(now, std::nullopt, false, 1200, std::nullopt)) reachable.insert(card.cid);
    for (const BundleCard& card : store.newQueue(std::nullopt, std::nullopt)) reachable.insert(card.cid);
    for (int64_t id : visualIDs) {
        if (!reachable.contains(id)) throw TestFailure("visual-only served a card that is neither due nor new");
    }
    proved(out, "visual-only serves " + std::to_string(visual.size()) + " on screen and holds " +
                    std::to_string(askableDue) + " for the walk; " + std::to_string(askableNew) +
                    " askable new cards stay reachable");
}

// Tests the first review card that is due after now but on the same day by crt, and stops there.
// When no card qualifies it returns without printing a line.
void laterTodayCheck(std::ostream& out, const Store& store, double now) {
    for (const BundleCard& card : store.cards) {
        auto state = store.states.find(card.cid);
        if (state == store.states.end() || state->second.state != fsrs::FSRSState::review) continue;
        const double due = state->second.due;
        // A card already due would be in the queue whatever the day rule says, and one due on a
        // later day should not count, so neither can show the rule at work.
        if (due <= now || day(due, store.crt) > day(now, store.crt)) continue;
        const auto queue = store.dueQueue(now, std::string(card.topDeck()), false, 0, std::nullopt);
        if (!holds(queue, card.cid)) throw TestFailure("a card due later today is missing from its deck's queue");
        proved(out, "a card due later today is already counted in its deck");
        return;
    }
}

// Builds a small log in memory and asks which deck was last walked by voice. The map is ordered by
// deck name and try_emplace keeps the first card met, so A and B are the same two cards on every
// run over the same store.
void lastDeckCheck(std::ostream& out, const Store& store) {
    std::map<std::string, const BundleCard*> firstOfDeck;
    for (const BundleCard& card : store.cards) {
        if (!card.deleted) firstOfDeck.try_emplace(std::string(card.topDeck()), &card);
    }
    if (firstOfDeck.size() < 2) {
        throw SelfTest::Skipped("the last deck walked is the tutor's newest own grade",
                                "two decks with cards are needed to tell the last walk apart");
    }
    const BundleCard& A = *firstOfDeck.begin()->second;
    const BundleCard& B = *std::next(firstOfDeck.begin())->second;
    const auto line = [](double ts, int64_t card, const char* mode, Source source) {
        return ReviewLogEntry::make(ts, CardID(card), mode, source, Grade::good);
    };
    // Only the entries at 200 and 100 are the tutor's own voice grades on known cards, so A at 200
    // must win. Counting the visual grade at 400 or the override at 300 would give B instead, and
    // the entry at 500 names card -1, which the lookup should not find.
    const std::vector<ReviewLogEntry> log = {
        line(400, B.cid, "visual", Source::self), line(300, B.cid, "voice", Source::override),
        line(500, -1, "voice", Source::ai), line(200, A.cid, "voice", Source::ai),
        line(100, B.cid, "voice", Source::ai)};
    const Store::CardLookup cardOf = [&store](int64_t id) { return store.card(id); };
    const std::string expected(A.topDeck());
    const auto last = Store::lastVoiceDeck(log, cardOf);
    if (last != expected) throw TestFailure("the last walk should be " + expected);
    // A reader going by position would take the entry at 200 in one order and the one at 100 in
    // the other, so it cannot pass both ways round.
    const std::vector<ReviewLogEntry> reversed(log.rbegin(), log.rend());
    if (Store::lastVoiceDeck(reversed, cardOf) != expected) {
        throw TestFailure("the last walk must not depend on the order of the log");
    }
    if (Store::lastVoiceDeck({}, cardOf)) throw TestFailure("with no walk on record there is no last deck");
    // Just the three entries that must not count: the unknown card, the visual grade and the
    // override. Together they must give no deck, the same as an empty log.
    if (Store::lastVoiceDeck({log[2], log[0], log[1]}, cardOf)) {
        throw TestFailure("with no walk on record there is no last deck");
    }
    proved(out, "the last deck walked is the tutor's newest own grade, whatever came after");
}

// Tests the picture rule twice: on four made-up cards with exact expected lists, then on the
// collection's own cards, where the expected pictures are worked out separately from the template
// text. An empty given means TutorRules::pictures.
void walkPicturesCheck(std::ostream& out, const Store& store, const Pictures& given) {
    const Pictures pictures = given ? given : Pictures(&TutorRules::pictures);
    const int64_t basic = notetypeID(store, "Basic");
    const int64_t cloze = notetypeID(store, "Cloze");
    if (auto found = store.notetypes.find(std::to_string(cloze));
        found == store.notetypes.end() ||
        std::find(found->second.fields.begin(), found->second.fields.end(), "Back Extra") == found->second.fields.end()) {
        throw SelfTest::Skipped(picturesName, "the Cloze note type here has no field named Back Extra");
    }
    struct Sample {
        const char* name;
        const char* notetype;
        int64_t notetypeID;
        FieldMap fields;
        std::vector<std::string> question, verdict;
    };
    // The expected lists are compared in order. In the second sample facade.jpg is on both sides,
    // yet the verdict lists it once and in the answer's order, after plan.png. In the last one the
    // sound is left out, b%20c.png is read as "b c.png", and the repeated a.jpg appears once.
    const Sample samples[] = {
        {"a picture with the answer", "Basic", basic,
         {{"Front", "Qui a peint Guernica ?"}, {"Back", "Picasso<br><img src=\"guernica.jpg\">"}}, {}, {"guernica.jpg"}},
        {"a picture on each side", "Basic", basic,
         {{"Front", "Quelle est cette façade ?<img src=\"facade.jpg\">"},
          {"Back", "Palladio<img src=\"plan.png\"><img src=\"facade.jpg\">"}},
         {"facade.jpg"}, {"plan.png", "facade.jpg"}},
        {"a cloze's Back Extra", "Cloze", cloze,
         {{"Text", "Le Discobole est de {{c1::Myron}}."}, {"Back Extra", "<img src=\"discobole.jpg\">"}}, {},
         {"discobole.jpg"}},
        {"a sound, and a picture used twice", "Basic", basic,
         {{"Front", "Quel thème ?"},
          {"Back", "[sound:theme.mp3]<img src=\"a.jpg\"><img src=\"b%20c.png\"><img src=\"a.jpg\">"}},
         {}, {"a.jpg", "b c.png"}},
    };
    for (const Sample& sample : samples) {
        BundleCard card;
        card.cid = 1;
        card.nid = 1;
        card.home_deck = "Pictures";
        card.notetype = sample.notetype;
        card.notetype_id = sample.notetypeID;
        card.ord = 0;
        card.fields = sample.fields;
        card.spoken_question = "q";
        card.expected_answer = "a";
        card.voice_eligible = true;
        card.state.state = 2;
        card.state.stability = 10;
        card.state.difficulty = 5;
        card.state.due = "2026-01-01T00:00:00Z";
        const auto asked = pictures(card, false, store);
        if (asked != sample.question) {
            throw TestFailure(std::string(sample.name) + ": the question shows " + texts(asked) + ", not " +
                              texts(sample.question));
        }
        const auto answered = pictures(card, true, store);
        if (answered != sample.verdict) {
            throw TestFailure(std::string(sample.name) + ": the verdict shows " + texts(answered) + ", not " +
                              texts(sample.verdict));
        }
    }
    int64_t examined = 0, withQuestion = 0, withVerdict = 0, several = 0;
    for (const BundleCard& card : store.cards) {
        if (card.deleted || !store.isAskable(card) || !card.notetype_id) continue;
        auto notetype = store.notetypes.find(std::to_string(*card.notetype_id));
        if (notetype == store.notetypes.end() || notetype->second.templates.empty()) continue;
        const auto& templates = notetype->second.templates;
        // The first template serves unless another has the card's ord. A cloze note type keeps the
        // first, because its one template makes all its cards and ord there tells the deletions
        // apart, not the templates.
        const TemplateMeta* format = &templates.front();
        if (!notetype->second.isCloze()) {
            for (const auto& candidate : templates) {
                if (card.ord && candidate.ord == *card.ord) {
                    format = &candidate;
                    break;
                }
            }
        }
        ++examined;
        const auto questionFields = fieldNames(format->qfmt);
        auto answerFields = fieldNames(format->afmt);
        // {{FrontSide}} repeats the question on the answer side, so the question's fields belong
        // to the answer as well. Without this, a picture on the front would look like an extra one
        // in the verdict.
        if (answerFields.contains("FrontSide")) answerFields.insert(questionFields.begin(), questionFields.end());
        const auto q = pictures(card, false, store);
        const auto v = pictures(card, true, store);
        const auto questionPictures = picturesOf(card, questionFields);
        // One direction only: a picture shown while asking must belong to the question, since
        // anything else could give the answer away. A question picture that is not shown is no
        // failure here.
        for (const auto& picture : q) {
            if (!questionPictures.contains(picture)) {
                throw TestFailure("card " + std::to_string(card.cid) + " shows " + picture +
                                  " while it is asked, and its question does not — that picture is the answer's");
            }
        }
        const auto answerPictures = picturesOf(card, answerFields);
        const std::set<std::string> shown(v.begin(), v.end());
        // The verdict must match the answer side exactly. Comparing sizes catches repeats the set
        // hides: a.jpg listed twice gives a set of 1 against a list of 2.
        if (shown != answerPictures || shown.size() != v.size()) {
            throw TestFailure("card " + std::to_string(card.cid) + ": the verdict shows " + texts(v) +
                              ", its answer side " +
                              texts(std::vector<std::string>(answerPictures.begin(), answerPictures.end())));
        }
        if (!q.empty()) ++withQuestion;
        if (!v.empty()) ++withVerdict;
        if (v.size() >= 2) ++several;
    }
    // With too few real cards, only the result of the four samples is reported as proved, and the
    // wider property is marked skipped.
    if (withVerdict < 100) {
        proved(out, "the four sample cards show their question's pictures while asked, and their answer's with the verdict");
        throw SelfTest::Skipped(picturesName, "only " + std::to_string(withVerdict) +
                                                  " cards here the walk can ask carry a picture; 100 are needed");
    }
    proved(out, "a walk shows the answer's pictures from the verdict, never before: " + std::to_string(withVerdict) +
                    " of " + std::to_string(examined) + " askable cards bring pictures with the verdict (" +
                    std::to_string(several) + " of them several), " + std::to_string(withQuestion) +
                    " with the question");
}

// Checks two separate decisions: whether arguments belong to the command line or to the app, and
// whether a command word is known. "tutortset" is in both lists on purpose: as a word it must go
// to the command line, and there it must be refused.
void wordsAndFlagsCheck(std::ostream& out) {
    const std::pair<std::vector<std::string>, bool> entries[] = {
        {{"review"}, true},
        {{"help"}, true},
        {{"--help"}, true},
        {{"tutortset"}, true},
        {{}, false},
        {{"-supportDir", "/tmp/x"}, false},
        {{"-NSDocumentRevisionsDebugMode", "YES"}, false},
    };
    for (const auto& [arguments, commandLine] : entries) {
        if (Entry::isCommandLine(arguments) != commandLine) {
            throw TestFailure("a word is the command line's, and a flag the app's");
        }
    }
    // Passes only when run throws UnknownCommand. A normal return becomes a TestFailure, and any
    // other exception travels on to the caller. The command's output goes to a throw-away stream
    // so that it does not mix with the results.
    auto refused = [&](const Words& words, const std::string& failure) {
        std::ostringstream ignored;
        try {
            run(words, ignored);
        } catch (const UnknownCommand&) {
            return;
        }
        throw TestFailure(failure);
    };
    for (const char* word : {"review", "speak", "warmup", "selftest", "tutortset"}) {
        refused({word}, "«" + std::string(word) + "» should be refused as an unknown command");
    }
    // A known command with an unknown mode must be refused as well, or a mistyped mode could run
    // something else and look like a pass.
    for (const char* word : {"direct", "offlien"}) {
        refused({"divetest", word}, "divetest should refuse the mode «" + std::string(word) + "»");
    }
    // Refused before the inner run builds anything, so this run's sandbox stays as it is.
    refused({"tutortest", "microphne"}, "tutortest should refuse the mode «microphne»");
    proved(out, "a word is always a command, and one nobody knows is refused: it neither opens the app nor passes");
}

} // namespace vellorin::CLI
