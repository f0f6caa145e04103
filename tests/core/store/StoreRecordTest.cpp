/*
 * Exercises recording a review against a real bundle and log on disk: an answer must reach the log
 * before it changes the loaded store in memory. Tests load a store from the fixture's sandbox,
 * record entries into it, and compare the outcome with the log text, an earlier copy or a second
 * load that reads the same bundle and log. Comparing two loads works because both use one fixed
 * clock and so agree on what today is. Refused or failed entries must leave the log empty and the
 * counters as they were.
 */
#include "core/store/Store.hpp"

#include "StoreSandbox.hpp"
#include "StoreTestSupport.hpp"
#include "core/log/SyncError.hpp"
#include "core/store/StoreDataError.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using namespace testing_support;

// This is 2026-12-15T02:00:00Z, so card 1, due on 10 December, is already overdue at load.
constexpr double loadTime = 1'797'300'000.0;
const Store::Clock fixedClock = [] { return loadTime; };

// The constructor writes the bundle before a test can load it. A test that needs other cards
// overwrites the bundle first and loads afterwards.
struct Recording : ::testing::Test {
    Recording() {
        nlohmann::json fresh = cardJson(2, "Lang::French");
        fresh["reviews"] = 0;
        // Replaces the whole state object, so the stability, difficulty and last review from
        // cardJson are gone. Together with zero reviews this makes card 2 a new card.
        fresh["state"] = {{"state", 1}, {"due", "2026-01-01T00:00:00Z"}};
        nlohmann::json cards = {cardJson(1, "Lang", "2026-12-10T00:00:00Z"), fresh};
        sandbox.writeBundle(bundleJson(cards));
    }
    Store load() const { return Store::load(*sandbox.sync, {}, fixedClock); }
    // A log that does not exist yet reads as an empty string, so tests can compare with "" whether
    // or not the file was created.
    std::string log() const { return readFileIfExists(sandbox.sync->config.localLogURL).value_or(""); }

    StoreSandbox sandbox;
};

TEST_F(Recording, AppendsOneLineThenChangesTheStoreAsTheNextLoadWould) {
    Store store = load();
    const ReviewLogEntry entry = review().at(loadTime + 60).card(1).grade(3);
    const Store::Answer answer = store.record(entry);
    EXPECT_EQ(log(), encodeJsonLine(entry) + "\n");
    EXPECT_EQ(answer.after, store.states.at(1));
    EXPECT_EQ(store.replay.back().at, entry.ts);
    EXPECT_EQ(*store.replay.back().entry, entry);
    EXPECT_EQ(store.appReviews.at(1), 1);
    EXPECT_EQ(store.reviewsDoneToday.at("Lang"), 1);

    // The reload starts from the files alone, so equality here means the update in memory and the
    // replay of the log line reach the same result.
    const Store reloaded = load();
    EXPECT_EQ(reloaded.states.at(1), store.states.at(1));
    EXPECT_EQ(reloaded.dueLoad, store.dueLoad);
    EXPECT_EQ(reloaded.reviewsDoneToday, store.reviewsDoneToday);
}

TEST_F(Recording, AFirstReviewCountsAsNewAndAgainAsALapse) {
    Store store = load();
    store.record(review().at(loadTime + 60).card(2).grade(1));
    // Card 2 lives in Lang::French, yet its first answer is counted under the parent deck Lang.
    EXPECT_EQ(store.newDoneToday.at("Lang"), 1);
    EXPECT_EQ(store.appLapses.at(2), 1);
    store.record(review().at(loadTime + 120).card(2).grade(1));
    // The second answer finds a card that is no longer new, so the new count stays at 1 while the
    // lapses go from 1 to 2.
    EXPECT_EQ(store.newDoneToday.at("Lang"), 1);
    EXPECT_EQ(store.appLapses.at(2), 2);
}

TEST_F(Recording, AReviewBeforeTheSwitchIsAnsweredByAnkiNowAndByFsrsOnReload) {
    Store store = load();
    const double before = Store::schedulerSwitchAt - 3'600;
    const Store::Answer answer = store.record(review().at(before).card(2).grade(3));
    const auto moment = Store::moment(*store.card(2), 0, before, store.crt, load().dueLoad);
    EXPECT_EQ(answer.after, load().ankiScheduler.answer(answer.before, fsrs::FSRSRating::good, moment));
    // The reload replays the logged line from the same starting state, answer.before, but through
    // the FSRS scheduler.
    EXPECT_EQ(load().states.at(2), store.scheduler.review(answer.before, fsrs::FSRSRating::good, before));
}

TEST_F(Recording, AFailedAppendChangesNothing) {
    Store store = load();
    // The log's folder is a file, so the append cannot open the log.
    writeFileAtomically(sandbox.folder.path() / "blocked", "x");
    store.logURL = sandbox.folder.path() / "blocked" / "review_log.jsonl";
    // Taken after the path was broken, so its logURL must not be the one restored below unless it
    // is the broken one; it serves as the baseline for both failures.
    const Store before = store;
    EXPECT_THROW(store.record(review().at(loadTime + 60).card(1).grade(3)), SyncError);
    ReviewLogEntry unencodable = review().at(loadTime + 60).card(1).grade(3);
    unencodable.confidence = std::numeric_limits<double>::quiet_NaN();
    // With a path that differs from the first attempt's only by this assignment, the NaN, which
    // JSON cannot express, is what makes encoding throw.
    store.logURL = before.logURL;
    EXPECT_THROW(store.record(unencodable), JsonWriteError);
    EXPECT_EQ(store.states, before.states);
    EXPECT_EQ(store.replay.size(), before.replay.size());
    EXPECT_EQ(store.appReviews, before.appReviews);
    EXPECT_EQ(store.dueLoad, before.dueLoad);
    EXPECT_EQ(store.reviewsDoneToday, before.reviewsDoneToday);
    EXPECT_EQ(log(), "");
}

// Work off the recording thread reads copies: a copy shares the cards, which
// no answer changes, and keeps the rest as it was when taken.
TEST_F(Recording, ACopyKeepsItsStateAndSharesTheCardsThroughAnAnswer) {
    Store store = load();
    const Store copy = store;
    // An independent load is the yardstick: if the copy shared mutable state with the store,
    // comparing those two would not reveal it.
    const Store reference = load();
    store.record(review().at(loadTime + 60).card(1).grade(3));
    EXPECT_TRUE(copy.cards.sharesWith(store.cards));
    EXPECT_EQ(copy.states, reference.states);
    EXPECT_EQ(copy.replay.size(), reference.replay.size());
    EXPECT_EQ(copy.appReviews, reference.appReviews);
    EXPECT_EQ(copy.dueLoad, reference.dueLoad);
    EXPECT_EQ(copy.reviewsDoneToday, reference.reviewsDoneToday);
    // Guards against an empty proof: the answer did change the store, so the copy's equality with
    // the reference means something.
    EXPECT_NE(store.states.at(1), copy.states.at(1));

    // A card changed in one copy is not changed in the other.
    Store edited = copy;
    // Asking for edit() must separate this copy's cards from the shared ones before the write
    // lands.
    edited.cards.edit()[0].deleted = true;
    EXPECT_FALSE(copy.cards[0].deleted);
    EXPECT_FALSE(store.cards[0].deleted);
}

TEST_F(Recording, UnknownCardsAndGradesAreRefusedWithoutWriting) {
    Store store = load();
    // One card that is not in the bundle, then grades just above and just below the valid range of
    // 1 to 4.
    for (const ReviewLogEntry& entry :
         {review().at(loadTime).card(99).grade(3), review().at(loadTime).card(1).grade(5), review().at(loadTime).card(1).grade(0)}) {
        try {
            store.record(entry);
            // Reached only when record did not throw. The failure is not fatal, so the remaining
            // entries are still tried.
            ADD_FAILURE();
        } catch (const StoreDataError& error) {
            EXPECT_EQ(error.kind(), StoreDataError::Kind::unknownCardOrGrade);
            EXPECT_STREQ(error.what(), "recording review for unknown card/grade");
        }
    }
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(store.appReviews.empty());
}

// A learning step that ran past a day makes its answer today a review of the
// day, whose limit it uses up after a reload as it did when recorded.
TEST_F(Recording, ALearningStepOverADayCountsInTodaysReviews) {
    nlohmann::json learning = cardJson(3, "Lang");
    // Counting whole days from the bundle's crt, a day begins at 2026-12-14T22:13:20Z. The last
    // review lies twelve hours before that and the load after it, so the step crosses a day
    // although less than 24 hours pass.
    learning["state"] = {{"state", 1},
                         {"stability", 3.0},
                         {"difficulty", 5.0},
                         {"due", "2026-12-15T01:00:00Z"},
                         {"last_review", "2026-12-14T10:13:20Z"}};
    sandbox.writeBundle(bundleJson({cardJson(1, "Lang", "2026-12-10T00:00:00Z"), learning}));
    Store store = load();
    store.record(review().at(loadTime + 60).card(3).grade(3));
    EXPECT_EQ(store.reviewsDoneToday.at("Lang"), 1);
    EXPECT_EQ(load().reviewsDoneToday, store.reviewsDoneToday);
}

TEST_F(Recording, TodayStaysThatOfTheLastLoad) {
    Store store = load();
    // The entry is stamped three days after the load, yet it still counts towards the day fixed at
    // load.
    store.record(review().at(loadTime + 3 * 86'400.0).card(1).grade(3));
    EXPECT_EQ(store.reviewsDoneToday.at("Lang"), 1);
}

TEST_F(Recording, AnsweringPreviewsTheRecordedAnswer) {
    Store store = load();
    const BundleCard card = *store.card(1);
    // The preview has to be taken before the record below, which moves the card's state on. Hard
    // corresponds to grade 2.
    const std::optional<fsrs::FSRSCard> preview =
        store.answering(card, fsrs::FSRSRating::hard, loadTime + 60);
    EXPECT_EQ(log(), "");
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, store.record(review().at(loadTime + 60).card(1).grade(2)).after);
    BundleCard stranger = card;
    // Only the cid differs from card 1, so the empty result shows that the lookup goes by cid and
    // not by content.
    stranger.cid = 77;
    EXPECT_EQ(store.answering(stranger, fsrs::FSRSRating::good, loadTime), std::nullopt);
}

} // namespace
} // namespace vellorin
