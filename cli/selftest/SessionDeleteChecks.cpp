/*
 * Drives one visual study run over a throw-away deck and compares it, after each step, with the
 * new cards Anki would show. The fixture lines go through the recorder, which reloads the store;
 * the session is then made on that same recorder, so deletions, grades and undos can be read back
 * from the store. Run turns card ids into the numbers 1 to 30, so that an expectation reads as a
 * short list. The steps build on one another: each expected list depends on all the deletions and
 * undos before it, so none can be moved or dropped alone.
 */
#include "cli/selftest/SessionDeleteChecks.hpp"

#include "cli/command/Command.hpp"
#include "core/content/Authoring.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "live/study/VisualSession.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;

constexpr const char* deckName = "Zzz Refill";
constexpr int cardCount = 30;

// A log that does not exist yet reads as an empty text, so the size taken before the run is then
// 0.
std::string logText(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of the fixture: the deck, its limit of 5 new cards a day, then 30 Basic notes.
std::vector<ContentRecord> fixture(const Store& store, const Store::CreatableNotetype& basic) {
    std::vector<ContentRecord> lines = Authoring::createDeck(deckName, store.deckNames(), Authoring::nowSeconds());
    ContentRecord limit;
    limit.ts = Authoring::nowSeconds();
    limit.iso = ContentRecord::isoText(limit.ts);
    limit.kind = "deck";
    limit.deck = deckName;
    limit.new_per_day = 5;
    lines.push_back(limit);
    // Each id handed out joins the taken ones before the next note is made, since all thirty notes
    // are made before the store sees any of them.
    Authoring::TakenIDs taken = store.takenIDs();
    for (int n = 1; n <= cardCount; ++n) {
        const FieldMap fields = {{"Front", fmt::format("Refill {} ?", n)}, {"Back", fmt::format("Réponse {}", n)}};
        for (ContentRecord& line :
             Authoring::create(deckName, basic.id, basic.meta, fields, taken, Authoring::nowSeconds())) {
            if (line.card_id) taken.insert(*line.card_id);
            if (line.note_id) taken.insert(*line.note_id);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Holds references to the recorder and the session, so it must not outlive either.
struct Run {
    SandboxRecorder& recorder;
    VisualSession& session;
    std::unordered_map<int64_t, int64_t> numbers; // card id to its number, 1 to 30
    std::vector<int64_t> ids;                    // card number n at n - 1

    // Gives 0 for a card that is not of the fixture, a number no fixture card has.
    int64_t number(const BundleCard& card) const {
        auto found = numbers.find(card.cid);
        return found == numbers.end() ? 0 : found->second;
    }
    // Takes numbers from 1; a number outside the fixture throws std::out_of_range.
    int64_t id(int64_t number) const { return ids.at(static_cast<size_t>(number - 1)); }

    // Asks the store as well as the card, because the session's copy of a card may date from
    // before a grade. An entry of 0 reviews still counts as new, which is the case after an undone
    // grade.
    bool isNewInStore(const BundleCard& card) const {
        const Store* store = recorder.store();
        if (!store) return false;
        auto reviewed = store->appReviews.find(card.cid);
        return card.reviews == 0 && (reviewed == store->appReviews.end() || reviewed->second == 0);
    }

    // The new cards in the order the run would show them, the one on screen first. Asking for 50
    // upcoming cards covers the whole deck of 30; studied cards that come round again are left
    // out.
    std::vector<int64_t> newCards() const {
        std::vector<BundleCard> cards;
        if (session.current()) cards.push_back(*session.current());
        for (BundleCard& card : session.upcoming(50))
            cards.push_back(std::move(card));
        std::vector<int64_t> shown;
        for (const BundleCard& card : cards)
            if (isNewInStore(card))
                if (int64_t n = number(card)) shown.push_back(n);
        return shown;
    }

    bool deleted(int64_t n) const {
        const Store* store = recorder.store();
        const BundleCard* card = store ? store->card(id(n)) : nullptr;
        return card && card->deleted;
    }

    // Compares the session's own count, the cards it would really show and the one on screen
    // together, so a right count over the wrong cards still fails. 0 on screen means no card, or
    // one from outside the fixture.
    void expect(const std::string& label, int64_t newCount, const std::vector<int64_t>& cards,
                int64_t onScreen) const {
        const int64_t seenNew = session.remainingCounts().new_;
        const std::vector<int64_t> seen = newCards();
        const int64_t seenOnScreen = session.current() ? number(*session.current()) : 0;
        if (seenNew == newCount && seen == cards && seenOnScreen == onScreen) return;
        throw TestFailure(fmt::format("{}: {} new [{}], card {} on screen — Anki: {} new [{}], card {} on screen",
                                      label, seenNew, fmt::join(seen, ", "), seenOnScreen, newCount,
                                      fmt::join(cards, ", "), onScreen));
    }
};

void require(bool holds, const std::string& failure) {
    if (!holds) throw TestFailure(failure);
}

} // namespace

void sessionDeleteChecks(SyncManager& sync, const fs::path& log, std::ostream& out) {
    SandboxRecorder recorder(sync);
    const Store* store = recorder.store();
    std::optional<Store::CreatableNotetype> basic;
    if (store)
        for (const Store::CreatableNotetype& notetype : store->creatableNotetypes())
            if (notetype.meta.name == "Basic") {
                basic = notetype;
                break;
            }
    require(store && basic, "no collection, or no Basic notetype, to study");

    const std::vector<ContentRecord> lines = fixture(*store, *basic);
    std::vector<int64_t> ids;
    for (const ContentRecord& line : lines)
        if (line.kind == "card" && line.card_id) ids.push_back(*line.card_id);
    recorder.appendContentAndReload(lines);
    // Only what is appended after this size is examined at the end, so earlier reviews in the log
    // do not count.
    const size_t before = logText(log).size();

    std::unique_ptr<VisualSession> session = VisualSession::make(deckName, StudyScope::all, recorder);
    require(session != nullptr, "30 new cards at 5 a day gave no session");
    Run run{recorder, *session, {}, ids};
    for (size_t n = 0; n < ids.size(); ++n)
        run.numbers[ids[n]] = static_cast<int64_t>(n) + 1;
    VisualSession& visual = *session;

    run.expect("at the start", 5, {1, 2, 3, 4, 5}, 1);
    require(visual.deleteCurrent() && run.deleted(1), "⌘⌫ did not retire the card on screen");
    run.expect("card 1 deleted", 5, {2, 3, 4, 5, 6}, 2);
    // The deck screen counts from the store alone, without the session, and must also find 5 after
    // the deletion.
    require(recorder.store() &&
                StudyQueues(*recorder.store())
                        .deckSummary(std::string(deckName), Authoring::nowSeconds(), StudyScope::all)
                        .new_ == 5,
            "the deck screen and the session disagree after a delete");
    const std::optional<BundleCard> undoes = visual.undoesDeletion();
    require(undoes && run.number(*undoes) == 1, "undo would not bring back the card just deleted");
    visual.undo();
    require(!run.deleted(1), "undo did not restore the card");
    run.expect("the delete undone", 5, {1, 2, 3, 4, 5}, 1);

    if (!visual.revealed()) visual.setRevealed(true);
    visual.grade(Grade::good);
    // The grade uses up one of the day's five places, the deletions none: 4 stay from here on
    // while cards 6, 7 and 8 move in.
    run.expect("card 1 studied", 4, {2, 3, 4, 5}, 2);
    require(visual.deleteCurrent(), "⌘⌫ did nothing on card 2");
    run.expect("card 2 deleted", 4, {3, 4, 5, 6}, 3);

    // Retires the card through the recorder and then drops it from the run, so this deletion is
    // not one the session can undo.
    require(recorder.setRetired(true, CardID(run.id(3))), "retire failed");
    visual.dropCurrent();
    run.expect("card 3 deleted (phone)", 4, {4, 5, 6, 7}, 4);

    ContentRecord deletion;
    deletion.ts = Authoring::nowSeconds();
    deletion.iso = ContentRecord::isoText(deletion.ts);
    deletion.kind = "card";
    deletion.card_id = run.id(4);
    deletion.op = "delete";
    recorder.appendContentAndReload({deletion});
    // The deletion reaches the store behind the session's back; the refresh makes the session
    // follow it.
    visual.refreshFromStore();
    run.expect("card 4 deleted (editor)", 4, {5, 6, 7, 8}, 5);

    visual.undo();
    // Undo passes over cards 3 and 4, deleted from outside the run, and restores card 2. It takes
    // its place back at the front, so card 8 drops out of {5, 6, 7, 8}.
    run.expect("card 2 back", 4, {2, 5, 6, 7}, 2);

    visual.undo();
    const Store* after = recorder.store();
    const BundleCard* first = after ? after->card(run.id(1)) : nullptr;
    // The grade is the last step left to undo, so afterwards nothing more can be undone, and the
    // card returns with its answer still showing.
    require(first && run.isNewInStore(*first) && visual.revealed() && !visual.canUndo(),
            "undoing the grade did not make card 1 new again");
    run.expect("the grade undone", 5, {1, 2, 5, 6, 7}, 1);

    const std::string text = logText(log);
    int64_t written = 0;
    if (text.size() > before) {
        const std::string_view added = std::string_view(text).substr(before);
        size_t start = 0;
        while (start < added.size()) {
            size_t end = added.find('\n', start);
            if (end == std::string_view::npos) end = added.size();
            if (end > start) ++written;
            start = end + 1;
        }
    }
    // Deletions must leave no line here: the grade and the line that cancels it are the only two.
    require(written == 2, fmt::format("{} review lines for one grade and its undo", written));

    out << "  ✓ a card deleted mid-session hands its place to the next new card, as Anki does (5 → 5; one "
           "studied, 4 → 4); undo takes the stand-in back, and the reviews are untouched\n";
}

} // namespace vellorin::CLI
