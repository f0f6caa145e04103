// Folding lines just appended into a loaded Store must give what a fresh load
// of the same files gives, on a generated collection of several devices whose
// answers after the scheduler switch balance against the due load.
#include "SameStore.hpp"
#include "StoreSandbox.hpp"
#include "StoreTestSupport.hpp"

#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/Recorded.hpp"
#include "core/store/Replay.hpp"
#include "core/store/StoreFold.hpp"
#include "core/store/SyntheticCollection.hpp"

#include <functional>
#include <unordered_set>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace testing_support;

// The fixture's clock starts here, and next() moves it on by seconds. The steps must stay within
// the store's day, because a fold made on another day is refused.
constexpr double foldDay = 1'797'000'900.0;

// Holds one store that is loaded once and from then on changed only by folds and recorded answers,
// next to the sandbox files that receive the same lines. A test changes both, then load() reads
// the files anew as the reference to compare with.
struct StoreFoldTest : ::testing::Test {
    StoreFoldTest() {
        SyntheticCollection plan;
        plan.seed = 75;
        plan.cardCount = 1'500;
        plan.reviewCount = 40'000;
        plan.deviceCount = 3;
        plan.contentEditCount = 150;
        plan.write(sandbox.support(), sandbox.shared());
        store.emplace(load());
    }
    // The clock reads the fixture's time when it is called, not a copy taken earlier, so a
    // reference load made after a step runs at the time that step left.
    Store load() const {
        return Store::load(*sandbox.sync, {}, [this] { return now; });
    }
    // Moves the clock before returning it, so the first call gives foldDay + 7 and no two lines
    // made through it share a time.
    double next() { return now += 7; }
    // Appends the lines as the window does and folds them into the loaded store.
    void write(std::vector<ContentRecord> lines) {
        // The lines are put in order before both uses, so that the file and the fold receive the
        // same ones. Ordering them after the append would leave the fresh load reading other times
        // than the store was given.
        ContentStore::orderAfter(lines, store->latestContentTs);
        ContentStore::append(lines, sandbox.sync->config.contentURL);
        ASSERT_TRUE(StoreFold::content(*store, lines, now));
    }
    // Loads the whole sandbox again for each comparison, so it also shows that what was folded did
    // reach the files.
    void expectFresh(const std::string& what) {
        SCOPED_TRACE(what);
        expectSameStore(*store, load());
    }
    // The id must be one the store knows, since the pointer is dereferenced without a check. The
    // helpers that search for a card return 0 when they find none, so their result has to be
    // tested before it comes here.
    const BundleCard& card(int64_t id) const { return *store->card(id); }
    // A card still shown whose state counts in the due load and that was answered after the switch.
    int64_t balancedCard() const {
        // Counts down without going below zero in an unsigned index: the test comes before the
        // decrement, so a replay of 3 steps visits 2, 1 and 0. The card found is therefore the one
        // answered most recently.
        for (size_t k = store->replay.size(); k-- > 0;) {
            const int64_t id = store->replay.cardID(k);
            const BundleCard& shown = card(id);
            if (store->replay.at(k) > Store::schedulerSwitchAt && !shown.deleted &&
                shown.notetype == "Basic" && store->states.at(id).state == fsrs::FSRSState::review)
                return id;
        }
        return 0;
    }
    // A card still shown that no answer after the switch names, due while they were given: its state
    // counts in the load every one of them balanced against.
    int64_t unansweredBalancedCard() const {
        // Collects the cards answered at or after the switch first, so that the search below asks
        // a set and does not walk the replay again for each card.
        std::unordered_set<int64_t> answered;
        for (size_t k = 0; k < store->replay.size(); ++k)
            if (store->replay.at(k) >= Store::schedulerSwitchAt) answered.insert(store->replay.cardID(k));
        // The time of the last answer bounds the due times from above, as the switch bounds them
        // from below. The replay must not be empty here, or the index would wrap.
        const double last = store->replay.at(store->replay.size() - 1);
        for (const BundleCard& shown : store->cards) {
            const auto state = store->states.find(shown.cid);
            // The state is looked up once, and its absence is tested before the conditions that
            // dereference it; the order of these conditions matters.
            if (!shown.deleted && !answered.contains(shown.cid) && state != store->states.end() &&
                Replay::countsInDueLoad(state->second, store->crt) && state->second.due > Store::schedulerSwitchAt &&
                state->second.due < last)
                return shown.cid;
        }
        return 0;
    }
    // A card still shown that was never answered here and whose state counts on no day of the load.
    int64_t newCard() const {
        // The card must also share the preset of balancedCard(), so that retiring it concerns a
        // load that answers balanced against. That helper has to find a card for this one to work,
        // which the test asserts before calling it.
        for (const BundleCard& shown : store->cards) {
            const auto state = store->states.find(shown.cid);
            if (!shown.deleted && !store->appReviews.contains(shown.cid) && state != store->states.end() &&
                !Replay::countsInDueLoad(state->second, store->crt) && shown.preset == card(balancedCard()).preset)
                return shown.cid;
        }
        return 0;
    }
    std::pair<int64_t, NotetypeMeta> basic() const {
        // The map is keyed by the id as text, hence the conversion. Without a notetype of that
        // name the result is id 0 with default metadata.
        for (const auto& [id, meta] : store->notetypes)
            if (meta.name == "Basic") return {std::stoll(id), meta};
        return {};
    }
    // Only builds the lines of an edit and moves the clock; neither the file nor the store changes
    // until write() is given the result. The fields and deck passed are the wanted end state, so
    // an undo is the same call with the old values.
    std::vector<ContentRecord> edit(int64_t id, FieldMap fields, std::string deck) {
        const BundleCard& edited = card(id);
        const auto [notetypeID, meta] = basic();
        return Authoring::update(edited, store->siblings(edited), fields, deck, &meta, store->takenIDs(),
                                 next());
    }

    // Members are destroyed in reverse order, so the store goes before the sandbox whose logs it
    // points to.
    StoreSandbox sandbox;
    double now = foldDay;
    std::optional<Store> store;
};

TEST_F(StoreFoldTest, EveryEditAndItsUndoFoldsToWhatAFreshLoadGives) {
    // The cards are chosen from the untouched load, before a step changes what the helpers search.
    // A 0 would mean that the collection offers no such card and that the steps on it would test
    // nothing.
    const int64_t retired = balancedCard();
    ASSERT_NE(retired, 0);
    const int64_t unanswered = unansweredBalancedCard();
    ASSERT_NE(unanswered, 0);
    const int64_t fresh = newCard();
    ASSERT_NE(fresh, 0);
    // Must not be the retired card, so that the edits and the retirements do not act on one
    // another, and must have answers of its own, so that an edit has a history to keep.
    const int64_t edited = [&] {
        for (const BundleCard& shown : store->cards)
            if (!shown.deleted && shown.notetype == "Basic" && shown.cid != retired &&
                store->appReviews.contains(shown.cid))
                return shown.cid;
        return int64_t{0};
    }();
    ASSERT_NE(edited, 0);
    // Copies, not references: the steps below change the card, and each undo writes these first
    // values back.
    const FieldMap fieldsBefore = card(edited).fields;
    const std::string deckBefore = card(edited).home_deck;
    // Searches for a card under another top deck, so that the later move crosses from one top deck
    // to another. The name is copied, since the step that uses it runs after others have changed
    // the cards.
    const std::string otherTop = [&] {
        for (const BundleCard& shown : store->cards)
            if (shown.topDeck() != card(edited).topDeck()) return std::string(shown.topDeck());
        return std::string();
    }();
    ASSERT_FALSE(otherTop.empty());
    const std::string renamed = std::string(card(retired).topDeck());
    std::vector<int64_t> created;
    const std::string settingsDeck = renamed;

    // Each step folds into the store that the steps before it left.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"create a note",
         [&] {
             // The new ids are noted before the lines are written, because the two steps that
             // follow update the first of these cards and then delete them all. The three steps
             // depend on this order.
             const auto [notetypeID, meta] = basic();
             std::vector<ContentRecord> lines = Authoring::create(
                 deckBefore, notetypeID, meta, {{"Front", "la plume"}, {"Back", "the feather"}},
                 store->takenIDs(), next());
             for (const ContentRecord& line : lines)
                 created.push_back(*line.card_id);
             write(lines);
         }},
        {"update its fields",
         [&] {
             write(edit(created.front(), {{"Front", "la plume"}, {"Back", "the pen"}}, deckBefore));
         }},
        {"undo the create",
         [&] {
             // A create is undone by one delete line for each card it made, each with a time of
             // its own.
             std::vector<ContentRecord> lines;
             for (const int64_t id : created)
                 lines.push_back(ContentRecord::cardLine(id, "delete", next()));
             write(lines);
         }},
        {"update a reviewed card",
         [&] {
             FieldMap fields = fieldsBefore;
             fields["Back"] += " (again)";
             write(edit(edited, fields, deckBefore));
         }},
        {"undo the update", [&] { write(edit(edited, fieldsBefore, deckBefore)); }},
        {"empty its answer, so that it is no longer asked aloud",
         [&] {
             // Asked before and after the edit, to show that the card really stopped being
             // askable. Without these checks the comparison would also pass if the edit had
             // changed nothing. The flag is found by the card's place, which cardsByID gives.
             ASSERT_TRUE(store->topDeckPlaces->askable[store->cardsByID.at(edited)]);
             FieldMap fields = fieldsBefore;
             fields["Back"] = "";
             write(edit(edited, fields, deckBefore));
             ASSERT_FALSE(store->topDeckPlaces->askable[store->cardsByID.at(edited)]);
         }},
        {"give it its answer back", [&] { write(edit(edited, fieldsBefore, deckBefore)); }},
        {"move it to a deck under its own top deck",
         [&] { write(edit(edited, fieldsBefore, std::string(card(edited).topDeck()) + "::Under")); }},
        {"move it to another top deck", [&] { write(edit(edited, fieldsBefore, otherTop + "::Moved")); }},
        {"undo the move", [&] { write(edit(edited, fieldsBefore, deckBefore)); }},
        {"retire a card its preset balanced against",
         [&] { write({ContentRecord::cardLine(retired, "delete", next())}); }},
        {"restore it (the retirement's undo)",
         [&] { write({ContentRecord::cardLine(retired, "restore", next())}); }},
        {"retire it again (the restore's undo)",
         [&] { write({ContentRecord::cardLine(retired, "delete", next())}); }},
        {"restore it again", [&] { write({ContentRecord::cardLine(retired, "restore", next())}); }},
        {"retire a card no answer after the switch names",
         [&] { write({ContentRecord::cardLine(unanswered, "delete", next())}); }},
        {"restore that card", [&] { write({ContentRecord::cardLine(unanswered, "restore", next())}); }},
        {"retire a new card of that preset", [&] { write({ContentRecord::cardLine(fresh, "delete", next())}); }},
        {"restore the new card", [&] { write({ContentRecord::cardLine(fresh, "restore", next())}); }},
        {"answer the new card, then retire it",
         [&] {
             // The answer takes its time first, so the retirement comes after it in time as well
             // as in the order of the calls.
             store->record(review().at(next()).card(fresh).grade(3));
             write({ContentRecord::cardLine(fresh, "delete", next())});
         }},
        {"restore the answered card", [&] { write({ContentRecord::cardLine(fresh, "restore", next())}); }},
        {"deck settings",
         [&] {
             // The op is taken off, so that the line carries settings and no operation on the
             // deck. The undo below sends the earlier values as another settings line, since the
             // log is only added to.
             ContentRecord line = ContentRecord::deckLine(settingsDeck, "", next());
             line.op.reset();
             line.new_per_day = 7;
             line.walk_new = false;
             write({line});
         }},
        {"undo the settings",
         [&] {
             ContentRecord line = ContentRecord::deckLine(settingsDeck, "", next());
             line.op.reset();
             line.new_per_day = 20;
             line.walk_new = true;
             write({line});
         }},
        {"rename a top deck",
         [&] {
             // One time serves the card lines and the settings lines, which makes the rename a
             // single moment. Both are built while the store still holds the old name, and are
             // written together so that no comparison sees half a rename.
             const double at = next();
             std::vector<ContentRecord> lines =
                 Authoring::renameDeck(renamed, renamed + " Renamed", store->cards, at, store->declaredDecks);
             for (ContentRecord& line :
                  Authoring::renamedDeckSettings(renamed, renamed + " Renamed", store->deckOverrides, at))
                 lines.push_back(std::move(line));
             write(lines);
         }},
        {"undo the rename",
         [&] {
             // The same two calls with the names exchanged. They read the store as the rename left
             // it, so this step relies on the one before.
             const double at = next();
             std::vector<ContentRecord> lines =
                 Authoring::renameDeck(renamed + " Renamed", renamed, store->cards, at, store->declaredDecks);
             for (ContentRecord& line :
                  Authoring::renamedDeckSettings(renamed + " Renamed", renamed, store->deckOverrides, at))
                 lines.push_back(std::move(line));
             write(lines);
         }},
        {"answer a card, then retire it",
         [&] {
             store->record(review().at(next()).card(retired).grade(3));
             write({ContentRecord::cardLine(retired, "delete", next())});
         }},
        {"restore it", [&] { write({ContentRecord::cardLine(retired, "restore", next())}); }},
        {"undo an answer",
         [&] {
             // The answer is kept so that the correction can name its exact time: grade 0 with
             // that time as the overridden one. The correction is appended and folded by hand
             // here, since this step tests StoreFold::review itself, which accepts it because the
             // answer is the last one.
             const ReviewLogEntry answer = review().at(next()).card(edited).grade(1);
             store->record(answer);
             const ReviewLogEntry cancel = review().at(next()).card(edited).grade(0).overrides(answer.ts);
             ReviewLog::append(cancel, store->logURL);
             ASSERT_TRUE(StoreFold::review(*store, cancel, now));
         }},
    };
    // A failed ASSERT inside a step or a helper leaves only that function, so it is asked for
    // after each call. Going on would fold the next step into a store already known to differ and
    // bury the first cause.
    for (const auto& [what, step] : steps) {
        step();
        if (HasFatalFailure()) return;
        expectFresh(what);
        if (HasFatalFailure()) return;
    }
}

// Each case spoils one condition of a fold that would otherwise be of a kind accepted above, so a
// refusal can be traced to that condition. The folds return false and the caller is left to load
// afresh.
TEST_F(StoreFoldTest, WhatOnlyAFreshLoadCanTellIsRefused) {
    const int64_t answered = store->replay.cardID(store->replay.size() - 1);
    const int64_t logged = *store->loggedIDs.begin();
    const struct {
        const char* what;
        std::function<bool(Store&)> fold;
    } cases[] = {
        {"a line not ordered after the log",
         [&](Store& copy) {
             return StoreFold::content(
                 copy, {ContentRecord::cardLine(answered, "delete", copy.latestContentTs - 1)}, now);
         }},
        {"a line folded on another day",
         [&](Store& copy) {
             // One second after the latest line, so the order is right and only the day is wrong.
             return StoreFold::content(
                 copy, {ContentRecord::cardLine(answered, "delete", copy.latestContentTs + 1)}, now + 86'400);
         }},
        {"a create of an id the log already names",
         [&](Store& copy) {
             const auto [notetypeID, meta] = basic();
             // The lines are made as for a valid create, and then the first one's unused id is
             // replaced by one from the log. Everything else about them stays acceptable.
             std::vector<ContentRecord> lines = Authoring::create(card(answered).home_deck, notetypeID, meta,
                                                                  {{"Front", "a"}, {"Back", "b"}},
                                                                  copy.takenIDs(), copy.latestContentTs + 1);
             lines.front().card_id = logged;
             return StoreFold::content(copy, lines, now);
         }},
        {"an undo of an answer that is not the last",
         [&](Store& copy) {
             // Two from the end is the last answer but one: of 10 steps it is index 8, while 9 is
             // the last. The correction names that step's own card and time, so only its position
             // speaks against it.
             const size_t earlier = copy.replay.size() - 2;
             return StoreFold::review(
                 copy, review().at(next()).card(copy.replay.cardID(earlier)).grade(0).overrides(copy.replay[earlier].entry->ts), now);
         }},
        {"a retirement after an answer recorded before the scheduler switch",
         [&](Store& copy) {
             // Records an answer dated a day before the switch into the copy, after later ones are
             // already there. The retirement that follows is the same kind of line the steps above
             // fold with success.
             applyRecorded(copy, review().at(Store::schedulerSwitchAt - 86'400).card(answered).grade(3));
             return StoreFold::content(
                 copy, {ContentRecord::cardLine(balancedCard(), "delete", copy.latestContentTs + 1)}, now);
         }},
        {"a regrade rather than an undo",
         [&](Store& copy) {
             // Names the last answer, as a valid undo does, but with grade 2 in place of 0.
             const size_t last = copy.replay.size() - 1;
             return StoreFold::review(copy, review().at(next()).card(answered).grade(2).overrides(copy.replay[last].entry->ts), now);
         }},
    };
    for (const auto& refused : cases) {
        // Every case gets its own copy, so what one recorded or tried does not reach the next.
        // EXPECT lets the remaining cases run after a failure.
        Store copy = *store;
        EXPECT_FALSE(refused.fold(copy)) << refused.what;
    }
}

} // namespace
} // namespace vellorin
