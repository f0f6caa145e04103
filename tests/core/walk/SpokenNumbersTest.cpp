/*
 * Checks how numbers written on a card turn into the words people say, in English and French,
 * across years, dates, ordinals, decimals and percentages. The first half reads the sayings of a
 * text, a list with the usual one first and cut to a limit. The second half reads the near
 * sayings, those of a text whose number or month is slightly wrong. Both work from tables of
 * written texts, and in both a text without a spoken number, or a language that is not spelled,
 * gives an empty list.
 */
#include "core/walk/SpokenNumbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vellorin;

namespace {

// The order of said matters for its first entry alone, which must also lead the returned list.
struct Case {
    const char* written;
    std::vector<const char*> said; // each must be among the sayings
};

void expectSaid(const std::vector<Case>& cases, const char* language) {
    for (const auto& c : cases) {
        // The limit must stay at or above the longest said list, now the five sayings of 1789, or
        // a correct saying could be cut off and reported as missing.
        const auto sayings = SpokenNumbers::sayings(c.written, language, 8);
        for (const char* said : c.said) {
            EXPECT_NE(std::find(sayings.begin(), sayings.end(), said), sayings.end())
                << c.written << " should be expected as \"" << said << "\"; got " << ::testing::PrintToString(sayings);
        }
        if (!c.said.empty()) {
            EXPECT_EQ(sayings.front(), c.said.front()) << c.written << ": the usual saying first";
        }
    }
}

} // namespace

TEST(SpokenNumbers, EnglishCardsAreExpectedAsPeopleSayThem) {
    // Four-digit years are read in pairs, so 1789 splits into 17 and 89 and 1905 gets an "oh",
    // while 2005 leads with "two thousand five". Commas inside 1,000,000 only group digits, but
    // the one after "July 4" stays in the saying. A number with leading zeros is read digit by
    // digit. Beside a month a plain 14 turns into an ordinal and may bring "the" and "of" with it.
    expectSaid({{"1789",
                 {"seventeen eighty-nine", "seventeen hundred and eighty-nine", "seventeen hundred eighty-nine",
                  "one thousand seven hundred eighty-nine", "one thousand seven hundred and eighty-nine"}},
                {"1905", {"nineteen oh five", "nineteen hundred and five"}},
                {"1900", {"nineteen hundred", "one thousand nine hundred"}},
                {"2005", {"two thousand five", "two thousand and five"}},
                {"2024", {"twenty twenty-four", "two thousand twenty-four"}},
                {"In 1066", {"In ten sixty-six"}},
                {"42", {"forty-two"}},
                {"115", {"one hundred fifteen", "one hundred and fifteen"}},
                {"1,000,000", {"one million"}},
                {"3,500", {"three thousand five hundred"}},
                {"the 4th of July", {"the fourth of July"}},
                {"21st century", {"twenty-first century"}},
                {"the 12th man", {"the twelfth man"}},
                {"14 July 1789", {"the fourteenth of July seventeen eighty-nine", "fourteen July seventeen eighty-nine"}},
                {"July 4, 1776", {"July fourth, seventeen seventy-six", "July the fourth, seventeen seventy-six"}},
                {"3.14", {"three point one four"}},
                {"0.5", {"zero point five", "point five"}},
                {"50%", {"fifty percent"}},
                {"007", {"zero zero seven"}}},
               "en");
}

TEST(SpokenNumbers, FrenchCardsAreExpectedAsPeopleSayThem) {
    expectSaid({{"1789", {"mille sept cent quatre-vingt-neuf", "dix-sept cent quatre-vingt-neuf"}},
                {"1515", {"mille cinq cent quinze", "quinze cent quinze"}},
                {"2024", {"deux mille vingt-quatre"}},
                {"71", {"soixante et onze"}},
                {"80", {"quatre-vingts"}},
                {"81", {"quatre-vingt-un"}},
                {"97", {"quatre-vingt-dix-sept"}},
                {"21", {"vingt et un"}},
                {"200", {"deux cents"}},
                {"201", {"deux cent un"}},
                {"80 000", {"quatre-vingt mille"}},
                {"10\u00a0000", {"dix mille"}},
                {"2 500 000", {"deux millions cinq cent mille"}},
                {"14 juillet 1789", {"quatorze juillet mille sept cent quatre-vingt-neuf"}},
                {"le 1er mai", {"le premier mai"}},
                {"1 janvier", {"premier janvier"}},
                {"la 1re fois", {"la première fois"}},
                {"le 3e homme", {"le troisième homme"}},
                {"le 2nd empire", {"le second empire", "le deuxième empire"}},
                {"21e siècle", {"vingt et unième siècle"}},
                {"9e", {"neuvième"}},
                {"5e", {"cinquième"}},
                {"3,14", {"trois virgule quatorze", "trois virgule un quatre"}},
                {"50 %", {"cinquante pour cent"}}},
               "fr-FR");
}

TEST(SpokenNumbers, LeavesTextWithoutASpokenNumberAlone) {
    // Digits joined to letters are part of a name, unlike the endings in 4th or 21e. The answer is
    // an empty list, not the text handed back unchanged.
    for (const char* text : {"Paris", "H2O", "A4", "4x4", "B52s", ""}) {
        EXPECT_TRUE(SpokenNumbers::sayings(text, "en").empty()) << text;
        EXPECT_TRUE(SpokenNumbers::sayings(text, "fr").empty()) << text;
    }
    EXPECT_TRUE(SpokenNumbers::sayings("1789", "es").empty()) << "spelled in English and French alone";
    EXPECT_TRUE(SpokenNumbers::sayings("1234567890123", "en").empty()) << "beyond what is spelled";
}

TEST(SpokenNumbers, KeepsToItsLimitWithSeveralNumbers) {
    // The cases above list five sayings for 1789 alone, so two such years can pair up in more than
    // four ways. The cut must still leave the usual saying of both at the front.
    const auto sayings = SpokenNumbers::sayings("from 1789 to 1815", "en", 4);
    // ASSERT stops the test here on a wrong size, so front is not called on an empty list.
    ASSERT_EQ(sayings.size(), 4u);
    EXPECT_EQ(sayings.front(), "from seventeen eighty-nine to eighteen fifteen");
}

// A number said wrong shares all but a word with the card's: those are what its answer must beat.
TEST(SpokenNumbers, NearNumbersAreTheCardsWithOneNumberALittleOff) {
    struct Near {
        const char* written;
        const char* language;
        std::vector<const char*> near;    // each among the near sayings
        // Mostly the card's own sayings: with one of them in the near list, a right answer would
        // have to beat itself.
        std::vector<const char*> notNear; // none of them
    };
    // For 1789 the near numbers include 1788, 1793, 1799 and 1889, which are one, four, ten and a
    // hundred away, and some also come back in digits. A decimal can slip on either side of its
    // point, so 3.14 gives 3.15 and 2.14. Number and month change one at a time: "the fifth of
    // July" and "the fourth of June" are both near the 4th of July.
    const Near cases[] = {
        {"1789", "en", {"seventeen eighty-eight", "seventeen ninety-three", "seventeen ninety-nine", "eighteen eighty-nine", "1788"},
         {"seventeen eighty-nine", "seventeen hundred and eighty-nine", "one thousand seven hundred and eighty-nine"}},
        {"1789", "fr", {"mille sept cent quatre-vingt-treize", "mille sept cent quatre-vingt-dix", "1793"},
         {"mille sept cent quatre-vingt-neuf", "dix-sept cent quatre-vingt-neuf"}},
        {"1945", "fr", {"mille neuf cent quarante-six", "mille neuf cent soixante-quinze"}, {"mille neuf cent quarante-cinq", "1945"}},
        // A day stays a day of its month, and "1er" off by one is a cardinal day.
        {"1er mai", "fr", {"deux mai", "huit mai", "trente et un mai"}, {"premier mai", "deuxième mai", "zéro mai", "quarante mai"}},
        {"the 4th of July", "en", {"the fifth of July", "the fourteenth of July"}, {"the fourth of July", "the fortieth of July"}},
        // The same day of another month, said or written as the card's.
        {"the 4th of July", "en", {"the fourth of June", "the fourth of January", "the 4th of June"}, {"the fourth of july"}},
        {"July 4", "en", {"June fourth", "January 4"}, {"July fourth"}},
        {"14 juillet", "fr", {"quatorze juin", "quatorze août", "14 janvier"}, {"quatorze juillet"}},
        {"1er mai", "fr", {"premier juin"}, {"premier mai"}},
        // A month written short or without its accent is still the card's own month, never a near one.
        {"25 decembre", "fr", {"vingt-cinq janvier"}, {"vingt-cinq décembre", "25 décembre"}},
        {"15 aout", "fr", {"quinze juillet"}, {"quinze août"}},
        {"Dec 25", "en", {"January 25"}, {"December 25", "December twenty-fifth"}},
        {"Sept 11", "en", {"October 11"}, {"September 11"}},
        {"3.14", "en", {"three point one five", "two point one four"}, {"three point one four"}},
        // In each way the card's own number is said.
        {"212", "en", {"two hundred thirteen", "two hundred and thirteen"}, {"two hundred and twelve"}},
        {"1789", "en", {"seventeen hundred and ninety-three", "one thousand seven hundred and eighty-eight"}, {}},
        {"1789", "fr", {"dix-sept cent quatre-vingt-treize"}, {"dix-sept cent quatre-vingt-neuf"}},
        {"80", "fr", {"soixante-dix", "quatre-vingt-un"}, {"quatre-vingts"}},
    };
    for (const Near& c : cases) {
        // No limit is passed here, unlike in the calls to sayings.
        const auto near = SpokenNumbers::nearSayings(c.written, c.language);
        for (const char* said : c.near)
            EXPECT_NE(std::find(near.begin(), near.end(), said), near.end())
                << c.written << " (" << c.language << ") should have \"" << said << "\" near it";
        for (const char* said : c.notNear)
            EXPECT_EQ(std::find(near.begin(), near.end(), said), near.end())
                << c.written << " (" << c.language << ") should not have \"" << said << "\" near it";
    }
    for (const char* text : {"Paris", "H2O", ""}) EXPECT_TRUE(SpokenNumbers::nearSayings(text, "en").empty()) << text;
    EXPECT_TRUE(SpokenNumbers::nearSayings("1789", "es").empty());
}
