// The basis reads the replay trace and the cards directly; here it is held
// against the export plan's reviews and schedules merged the plain way (a
// hash set of keys, one stable sort of everything) on a generated collection
// with corrections, answers dated back, an unsorted Anki history, rows written back from here,
// ties in time, a deleted card and a suspended card answered here.
#include "core/anki/AnkiExport.hpp"
#include "core/stats/CollectionStats.hpp"
#include "core/store/SyntheticCollection.hpp"

#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace vellorin {
namespace {

using testing_support::review;

using Answer = CollectionStats::Answer;

constexpr double asOf = 1'797'100'000;
const StatsCalendar paris{"fr_FR", "Europe/Paris"};

std::vector<Answer> plainMerge(const AnkiExport::Plan& plan, const std::optional<AnkiHistory>& history) {
    std::map<int64_t, int64_t> lastAnki;
    if (history)
        for (const auto& row : history->rows) lastAnki[row.cid] = row.ivl;
    std::vector<double> times;
    for (const auto& review : plan.reviews) times.push_back(review.at);
    const std::vector<int64_t> spent = CollectionStats::answerTimes(times);
    std::vector<Answer> out;
    std::set<std::pair<int64_t, int64_t>> here;
    for (size_t i = 0; i < plan.reviews.size(); ++i) {
        const auto& review = plan.reviews[i];
        const auto anki = lastAnki.find(review.card);
        int64_t last = review.lastInterval ? *review.lastInterval : anki != lastAnki.end() ? anki->second : 0;
        if (review.kind == 1 && review.firstHere && anki != lastAnki.end()) last = anki->second;
        out.push_back({review.at, review.card, review.ease, review.kind, last, review.interval, spent[i], true});
        here.insert({review.card, int64_t(std::floor(review.at * 1000))});
    }
    if (history)
        for (const auto& row : history->rows)
            if (!here.count({row.cid, row.id}))
                out.push_back({double(row.id) / 1000, row.cid, row.ease, row.type, row.lastIvl, row.ivl, row.time, false});
    std::stable_sort(out.begin(), out.end(), [](const Answer& a, const Answer& b) { return a.at < b.at; });
    return out;
}

struct GeneratedBasis : ::testing::Test {
    testing_support::StoreSandbox sandbox;
    std::optional<Store> store;

    void SetUp() override {
        SyntheticCollection plan;
        plan.seed = 45;
        plan.cardCount = 400;
        plan.reviewCount = 6'000;
        plan.contentEditCount = 30;
        plan.firstReviewAt = asOf - 200 * 86'400.0;
        plan.lastReviewAt = asOf - 60;
        const auto files = plan.write(sandbox.support(), sandbox.shared());
        SyncManager sync(SyncConfig::inSupportFolder(sandbox.support(), sandbox.shared(),
                                                     DeviceIdentity{files.deviceIDs[0], "test computer"}),
                         SyncServices{nullptr, nullptr, [](const std::string&) {},
                                      [] { return std::optional<std::filesystem::path>(); }});
        store = Store::load(sync, {}, [] { return asOf; });
        ASSERT_GT(store->replay.size(), 1000u);
    }

    // Anki rows: every tenth answer here written back (left out), one a
    // millisecond later (kept), some at the very moment of an answer here on
    // another card, a card unknown here and a kind no report counts; newest first.
    AnkiHistory history() const {
        AnkiHistory made;
        made.crt = int64_t(store->crt);
        made.source = AnkiHistory::Source::ankiFile;
        for (size_t i = 0; i < store->replay.size(); i += 10) {
            const int64_t card = store->replay.cardID(i), ms = int64_t(std::floor(store->replay.at(i) * 1000));
            made.rows.push_back({ms, card, 3, 12, 4, 8'000, 1});
            made.rows.push_back({ms + 1, card, 2, 30, 12, 9'000, 1});
            if (i % 30 == 0) made.rows.push_back({int64_t(store->replay.at(i)) * 1000, store->cards[i % 400].cid, 1, -600, 0, 7'000, 0});
        }
        made.rows.push_back({int64_t(asOf * 1000) - 5'000, 999, 3, 5, 2, 1'000, 2});
        made.rows.push_back({int64_t(asOf * 1000) - 4'000, store->cards[3].cid, 0, 0, 0, 0, 4});
        std::reverse(made.rows.begin(), made.rows.end());
        return made;
    }
};

TEST_F(GeneratedBasis, BasisMatchesThePlanMergedThePlainWay) {
    // A deleted card and a suspended one answered here.
    for (BundleCard& card : store->cards.edit()) {
        if (card.cid == store->replay.cardID(0)) card.deleted = true;
        if (card.cid == store->replay.cardID(1) && !card.deleted) card.suspended = true;
    }
    // Answers recorded after the load and dated back: the trace is no longer in time order, and
    // one of them shares its moment with an earlier answer to another card.
    const double early = store->replay.at(50);
    for (double at : {early, early - 3'000.5, early + 86'400 * 3.0}) {
        const int64_t card = store->cards[7].cid;
        store->replay.push_back({std::make_shared<ReviewLogEntry>(review().at(at).card(card).grade(2)), at,
                                 testing_support::reviewState(at + 86'400, at - 9 * 86'400.0, 20, 6),
                                 testing_support::reviewState(at + 20 * 86'400.0, at, 24, 6)});
    }
    for (const std::optional<AnkiHistory>& history : {std::optional<AnkiHistory>(), std::optional(this->history())}) {
        const CollectionStats::Basis basis(*store, history, asOf, paris);
        const AnkiExport::Plan plan(Store(*store), store->replay.whole(), {}, asOf);
        const std::vector<Answer> expected = plainMerge(plan, history);
        ASSERT_EQ(basis.answers.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(basis.answers[i], expected[i]) << "answer " << i;
        EXPECT_EQ(CollectionStats::answers(plan, history), expected);

        size_t live = 0;
        for (const BundleCard& card : store->cards) {
            if (card.deleted) continue;
            ASSERT_LT(live, basis.cards.size());
            const CollectionStats::Basis::Card& kept = basis.cards[live++];
            EXPECT_EQ(kept.cid, card.cid);
            EXPECT_EQ(basis.decks[kept.deck], card.home_deck);
            EXPECT_EQ(kept.schedule, plan.schedule(card, 0)) << card.cid;
        }
        EXPECT_EQ(live, basis.cards.size());
    }
}

} // namespace
} // namespace vellorin
