// The load's replay against the same answers given one review at a time
// through the per-review steps that recording uses (ankiAnswer, count, move).
#include "core/store/Corrections.hpp"
#include "core/store/Replay.hpp"

#include "StoreTestSupport.hpp"
#include "core/collection/CollectionDay.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using namespace testing_support;

constexpr double crt = 1'700'000'000;
constexpr double switchAt = Store::schedulerSwitchAt;

// The replay written plainly: every review looks up its card, state and scheduler.
void replayOneByOne(Store& store, const std::vector<ReviewLogEntry>& log) {
    const auto lines = std::make_shared<const std::vector<ReviewLogEntry>>(log);
    const Corrections corrections(*lines);
    struct Pick {
        double at;
        double ts;
        size_t index;
    };
    std::vector<Pick> picks;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!corrections.stands(log[i])) continue;
        const double at = log[corrections.root(i)].ts;
        if (Replay::isUsableTime(at) && Replay::isUsableTime(log[i].ts)) picks.push_back({at, log[i].ts, i});
    }
    std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
        return a.at < b.at || (a.at == b.at && a.ts < b.ts);
    });
    for (const Pick& pick : picks) {
        const ReviewLogEntry& entry = (*lines)[pick.index];
        const auto rating = fsrs::ratingFromRaw(entry.final_grade);
        const BundleCard* card = store.card(entry.card_id.value);
        if (!rating || !card) continue;
        auto state = store.states.find(entry.card_id.value);
        if (state == store.states.end()) continue;
        const fsrs::FSRSCard before = state->second;
        const fsrs::FSRSCard after =
            pick.at >= switchAt
                ? Replay::ankiAnswer(store, *card, before, *rating, pick.at)
                : store.schedulerFor(*card).review(Replay::engineInput(before), *rating, pick.at);
        store.replay.push_back(
            {std::shared_ptr<const ReviewLogEntry>(lines, &entry), pick.at, before, after});
        state->second = after;
        Replay::count(store, card, entry.card_id.value, before, after, entry.final_grade, pick.at);
    }
}

// Two presets, deleted cards, a card id shared by two cards, states due on
// many days (so answers after the switch see a loaded window), and a log of
// reviews before and after the switch with corrections, cancellations,
// lapses, unknown cards and grades that cannot be answered, over about six
// weeks however many reviews it holds.
struct Collection {
    static constexpr double today = switchAt + 20 * 86'400.0;
    Store store = makeStore({});
    std::vector<ReviewLogEntry> log;

    explicit Collection(int reviews) {
        std::vector<BundleCard> cards;
        for (int64_t cid = 1; cid <= 60; ++cid) {
            BundleCard card = makeCard(cid, cid % 3 == 0 ? "Lang::French" : "Music", cid > 56 ? 0 : cid % 4);
            if (cid % 2 == 0) card.preset = "P";
            card.deleted = cid % 11 == 0;
            cards.push_back(card);
        }
        cards.push_back(makeCard(5, "Other")); // a second card with id 5
        store = makeStore(cards, {}, crt);
        store.dayStart = startOfCollectionDay(collectionDay(today, crt), crt);
        fsrs::SchedulerConfig preset = defaultPreset();
        preset.desiredRetention = 0.85;
        store.schedulers.emplace("P", fsrs::FSRSScheduler(preset, fsrs::Fuzzing::off));
        store.ankiSchedulers.emplace("P", fsrs::AnkiScheduler(preset));
        for (int64_t cid = 1; cid <= 60; ++cid) {
            if (cid % 5 == 0) continue; // new cards
            // Some are due 1,024 days after another card: days far apart that a small cache mixes up.
            const double due = switchAt - 30 * 86'400.0 + static_cast<double>(cid % 40) * 86'400.0 +
                               (cid % 13 == 0 ? 1'024 * 86'400.0 : 0);
            store.states.at(cid) = cid % 7 == 0 ? learningState(due, due - 2 * 86'400.0)
                                                : reviewState(due, due - 10 * 86'400.0, 3 + cid % 9);
        }
        for (size_t i = 0; i < store.cards.size(); ++i) {
            const BundleCard& card = store.cards[i];
            if (card.deleted || store.cardsByID.at(card.cid) != i) continue;
            const fsrs::FSRSCard& state = store.states.at(card.cid);
            if (Replay::countsInDueLoad(state, crt))
                store.dueLoad[card.preset.value_or("")][collectionDay(state.due, crt)] += 1;
        }

        uint64_t seed = 3;
        const auto next = [&](uint64_t below) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return (seed >> 33) % below;
        };
        double t = switchAt - 25 * 86'400.0;
        for (int i = 0; i < reviews; ++i) {
            t += (600 + static_cast<double>(next(1'800))) * 3'000 / reviews;
            // 57 to 60 are first reviewed today; 61 and 62 have no card.
            const uint64_t pick = next(40);
            const auto cid = static_cast<int64_t>(pick == 0                 ? 61 + next(2)
                                                  : t >= today && pick < 10 ? 57 + next(4)
                                                                            : 1 + next(56));
            log.push_back(review().at(t).card(cid).grade(next(30) == 0 ? 7 : static_cast<int64_t>(1 + next(4))));
            if (next(25) == 0 && log.size() > 4) {
                const ReviewLogEntry& target = log[log.size() - 1 - next(4)];
                log.push_back(review().at(t + 1).card(target.card_id).grade(static_cast<int64_t>(next(5))).overrides(target.ts));
            }
        }
    }
};

// Enough answers after the switch (30,000 reviews) and the replay answers
// the two presets side by side, on a machine with cores to spare.
TEST(ReplayReference, TheLoadsReplayGivesWhatAnsweringEachReviewInTurnGives) {
    for (int reviews : {3'000, 30'000}) {
        SCOPED_TRACE(reviews);
        Collection collection(reviews);
        Store expected = collection.store;
        replayOneByOne(expected, collection.log);
        Store store = collection.store;
        Replay::run(store, collection.log, {});

        ASSERT_GT(expected.replay.size(), static_cast<size_t>(reviews) * 5 / 6);
        ASSERT_EQ(store.replay.size(), expected.replay.size());
        for (size_t i = 0; i < store.replay.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(*store.replay[i].entry, *expected.replay[i].entry);
            EXPECT_EQ(store.replay[i].at, expected.replay[i].at);
            EXPECT_EQ(store.replay[i].before, expected.replay[i].before);
            ASSERT_EQ(store.replay[i].after, expected.replay[i].after);
        }
        EXPECT_EQ(store.states, expected.states);
        expectSameCounts(store, expected);
        EXPECT_FALSE(store.newDoneToday.empty());
        EXPECT_FALSE(store.reviewsDoneToday.empty());
    }
}

} // namespace
} // namespace vellorin
