// The history search: what folds alike, which words a card offers, and which
// reviews a query keeps.
#include "core/history/HistorySearch.hpp"

#include "core/base/Text.hpp"
#include "core/history/ReviewHistory.hpp"
#include "tests/core/collection/ReviewLine.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vellorin {
namespace {

TEST(HistorySearchFold, LooksThroughCaseAccentsLigaturesAndPunctuation) {
    struct Case {
        const char* text;
        const char* folded;
    };
    for (const Case& c : {Case{"« Chef-d’Œuvre »", "chef d oeuvre"}, Case{"Péloponnèse", "peloponnese"},
                          Case{"GUERNICA", "guernica"}, Case{"Straße", "strasse"}, Case{"Æsir", "aesir"},
                          Case{"?!… «»", ""}, Case{"  a  b  ", "a b"}, Case{"ｆｕｌｌ", "ｆｕｌｌ"}})
        EXPECT_EQ(HistorySearch::fold(c.text), c.folded) << c.text;
    EXPECT_TRUE(HistorySearch::terms(" ... ").empty());
    EXPECT_EQ(HistorySearch::terms("chef d'oeuvre"), (std::vector<std::string>{"chef", "d", "oeuvre"}));
}

// ASCII and the Latin accents take paths of their own; beside a Cyrillic letter the same text goes
// through the Unicode tables, and every such character must fold the same both ways.
TEST(HistorySearchFold, ASCIIAndLatinAccentsFoldAsTheUnicodeTablesDo) {
    for (char32_t c = 1; c < 0x250; ++c) {
        std::string one;
        text::appendUtf8(one, c);
        const std::string text = "Ab" + one + "9z" + one;
        const std::string fast = HistorySearch::fold(text);
        const std::string slow = HistorySearch::fold(text + " \u0436");
        EXPECT_EQ(fast + (fast.empty() ? "\u0436" : " \u0436"), slow) << "character " << uint32_t(c);
    }
    // Broken or longer sequences beside Latin accents.
    for (const char* text :
         {"\xC3", "\xC3\xA9\xC3", "\xC3\xA9\xE2\x80\xA6x", "caf\xC3\xA9\xC9\x90", "\xC0\xAF\xC3\xA9"}) {
        const std::string slow = HistorySearch::fold(std::string(text) + " \u0436");
        const std::string fast = HistorySearch::fold(text);
        EXPECT_EQ(fast + (fast.empty() ? "\u0436" : " \u0436"), slow) << text;
    }
}

TEST(HistorySearchWords, FieldsAsPlainTextWithoutClozeNumbersOrOcclusionMasks) {
    BundleCard cloze;
    cloze.fields = {{"Text", "{{c1::Paris::capital}} and {{c2::Rome}}&nbsp;<b>cities</b>"}, {"Back Extra", "Europe"}};
    const std::string folded = HistorySearch::fold(HistorySearch::words(cloze));
    for (const char* word : {"paris", "capital", "rome", "cities", "europe"})
        EXPECT_NE(folded.find(word), std::string::npos) << word;
    for (const char* word : {"c1", "c2", "nbsp"})
        EXPECT_EQ(folded.find(word), std::string::npos) << word;

    BundleCard occlusion;
    occlusion.notetype = "Image Occlusion";
    occlusion.fields = {{"Occlusion", "{{c1::image-occlusion:rect:left=.1}}"}, {"Header", "Bones of the hand"}};
    EXPECT_EQ(HistorySearch::fold(HistorySearch::words(occlusion)), "bones of the hand");
    occlusion.fields.clear();
    occlusion.spoken_question = "q";
    EXPECT_EQ(HistorySearch::words(occlusion), "");

    BundleCard plain;
    plain.spoken_question = "Capital of Peru?";
    plain.expected_answer = "Lima";
    EXPECT_EQ(HistorySearch::words(plain), "Capital of Peru? Lima");
}

// The index folds a card's fields without making them plain where they hold nothing plain text
// strips: what it holds must be the fold of the card's plain words, whatever white space, markup,
// references, sounds, clozes or scripts a field holds.
TEST(HistorySearchWords, TheIndexHoldsTheFoldOfTheCardsPlainWords) {
    for (const char* value :
         {"lune perro", "  deux  espaces\tet\nligne  ", "s\xC3\xA9p\x1F" "ar\x1E" "\x1Cr\xC3\xA9s", "no\u00A0break\u2003em\u3000ideo",
          "<b>gras</b> et <i>it</i>", "A &amp; B &nbsp; C &#233;t&eacute;", "[sound:voix.mp3] \xC3\xA9" "coute",
          "{{c1::Paris::capitale}} et {{c2::Rome}}", "<style>p { color: red }</style>vu", " \u0301seul  ",
          "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC \xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
          "", "a<b", "x [sound:", "Stra\xC3\x9F" "e \xC5\x92uvre"}) {
        BundleCard card;
        card.fields = {{"Front", value}, {"Back", " Ende "}};
        EXPECT_EQ(HistorySearch::foldedWords(card), HistorySearch::fold(HistorySearch::words(card))) << value;
        card.notetype = "Image Occlusion";
        card.fields = {{"Occlusion", value}, {"Header", value}};
        EXPECT_EQ(HistorySearch::foldedWords(card), HistorySearch::fold(HistorySearch::words(card))) << value;
    }
    BundleCard plain;
    plain.spoken_question = "Capital of  Peru?";
    plain.expected_answer = "Lima";
    EXPECT_EQ(HistorySearch::foldedWords(plain), "capital of peru lima");
}

Store::HistoryItem review(double ts, int64_t cardID, std::optional<std::string> transcript = std::nullopt,
                          std::optional<std::string> question = std::nullopt) {
    ReviewLogEntry entry;
    entry.ts = ts;
    entry.card_id = CardID(cardID);
    entry.transcript = std::move(transcript);
    entry.question = std::move(question);
    return {entry, entry};
}

TEST(HistorySearchFilter, EveryWordMustOccurInTheCardOrInWhatWasAskedAndHeard) {
    BundleCard discobole;
    discobole.cid = 1;
    discobole.spoken_question = "Qui a sculpté le Discobole ?";
    discobole.expected_answer = "Myron";
    BundleCard athlete;
    athlete.cid = 2;
    athlete.spoken_question = "Un athlète célèbre";
    const std::vector<BundleCard> cards = {discobole, athlete};
    const std::unordered_map<int64_t, size_t> byID = {{1, 0}, {2, 1}};
    const std::vector<Store::HistoryItem> items = {
        review(30, 1, "je crois Myron"), review(20, 2), review(10, 9, "un mot perdu", "Quelle **statue** ?")};
    const HistorySearch index(items, cards, byID);

    auto kept = [&](const char* query) {
        std::vector<double> times;
        for (const Store::HistoryItem& item : index.filter(items, query))
            times.push_back(item.root.ts);
        return times;
    };
    EXPECT_EQ(kept("je crois discobole"), (std::vector<double>{30}));
    EXPECT_TRUE(kept("je crois discobole zèbre").empty());
    EXPECT_EQ(kept("ATHLETE"), (std::vector<double>{20}));
    // A review whose card left the collection is found by what was asked and heard.
    EXPECT_EQ(kept("statue perdu"), (std::vector<double>{10}));
    EXPECT_EQ(kept(" -- "), (std::vector<double>{30, 20, 10}));
    EXPECT_EQ(kept("u"), (std::vector<double>{30, 20, 10}));
    // One letter or digit: only the texts that hold it.
    EXPECT_EQ(kept("Y"), (std::vector<double>{30}));
    EXPECT_EQ(kept("y q"), (std::vector<double>{30}));
    EXPECT_TRUE(kept("z").empty());
    EXPECT_TRUE(kept("7").empty());
}


// Made from the lines of the logs, where rows that say nothing are not decoded, the index finds what one
// made from every decoded review finds: accented and plain texts, rows without texts, a correction, a card
// gone, a key written with an escape and a review recorded after the load.
TEST(HistorySearchIndex, OfTheLogsFindsWhatTheDecodedReviewsFind) {
    using testing_support::cardJson;
    constexpr double start = 1'767'400'000.0;
    testing_support::StoreSandbox sandbox;
    nlohmann::json chateau = cardJson(1, "Geo"), peru = cardJson(2, "Geo");
    chateau["spoken_question"] = "Où est le Château Frontenac ?";
    chateau["expected_answer"] = "Québec";
    peru["spoken_question"] = "Capital of Peru?";
    peru["expected_answer"] = "Lima";
    sandbox.writeBundle(testing_support::bundleJson({chateau, peru, cardJson(3, "Geo")}));
    const auto said = [&](double at, int64_t card, std::optional<std::string> heard,
                          std::optional<std::string> asked = std::nullopt) {
        ReviewLogEntry entry = testing_support::review().at(start + at).card(card).grade(3);
        entry.transcript = std::move(heard);
        entry.question = std::move(asked);
        return entry;
    };
    sandbox.appendReview(said(100, 1, "À Québec, je crois"));
    sandbox.appendReview(said(110, 2, std::nullopt));
    sandbox.appendReview(said(120, 2, "lima", "Capital of **Peru**?"));
    sandbox.appendReview(said(130, 3, std::nullopt));
    ReviewLogEntry correction = testing_support::review().at(start + 140).card(1).grade(4).overrides(start + 100);
    sandbox.appendReview(correction);
    sandbox.appendReview(said(150, 9, "Cuzco était inca"));
    sandbox.appendReview(said(160, 3, "Straße"));
    // The last line's key spelled with an escape, which reads as the same key.
    const std::filesystem::path log = sandbox.sync->config.localLogURL;
    std::string lines = (std::ostringstream() << std::ifstream(log).rdbuf()).str();
    const size_t key = lines.rfind("\"transcript\"");
    ASSERT_NE(key, std::string::npos);
    lines.replace(key, 12, "\"\\u0074ranscript\"");
    std::ofstream(log, std::ios::trunc) << lines;
    Store store = Store::load(*sandbox.sync);
    store.record(said(170, 2, "Machu Picchu"));

    const ReviewHistory history = ReviewHistory::of(store);
    const std::vector<Store::HistoryItem> items = store.historyItems();
    const HistorySearch ofLines(history, store.cards.get(), store.cardsByID);
    const HistorySearch ofItems(items, store.cards.get(), store.cardsByID);
    EXPECT_EQ(ofLines.textCount(), ofItems.textCount());
    const HistorySearch::Places places = ofLines.places(history);
    // Placed as it is built (the rows newest first, read oldest first), the rows find the same texts.
    const auto [built, placed] = HistorySearch::withPlaces(history, store.cards.get(), store.cardsByID);
    EXPECT_EQ(placed.card, places.card);
    EXPECT_EQ(placed.heard, places.heard);
    EXPECT_EQ(placed.cards, places.cards);
    struct Case {
        const char* query;
        std::vector<double> found; // seconds after the start
    };
    for (const Case& c :
         {Case{"quebec crois", {100}}, Case{"QUÉBEC", {100}}, Case{"lima peru", {170, 120, 110}},
          Case{"strasse", {160}}, Case{"cuzco etait", {150}}, Case{"machu", {170}}, Case{"frontenac", {100}},
          Case{"q3", {160, 130}}, Case{"zebre", {}}, Case{"", {170, 160, 150, 130, 120, 110, 100}}}) {
        std::vector<double> byLines, byItems;
        for (uint32_t row : ofLines.matching(places, c.query)) byLines.push_back(history.ts(row) - start);
        for (const Store::HistoryItem& item : ofItems.filter(items, c.query))
            byItems.push_back(item.root.ts - start);
        EXPECT_EQ(byLines, c.found) << c.query;
        EXPECT_EQ(byItems, c.found) << c.query;
    }
}


// A history long enough to be placed on several cores: rows sharing a time, cards gone (numbered as their
// first row comes) and heard texts spread through it are placed as the items themselves are searched.
TEST(HistorySearchIndex, ALongHistoryIsPlacedAsItsItemsAreSearched) {
    BundleCard sonata, riviere;
    sonata.cid = 1;
    sonata.spoken_question = "Sonata";
    riviere.cid = 2;
    riviere.spoken_question = "Rivière";
    const std::vector<BundleCard> cards = {sonata, riviere};
    const std::unordered_map<int64_t, size_t> byID = {{1, 0}, {2, 1}};
    std::vector<Store::HistoryItem> items;
    for (int i = 0; i < 200'000; ++i) {
        const double ts = 1e9 - i / 2; // two rows a time
        const int64_t card = i % 5 < 2 ? 1 + i % 5 : 100 + i % 7;
        std::optional<std::string> heard;
        if (i % 11 == 0) heard = i % 3 ? "la rivière" : "une sonate";
        items.push_back(review(ts, card, heard));
    }
    const ReviewHistory history(items);
    const HistorySearch index(history, cards, byID);
    const HistorySearch::Places places = index.places(history);
    EXPECT_EQ(places.cards, 2u + 7u);
    // Placed as the index is built, the rows find the same texts.
    const auto [built, placed] = HistorySearch::withPlaces(history, cards, byID);
    EXPECT_EQ(placed.card, places.card);
    EXPECT_EQ(placed.heard, places.heard);
    EXPECT_EQ(placed.cards, places.cards);
    EXPECT_EQ(placed.indexedCards, places.indexedCards);
    for (const char* query : {"riviere", "sonate", "sonata", "la", "r", ""}) {
        std::vector<double> byRows, byItems;
        for (uint32_t row : index.matching(places, query)) byRows.push_back(history.ts(row));
        for (const Store::HistoryItem& item : index.filter(items, query)) byItems.push_back(item.root.ts);
        EXPECT_FALSE(byItems.empty()) << query;
        EXPECT_EQ(byRows, byItems) << query;
    }
}

} // namespace
} // namespace vellorin
