/*
 * Runs the tutor's core checks on collections made for each test and compares what they print or
 * how they fail. The fixture writes a bundle into a sandbox, generated or built card by card, and
 * a Store is then loaded from it and from the sandbox's log, so a check that relies on logged
 * answers needs a Store loaded after them. A check ends in a ✓ line, in a skip line when the
 * collection is too thin to prove its point, or in a TestFailure. Deliberately broken readers are
 * passed in to show that faults are noticed.
 */
#include "cli/CLI.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/TutorCoreChecks.hpp"
#include "core/base/Files.hpp"
#include "core/collection/ISO.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/walk/TutorRules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cmath>
#include <fstream>
#include <sstream>

namespace vellorin {
namespace {

// Seconds since the epoch with their fraction, the form in which the checks take the current time.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Turns a check's failure into text that can be compared. A check that passes gives a sentence no
// failure uses, so a missing failure shows up as a plain mismatch; other exceptions go through and
// fail the test.
std::string failureOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const CLI::TestFailure& failure) {
        return failure.failure;
    }
    return "(it passed)";
}

// A learner's collection in the sandbox's data folder; the logs stay the sandbox's own.
struct CoreChecks : ::testing::Test {
    // Replaces the whole bundle, so a test can write a second collection over its first. A Store
    // loaded before that does not show the new cards.
    void writeBundle(const std::string& json) { writeFileAtomically(home.support / "data" / "bundle.json", json); }
    void generated(int64_t cards) {
        SyntheticCollection collection;
        collection.cardCount = cards;
        writeBundle(collection.bundleJson());
    }
    // A collection of Basic cards; `card` fills in each one.
    void handMade(int count, const std::function<void(int, nlohmann::json&)>& card) {
        nlohmann::json bundle = {
            {"deck", "collection"},
            {"crt", 1'700'000'000},
            {"scheduler",
             {{"parameters", {0.212, 1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001, 1.8722, 0.1666, 0.796,
                              1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542}},
              {"desired_retention", 0.9}, {"learning_steps", {60.0, 600.0}}, {"relearning_steps", {600.0}},
              {"maximum_interval", 36500}}},
            {"notetypes",
             {{"1", {{"name", "Basic"}, {"css", ""}, {"fields", {"Front", "Back"}},
                     {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", "{{Front}}"},
                                     {"afmt", "{{FrontSide}}<hr id=answer>{{Back}}"}}}}}},
              {"2", {{"name", "Cloze"}, {"css", ""}, {"fields", {"Text", "Back Extra"}},
                     {"templates", {{{"ord", 0}, {"name", "Cloze"}, {"qfmt", "{{cloze:Text}}"},
                                     {"afmt", "{{cloze:Text}}<br>{{Back Extra}}"}}}}}}}},
            {"cards", nlohmann::json::array()}};
        for (int i = 0; i < count; ++i) {
            // The defaults describe a card in review, with three reviews and a due date in the
            // past. Ids count up from 1000, and odd cards go to Art while even ones go to Langues,
            // so a collection of one card has a single deck.
            nlohmann::json one = {{"cid", 1000 + i}, {"nid", 1000 + i}, {"home_deck", i % 2 ? "Art" : "Langues"},
                                  {"notetype", "Basic"}, {"notetype_id", 1}, {"ord", 0},
                                  {"fields", {{"Front", "Q" + std::to_string(i)}, {"Back", "A"}}},
                                  {"spoken_question", "Q" + std::to_string(i)}, {"expected_answer", "A"},
                                  {"voice_eligible", true}, {"suspended", false}, {"reviews", 3},
                                  {"state", {{"state", 2}, {"stability", 20.0}, {"difficulty", 5.0},
                                             {"due", "2026-01-01T00:00:00.000Z"},
                                             {"last_review", "2025-12-01T00:00:00.000Z"}}}};
            // Called after the defaults are filled in and before the card is copied into the
            // bundle, so the callback can override a field or replace the whole state.
            card(i, one);
            bundle["cards"].push_back(one);
        }
        writeBundle(bundle.dump());
    }
    // Reads the collection afresh on each call, including answers that a check has logged in the
    // meantime.
    Store load() { return Store::load(*home.sync); }

    // Declared before home, which is a reference obtained from it: members are initialized in this
    // order, and the sandbox must exist first.
    SelfTest::Sandbox sandbox{"corechecks", "Core"};
    SelfTest::Home& home = sandbox.enter("support");
    std::ostringstream out;
};

TEST_F(CoreChecks, HoldOnAGeneratedCollectionInTheirOrder) {
    generated(6'500);
    // The same moment is used for answering the cards and for the day rule that judges those
    // answers.
    const double T = now();
    const BundleCard chosen = CLI::requeueCheck(out, *home.sync, home.config, T);
    EXPECT_GE(chosen.reviews, 1);
    EXPECT_NE(chosen.state.state, 1);
    // Loaded only after requeueCheck, so that the checks below see the answers it has just logged.
    const Store store = load();
    CLI::dayRuleCheck(out, store, T);
    CLI::deckLinesCheck(out, store, now());
    CLI::dateReaderCheck(out, store);
    CLI::visualScopeCheck(out, store, now());
    CLI::laterTodayCheck(out, store, now());
    CLI::lastDeckCheck(out, store);
    CLI::wordsAndFlagsCheck(out);
    const std::string printed = out.str();
    // Entries that stop in mid-sentence leave out counts that depend on the generated collection.
    // The search asks only that each text is present somewhere in the output.
    for (const char* line :
         {"  ✓ AI grades Again — the card is put back at the end (4 to ask)\n",
          "  ✓ corrected to Good — it is taken back out (3 to ask)\n", "  ✓ the card on screen is left where it is\n",
          "  ✓ corrected Easy down to Again — it comes back\n",
          "  ✓ the day is Anki's day — later-today is due now, tomorrow is not,\n"
          "    and a card graded Good today never returns today\n",
          "  ✓ every deck's line matches the deck screen it opens\n", "  ✓ the fast date reader agrees with the formatter on all ",
          "  ✓ visual-only serves ", "  ✓ the last deck walked is the tutor's newest own grade, whatever came after\n",
          "  ✓ a word is always a command, and one nobody knows is refused: it neither opens the app nor passes\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\nin:\n" << printed;
    }
    // The four lines went to the sandbox's own log, nowhere else.
    std::ifstream log(home.config.localLogURL);
    // Stream buffer iterators hand over every character. Formatted ones would skip white space,
    // and with it the newlines being counted.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'), 4);
}

TEST_F(CoreChecks, ACollectionThatCannotProveThemSkipsThemAndSaysWhy) {
    // No card at all.
    handMade(0, [](int, nlohmann::json&) {});
    struct Row {
        std::function<void()> check;
        std::string skippedLine;
    };
    // Each row loads its Store inside the lambda, so the collection is read when the check runs.
    // The date check prints two lines: its ten samples need no collection and still pass, and only
    // the part about stored dates is skipped.
    const Row empty[] = {
        {[&] { CLI::requeueCheck(out, *home.sync, home.config, now()); },
         "  – a failed card goes back to the end of the walk, and corrections move it — skipped: no card here to answer\n"},
        {[&] { CLI::dayRuleCheck(out, load(), now()); }, "  – the day is Anki's day — skipped: no card here in review to grade\n"},
        {[&] { CLI::deckLinesCheck(out, load(), now()); },
         "  – every deck's line matches the deck screen it opens — skipped: no deck here\n"},
        {[&] { CLI::dateReaderCheck(out, load()); },
         "  ✓ the fast date reader agrees with the formatter on its ten samples\n"
         "  – the fast date reader is the one used for stored dates — skipped: only 0 dates here took it; 10,001 are "
         "needed to tell\n"},
    };
    for (const Row& row : empty) {
        out.str("");
        // Turns a skip into its printed line but lets a real failure through, which the end of
        // this test relies on.
        SelfTest::unlessSkipped(out, row.check);
        EXPECT_EQ(out.str(), row.skippedLine);
    }

    // Nine new cards the tutor could ask beside due ones, in one deck.
    handMade(12, [](int i, nlohmann::json& card) {
        // One shared deck makes the last-deck check skip, and nine new cards are one short of the
        // ten that the visual check needs. The new state replaces the default whole, so stability
        // and last review are gone as well.
        card["home_deck"] = "Art";
        if (i < 9) {
            card["reviews"] = 0;
            card["state"] = {{"state", 1}, {"due", "2026-01-01T00:00:00.000Z"}};
        }
    });
    const Row thin[] = {
        {[&] { CLI::visualScopeCheck(out, load(), now()); },
         "  – visual-only serves on screen what the walk cannot ask — skipped: only 9 new cards here the walk can ask; 10 "
         "are needed\n"},
        {[&] { CLI::lastDeckCheck(out, load()); },
         "  – the last deck walked is the tutor's newest own grade — skipped: two decks with cards are needed to tell "
         "the last walk apart\n"},
    };
    for (const Row& row : thin) {
        out.str("");
        SelfTest::unlessSkipped(out, row.check);
        EXPECT_EQ(out.str(), row.skippedLine);
    }
    // A skip never hides a fault: a reader that takes a date alone fails on a collection with few dates.
    auto lenient = [](std::string_view text) -> std::optional<double> {
        // Accepts a date without a time and leaves all other text to the real reader, so this is
        // the one sample on which it can be caught.
        if (text == "2026-08-10") return 0.0;
        return ISO::scan(text);
    };
    // The samples are tried before the stored dates are counted, so the fault surfaces although
    // this collection has too few dates for the second part.
    EXPECT_EQ(failureOf([&] { SelfTest::unlessSkipped(out, [&] { CLI::dateReaderCheck(out, load(), lenient); }); }),
              "the fast date reader accepted 2026-08-10, which it cannot read");
}

TEST_F(CoreChecks, ACollectionWithNoCardReviewedInAnkiHasOneReviewedInTheSandbox) {
    // Cards in learning, answered in Anki; none of them is in review.
    handMade(3, [](int, nlohmann::json& card) { card["state"] = {{"state", 1}, {"due", "2026-01-01T00:00:00.000Z"}}; });
    const double T = now();
    // The default count of three reviews does not make these cards reviewed ones, because their
    // state is still learning. The check therefore logs Easy answers of its own for two of them
    // first.
    const BundleCard chosen = CLI::requeueCheck(out, *home.sync, home.config, T);
    EXPECT_EQ(chosen.cid, 1000);
    // The three cards and the failed one put back behind them make the 4 to ask.
    EXPECT_TRUE(out.str().starts_with("    (no card here was reviewed in Anki: cards 1000 and 1001 are answered Easy three "
                                      "days ago in the sandbox's log)\n  ✓ AI grades Again — the card is put back at the "
                                      "end (4 to ask)\n"))
        << out.str();
    // The day rule now has its card in review: the second, the first being failed by the check.
    out.str("");
    // Needs a fresh load: the bundle still has all three cards in learning, and only the log holds
    // the Easy answers that bring one into review.
    CLI::dayRuleCheck(out, load(), T);
    EXPECT_TRUE(out.str().starts_with("  ✓ the day is Anki's day")) << out.str();
}

// The smallest walk: the failed card returns behind itself, so one card becomes 2 to ask, and the
// correction to Good takes it back to 1.
TEST_F(CoreChecks, OneCardIsAskedThenPutBackBehindItself) {
    handMade(1, [](int, nlohmann::json&) {});
    CLI::requeueCheck(out, *home.sync, home.config, now());
    EXPECT_NE(out.str().find("(2 to ask)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("(1 to ask)"), std::string::npos) << out.str();
}

TEST_F(CoreChecks, ABrokenDateReaderIsCaughtOnItsSamples) {
    // Large enough that the stored dates are not skipped, so the broken readers meet the full
    // check.
    generated(6'500);
    const Store store = load();
    // A reader that drops the fraction agrees on the collection's whole-millisecond dates, not on a tenth.
    auto wholeSeconds = [](std::string_view text) -> std::optional<double> {
        // Rounds a time ending in .1 down to .0 but passes a refusal on unchanged, so the
        // disagreement lies in the value and not in which texts are accepted.
        auto value = ISO::scan(text);
        return value ? std::optional(std::floor(*value)) : std::nullopt;
    };
    const std::string broken = failureOf([&] { CLI::dateReaderCheck(out, store, wholeSeconds); });
    EXPECT_TRUE(broken.starts_with("date readers disagree on ")) << broken;
    auto lenient = [](std::string_view text) -> std::optional<double> {
        if (text == "2026-08-10") return 0.0;
        return ISO::scan(text);
    };
    // Accepting text that should be refused has a failure message of its own, apart from the one
    // for two differing values.
    EXPECT_EQ(failureOf([&] { CLI::dateReaderCheck(out, store, lenient); }),
              "the fast date reader accepted 2026-08-10, which it cannot read");
}

TEST_F(CoreChecks, PicturesFollowTheSideAndABrokenReaderIsNamed) {
    // Every other card carries its answer's picture; a third shows one with the question too.
    handMade(240, [](int i, nlohmann::json& card) {
        if (i % 2) card["fields"]["Back"] = "A<img src=\"p" + std::to_string(i) + ".jpg\">";
        // Indexes 1, 7, 13 and so on are all odd, so each of these cards also has a picture on its
        // back. Of 240 cards, 120 have a back picture and 40 have both, which gives the counts
        // expected below.
        if (i % 6 == 1) card["fields"]["Front"] = "Q<img src=\"f" + std::to_string(i) + ".png\">";
    });
    const Store store = load();
    CLI::walkPicturesCheck(out, store);
    EXPECT_EQ(out.str(), "  ✓ a walk shows the answer's pictures from the verdict, never before: 120 of 240 askable "
                         "cards bring pictures with the verdict (40 of them several), 40 with the question\n");

    // Ignores whether the card has been answered and always asks for the answered side, so the
    // answer's picture already appears with the question.
    auto showsAllAtOnce = [](const BundleCard& card, bool, const Store& store) {
        return TutorRules::pictures(card, true, store);
    };
    EXPECT_EQ(failureOf([&] { CLI::walkPicturesCheck(out, store, showsAllAtOnce); }),
              "a picture with the answer: the question shows [\"guernica.jpg\"], not []");
    auto twice = [](const BundleCard& card, bool answered, const Store& store) {
        auto shown = TutorRules::pictures(card, answered, store);
        // Repeats the first picture, but only once the card is answered. Card 1 is spared so that
        // the check gets past it and names a card of the collection instead.
        if (answered && card.cid != 1 && !shown.empty()) shown.push_back(shown.front());
        return shown;
    };
    // Card 1001 has index 1, hence both pictures. The repeated p1.jpg is what fails it: the real
    // reader passes on this same card above, although the answer side lists the two pictures in
    // the other order.
    EXPECT_EQ(failureOf([&] { CLI::walkPicturesCheck(out, store, twice); }),
              "card 1001: the verdict shows [\"p1.jpg\", \"f1.png\", \"p1.jpg\"], its answer side [\"f1.png\", \"p1.jpg\"]");

    // The odd indexes from 1 to 197 give 99 cards with a picture, one short of the 100 needed.
    handMade(199, [](int i, nlohmann::json& card) {
        if (i % 2) card["fields"]["Back"] = "A<img src=\"p.jpg\">";
    });
    out.str("");
    // Loads again because the earlier store still holds the 240 cards. The sample cards are
    // checked whatever the collection holds, so their ✓ line comes before the skip.
    SelfTest::unlessSkipped(out, [&] { CLI::walkPicturesCheck(out, load()); });
    EXPECT_EQ(out.str(), "  ✓ the four sample cards show their question's pictures while asked, and their answer's with "
                         "the verdict\n  – a walk shows the answer's pictures from the verdict, never before — skipped: "
                         "only 99 cards here the walk can ask carry a picture; 100 are needed\n");
}

} // namespace
} // namespace vellorin
