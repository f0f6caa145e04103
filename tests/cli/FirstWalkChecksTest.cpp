// The script and the judges of the first live walk: the scripted ears answer
// each scripted card once in its own way and then as written; the French
// detector tells the tutor's French from its English; only MP3 speech passes.
#include "cli/selftest/FirstWalkChecks.hpp"

#include "core/anki/StarterDeck.hpp"

#include <gtest/gtest.h>

namespace vellorin::CLI::FirstWalk {
namespace {

// The third argument says which time the card is being asked, counting from 1. The capital of
// Australia gets «Sydney» at 1 and the back, «Canberra», at 2.
TEST(FirstWalkScript, EachScriptedCardIsAnsweredOnceInItsOwnWayThenAsWritten) {
    struct Case {
        std::string front, back;
        int asked;
        std::string said;
    };
    // The gold card is outside the script, so its back is the answer at the first asking, and a
    // blank back gives a blank answer. One Einstein back ends in a space, which must not keep the
    // scripted answer from being found.
    const Case cases[] = {
        {"What is the capital city of Australia?", "Canberra", 1, "Sydney"},
        {"What is the largest planet in the Solar System?", "Jupiter", 1, "I don't know"},
        {"In what year did the French Revolution begin?", "1789", 1, "seventeen eighty-nine"},
        {"Who wrote the novel \u201cPride and Prejudice\u201d?", "Jane Austen", 1, "I think it was Austen"},
        {"Who developed the theory of general relativity?", "Albert Einstein ", 1, "Einstein"},
        {"What is the capital city of Australia?", "Canberra", 2, "Canberra"},
        {"Who developed the theory of general relativity?", "Albert Einstein", 2, "Albert Einstein"},
        {"What is the chemical symbol for gold?", "Au", 1, "Au"},
        {"A card without a back", "", 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.front, c.back, c.asked), c.said) << c.front << " asked " << c.asked;
    }
}

TEST(FirstWalkScript, EveryScriptedFrontIsOneOfTheFirstElevenStarterCards) {
    const auto deck = StarterDeck::cards(TeacherLanguage::en);
    ASSERT_GE(deck.size(), 11u);
    // Places in the starter deck, in the script's own order: the second scripted card must be
    // deck[10], the eleventh. That is why the deck's size is asserted before anything is indexed.
    const size_t places[] = {0, 10, 3, 5, 8};
    ASSERT_EQ(scripted().size(), std::size(places));
    for (size_t i = 0; i < scripted().size(); ++i) {
        EXPECT_EQ(scripted()[i].front, deck[places[i]].front);
        // Cards 0 and 1 must be marked wrong and cards 2 to 4 not, so the order of scripted()
        // counts as well as its contents.
        EXPECT_EQ(scripted()[i].wrong, i < 2);
    }
}

TEST(FirstWalkJudges, FrenchIsToldFromEnglish) {
    // Both apostrophes, capitals and a single word must be recognized. The curly apostrophe of
    // «It’s» must not make a text French, and an empty text counts as not French.
    const std::pair<std::string, bool> cases[] = {
        {"Oui, c\u2019est bien G\u00e9ricault, en 1819.", true},
        {"La r\u00e9ponse \u00e9tait Canberra.", true},
        {"It\u2019s Jane Austen \u2014 well done.", false},
        {"The capital city of Australia is Canberra.", false},
        {"C'EST JUSTE", true},
        {"Presquement", true},
        {"La capitale est", true},
        {"Il s\u2019agit de Jupiter", true},
        {"Espresso is not a planet", false},
        {"", false},
    };
    for (const auto& [text, isFrench] : cases) EXPECT_EQ(french(text), isFrench) << text;
}

TEST(FirstWalkJudges, OnlyMP3SpeechOfMoreThanAThousandBytesCounts) {
    // The limit lies between 1000 and 1001 bytes: 3 + 997 fails, 3 + 998 passes. The RIFF and «ID»
    // clips are long enough and fail on their opening bytes alone.
    const std::pair<QByteArray, bool> cases[] = {
        {QByteArray("ID3") + QByteArray(998, 'x'), true},
        {QByteArray("ID3") + QByteArray(997, 'x'), false},
        {QByteArray(1, char(0xFF)) + QByteArray(1000, 'x'), true},
        {QByteArray("RIFF") + QByteArray(2000, 'x'), false},
        {QByteArray("ID") + QByteArray(2000, 'x'), false},
        {QByteArray(), false},
    };
    // The clip's first four bytes are shown in hex, as a byte such as 0xFF is not readable text.
    for (const auto& [clip, speech] : cases) EXPECT_EQ(isMP3(clip), speech) << clip.left(4).toHex().toStdString();
}

} // namespace
} // namespace vellorin::CLI::FirstWalk
