// Cards found in free-form notes.
#include "core/csv/NotesDeckImport.hpp"

#include <gtest/gtest.h>

using namespace vellorin;
using NotesDeckImport::ExtractedCard;
using Cards = std::vector<ExtractedCard>;

namespace {

// The leading false marks a card that is not a cloze. Cloze expectations in the table are written
// out instead, with true, the whole line as the front and an empty back.
ExtractedCard basicCard(std::string front, std::string back) {
    return {false, std::move(front), std::move(back)};
}

} // namespace

TEST(CardExtraction, Cases) {
    // Twenty-three words and 163 characters. The rest of that case's line is an ordinary "term:
    // definition", so the length of the term is what gets it refused.
    const std::string longTerm = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                                 "fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo twentythree";
    // The name is there to identify a failing row, since many inputs are too much alike to tell
    // apart from their text.
    struct Case {
        const char* name;
        std::string text;
        Cards expected;
    };
    // Many rows sit beside a near twin that marks a boundary: "Why?" has four characters and does
    // not take the next line as its answer, while "Where?" has six and does. In the duplicates
    // row, "Élève", "eleve" and "<b>ELEVE</b>" fold to the same term, so the first line wins and
    // the next two vanish. The cloze line with the same word stays, as a card of the other kind. A
    // new rule in the extractor should get both a row that passes and one just past its limit.
    const Case cases[] = {
        {"question_and_answer_labels", "Q: Capital of France?\nA: Paris", {basicCard("Capital of France?", "Paris")}},
        {"bare_answer_label_then_lines", "Question: Name two rivers\nAnswer:\nSeine\nLoire\n\nlater prose",
         {basicCard("Name two rivers", "Seine\nLoire")}},
        {"second_question_before_answer", "Q: first\nQ: second\nA: reply", {basicCard("second", "reply")}},
        {"french_numbered_lower_case", "q1. Capitale ?\nr: Paris", {basicCard("Capitale ?", "Paris")}},
        {"plural_label_is_not_a_question", "Questions: many\nmore text", {basicCard("Questions", "many")}},
        {"colon_needs_space", "Time:12:30\nVisit https://example.org now", {}},
        {"no_break_spaces_around_colon", "Chat\u00A0:\u00A0cat", {basicCard("Chat", "cat")}},
        {"term_too_long", longTerm + ": definition", {}},
        {"term_one_character", "x: definition", {}},
        {"note_is_no_term", "Note: remember this\nExample: that", {}},
        {"hyphen_arrow", "chien - dog", {basicCard("chien", "dog")}},
        {"hyphen_one_character_term", "c - dog", {}},
        {"unicode_arrow", "- **to be** \u2192 être", {basicCard("**to be**", "être")}},
        {"tab_line_strips_emphasis", "**gato**\tcat", {basicCard("gato", "cat")}},
        {"markdown_table",
         "| Term | Definition |\n|---|:--:|\n| **Hund** | dog |\n| Katze | | cat | extra |",
         {basicCard("Hund", "dog"), basicCard("Katze", "cat")}},
        {"bullet_clozes", "- {{c1::Paris}} is in France\n* {{c1::Rome}} is in Italy",
         {{true, "{{c1::Paris}} is in France", ""}, {true, "{{c1::Rome}} is in Italy", ""}}},
        {"short_question_does_not_look_ahead", "Why?\nBecause", {}},
        {"six_character_question", "Where?\nHere", {basicCard("Where?", "Here")}},
        {"prose_definition",
         "Some words first. Photosynthesis is the way plants turn light into sugar. The end.",
         {basicCard("Photosynthesis", "the way plants turn light into sugar")}},
        {"prose_ignored_beside_a_term_line",
         "Photosynthesis is the way plants turn light into sugar.\nchien: dog", {basicCard("chien", "dog")}},
        {"pronoun_subject", "This is a sentence about nothing in particular.", {}},
        {"french_pronoun_subject", "Il est un homme très grand et fort.", {}},
        {"eleven_word_subject",
         "The big old grey cat that lives in our old barn is a friendly animal indeed.", {}},
        {"french_definition", "La mitochondrie est la centrale énergétique de la cellule.",
         {basicCard("La mitochondrie", "la centrale énergétique de la cellule")}},
        {"duplicates_fold_case_accents_tags", "Élève: pupil\neleve: student\n<b>ELEVE</b>: learner\n{{c1::Élève}}: x",
         {basicCard("Élève", "pupil"), {true, "{{c1::Élève}}: x", ""}}},
        {"headings_give_nothing", "# Chapter: One\n## Words\nchat: cat", {basicCard("chat", "cat")}},
    };
    // Whole vectors are compared, so a surplus card or a changed order fails just like a wrong
    // text. EXPECT_EQ lets the remaining cases run after a failure.
    for (const Case& c : cases)
        EXPECT_EQ(NotesDeckImport::extractCards(c.text), c.expected) << c.name;
}

// Pins both sides of the limit: a definition of 600 characters gives one card and one of 601 gives
// none, rather than a shortened card. The filler is ASCII, so bytes and characters count the same
// here.
TEST(CardExtraction, DefinitionOfSixHundredAndOneCharactersIsRefused) {
    EXPECT_EQ(NotesDeckImport::extractCards("term: " + std::string(600, 'd')).size(), 1u);
    EXPECT_TRUE(NotesDeckImport::extractCards("term: " + std::string(601, 'd')).empty());
}
