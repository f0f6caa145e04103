// The history of a loaded store lists what reading its logs again lists:
// corrections standing for the review they correct, a cancelled review left
// out, a review of a card no longer there, reviews sharing a time, a peer's
// lines and a review recorded after the load; and so does a store replayed
// without its merged lines.
#include "core/history/ReviewHistory.hpp"

#include "core/history/HistorySearch.hpp"
#include "core/log/ReviewLog.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

constexpr double start = 1'767'400'000.0;

// The line as a walk writes it: with what was heard, unless it is a correction.
ReviewLogEntry heard(const testing_support::ReviewLine& line) {
    ReviewLogEntry entry = line;
    entry.mode = "voice";
    if (!entry.overrides_ts)
        entry.transcript = "heard " + std::to_string(static_cast<int64_t>(entry.ts - start));
    return entry;
}

void expectSame(const ReviewHistory& history, const std::vector<Store::HistoryItem>& items) {
    ASSERT_EQ(history.size(), items.size());
    for (size_t row = 0; row < items.size(); ++row) {
        EXPECT_EQ(history[row].root, items[row].root) << row;
        EXPECT_EQ(history[row].effective, items[row].effective) << row;
        EXPECT_EQ(history.ts(row), items[row].root.ts);
        EXPECT_EQ(history.cardID(row), items[row].root.card_id.value);
    }
}

TEST(ReviewHistory, ListsWhatTheLogsListNewestFirst) {
    StoreSandbox sandbox;
    sandbox.writeBundle(bundleJson({cardJson(1, "Geo"), cardJson(2, "Geo")}));
    sandbox.appendReview(heard(review().at(start + 100).card(1).grade(3)));
    sandbox.appendReview(heard(review().at(start + 150).card(2).grade(2)));
    sandbox.appendReview(heard(review().at(start + 150).card(1).grade(4))); // the same time, another card
    sandbox.appendReview(heard(review().at(start + 200).card(1).grade(1).overrides(start + 100)));
    sandbox.appendReview(heard(
        review().at(start + 300).card(1).grade(4).overrides(start + 200))); // a chain of two corrections
    sandbox.appendReview(heard(review().at(start + 400).card(9).grade(2))); // a card no longer there
    sandbox.appendReview(heard(review().at(start + 500).card(2).grade(3)));
    sandbox.appendReview(
        heard(review().at(start + 600).card(2).grade(0).overrides(start + 500))); // cancelled
    const std::filesystem::path peer = sandbox.shared() / "devices" / "DEVICE-B.jsonl";
    std::filesystem::create_directories(peer.parent_path());
    sandbox.appendReview(heard(review().at(start + 120).card(2).grade(3)), peer);
    Store store = Store::load(*sandbox.sync);

    const ReviewHistory history = ReviewHistory::of(store);
    expectSame(history, store.historyItems());
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[4].root.ts, start + 100);
    EXPECT_EQ(history[4].effective.final_grade, 4);
    EXPECT_EQ(history.rowAt(start + 400), std::optional<size_t>(0));
    EXPECT_EQ(history.rowAt(start + 200), std::nullopt);

    // A review recorded after the load is listed, the history made before keeping its rows.
    store.record(heard(review().at(start + 700).card(2).grade(3)));
    expectSame(ReviewHistory::of(store), store.historyItems());
    EXPECT_EQ(ReviewHistory::of(store)[0].root.ts, start + 700);
    // Read in the order of the lines: the loaded ones by time (the peer's merged in), then the one since.
    {
        const ReviewHistory now = ReviewHistory::of(store);
        std::vector<double> read;
        for (uint32_t row : now.readingOrder()) read.push_back(now.ts(row) - start);
        EXPECT_EQ(read, (std::vector<double>{100, 120, 150, 150, 400, 700}));
        EXPECT_TRUE(ReviewHistory().readingOrder().empty());
    }
    EXPECT_EQ(history.size(), 5u);

    // The newest rows alone: those of the full history from the oldest line
    // taken on, a correction of an older line left to the full history.
    struct Newest {
        size_t lines;
        std::vector<double> roots;
        bool complete;
    };
    for (const Newest& newest : {Newest{2, {start + 700}, false},
                                 Newest{4, {start + 700, start + 400}, false}, Newest{9, {}, true}}) {
        const ReviewHistory head = ReviewHistory::newest(store, newest.lines);
        EXPECT_EQ(head.complete(), newest.complete) << newest.lines;
        if (newest.complete) {
            expectSame(head, store.historyItems());
            continue;
        }
        ASSERT_EQ(head.size(), newest.roots.size()) << newest.lines;
        const ReviewHistory full = ReviewHistory::of(store);
        for (size_t row = 0; row < head.size(); ++row) {
            EXPECT_EQ(head.ts(row), newest.roots[row]);
            EXPECT_EQ(head[row].root, full[row].root);
            EXPECT_EQ(head[row].effective, full[row].effective);
        }
    }

    // A store replayed step by step for an observer keeps no merged lines.
    const Store observed = Store::load(*sandbox.sync, [](const Store::ReplayStep&) {});
    expectSame(ReviewHistory::of(observed), observed.historyItems());
}

// What a row asked and heard, read from its line without a decode where the line is the writer's (or
// with a scan alone where it spells neither key), is what decoding the line gives: escapes in the
// texts, a key's name as a value or inside a text, a key spelled with an escape, a null, lines not in
// the writer's form and a review recorded after the load.
TEST(ReviewHistory, WhatARowSaidIsWhatItsLineDecodesTo) {
    StoreSandbox sandbox;
    sandbox.writeBundle(bundleJson({cardJson(1, "Geo")}));
    const auto said = [](double at, std::optional<std::string> heard, std::optional<std::string> asked) {
        ReviewLogEntry entry = review().at(start + at).card(1).voice();
        entry.transcript = std::move(heard);
        entry.question = std::move(asked);
        return entry;
    };
    for (const ReviewLogEntry& entry :
         {said(1, "fenêtre ouverte", "Où est la **fenêtre** ?"), said(2, std::nullopt, std::nullopt),
          said(3, "il a dit \"oui\" \\ puis\nnon", std::nullopt), said(4, std::nullopt, "a \"question\" ?"),
          said(5, "the \"transcript\" key", "\u0001 ctrl"), said(6, "", "")})
        sandbox.appendReview(entry);
    ReviewLogEntry verdict = said(7, std::nullopt, std::nullopt);
    verdict.verdict = "question";
    sandbox.appendReview(verdict);
    const std::string card = R"("card_id":1,"final_grade":3,"grade_source":"ai","iso":"2026-01-03T00:00:00Z","mode":"voice")";
    for (const std::string& raw :
         {R"({"ts":1767400008.0,)" + card + R"(,"transcript":"written out of order"})",
          R"({)" + card + R"(, "transcript": "spaced", "ts":1767400009.0})",
          R"({)" + card + R"(,"\u0071uestion":"an escaped key","ts":1767400010.0})",
          R"({)" + card + R"(,"transcript":null,"question":"after a null","ts":1767400011.0})",
          R"({)" + card + R"(,"verdict":"transcript partial","ts":1767400012.0})"})
        ReviewLog::appendRaw(raw + "\n", sandbox.sync->config.localLogURL);
    Store store = Store::load(*sandbox.sync);
    store.record(said(13, "recorded since", std::nullopt));

    const ReviewHistory history = ReviewHistory::of(store);
    ASSERT_EQ(history.size(), 13u);
    size_t saying = 0;
    for (size_t row = 0; row < history.size(); ++row) {
        const ReviewLogEntry root = history.root(row);
        const ReviewHistory::Said shown = history.said(row);
        EXPECT_EQ(shown.question, root.question) << row;
        EXPECT_EQ(shown.transcript, root.transcript) << row;
        saying += root.question || root.transcript;
    }
    EXPECT_EQ(saying, 10u);
}

// A walk's turn not heard is a row of its own, placed by its time among the
// reviews, found by the search, and never read as a review.
TEST(ReviewHistory, TurnsNotHeardAreRowsOfTheirOwnAmongTheReviews) {
    StoreSandbox sandbox;
    sandbox.writeBundle(bundleJson({cardJson(1, "Geo"), cardJson(2, "Geo")}));
    for (int i = 1; i <= 4; ++i)
        sandbox.appendReview(heard(review().at(start + 100 * i).card(1 + i % 2).grade(3)));
    const Store store = Store::load(*sandbox.sync);
    const auto turn = [](double at, int64_t card, std::optional<std::string> heard) {
        UnheardTurn made;
        made.ts = at;
        made.card_id = card;
        made.said = "Let's leave it for now.";
        made.heard = std::move(heard);
        return made;
    };
    const std::vector<UnheardTurn> turns{turn(start + 50, 2, std::nullopt), turn(start + 250, 1, "Kathmandu"),
                                         turn(start + 500, 9, std::nullopt)};
    struct Row {
        double at;
        bool unheard;
    };
    const auto expectRows = [&](const ReviewHistory& history, const std::vector<Row>& rows) {
        ASSERT_EQ(history.size(), rows.size());
        size_t unheard = 0;
        for (size_t row = 0; row < rows.size(); ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(history.ts(row), start + rows[row].at);
            EXPECT_EQ(history.isUnheard(row), rows[row].unheard);
            const Store::HistoryItem item = history[row];
            EXPECT_EQ(item.unheard.has_value(), rows[row].unheard);
            if (!item.unheard) continue;
            ++unheard;
            EXPECT_EQ(item.unheard->ts, item.root.ts);
            EXPECT_EQ(item.root.card_id.value, item.unheard->card_id);
            EXPECT_EQ(item.root.transcript, item.unheard->heard);
            EXPECT_EQ(item.effective.final_grade, 0);
            EXPECT_EQ(history.rowAt(item.root.ts), std::optional<size_t>(row));
        }
        EXPECT_EQ(history.unheardCount(), unheard);
    };

    ReviewHistory history = ReviewHistory::of(store);
    history.addUnheard(turns);
    expectRows(history, {{500, true}, {400, false}, {300, false}, {250, true}, {200, false}, {100, false}, {50, true}});
    const HistorySearch index(history, store.cards.get(), store.cardsByID);
    EXPECT_EQ(index.matching(index.places(history), "kathmandu"), std::vector<uint32_t>{3});
    // The reviews the store replays are still the four.
    EXPECT_EQ(store.historyItems().size(), 4u);

    // The newest rows reach back to their oldest line: a turn before it waits for the whole history.
    ReviewHistory head = ReviewHistory::newest(store, 2);
    head.addUnheard(turns);
    expectRows(head, {{500, true}, {400, false}, {300, false}});
    // Without a review at all, the turns are the rows.
    ReviewHistory none;
    none.addUnheard(turns);
    expectRows(none, {{500, true}, {250, true}, {50, true}});
}

} // namespace
} // namespace vellorin
