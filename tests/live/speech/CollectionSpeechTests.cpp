// What a take with no card behind it expects from the collection.
#include "core/anki/StarterDeck.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "live/walk/WalkSpeech.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vellorin {
namespace {

// Both starter decks, every card spoken: short answers ("Canberra", "Ottawa") say nothing of their language,
// and some of their questions are too short for a sure guess.
std::vector<BundleCard> bothStarterDecks() {
    std::vector<BundleCard> cards;
    int64_t id = 1;
    for (TeacherLanguage deck : {TeacherLanguage::fr, TeacherLanguage::en})
        for (const StarterDeck::Card& card : StarterDeck::cards(deck)) {
            BundleCard spoken;
            spoken.cid = spoken.nid = id++;
            spoken.home_deck = std::string(StarterDeck::deckName(deck));
            spoken.spoken_question = std::string(card.front);
            spoken.expected_answer = std::string(card.back);
            spoken.voice_eligible = true;
            cards.push_back(spoken);
        }
    return cards;
}

TEST(CollectionSpeech, theAnswersExpectedHangOnTheLanguageHeardNotOnTheTeachers) {
    const std::vector<BundleCard> cards = bothStarterDecks();
    for (const char* language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        std::vector<ExpectedSpeech> expected;
        for (TeacherLanguage teacher : {TeacherLanguage::fr, TeacherLanguage::en}) {
            TeacherLanguage::setOverride(teacher);
            expected.push_back(WalkSpeech::anyAnswer(cards, LanguageGuide(cards, language), language));
        }
        TeacherLanguage::setOverride(std::nullopt);
        EXPECT_EQ(expected[0], expected[1]);
        const auto& heard = expected[0].answers;
        for (const char* answer : {"Canberra", "Ottawa", "Brasília"})
            EXPECT_NE(std::find(heard.begin(), heard.end(), answer), heard.end()) << answer;
        // As the walk hears them: a year also as people say it, and the answer turn's commands.
        const char* year = language == std::string("fr") ? "mille sept cent quatre-vingt-neuf" : "seventeen eighty-nine";
        EXPECT_NE(std::find(heard.begin(), heard.end(), year), heard.end());
        EXPECT_EQ(expected[0].commands, WalkSpeech::answerCommands(language));
    }
}

} // namespace
} // namespace vellorin
