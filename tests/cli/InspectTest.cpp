// The due listing and the card page dump over small collections loaded from a
// scratch support folder.
#include "cli/Inspect.hpp"

#include "cli/CLI.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Renderer.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/store/Store.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sstream>

namespace vellorin {
namespace {

using namespace testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr double now = 1'769'904'000; // 2026-02-01, after every card's due day

// A newline at the end of the text adds no empty line, so the size of the result is the number of
// lines printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

struct Inspect : ::testing::Test {
    StoreSandbox sandbox;

    // The bundle must be in place before the load that reads it. The store's clock is fixed at the
    // same `now` that due() passes to the listing, so both measure from one moment.
    Store load(const nlohmann::json& bundle) {
        sandbox.writeBundle(bundle);
        return Store::load(*sandbox.sync, {}, [] { return now; });
    }

    std::string due(const Store& store) {
        std::ostringstream out;
        CLI::printDue(store, now, out);
        return out.str();
    }

    // Besides returning the text, checks that the result and the text agree: false goes with
    // exactly «card not found», true with anything else. The tests that call this need not check
    // the flag again.
    std::string render(const Store& store, std::optional<std::string> word) {
        std::ostringstream out;
        const bool found = CLI::printRender(store, word, out);
        EXPECT_EQ(found, out.str() != "card not found\n") << out.str();
        return out.str();
    }
};

// Ids run from 1 to count, so list[0] is card 1. The tests change entries by index and then look
// the cards up by id.
nlohmann::json cards(int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= count; ++i)
        list.push_back(cardJson(i, "Deck"));
    return list;
}

TEST_F(Inspect, DueListsAtMostFiveCardsThenAnEllipsisLine) {
    struct Case {
        const char* name;
        int cards;
        size_t cardLines;
        bool closing;
    };
    for (auto [name, count, cardLines, closing] :
         {Case{"empty", 0, 0, false}, Case{"five", 5, 5, false}, Case{"six", 6, 5, true}}) {
        SCOPED_TRACE(name);
        auto printed = lines(due(load(bundleJson(cards(count)))));
        // One heading, the card lines, and the closing line if there is one: 6 cards give 1 + 5 +
        // 1 = 7 lines, 5 cards give 6, none gives the heading alone.
        ASSERT_EQ(printed.size(), 1 + cardLines + (closing ? 1 : 0));
        // The heading counts all the due cards, not just those listed: with six cards it says 6
        // above five lines.
        EXPECT_EQ(printed[0], fmt::format("Deck collection: {} due (voice-eligible).", count));
        for (size_t i = 1; i <= cardLines; ++i)
            EXPECT_TRUE(printed[i].starts_with("  r=")) << printed[i];
        if (closing) {
            EXPECT_EQ(printed.back(), "  …");
        }
    }
}

TEST_F(Inspect, DueCountsOnlyVoiceEligibleCards) {
    nlohmann::json list = cards(3);
    list[1]["voice_eligible"] = false;
    EXPECT_EQ(lines(due(load(bundleJson(list))))[0], "Deck collection: 2 due (voice-eligible).");
}

TEST_F(Inspect, DueQuestionsOnOneLineCutTo70CharactersAlwaysWithAnEllipsis) {
    std::string accented;
    // 80 such characters are 160 scalars and 240 bytes in UTF-8. The cut must keep 70 whole
    // characters, which is 210 bytes; a cut at 70 bytes or 70 scalars would give a different text
    // and fail.
    for (int i = 0; i < 80; ++i)
        accented += "e\u0301"; // one character of two scalars
    std::string hundred(100, 'x');
    nlohmann::json list = cards(4);
    // The line break must come out as a space, or one card would take two lines of the listing.
    list[0]["spoken_question"] = "first line\nsecond line";
    list[1]["spoken_question"] = hundred;
    // Far below 70 characters, yet it is expected with the ellipsis too: the mark does not tell
    // whether anything was cut.
    list[2]["spoken_question"] = "ten chars!";
    list[3]["spoken_question"] = accented;
    auto printed = lines(due(load(bundleJson(list))));

    std::vector<std::string> questions;
    for (size_t i = 1; i < printed.size(); ++i) {
        ASSERT_TRUE(printed[i].starts_with("  r=")) << printed[i];
        // The prefix is cut off by its width, not its value, which works because a recall is
        // printed with one digit, a point and two decimals.
        questions.push_back(printed[i].substr(std::string("  r=0.00  ").size()));
    }
    std::string seventyAccented;
    for (int i = 0; i < 70; ++i)
        seventyAccented += "e\u0301";
    // Contains is used because the order in which the cards are listed is not what this test is
    // about.
    EXPECT_THAT(questions, Contains("first line second line…"));
    EXPECT_THAT(questions, Contains(std::string(70, 'x') + "…"));
    EXPECT_THAT(questions, Contains("ten chars!…"));
    EXPECT_THAT(questions, Contains(seventyAccented + "…"));
}

TEST_F(Inspect, DueMeasuresEachCardWithItsPresetsSchedulerOrTheDefault) {
    nlohmann::json list = cards(2);
    list[0]["preset"] = "Tuned";
    list[0]["spoken_question"] = "tuned";
    // The bundle has no scheduler of this name, so the card must fall back to store.scheduler.
    list[1]["preset"] = "Unknown";
    list[1]["spoken_question"] = "unknown";
    nlohmann::json bundle = bundleJson(list);
    nlohmann::json tuned = presetJson();
    tuned["parameters"][20] = 0.6; // a steeper forgetting curve
    bundle["schedulers"] = {{"Tuned", tuned}};
    Store store = load(bundle);

    // Rounds to two decimals as the listing does, so the expected lines can be compared as text.
    auto recall = [&](const fsrs::FSRSScheduler& scheduler, int64_t cid) {
        return fmt::format("{:.2f}", scheduler.retrievability(store.states.at(cid), now));
    };
    const std::string tunedRecall = recall(store.schedulers.at("Tuned"), 1);
    const std::string defaultRecall = recall(store.scheduler, 2);
    // If both recalls rounded to the same two decimals, the lines below would pass whichever
    // scheduler was used, so the test stops here instead.
    ASSERT_NE(tunedRecall, defaultRecall);
    auto printed = lines(due(store));
    EXPECT_THAT(printed, Contains("  r=" + tunedRecall + "  tuned…"));
    EXPECT_THAT(printed, Contains("  r=" + defaultRecall + "  unknown…"));
}

TEST_F(Inspect, RenderPrintsBothPagesOfTheChosenCard) {
    nlohmann::json list = cards(3);
    list[0]["notetype"] = "Image Occlusion";
    list[0]["reviews"] = 0; // not reviewed before the import: never the default
    list[1]["notetype"] = "Image Occlusion";
    list[1]["ord"] = 2;
    list[2]["ord"] = 0;
    Store store = load(bundleJson(list));

    // The expected pages come from the same Renderer as the command's, so this test covers the
    // choice of card and the headings between the pages, not the HTML itself.
    auto page = [&](int64_t cid, const std::string& header) {
        const BundleCard& card = *store.card(cid);
        return header + "\n" + Renderer::html(card, Renderer::Side::front, store) + "\n=== BACK ===\n" +
               Renderer::html(card, Renderer::Side::back, store) + "\n";
    };
    const std::string basic = page(3, "=== cid 3 ord 0 (Basic) FRONT ===");
    const std::string occlusion = page(2, "=== cid 2 ord 2 (Image Occlusion) FRONT ===");
    // Card 1 is given no ordinal, and the heading then shows -1.
    const std::string withoutOrdinal = page(1, "=== cid 1 ord -1 (Image Occlusion) FRONT ===");

    // A whole number, with or without a plus sign, names a card by id, even the unreviewed card 1.
    // No word, or one that is not entirely a number such as «3x», gives the reviewed occlusion
    // card. A number without a card, 99, finds nothing and does not fall back to that default.
    EXPECT_EQ(render(store, "3"), basic);
    EXPECT_EQ(render(store, "+3"), basic);
    EXPECT_EQ(render(store, "1"), withoutOrdinal);
    EXPECT_EQ(render(store, std::nullopt), occlusion);
    EXPECT_EQ(render(store, "3x"), occlusion);
    EXPECT_EQ(render(store, "99"), "card not found\n");
}

// Card 1 is an occlusion card without reviews and card 2 is of another type. Neither may be taken
// as the default.
TEST_F(Inspect, RenderWithoutAReviewedOcclusionCardFindsNothing) {
    nlohmann::json list = cards(2);
    list[0]["notetype"] = "Image Occlusion";
    list[0]["reviews"] = 0;
    EXPECT_EQ(render(load(bundleJson(list)), std::nullopt), "card not found\n");
}

// The command, not only its text, fails for a card that is not there.
TEST_F(Inspect, RenderOfAMissingCardEndsWithStatusOne) {
    // The returned store is dropped; the call is made for the bundle it writes, which the command
    // then loads for itself.
    load(bundleJson(cards(2)));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(CLI::main({"render", "99"}, out, err), 1);
    // Compared before the second command, which appends its pages to the same stream.
    EXPECT_EQ(out.str(), "card not found\n");
    EXPECT_EQ(CLI::main({"render", "2"}, out, err), 0) << err.str();
}

// A 4 by 4 red PNG.
constexpr std::string_view tinyPNG{
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02"
    "\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x47\x0c\xc4"
    "\x71\x00\xae\x93\x0f\xf1\xd0\x5f\x23\x9e\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69};

TEST_F(Inspect, MnemonicContextIsOneSortedLineOfWhatTheCoachSends) {
    nlohmann::json first = cardJson(7, "Geo::Andes");
    // The slash is there for the escape checked below, and the picture name matches the file
    // written to the media folder.
    first["fields"] = {{"Front", "Capital of Peru / Andes <img src=\"here.png\">"}, {"Back", "Lima"}};
    nlohmann::json second = cardJson(8, "Geo");
    // The missing picture stands first and the existing one second, so trying the second after the
    // first failed would show up as a picture in the result.
    second["fields"] = {{"Front", "<img src=\"gone.png\"> <img src=\"here.png\">"}, {"Back", "Quito"}};
    const Store store = load(bundleJson({first, second}));
    // The bytes contain zeros, so the view carries its length, 69, and the string made from it
    // keeps them all. No file is written for gone.png.
    writeFileAtomically(store.mediaDir / "here.png", std::string(tinyPNG));
    MnemonicStore hooks;
    // Past hooks reach «avoid» only when another one is asked for: the same card gives an empty
    // list with false and this hook with true.
    hooks.history[7] = {"Lima rhymes with Peru"};
    TeacherLanguage::setOverride(TeacherLanguage::en);
    // Checks the form of each line, one newline and no space after a key's colon, then returns the
    // raw text along with the parsed object, since parsing loses the form.
    auto context = [&](int64_t id, bool another) {
        std::ostringstream out;
        CLI::printMnemonicContext(store, hooks, id, another, out);
        const std::string text = out.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        EXPECT_EQ(text.find("\": "), std::string::npos) << "compact";
        return std::pair{text, nlohmann::json::parse(text)};
    };
    const auto [text, json] = context(7, false);
    EXPECT_EQ(json["cardID"], "7");
    EXPECT_EQ(json["avoid"], nlohmann::json::array());
    EXPECT_EQ(json["language"], "en");
    EXPECT_EQ(json["deck"], "Geo::Andes");
    ASSERT_EQ(json["images"].size(), 1u);
    EXPECT_FALSE(json["images"][0].get<std::string>().empty());
    EXPECT_EQ(json.size(), 12u);
    // Looked for in the raw text because parsing turns the escaped slash back into a plain one.
    EXPECT_NE(text.find("Peru \\/ Andes"), std::string::npos) << text;
    // With sorted keys «answer» comes before «avoid» and «cardID», so it must open the line.
    EXPECT_TRUE(text.starts_with("{\"answer\":"));
    EXPECT_EQ(context(7, true).second["avoid"], nlohmann::json::array({"Lima rhymes with Peru"}));
    // Only the first picture is tried: a missing one leaves no picture, whatever follows.
    EXPECT_EQ(context(8, false).second["images"], nlohmann::json::array());
    // The override is shared by the whole process, so it is taken back for the tests that run
    // after this one.
    TeacherLanguage::setOverride(std::nullopt);
    std::ostringstream ignored;
    try {
        CLI::printMnemonicContext(store, hooks, 99, false, ignored);
        // Reached only if the call above returns; an unknown card must throw rather than print a
        // line with nothing in it.
        FAIL() << "no error";
    } catch (const CLI::TestFailure& failure) {
        EXPECT_STREQ(failure.what(), "FAILED: card not found");
    }
}

} // namespace
} // namespace vellorin
