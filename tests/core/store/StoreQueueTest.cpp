/*
 * Pins down how a store of cards and scheduling states becomes study queues, counts and deck
 * summaries at a fixed moment. The tests build a small in-memory Store from cards and FSRS states,
 * query it directly or through a temporary StudyQueues, then change the store's maps and ask again
 * to see which input decides the answer. The counts are also checked against each other: all top
 * decks at once against each deck alone, and the incrementally kept TopDeckCounts against a full
 * recount after each answer. TopDeckCounts holds derived numbers, so it has to be told about a
 * changed card after the store has been updated.
 */
#include "core/store/Store.hpp"

#include "core/collection/DeckName.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/Recorded.hpp"
#include "core/store/TopDeckCounts.hpp"

#include "StoreTestSupport.hpp"
#include "core/base/Json.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using namespace testing_support;

// Days are 86,400-second steps counted from this moment, so day 100 runs from dayStart up to but
// not including nextDay. With now ten hours in, 50,400 seconds of the day remain, enough for the
// learning delays below to stay within today unless a test crosses nextDay on purpose.
constexpr double crt = 1'700'000'000;
constexpr double dayStart = crt + 100 * 86'400.0; // today is collection day 100
constexpr double now = dayStart + 36'000;         // 10:00 into the day
constexpr double nextDay = dayStart + 86'400;

// --- Due queue ----------------------------------------------------------------

TEST(DueQueue, DeckMembershipIsWholeNamesUpToCanonicalEquivalence) {
    Store store =
        makeStore({makeCard(1, "Lang::French"), makeCard(2, "Caf\u00e9::Menu")},
                  {{1, reviewState(now - 10, now - 86'400)}, {2, reviewState(now - 10, now - 86'400)}}, crt);
    // The 1,200 is the learn-ahead window in seconds, false turns the voice filter off, and the
    // last nullopt means no cut. Only the deck name varies between the checks.
    const auto due = [&](std::optional<std::string> deck) {
        return ids(store.dueQueue(now, deck, false, 1'200, std::nullopt));
    };
    // A parent name takes in its sub-decks, but matching goes by whole name components. "Lang"
    // finds Lang::French, while "Lang::Fr", "Lan" and "Lang:" are mere text prefixes and find
    // nothing, which a plain starts-with test would get wrong.
    EXPECT_EQ(due("Lang"), std::vector<int64_t>{1});
    EXPECT_EQ(due("Lang::French"), std::vector<int64_t>{1});
    EXPECT_TRUE(due("Lang::Fr").empty());
    EXPECT_TRUE(due("Lan").empty());
    EXPECT_TRUE(due("Lang:").empty());
    EXPECT_EQ(due("Cafe\u0301"), std::vector<int64_t>{2}); // decomposed spelling of the same name
    EXPECT_EQ(due(std::nullopt), (std::vector<int64_t>{1, 2}));
}

// Four different reasons keep a card out: deleted, no reviews yet, suspended, and no scheduling
// state. The first three are given a due state, so their absence can't be explained by the due
// time.
TEST(DueQueue, OnlyPresentStudiedCardsTakePart) {
    BundleCard deleted = makeCard(1, "D");
    deleted.deleted = true;
    BundleCard fresh = makeCard(2, "D", 0);
    BundleCard suspended = makeCard(3, "D");
    suspended.suspended = true;
    BundleCard noState = makeCard(4, "D");
    const fsrs::FSRSCard due = reviewState(now - 10, now - 86'400);
    Store store = makeStore({deleted, fresh, suspended, noState}, {{1, due}, {2, due}, {3, due}}, crt);
    // Makes sure card 4 has no state, whatever makeStore set up for it.
    store.states.erase(4);
    EXPECT_TRUE(store.dueQueue(now, std::nullopt, false, 1'200, std::nullopt).empty());

    // One review recorded here makes the suspended and the never-studied card take part.
    store.appReviews[2] = 1;
    // appReviews counts reviews by card ID. Card 2 stops being new and card 3 takes part despite
    // its suspended flag, while the deleted card 1 and the stateless card 4 remain out.
    store.appReviews[3] = 1;
    EXPECT_EQ(ids(store.dueQueue(now, std::nullopt, false, 1'200, std::nullopt)),
              (std::vector<int64_t>{2, 3}));
}

// The window's end is inclusive: card 1, due at now + 1,200, is in and card 2, one second later,
// is out. Review cards go by the day instead, so card 4 is in although it falls due at the day's
// last second, and card 5 at nextDay is out. The result is ordered by due time: 1,000, then 1,200,
// then the end of the day.
TEST(DueQueue, LearningCardsByExactTimeReviewCardsByDay) {
    Store store =
        makeStore({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D"), makeCard(4, "D"), makeCard(5, "D")},
                  {{1, learningState(now + 1'200, now - 60)},
                   {2, learningState(now + 1'201, now - 60)},
                   {3, learningState(now + 1'000, dayStart - 3'600, fsrs::FSRSState::relearning)},
                   {4, reviewState(nextDay - 1, now - 86'400)},
                   {5, reviewState(nextDay, now - 86'400)}},
                  crt);
    EXPECT_EQ(ids(store.dueQueue(now, std::nullopt, false, 1'200, std::nullopt)),
              (std::vector<int64_t>{3, 1, 4}));
}

// Cards 1 and 3 share the due time now - 5 and keep the order they were given in, behind card 2 at
// now - 9. The cut comes after sorting, so a limit of 2 gives 2 and 1. A limit of 0 means no
// cards, unlike nullopt, which means no limit.
TEST(DueQueue, SortsByDueStablyAndCuts) {
    Store store = makeStore({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D")},
                            {{1, reviewState(now - 5, now - 86'400)},
                             {2, reviewState(now - 9, now - 86'400)},
                             {3, reviewState(now - 5, now - 86'400)}},
                            crt);
    EXPECT_EQ(ids(store.dueQueue(now, std::nullopt, false, 1'200, std::nullopt)),
              (std::vector<int64_t>{2, 1, 3}));
    EXPECT_EQ(ids(store.dueQueue(now, std::nullopt, false, 1'200, 2)), (std::vector<int64_t>{2, 1}));
    EXPECT_TRUE(store.dueQueue(now, std::nullopt, false, 1'200, 0).empty());
}

// A card can be asked aloud if it is voice eligible and both its spoken question and its expected
// answer hold something besides white space. Unicode spaces count as blank too: card 3's answer is
// just a no-break space and a line separator. Card 4 merely starts with a no-break space and
// stays. Without the voice filter all four are due.
TEST(DueQueue, VoiceOnlyKeepsAskableCards) {
    BundleCard blank = makeCard(1, "D");
    blank.spoken_question = "  \n ";
    BundleCard silent = makeCard(2, "D");
    silent.voice_eligible = false;
    BundleCard wideBlank = makeCard(3, "D");
    wideBlank.expected_answer = "\u00a0\u2028";
    BundleCard askable = makeCard(4, "D");
    askable.spoken_question = "\u00a0Qui ?";
    const fsrs::FSRSCard due = reviewState(now - 10, now - 86'400);
    Store store =
        makeStore({blank, silent, wideBlank, askable}, {{1, due}, {2, due}, {3, due}, {4, due}}, crt);
    EXPECT_EQ(ids(store.dueQueue(now, std::nullopt, true, 1'200, std::nullopt)), std::vector<int64_t>{4});
    EXPECT_EQ(store.dueQueue(now, std::nullopt, false, 1'200, std::nullopt).size(), 4u);
}

// --- New cards, walk-new, requeue, button delays --------------------------------

TEST(NewQueue, NewPresentUnsuspendedCardsByID) {
    // Cards are given out of ID order to show that the queue sorts them. Card 40 has two reviews
    // and card 5 is suspended, so neither appears.
    BundleCard suspended = makeCard(5, "D", 0);
    suspended.suspended = true;
    Store store = makeStore(
        {makeCard(30, "D", 0), makeCard(10, "D", 0), makeCard(20, "D", 0), suspended, makeCard(40, "D", 2)},
        {}, crt);
    EXPECT_EQ(ids(store.newQueue(std::nullopt, std::nullopt)), (std::vector<int64_t>{10, 20, 30}));
    EXPECT_EQ(ids(store.newQueue("D", 1)), std::vector<int64_t>{10});
    // A review recorded in the app ends a card's newness even though its own review count is still
    // 0. Index 1 below is card 10, the second one given to makeStore.
    store.appReviews[10] = 1;
    EXPECT_FALSE(store.isNew(store.cards[1]));
    EXPECT_EQ(ids(store.newQueue(std::nullopt, std::nullopt)), (std::vector<int64_t>{20, 30}));
}

TEST(IntroducesNewOnWalk, FollowsTheTopDeckOverrideOnly) {
    Store store = makeStore({}, {}, crt);
    EXPECT_FALSE(store.introducesNewOnWalk("A::B"));
    // An override on a sub-deck has no effect: the lookup for "A::B" goes to its top deck "A",
    // which has no override yet.
    store.deckOverrides["A::B"].walkNew = true;
    EXPECT_FALSE(store.introducesNewOnWalk("A::B"));
    store.deckOverrides["A"].walkNew = true;
    EXPECT_TRUE(store.introducesNewOnWalk("A::B"));
    store.deckOverrides["A"].walkNew = false;
    EXPECT_FALSE(store.introducesNewOnWalk("A"));
}

// A time comes back when the card is in a learning state, was last reviewed today and is due
// before nextDay. The refusals each break one condition: due 60 seconds into tomorrow, last
// reviewed 60 seconds before today began, and in the review state.
TEST(RequeueTime, OnlySameDayLearningComesBack) {
    Store store = makeStore({}, {}, crt);
    EXPECT_EQ(store.requeueTime(learningState(now + 600, now), now), now + 600);
    EXPECT_EQ(store.requeueTime(learningState(nextDay + 60, now), now), std::nullopt);
    EXPECT_EQ(store.requeueTime(learningState(now + 600, dayStart - 60, fsrs::FSRSState::relearning), now),
              std::nullopt);
    EXPECT_EQ(store.requeueTime(reviewState(now + 600, now), now), std::nullopt);
}

TEST(ButtonSeconds, NominalDelaysAtTheRecordingMoment) {
    BundleCard card = makeCard(1, "D");
    Store store = makeStore({card}, {{1, reviewState(now, now - 10 * 86'400)}}, crt);
    // The button delays must equal the scheduler's nominal ones for the same state and moment. The
    // expected values are computed through the same scheduler rather than written out, so this
    // checks the wiring and not the intervals themselves.
    const auto seconds = store.buttonSeconds(card, now);
    const auto moment = Store::moment(card, 1, now, crt, store.dueLoad);
    EXPECT_FALSE(moment.load);
    const auto expected = store.ankiScheduler.nominalSeconds(store.states.at(1), moment);
    EXPECT_EQ(seconds, std::vector<double>(expected.begin(), expected.end()));

    // Without a state there is nothing to schedule from, and the answer is an empty list.
    store.states.erase(1);
    EXPECT_TRUE(store.buttonSeconds(card, now).empty());
}

// --- Study queue and counts --------------------------------------------------------

std::vector<BundleCard> newCards(int64_t firstID, int count, const std::string& deck) {
    // IDs run from firstID to firstID + count - 1, so callers must pick ranges that don't overlap.
    // Zero reviews is what makes these cards new.
    std::vector<BundleCard> cards;
    for (int i = 0; i < count; ++i)
        cards.push_back(makeCard(firstID + i, deck, 0));
    return cards;
}

TEST(StudyQueue, NewCardsWithinWhatTheDayLeaves) {
    Store store = makeStore(newCards(1, 30, "Deck"), {}, crt);
    // The default is 20 new cards a day; 5 done leaves 15 of the 30. The three StudyCounts numbers
    // are new, learning and review, in that order.
    store.newDoneToday["Deck"] = 5;
    auto queue = StudyQueues(store).studyQueue("Deck", now, StudyScope::all);
    EXPECT_EQ(queue.main.size(), 15u);
    EXPECT_EQ(StudyQueues(store).studyCounts("Deck", now, StudyScope::all), (Store::StudyCounts{15, 0, 0}));

    // New cards are held back by the review limit as well. Of 200 reviews, 199 are done, and the 5
    // new cards already studied use up the rest, so no new card is given although the new limit
    // alone would still allow 15.
    store.reviewsDoneToday["Deck"] = 199;
    EXPECT_TRUE(StudyQueues(store).studyQueue("Deck", now, StudyScope::all).main.empty());
}

// Sixty new cards in two sub-decks share one allowance of 20, because limits belong to the top
// deck.
TEST(StudyQueue, LimitsComeFromImportsThenOverridesPerTopDeck) {
    std::vector<BundleCard> cards = newCards(1, 30, "A::B");
    for (BundleCard& card : newCards(100, 30, "A::C"))
        cards.push_back(card);
    Store store = makeStore(cards, {}, crt);
    EXPECT_EQ(StudyQueues(store).studyCounts("A", now, StudyScope::all).new_, 20);
    EXPECT_EQ(store.deckLimits("A"), (DeckLimits{20, 200}));

    store.importedLimits["A"] = {10, 100};
    // The override replaces only the value it sets: new cards go from the imported 10 to 25, while
    // the imported 100 reviews stay in force. With 20 done, 5 remain.
    store.deckOverrides["A"].newPerDay = 25;
    EXPECT_EQ(store.deckLimits("A"), (DeckLimits{25, 100}));
    // Sub-decks draw on their top deck's limits and counts.
    store.newDoneToday["A"] = 20;
    EXPECT_EQ(StudyQueues(store).studyCounts("A::C", now, StudyScope::all).new_, 5);
    EXPECT_EQ(StudyQueues(store).studyCounts(std::nullopt, now, StudyScope::all).new_, 5);
}

// Template order weighs first, so card 3 with ord 1 comes last despite having the lowest position.
// The others sort by position, with the note ID standing in where no position is set: 5, 7, 9.
TEST(StudyQueue, NewCardsArePlacedByPositionElseNoteThenTemplate) {
    BundleCard byNote = makeCard(1, "D", 0);
    byNote.nid = 5;
    BundleCard byPosition = makeCard(2, "D", 0);
    byPosition.position = 7;
    BundleCard secondTemplate = makeCard(3, "D", 0);
    secondTemplate.position = 1;
    secondTemplate.ord = 1;
    BundleCard noOrd = makeCard(4, "D", 0);
    noOrd.position = 9;
    Store store = makeStore({byNote, byPosition, secondTemplate, noOrd}, {}, crt);
    EXPECT_EQ(ids(StudyQueues(store).studyQueue(std::nullopt, now, StudyScope::all).main),
              (std::vector<int64_t>{1, 2, 4, 3}));
}

// Card 2 is in learning but was last reviewed yesterday, so it sits in the main list while still
// counting as learning. Card 3 was reviewed today and card 4 has no last review; both go to the
// learning list, yet their due time of now + 3,000 is beyond the window and leaves them out of the
// count. Card 1 is due tomorrow and appears nowhere.
TEST(StudyQueue, KindsByStateAndDay) {
    Store store = makeStore({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D"), makeCard(4, "D")},
                            {{1, reviewState(nextDay + 10, now - 86'400)},
                             {2, learningState(now - 60, dayStart - 3'600)},
                             {3, learningState(now + 3'000, now - 60)},
                             {4, learningState(now + 3'000, std::nullopt)}},
                            crt);
    auto queue = StudyQueues(store).studyQueue(std::nullopt, now, StudyScope::all);
    EXPECT_EQ(ids(queue.main), std::vector<int64_t>{2});
    EXPECT_EQ(ids(queue.learning), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(StudyQueues(store).studyCounts(std::nullopt, now, StudyScope::all),
              (Store::StudyCounts{0, 1, 0}));
}

// Narrowing the scope drops the askable reviewed card 1, taking reviews from 2 to 1. The askable
// new card 2 is counted in both scopes. Suspended and deleted cards count in neither.
TEST(StudyQueue, VisualOnlyLeavesOutWhatAWalkCanAsk) {
    BundleCard askableReviewed = makeCard(1, "D");
    BundleCard askableNew = makeCard(2, "D", 0);
    BundleCard silent = makeCard(3, "D");
    silent.voice_eligible = false;
    BundleCard suspended = makeCard(4, "D");
    suspended.suspended = true;
    BundleCard deleted = makeCard(5, "D");
    deleted.deleted = true;
    const fsrs::FSRSCard due = reviewState(now - 10, now - 86'400);
    Store store = makeStore({askableReviewed, askableNew, silent, suspended, deleted},
                            {{1, due}, {3, due}, {4, due}, {5, due}}, crt);
    EXPECT_EQ(StudyQueues(store).studyCounts(std::nullopt, now, StudyScope::visualOnly),
              (Store::StudyCounts{1, 0, 1}));
    EXPECT_EQ(StudyQueues(store).studyCounts(std::nullopt, now, StudyScope::all),
              (Store::StudyCounts{1, 0, 2}));
}

// New cards over the limit, reviews over a lowered one, learning in and
// beyond the learn-ahead window, a cut new allowance and a silent card, under
// two spellings of one deck.
Store mixedDecks() {
    std::vector<BundleCard> cards = newCards(1, 30, "A::B");
    for (BundleCard& card : newCards(100, 12, "A::C"))
        cards.push_back(card);
    std::vector<std::pair<int64_t, fsrs::FSRSCard>> states;
    // Fifteen due reviews alternate between the composed and decomposed spelling of one top deck,
    // so they must be pooled under a single limit, set to 9 below. Higher IDs are due earlier,
    // from 2,000 to 2,140 seconds ago, so due order is the reverse of ID order.
    for (int64_t id = 200; id < 215; ++id) {
        cards.push_back(makeCard(id, id % 2 ? "Caf\u00e9" : "Cafe\u0301::Menu"));
        states.emplace_back(id, reviewState(now - 10 * static_cast<double>(id), now - 86'400));
    }
    // Due times step by 400 seconds from now to now + 2,000. Cards 300 to 303 are inside the
    // 1,200-second window at the start, and 304 and 305 enter it as the clock moves on.
    for (int64_t id = 300; id < 306; ++id) {
        cards.push_back(makeCard(id, "Z"));
        states.emplace_back(id, learningState(now + 400 * static_cast<double>(id - 300), now - 60));
    }
    cards.push_back(makeCard(400, "Z", 0));
    cards.back().voice_eligible = false;
    Store store = makeStore(cards, states, crt);
    store.newDoneToday["A"] = 4;
    store.deckOverrides["Caf\u00e9"].reviewsPerDay = 9;
    return store;
}

TEST(StudyCounts, EveryTopDeckAtOnceCountsAsEachDeckAlone) {
    const Store store = mixedDecks();
    for (StudyScope scope : {StudyScope::all, StudyScope::visualOnly}) {
        const auto together = StudyQueues(store).countsByTopDeck(now, scope);
        for (const std::string& top : store.topDecks()) {
            SCOPED_TRACE(top);
            // The map is keyed by canonical name, so the top deck's own spelling must be converted
            // before the lookup. A deck missing from the map is read as all zeros.
            const auto found = together.find(canonicalDeckName(top));
            const Store::StudyCounts counts = found == together.end() ? Store::StudyCounts{} : found->second;
            EXPECT_EQ(counts, StudyQueues(store).studyCounts(top, now, scope));
        }
    }
    // Deck A has 30 + 12 new cards, but 4 of its 20 are done, which leaves 16.
    EXPECT_EQ(StudyQueues(store).countsByTopDeck(now, StudyScope::all).at("A"), (Store::StudyCounts{16, 0, 0}));
}

TEST(StudyCounts, KeptAnswerByAnswerAsTheWholeRecount) {
    // New cards until the allowance is used up, a learning card again, reviews
    // over their limit passed and failed, and the clock moving learning cards
    // into the learn-ahead window between answers.
    const std::vector<std::pair<int64_t, int64_t>> answers{
        {1, 3},  {2, 1},  {1, 3},  {100, 4}, {203, 3}, {205, 1}, {300, 3}, {301, 1}, {3, 3},
        {4, 3},  {5, 3},  {6, 3},  {7, 3},   {8, 3},   {9, 3},   {10, 3},  {11, 3},  {12, 3},
        {101, 3}, {205, 3}, {13, 3}, {14, 3}, {15, 3},  {16, 3},  {17, 3}};
    for (StudyScope scope : {StudyScope::all, StudyScope::visualOnly}) {
        SCOPED_TRACE(rawValue(scope));
        Store store = mixedDecks();
        // Built once and kept through all the answers, whereas the StudyQueues it is compared with
        // is made afresh for each check.
        TopDeckCounts kept(store, now, scope);
        EXPECT_EQ(kept.counts(store, now), StudyQueues(store).countsByTopDeck(now, scope));
        double at = now;
        for (const auto& [cardID, grade] : answers) {
            SCOPED_TRACE(cardID);
            at += 90;
            // The store has to take the answer before cardChanged, which is passed the updated
            // store to bring the kept counts in line.
            applyRecorded(store, review().at(at).card(cardID).grade(grade));
            kept.cardChanged(store, cardID);
            // The probes reach 2,000 seconds ahead, but the next answer comes just 90 seconds
            // later. So counts is asked about earlier times after later ones and must not depend
            // on the clock moving forward.
            for (double later : {at, at + 700, at + 2'000})
                EXPECT_EQ(kept.counts(store, later), StudyQueues(store).countsByTopDeck(later, scope));
        }
        // The kept counts are good up to the day's last second. At nextDay they no longer hold and
        // a new object is needed.
        EXPECT_TRUE(kept.holdsAt(store, nextDay - 1));
        EXPECT_FALSE(kept.holdsAt(store, nextDay));
    }
}

TEST(StudyCounts, LearningCountsWithinTheLearnAheadWindow) {
    Store store = makeStore(
        {makeCard(1, "D"), makeCard(2, "D")},
        {{1, learningState(now + 1'200, now - 60)}, {2, learningState(now + 1'201, now - 60)}}, crt);
    EXPECT_EQ(StudyQueues(store).studyCounts(std::nullopt, now, StudyScope::all).learning, 1);
}

// Card 1 at now + 600 is already within the window and is skipped; of the two beyond it, now +
// 1,500 is the earlier. Once every card lies inside the window, there is no such time and the
// answer is nullopt.
TEST(NextLearningDue, FirstDueBeyondTheLearnAheadWindow) {
    Store store = makeStore({makeCard(1, "D"), makeCard(2, "D"), makeCard(3, "D")},
                            {{1, learningState(now + 600, now - 60)},
                             {2, learningState(now + 3'000, now - 60)},
                             {3, learningState(now + 1'500, now - 60)}},
                            crt);
    EXPECT_EQ(StudyQueues(store).nextLearningDue(std::nullopt, now, StudyScope::all), now + 1'500);
    store.states.at(2) = learningState(now + 300, now - 60);
    store.states.at(3) = learningState(now + 200, now - 60);
    EXPECT_EQ(StudyQueues(store).nextLearningDue(std::nullopt, now, StudyScope::all), std::nullopt);
}

TEST(SessionQueue, LearningListThenMainList) {
    Store store =
        makeStore({makeCard(1, "D"), makeCard(2, "D", 0)}, {{1, learningState(now + 60, now - 60)}}, crt);
    EXPECT_EQ(ids(StudyQueues(store).sessionQueue(std::nullopt, now, StudyScope::all)),
              (std::vector<int64_t>{1, 2}));
}

// --- The walk's new cards --------------------------------------------------------------

TEST(WalkNew, OnlyDecksThatAllowItGiveNewCardsToWalks) {
    // No deck has an override at first, so walks get no new cards. The three askable ones count as
    // locked, the silent one doesn't, and the decks are reported by top-deck name, with A::X
    // listed as A.
    BundleCard silent = makeCard(4, "A", 0);
    silent.voice_eligible = false;
    Store store =
        makeStore({makeCard(1, "B", 0), makeCard(2, "A::X", 0), makeCard(3, "B", 0), silent}, {}, crt);
    EXPECT_TRUE(StudyQueues(store).walkNewQueue(std::nullopt, now).empty());
    EXPECT_EQ(StudyQueues(store).askableNewLockedForWalk(std::nullopt, now), 3);
    EXPECT_EQ(StudyQueues(store).decksWithLockedWalkNew(std::nullopt, now),
              (std::vector<std::string>{"A", "B"}));

    // Opening B frees cards 1 and 3 and leaves card 2 in A::X as the one locked card.
    store.deckOverrides["B"].walkNew = true;
    EXPECT_EQ(ids(StudyQueues(store).walkNewQueue(std::nullopt, now)), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(StudyQueues(store).askableNewLockedForWalk(std::nullopt, now), 1);
    // The deck's summary counts the same from one build of the queue, also for a scope without them.
    for (StudyScope scope : {StudyScope::all, StudyScope::visualOnly}) {
        // new_ is 4 because it includes the silent card, which is in neither voiceNew (2) nor
        // lockedNew (1).
        const Store::DeckSummary whole = StudyQueues(store).deckSummary(std::nullopt, now, scope);
        EXPECT_EQ(whole.voiceNew, 2);
        EXPECT_EQ(whole.lockedNew, 1);
        EXPECT_EQ(whole.new_, 4);
    }
    EXPECT_EQ(StudyQueues(store).deckSummary("B", now, StudyScope::all).lockedNew, 0);
    EXPECT_EQ(StudyQueues(store).deckSummary("A", now, StudyScope::all).voiceNew, 0);
}

// Decks are listed in the order their first card appears in the main list, not alphabetically:
// card 1 puts B ahead of A, and card 3 doesn't list B a second time. The main order is asserted
// first, since the deck order means nothing without it.
TEST(WalkNew, LockedDecksInMainListOrder) {
    BundleCard b1 = makeCard(1, "B", 0);
    b1.position = 1;
    BundleCard a = makeCard(2, "A", 0);
    a.position = 2;
    a.ord = 1;
    BundleCard b2 = makeCard(3, "B", 0);
    b2.position = 3;
    b2.ord = 1;
    Store store = makeStore({b1, a, b2}, {}, crt);
    ASSERT_EQ(ids(StudyQueues(store).studyQueue(std::nullopt, now, StudyScope::all).main),
              (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(StudyQueues(store).decksWithLockedWalkNew(std::nullopt, now),
              (std::vector<std::string>{"B", "A"}));
}

// --- Summaries ---------------------------------------------------------------------

TEST(Summaries, WholeCollectionFirstThenTopDecksInTextOrder) {
    Store store = makeStore({makeCard(1, "B", 0), makeCard(2, "A::x", 0), makeCard(3, "a", 0)},
                            {{3, reviewState(now - 1, now - 86'400)}}, crt);
    // Card 3 was made with zero reviews and would count as new despite its due state. A review
    // count makes it one of the due reviews.
    store.cards.edit()[2].reviews = 4;
    const auto list = StudyQueues(store).summaries(now, true, StudyScope::all);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id(), "*");
    EXPECT_EQ(list[0].label(TeacherLanguage::en), "Whole collection");
    EXPECT_EQ(list[0].label(TeacherLanguage::fr), "Toute la collection");
    // Text order is case-sensitive, with capitals first, and "A" and "a" are separate decks.
    EXPECT_EQ(list[1].name, "A");
    EXPECT_EQ(list[2].name, "B");
    EXPECT_EQ(list[3].name, "a");
    // Reading the numbers: 2 new, 0 learning, 1 review, 1 due by voice, 0 new for walks and 2 new
    // locked, as no deck here allows new cards on walks.
    EXPECT_EQ(list[0], (Store::DeckSummary{std::nullopt, 2, 0, 1, 1, 0, 2}));
    EXPECT_EQ(StudyQueues(store).summaries(now, false, StudyScope::all).size(), 3u);
}

TEST(DeckSummary, TotalAndJsonForm) {
    const Store::DeckSummary summary{std::nullopt, 3, 2, 4, 7, 1};
    // The total adds new, learning and review: 3 + 2 + 4. The voice numbers describe some of the
    // same cards and are left out.
    EXPECT_EQ(summary.total(), 9);
    // Compared as text, so key order matters too. The name is omitted when there is none, and
    // lockedNew isn't written at all.
    EXPECT_EQ(summary.toJson().dump(), R"({"new":3,"learning":2,"review":4,"voiceDue":7,"voiceNew":1})");
    const Store::DeckSummary named{"Lang", 1, 0, 0, 0, 0};
    EXPECT_EQ(named.toJson().dump(),
              R"({"name":"Lang","new":1,"learning":0,"review":0,"voiceDue":0,"voiceNew":0})");
    // A missing voiceNew reads as 0, but a missing voiceDue is an error.
    EXPECT_EQ(Store::DeckSummary::fromJson(
                  nlohmann::json::parse(R"({"new":3,"learning":2,"review":4,"voiceDue":7})")),
              (Store::DeckSummary{std::nullopt, 3, 2, 4, 7, 0}));
    EXPECT_THROW(Store::DeckSummary::fromJson(nlohmann::json::parse(R"({"new":3,"learning":2,"review":4})")),
                 JsonReadError);
    EXPECT_NE(std::hash<Store::DeckSummary>{}(summary), std::hash<Store::DeckSummary>{}(named));
}

// Raw values match exactly, including case; an unknown one gives nullopt rather than a default
// scope.
TEST(StudyScope, RawValuesAndLabels) {
    EXPECT_EQ(studyScopeFromRaw("visual"), StudyScope::visualOnly);
    EXPECT_EQ(studyScopeFromRaw("all"), StudyScope::all);
    EXPECT_EQ(studyScopeFromRaw("Visual"), std::nullopt);
    EXPECT_EQ(rawValue(StudyScope::visualOnly), "visual");
    EXPECT_EQ(label(StudyScope::all, TeacherLanguage::fr), "Toutes les cartes");
    EXPECT_EQ(label(StudyScope::visualOnly, TeacherLanguage::en), "Visual only");
}

} // namespace
} // namespace vellorin
