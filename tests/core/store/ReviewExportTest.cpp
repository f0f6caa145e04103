/*
 * Checks the written form of exports and the values of the shared unknown backup state. The first
 * two tests fill the export structs by hand and compare the whole JSON text, so a renamed key, a
 * changed key order or a null where a key should be left out fails them. The undone answer goes
 * through a Store and a two-line log instead, and is looked for in both the CSV and the JSON.
 */
#include "core/store/ReviewExport.hpp"
#include "core/sync/BackupState.hpp"

#include "core/base/Json.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

TEST(ReviewExport, CardKeysAllPresentButAbsentMemory) {
    // The two empty optionals are the stability and the difficulty. The expected text names
    // neither key, so an absent memory is left out and not written as null.
    CardExport card{7, "Lang", "Basic", "Q?", "A", std::nullopt, std::nullopt, "2026-09-18T15:00:00Z", 2};
    EXPECT_EQ(writeJson(toJson(card)),
              R"({"anki_reviews":2,"answer":"A","card_id":7,"deck":"Lang",)"
              R"("due_iso":"2026-09-18T15:00:00Z","notetype":"Basic","question":"Q?"})");
    card.stability = 3.5;
    card.difficulty = 6.0;
    auto tree = toJson(card);
    EXPECT_EQ(tree["stability"], 3.5);
    EXPECT_EQ(tree["difficulty"], 6.0);
}

TEST(ReviewExport, DocumentHoldsEveryKeyEvenWhenEmpty) {
    Export document{"2026-09-18T15:00:00Z",     "Veruduva", "1", "desk-1a2b3c4d", {},
                    {{{"id", 5}, {"ease", 3}}}, {}};
    EXPECT_EQ(writeJson(toJson(document)),
              R"({"anki_history":[{"ease":3,"id":5}],"app":"Veruduva","cards":[],"device":"desk-1a2b3c4d",)"
              R"("exported_at":"2026-09-18T15:00:00Z","format":"1","reviews":[]})");
}

// An undone answer and its cancelling correction are both lines of the log: the
// exports carry them as written, grade 0 included, so a re-read replays the same.
TEST(ReviewExport, AnUndoneAnswerKeepsItsCorrectionLine) {
    using testing_support::review;
    const Store store = testing_support::makeStore({testing_support::makeCard(7, "Lang")});
    const std::vector<ReviewLogEntry> log{review().at(1'767'400'000).card(7).grade(3), review().at(1'767'400'005).card(7).grade(0).overrides(1'767'400'000)};

    const std::string csv = ReviewExport::csv(log, store);
    // The text searched for starts at the comma before the card's id, so the columns ahead of it
    // are not compared. The grade must stand there as the digit 0, since an empty column would
    // lose the correction.
    EXPECT_NE(csv.find(R"(,7,"Lang","visual","override",0,,,,,)"), std::string::npos) << csv;

    const auto document = nlohmann::json::parse(ReviewExport::json(log, store, std::nullopt, "desk", 1'767'400'010));
    ASSERT_EQ(document["reviews"].size(), 2u);
    EXPECT_EQ(document["reviews"][1]["final_grade"], 0);
    EXPECT_EQ(document["reviews"][1]["overrides_ts"], 1'767'400'000.0);
}

TEST(BackupStateTest, UnknownIsTheEmptyUnhealthyState) {
    const BackupState& state = BackupState::unknown;
    EXPECT_FALSE(state.destination);
    EXPECT_FALSE(state.lastPushAt);
    EXPECT_EQ(state.entriesBackedUp, 0);
    EXPECT_EQ(state.localEntries, 0);
    EXPECT_TRUE(state.peers.empty());
    EXPECT_EQ(state.snapshotCount, 0);
    EXPECT_FALSE(state.message);
    EXPECT_FALSE(state.healthy);
}

} // namespace
} // namespace vellorin
