// What a turn with no card behind it expects from the collection.
#include "core/anki/StarterDeck.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "live/speech/SpeechRecognizer.hpp"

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
        std::vector<std::vector<std::string>> answers;
        for (TeacherLanguage teacher : {TeacherLanguage::fr, TeacherLanguage::en}) {
            TeacherLanguage::setOverride(teacher);
            answers.push_back(collectionSpeech(cards, language).answers);
        }
        TeacherLanguage::setOverride(std::nullopt);
        EXPECT_EQ(answers[0], answers[1]);
        const auto& heard = answers[0];
        for (const char* answer : {"Canberra", "Ottawa", "Brasília"})
            EXPECT_NE(std::find(heard.begin(), heard.end(), answer), heard.end()) << answer;
    }
}

} // namespace
} // namespace vellorin
