/*
 * Runs CLI::languageChecks over small hand-made stores and compares what it prints, or the failure
 * text it throws, with the exact lines expected. Two things the check would ask of the machine are
 * supplied by the tests: a recognizer that tells a text's language, and a function that says how
 * each language is heard. A passing run prints its lines to the stream; a failing one throws
 * CLI::TestFailure, which failureOf turns into a string so that both outcomes can be compared as
 * text.
 */
#include "cli/CLI.hpp"
#include "cli/selftest/LanguageChecks.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace vellorin {
namespace {

CollectionContent storeOf(std::vector<BundleCard> cards) {
    CollectionContent store;
    store.cards = std::move(cards);
    return store;
}

// Card and note share one id, and the result passes as a walkable card until a test changes a
// field, as the suspended one below does.
BundleCard card(int64_t id, std::string question, std::string answer) {
    BundleCard made;
    made.cid = id;
    made.nid = id;
    made.home_deck = "Art";
    made.spoken_question = std::move(question);
    made.expected_answer = std::move(answer);
    made.voice_eligible = true;
    return made;
}

// Tells a language by its script or by a few words only it uses, sure of it whenever it tells one.
struct MarkerWords final : LanguageRecognizer {
    std::optional<std::string> dominantLanguage(std::string_view text) const override {
        auto best = bestHypothesis(text);
        return best ? std::optional(best->code) : std::nullopt;
    }
    std::optional<Hypothesis> bestHypothesis(std::string_view text) const override {
        const std::string bytes(text);
        // Script comes before words: in UTF-8, Cyrillic letters start with D0 or D1 and Hebrew
        // ones with D7, and neither value can be a continuation byte, so one such letter settles
        // the language.
        if (bytes.find("\xD0") != std::string::npos || bytes.find("\xD1") != std::string::npos) return Hypothesis{"ru", 0.99};
        if (bytes.find("\xD7") != std::string::npos) return Hypothesis{"he", 0.99};
        static const std::map<std::string, std::set<std::string>> markers = {
            {"es", {"el", "del", "que", "qué", "las", "este", "es", "es", "pintó", "por", "tenga", "significa"}},
            {"en", {"the", "that", "has", "of", "to", "or", "are", "for", "when"}},
            {"fr", {"le", "de", "des", "quel", "ce", "dans", "sans"}}};
        std::map<std::string, int> score;
        std::string word;
        // Adds 0 or 1 to every language's score, so even a word that marks none leaves an entry
        // for each. The empty word between two separators matches nothing.
        auto tally = [&] {
            for (const auto& [code, words] : markers) score[code] += words.contains(word);
            word.clear();
        };
        // The added space flushes the last word, which would otherwise go uncounted when no
        // punctuation follows it.
        for (char c : bytes + " ") {
            // Other signs stay glued to their word: «¿Qué significa … del … este cuadro?» scores
            // es by «significa», «del» and «este», while «¿qué» matches nothing.
            if (c == ' ' || c == ',' || c == '.' || c == '?' || c == '\'' || c == ':') tally();
            else word += char(std::tolower(static_cast<unsigned char>(c)));
        }
        // On a tie max_element keeps the first entry, and the map is sorted by code, so en wins
        // over es and es over fr.
        auto top = std::max_element(score.begin(), score.end(), [](auto& a, auto& b) { return a.second < b.second; });
        // No marker at all means no language: «Qui a peint Guernica ?» gets nullopt here, and the
        // check then counts it under the home language, fr.
        if (top == score.end() || top->second == 0) return std::nullopt;
        return Hypothesis{top->first, 0.99};
    }
};

// The machine the checks expect: French, Spanish, English, Russian by dictation, no Latin.
std::optional<Hearing> expected(const std::string& language) {
    // The second value is what the check prints as "(dictation)"; a language that falls through to
    // nullopt, Latin among them, is printed as "none".
    if (language == "fr") return Hearing{"fr-FR", false};
    if (language == "es") return Hearing{"es-ES", false};
    if (language == "en") return Hearing{"en-US", true};
    if (language == "ru") return Hearing{"ru-RU", true};
    return std::nullopt;
}

// A pass gives a fixed text instead of an empty string, so a failure that did not come shows up
// plainly in the comparison. Other exceptions go through and fail the test.
std::string failureOf(const CollectionContent& store, const CLI::ResolveHearing& resolve, std::ostream& out) {
    try {
        CLI::languageChecks(out, store, resolve, "FR", MarkerWords());
    } catch (const CLI::TestFailure& failure) {
        return failure.failure;
    }
    return "(it passed)";
}

TEST(LanguageChecks, SamplesRecognizersAndTheCollectionsPairs) {
    BundleCard blank = card(3, "   ", "x");
    BundleCard suspended = card(4, "Qui a peint Guernica ?", "Picasso");
    suspended.suspended = true;
    // Four cards go in and two are counted: the question made of spaces and the suspended card are
    // left out of the «2 fr→fr» below.
    const CollectionContent store = storeOf({card(1, "Qui a peint Guernica ?", "Picasso"), card(2, "Qui a sculpté le Discobole ?", "Myron"),
                                 blank, suspended});
    std::ostringstream out;
    CLI::languageChecks(out, store, expected, "FR", MarkerWords());
    EXPECT_EQ(out.str(), "  ✓ a card's languages are told from its words: names stay in the question's, a Russian deck "
                         "is Russian however short, a translation is answered in its own\n"
                         "  ✓ heard as fr-FR  es-ES  en-US (dictation)  ru-RU (dictation); Latin is heard in its "
                         "question's language\n"
                         "  ✓ his cards that can be walked: 2 fr→fr\n");
}

TEST(LanguageChecks, AMachineWithoutTheExpectedRecognizersSaysWhatItHas) {
    const CollectionContent store = storeOf({card(1, "Qui a peint Guernica ?", "Picasso")});
    std::ostringstream out;
    // Changes the answer for English alone, so that is what makes the check fail; the message
    // still lists all five languages.
    auto british = [](const std::string& language) {
        return language == "en" ? std::optional<Hearing>(Hearing{"en-GB", false}) : expected(language);
    };
    EXPECT_EQ(failureOf(store, british, out),
              "the transcribers should hear French, Spanish, English, Russian by dictation, and no Latin "
              "(here: fr fr-FR, es es-ES, ru ru-RU (dictation), en en-GB, la none)");
    // A machine with French and English recognizers only.
    auto here = [](const std::string& language) {
        return language == "fr" || language == "en" ? expected(language) : std::nullopt;
    };
    EXPECT_EQ(failureOf(store, here, out),
              "the transcribers should hear French, Spanish, English, Russian by dictation, and no Latin "
              "(here: fr fr-FR, es none, ru none, en en-US (dictation), la none)");
    // Having too much fails as well: a recognizer for Latin breaks the rule that Latin has none.
    auto latin = [](const std::string& language) {
        return language == "la" ? std::optional<Hearing>(Hearing{"la", false}) : expected(language);
    };
    EXPECT_NE(failureOf(store, latin, out).find("la la)"), std::string::npos);
    // A collection without a card still proves the cases on cards of their own.
    std::ostringstream empty;
    EXPECT_EQ(failureOf(storeOf({}), expected, empty), "(it passed)");
    EXPECT_TRUE(empty.str().ends_with("  ✓ his cards that can be walked: none\n")) << empty.str();

    // A guide whose recognizer tells no sentence keeps everything in the home language.
    struct Silent final : LanguageRecognizer {
        std::optional<std::string> dominantLanguage(std::string_view) const override { return std::nullopt; }
        std::optional<Hypothesis> bestHypothesis(std::string_view) const override { return std::nullopt; }
    };
    try {
        CLI::languageChecks(out, store, expected, "FR", Silent());
        // Without this line a check that threw nothing would skip the catch and let the test pass.
        ADD_FAILURE() << "a guide that hears no language passed";
    } catch (const CLI::TestFailure& failure) {
        // The first pair that is not French shows the fault: with no language told, both sides
        // fall back to fr where es was due.
        EXPECT_EQ(failure.failure, "«¿Qué significa la hibridez del diablo en este cuadro?» / «Es un 'neologismo visual' "
                                   "que representa el desorden natural causado por el pecado.» should be es → es, not "
                                   "fr → fr");
    }
}

} // namespace
} // namespace vellorin
