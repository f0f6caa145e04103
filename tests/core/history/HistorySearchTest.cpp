// The history search: what folds alike, which words a card offers, and which
// reviews a query keeps.
#include "core/history/HistorySearch.hpp"

#include <gtest/gtest.h>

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

// ASCII takes a path of its own; beside one accented letter the same text goes through the
// Unicode tables, and every ASCII character must fold the same both ways.
TEST(HistorySearchFold, PlainASCIIFoldsAsTheUnicodeTablesDo) {
    for (int c = 1; c < 0x80; ++c) {
        const std::string text = std::string("Ab") + char(c) + "9z" + char(c);
        const std::string fast = HistorySearch::fold(text);
        const std::string slow = HistorySearch::fold(text + " \u00e9");
        EXPECT_EQ(fast + (fast.empty() ? "e" : " e"), slow) << "character " << c;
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

Store::HistoryItem review(double ts, int64_t cardID, std::optional<std::string> transcript = std::nullopt,
                          std::optional<std::string> question = std::nullopt) {
    ReviewLogEntry entry;
    entry.ts = ts;
    entry.card_id = cardID;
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

} // namespace
} // namespace vellorin
