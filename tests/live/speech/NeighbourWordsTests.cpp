// The words that sound close to an answer's, which a learner's near miss is most often one of.
#include "live/speech/Hearing.hpp"
#include "live/speech/NeighbourWords.hpp"
#include "live/speech/SpeechModels.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vellorin {
namespace {

// The distance is the least number of single changes, drops or additions between two sequences. P
// AO M becomes P W AA R by two changes and one addition, so 3. Past the cap the answer is cap + 1
// whatever the true distance, so callers may only compare it with the cap.
TEST(NeighbourWords, distanceCountsSoundsChangedDroppedOrAddedUpToItsCap) {
    using Sounds = std::vector<std::string>;
    struct Case {
        Sounds a, b;
        size_t cap, distance;
    } const cases[] = {
        {{"SH", "AA"}, {"SH", "AA"}, 2, 0},
        {{"SH", "AA"}, {"SH", "OW"}, 2, 1},
        {{"SH", "AA"}, {"SH", "AA", "R"}, 2, 1},
        {{"P", "AO", "M"}, {"P", "W", "AA", "R"}, 3, 3},
        {{"P", "AO", "M"}, {"P", "W", "AA", "R"}, 2, 3}, // beyond the cap: cap + 1
        {{"K", "AE", "T"}, {"D", "AO", "G", "Z"}, 1, 2},
        {{"K", "AE"}, {"K", "AE", "T", "S"}, 1, 2}, // the lengths alone too far apart
    };
    for (const Case& c : cases) {
        // Checked both ways round, as the order of the two words must not matter.
        EXPECT_EQ(NeighbourWords::distance(c.a, c.b, c.cap), c.distance);
        EXPECT_EQ(NeighbourWords::distance(c.b, c.a, c.cap), c.distance);
    }
    // The same count over letters: o to a and the first m to u.
    EXPECT_EQ(NeighbourWords::distance(std::u32string_view(U"pomme"), U"paume", 3), 2u);
}

bool holds(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Depends on what is installed: without an English model nothing is checked, and without the
// French word list the English checks above still count.
TEST(NeighbourWords, areWordsOfTheLanguageASoundAwayAndNeverTheWordOrOneSaidAlike) {
    const auto hearing = Hearing::resolve("en-US");
    const auto model = hearing ? SpeechModels::model(*hearing) : std::nullopt;
    if (!model || !model->dictionary) GTEST_SKIP() << "no English speech model";
    const auto cat = NeighbourWords::of("cat", "en", model->dictionary);
    EXPECT_TRUE(holds(cat, "hat") && holds(cat, "cap") && holds(cat, "cut")) << testing::PrintToString(cat);
    EXPECT_FALSE(holds(cat, "cat") || holds(cat, "kat")) << testing::PrintToString(cat); // "kat" is said as "cat"
    EXPECT_LE(cat.size(), NeighbourWords::Settings::current().limit);

    if (!std::filesystem::exists("/usr/share/dict/french")) GTEST_SKIP() << "no French word list";
    const auto pomme = NeighbourWords::of("pomme", "fr", std::nullopt);
    EXPECT_TRUE(holds(pomme, "paume")) << testing::PrintToString(pomme);
    const auto hydrogen = NeighbourWords::of("l'hydrogène", "fr", std::nullopt);
    // Needed before the next check, which would hold for an empty list as well.
    ASSERT_FALSE(hydrogen.empty());
    // The elided article stays on each neighbour, so they compare with the answer as it is spoken.
    EXPECT_TRUE(std::all_of(hydrogen.begin(), hydrogen.end(), [](const std::string& w) { return w.starts_with("l'"); }))
        << testing::PrintToString(hydrogen);
}

TEST(NeighbourWords, articlesHaveNone) {
    // The first pair sets the element type for the braced ones after it.
    for (const auto& [word, language] : {std::pair{"le", "fr"}, {"une", "fr"}, {"the", "en"}, {"an", "en"}})
        EXPECT_TRUE(NeighbourWords::isFunctionWord(word, language)) << word;
    // An ordinary noun shows that the test for function words does not simply accept everything.
    EXPECT_FALSE(NeighbourWords::isFunctionWord("chat", "fr"));
}

} // namespace
} // namespace vellorin
