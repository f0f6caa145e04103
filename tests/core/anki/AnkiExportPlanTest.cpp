// The export plan: the answers given here as Anki review rows, and each card's
// Anki scheduling fields rebuilt from its replayed memory.
#include "core/anki/AnkiExport.hpp"
#include "tests/core/content/RenderStoreSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using fsrs::FSRSCard;
using fsrs::FSRSState;

// Collection days are counted from here, so day n starts at crt + n * 86,400 seconds.
constexpr double crt = 1'700'000'000;
constexpr double day = 86'400;
// Noon of collection day 10.
constexpr double noon = crt + 10 * day + 43'200;

// Learning steps and the 600-second relearning step are in seconds, maximumInterval in days. The
// default parameters are copied into a vector because the constructor takes one.
fsrs::AnkiScheduler scheduler(std::vector<double> learning, int64_t maximumInterval) {
    return fsrs::AnkiScheduler(std::vector<double>(fsrs::FSRSScheduler::defaultParameters.begin(),
                                                   fsrs::FSRSScheduler::defaultParameters.end()),
                               0.9, std::move(learning), {600}, maximumInterval);
}

// Cards 1 to 9 in one deck; card 9 is in the preset "Short" (365 days at most).
Store collection() {
    std::vector<BundleCard> cards;
    // Ids run from 1 in vector order, so the card with id c is at index c - 1. The tests rely on
    // this when they edit a card.
    for (int64_t cid = 1; cid <= 9; ++cid) cards.push_back(render_testing::cardIn("Deck", "q", "a", cid));
    cards[8].preset = "Short";
    Store store = render_testing::storeWith(std::move(cards));
    store.crt = crt;
    store.ankiScheduler = scheduler({60, 600, 3600}, 36500);
    store.ankiSchedulers.emplace("Short", scheduler({60}, 365));
    return store;
}

// Every step happens at noon, so steps of one card are told apart by their place in the vector and
// not by time. The states before and after are given directly; no scheduler computes them.
Store::ReplayStep step(int64_t card, int64_t grade, FSRSCard before, FSRSCard after,
                       std::optional<int64_t> totalMs = std::nullopt) {
    auto entry = std::make_shared<ReviewLogEntry>();
    entry->ts = noon;
    entry->card_id = CardID(card);
    entry->final_grade = grade;
    entry->total_ms = totalMs;
    return {entry, noon, before, after};
}

// The state of a card before its first answer.
const FSRSCard fresh;
FSRSCard learning(double due, std::optional<int64_t> stepIndex = 1, std::optional<double> lastReview = noon) {
    FSRSCard card(FSRSState::learning, stepIndex, 1.0, 5.0, due, lastReview);
    // Set again after construction, so that the card holds exactly stepIndex, even an empty one,
    // whatever the constructor does with it.
    card.step = stepIndex;
    return card;
}
FSRSCard inReview(double due, std::optional<double> lastReview, std::optional<double> stability = 10.0) {
    return FSRSCard(FSRSState::review, std::nullopt, stability, 5.0, due, lastReview);
}
// The default due time is noon plus the one relearning step of 600 seconds.
FSRSCard relearning(double stability, double due = noon + 600) {
    return FSRSCard(FSRSState::relearning, 0, stability, 6.0, due, noon);
}

// Kind follows Anki's review log: 0 learning, 1 review, 2 relearning. It is read from the state
// before the answer, and a review state without stability counts as learning with a last interval
// of 0.
TEST(AnkiExportPlan, AnswersHereBecomeReviewRows) {
    struct Case {
        const char* name;
        Store::ReplayStep step;
        int64_t kind;
        // Positive values are days and negative ones seconds. Due 600 seconds on gives -600. Due
        // at crt + 11 days + 100 is only 43,300 seconds after noon but falls on the next
        // collection day, so it gives 1. A review card due the same day still gets 1.
        int64_t interval;
        // Taken from the state before: due minus last review, 20 days in "againOnReview". A
        // learning span of zero seconds becomes -1, and without a last review the value stays
        // empty.
        std::optional<int64_t> lastInterval;
        // Held between 0 and 60,000: 75,000 is cut to 60,000, and -5 or a missing time becomes 0.
        int64_t milliseconds;
        // Again on a review card is a lapse, but Again on a card already relearning is not.
        int64_t lapses;
    };
    const std::vector<Case> cases{
        {"newCard", step(1, 3, fresh, learning(noon + 600), 4'200), 0, -600, 0, 4'200, 0},
        {"learningEndsNextDay", step(2, 3, learning(noon), learning(crt + 11 * day + 100)), 0, 1, -1, 0, 0},
        {"reviewWithoutStability", step(3, 3, inReview(noon, crt, std::nullopt), inReview(noon + 3 * day, noon)), 0, 3,
         0, 0, 0},
        {"againOnReview", step(4, 1, inReview(noon, noon - 20 * day), relearning(2.0), 75'000), 1, -600, 20, 60'000, 1},
        {"againOnRelearning", step(5, 1, relearning(2.0), relearning(1.5), -5), 2, -600, -600, 0, 0},
        {"dueOnTheReviewDay", step(6, 3, inReview(noon, noon - 5 * day), inReview(noon + 60, noon), 0), 1, 1, 5, 0, 0},
        {"noLastReview", step(7, 3, learning(noon, 0, std::nullopt), inReview(noon + 4 * day, noon)), 0, 4, std::nullopt,
         0, 0},
    };
    std::vector<Store::ReplayStep> steps;
    for (const Case& c : cases) steps.push_back(c.step);
    // Ids end at 9, so this answer must give no row and count neither as an answer nor as a lapse.
    steps.push_back(step(42, 1, inReview(noon, crt), relearning(2.0))); // a card no longer in the collection
    steps.push_back(step(1, 3, learning(noon + 600), inReview(noon + 2 * day, noon)));

    const AnkiExport::Plan plan(collection(), steps, {}, noon);
    // The extra row is card 1's second answer. Asserted because the loop indexes reviews by case.
    ASSERT_EQ(plan.reviews.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const AnkiExport::Review& row = plan.reviews[i];
        EXPECT_EQ(row.card, c.step.entry->card_id.value) << c.name;
        EXPECT_EQ(row.kind, c.kind) << c.name;
        EXPECT_EQ(row.interval, c.interval) << c.name;
        EXPECT_EQ(row.lastInterval, c.lastInterval) << c.name;
        EXPECT_EQ(row.milliseconds, c.milliseconds) << c.name;
        EXPECT_EQ(row.difficulty, c.step.after.difficulty) << c.name;
        EXPECT_TRUE(row.firstHere) << c.name;
        EXPECT_EQ(plan.lapses(row.card), c.lapses) << c.name;
    }
    EXPECT_FALSE(plan.reviews.back().firstHere); // card 1's second answer
    EXPECT_EQ(plan.answers(1), 2);
    EXPECT_EQ(plan.answers(42), 0);
    EXPECT_EQ(plan.lapses(42), 0);
}

// Type and queue are Anki's numbers. Due changes meaning with the queue: the position for a new
// card, seconds since the epoch for a step due today, and a collection day for reviews and for
// steps due on a later day.
TEST(AnkiExportPlan, ScheduleRebuildsAnkisFieldsFromTheMemory) {
    struct Case {
        const char* name;
        int64_t cid;
        int64_t reviewsBeforeImport;
        FSRSCard state;
        AnkiExport::Schedule expected; // type, queue, due, interval, left
    };
    // Noon is on day 10, so noon + 4 days falls on day 14.
    const int64_t day14 = 14;
    // The interval of "review" runs from three days before noon to four after, so 7. Left is the
    // steps still to do: 3 - 1 = 2 for step 1, at least 1 for a step past the end, and the full 3
    // without a step. In relearning the interval comes from the stability: 0.4 is raised to 1, and
    // 400 is cut to 365 by card 9's preset.
    for (const Case& c : std::vector<Case>{
             {"neverReviewedIsNewAtItsPosition", 1, 0, inReview(noon + 4 * day, noon), {0, 0, 77, 0, 0}},
             {"review", 2, 1, inReview(noon + 4 * day, noon - 3 * day), {2, 2, day14, 7, 0}},
             {"reviewWithoutLastReview", 2, 1, inReview(noon + 4 * day, std::nullopt), {2, 2, day14, 1, 0}},
             {"learningStep1Of3", 3, 1, learning(noon + 600, 1), {1, 1, int64_t(noon) + 600, 0, 2}},
             {"learningStep5Of3", 3, 1, learning(noon + 600, 5), {1, 1, int64_t(noon) + 600, 0, 1}},
             {"learningWithoutStep", 3, 1, learning(noon + 600, std::nullopt), {1, 1, int64_t(noon) + 600, 0, 3}},
             {"learningDueOnALaterDay", 3, 1, learning(noon + 4 * day, 1), {1, 3, day14, 0, 2}},
             {"relearningShortIdealInterval", 4, 1, relearning(0.4), {3, 1, int64_t(noon) + 600, 1, 1}},
             {"relearningCappedByThePreset", 9, 1, relearning(400), {3, 1, int64_t(noon) + 600, 365, 1}},
             {"relearningUncapped", 4, 1, relearning(400), {3, 1, int64_t(noon) + 600, 400, 1}},
         }) {
        Store store = collection();
        store.cards.edit()[size_t(c.cid - 1)].reviews = c.reviewsBeforeImport;
        store.states[c.cid] = c.state;
        // The store is moved into the plan, so the card has to be read from plan.store afterwards.
        // 77 is the position, which shows up only in the new card's due.
        const AnkiExport::Plan plan(std::move(store), {}, {}, noon);
        EXPECT_EQ(plan.schedule(plan.store.cards[size_t(c.cid - 1)], 77), c.expected) << c.name;
    }

    // An answer here makes a card reviewed though it had none before the import; a
    // preset without a scheduler of its own takes the default one's three steps.
    Store store = collection();
    store.cards.edit()[2].preset = "Gone";
    store.states[3] = learning(noon + 600, 0);
    // Card 3's own review count is untouched, so this entry alone makes it reviewed.
    store.appReviews[3] = 1;
    store.ankiSchedulers.emplace("Tight", scheduler({60}, 1));
    store.cards.edit()[3].preset = "Tight";
    store.cards.edit()[3].reviews = 1;
    // Stability 10 would give 10 days, but "Tight" allows 1.
    store.states[4] = relearning(10);
    const AnkiExport::Plan plan(std::move(store), {}, {}, noon);
    EXPECT_EQ(plan.schedule(plan.store.cards[2], 0), (AnkiExport::Schedule{1, 1, int64_t(noon) + 600, 0, 3}));
    EXPECT_EQ(plan.schedule(plan.store.cards[3], 0).interval, 1); // a maximum interval of 1 day
}

// Anki fixes a relearning card's interval when the lapse puts it there and keeps it through the
// relearning steps, though each step's answer moves the stability.
TEST(AnkiExportPlan, RelearningKeepsTheIntervalOfItsLapse) {
    // The interval follows the stability right after the latest move from review to relearning:
    // 0.8 gives 1 even when a later step raises it to 3.0, and 5.0 stays 5 when it drops to 2.0. A
    // second lapse replaces the first. With no lapse among the answers, the current stability of
    // 3.0 decides.
    struct Case {
        const char* name;
        std::vector<std::pair<FSRSCard, FSRSCard>> answers; // before, after
        int64_t interval;
    };
    const FSRSCard reviewCard = inReview(noon, noon - 20 * day);
    for (const Case& c : std::vector<Case>{
             {"goodOnAStep", {{reviewCard, relearning(0.8)}, {relearning(0.8), relearning(3.0)}}, 1},
             {"againOnAStep", {{reviewCard, relearning(5.0)}, {relearning(5.0), relearning(2.0)}}, 5},
             {"secondLapse",
              {{reviewCard, relearning(0.8)}, {relearning(0.8), inReview(noon + 2 * day, noon)},
               {inReview(noon + 2 * day, noon), relearning(7.0)}},
              7},
             {"noLapseHere", {}, 3},
         }) {
        Store store = collection();
        store.cards.edit()[3].reviews = 1;
        store.states[4] = relearning(3.0);
        // Keeps the stored state equal to the end of the replay, so the store and the steps agree.
        if (!c.answers.empty()) store.states[4] = c.answers.back().second;
        std::vector<Store::ReplayStep> steps;
        // The grade is 1 throughout, so the cases differ only in their states before and after.
        for (const auto& [before, after] : c.answers) steps.push_back(step(4, 1, before, after));
        const AnkiExport::Plan plan(std::move(store), steps, {}, noon);
        EXPECT_EQ(plan.schedule(plan.store.cards[3], 0).interval, c.interval) << c.name;
    }
}

} // namespace
} // namespace vellorin
