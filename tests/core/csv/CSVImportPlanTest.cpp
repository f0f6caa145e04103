// Planning an import: outcomes, duplicates across markup, case and spacing, and problems.
#include "core/csv/CSVImportPlan.hpp"

#include "tests/core/csv/CSVImportSupport.hpp"

#include <gtest/gtest.h>

using namespace vellorin;
using namespace vellorin::csv_test;
using Outcome = CSVImport::Plan::Outcome;
using Existing = CSVImport::Settings::Existing;

namespace {

// Checks how rows of CSV text are judged before anything is written: added, matched to a stored
// note, matched to an earlier row, or refused with a message. The plan tests build a small store,
// adjust the Basic settings made here (Front from cell 0, Back from cell 1) and pass both to
// planOf. That helper parses the text, indexes the store and returns the plan whose rows are
// compared with the expected outcomes. Merging new fields into old ones is tested directly,
// without a plan.
CSVImport::Settings basicSettings(Existing existing = Existing::skip) {
    CSVImport::Settings settings;
    settings.separator = CSVFile::Separator::comma;
    settings.deck = "French";
    settings.notetypeID = 10;
    settings.columns = {{"Front", 0}, {"Back", 1}};
    settings.existing = existing;
    return settings;
}

// Splits the text with the settings' separator and indexes the same store the plan is made
// against. The index is built again on each call, so it cannot go stale when a test changes the
// store or the settings.
CSVImport::Plan planOf(std::string_view text, const Store& store, const CSVImport::Settings& settings) {
    const CSVFile csv = file(text);
    return CSVImport::plan(csv, csv.rows(settings.separator), settings, store, CSVImport::duplicateIndex(store));
}

} // namespace

TEST(ImportPlanDuplicates, MarkupCaseAccentsAndSpacing) {
    const Store store = storeWith({basicCard(100, 100, "Élève & co", "pupil")});
    // Four ways to write the stored question: unaccented lower case, padded capitals, markup with
    // an entity, and a quoted cell with a line break where the stored text has a space. All of
    // them must find note 100.
    for (const char* front : {"eleve & co", "  ÉLÈVE & CO ", "<b>Élève</b> &amp; co", "\"Élève\n& co\""}) {
        CSVImport::Settings settings = basicSettings();
        // Only the variant with a tag is read as HTML, so that its entity counts as the stored
        // ampersand. The others hold a bare ampersand and are compared as plain text.
        settings.html = std::string_view(front).find('<') != std::string_view::npos;
        const auto plan = planOf(std::string(front) + ",x\n", store, settings);
        ASSERT_EQ(plan.rows.size(), 1u);
        EXPECT_EQ(plan.rows[0].outcome, Outcome::exists(100)) << front;
    }
    // The first cell equals this note's Text exactly, yet the row is added: the stored note is
    // Cloze, the settings ask for Basic, and a match needs the same note type.
    const Store otherType = storeWith({clozeCard(200, 200, 0, "{{c1::Élève}} & co")});
    EXPECT_EQ(planOf("{{c1::Élève}} & co,x\n", otherType, basicSettings()).rows[0].outcome, Outcome::add());
}

// A question that is only pictures or sounds is keyed by its media names.
TEST(ImportPlanDuplicates, MediaOnlyQuestionsByTheirNames) {
    const Store store = storeWith({basicCard(100, 100, "<img src=\"vd-1.jpg\">", "Lima"),
                                   basicCard(200, 200, "[sound:vd-2.mp3]", "")});
    struct Case {
        const char* front;
        Outcome outcome;
    };
    // Wrapping tags and a trailing space do not change the key, but the kind of content does: the
    // bare words vd-1.jpg are text and must not match the picture of that name.
    const Case cases[] = {
        {"<img src=\"vd-1.jpg\">", Outcome::exists(100)},
        {"<div><img src=\"vd-1.jpg\"></div> ", Outcome::exists(100)},
        {"[sound:vd-2.mp3]", Outcome::exists(200)},
        {"<img src=\"vd-3.jpg\">", Outcome::add()},
        {"vd-1.jpg", Outcome::add()},
    };
    for (const Case& c : cases) {
        CSVImport::Settings settings = basicSettings();
        settings.separator = CSVFile::Separator::tab;
        settings.html = true;
        EXPECT_EQ(planOf(std::string(c.front) + "\tx\n", store, settings).rows.at(0).outcome, c.outcome) << c.front;
    }
}

TEST(ImportPlanDuplicates, RepeatsWithinTheFile) {
    const Store store = storeWith({basicCard(100, 100, "chat", "cat")});
    // Rows 1 and 2 are the same question once case is ignored, and so are rows 3 and 4 once the
    // trailing space is dropped too.
    const std::string text = "chat,cat\nCHAT,kitty\nchien,dog\nChien ,hound\n";
    const auto skip = planOf(text, store, basicSettings());
    EXPECT_EQ(skip.rows[0].outcome, Outcome::exists(100));
    // This row also matches stored note 100, but the earlier row wins, and the outcome carries
    // that row's number counted from 1.
    EXPECT_EQ(skip.rows[1].outcome, Outcome::repeats(1));
    EXPECT_EQ(skip.rows[2].outcome, Outcome::add());
    EXPECT_EQ(skip.rows[3].outcome, Outcome::repeats(3));
    EXPECT_EQ(planOf(text, store, basicSettings(Existing::update)).rows[1].outcome, Outcome::repeats(1));
    // With Existing::add neither the store nor earlier rows are held against a row, so all four
    // are added.
    for (const auto& row : planOf(text, store, basicSettings(Existing::add)).rows)
        EXPECT_EQ(row.outcome, Outcome::add());
}

TEST(ImportPlanUpdate, ChangedUnchangedAndNeverBlanked) {
    // Three cards but two notes: 100 and 101 are both cards of note 100, and note 200 asks the
    // same question with another answer.
    const Store store = storeWith({basicCard(100, 100, "chat", "cat"), basicCard(101, 100, "chat", "cat"),
                                   basicCard(200, 200, "chat", "kitty")});
    const auto settings = basicSettings(Existing::update);
    // Note 100 already says cat, so only note 200 has something to change.
    EXPECT_EQ(planOf("chat,cat\n", store, settings).rows[0].outcome, Outcome::update({200}));
    // Both notes differ now. Note 100 is listed once although it has two cards.
    EXPECT_EQ(planOf("chat,tomcat\n", store, settings).rows[0].outcome, Outcome::update({100, 200}));
    // An empty cell never blanks a stored answer, so nothing is left to change and the row names
    // the first matching note.
    EXPECT_EQ(planOf("chat,\n", store, settings).rows[0].outcome, Outcome::unchanged(100));
}

TEST(ImportPlanProblems, TextsAndPrecedence) {
    const Store store = storeWith({});
    struct Case {
        const char* name;
        std::string text;
        int64_t notetypeID;
        const char* deck;
        const char* expected;
    };
    // One row per problem. 99 is not a type in the store, and the oversized answer is one byte
    // over the limit of 1000000, so it pins the exact boundary.
    const Case cases[] = {
        {"bad_deck_cell", "#deck column:1\n::,a,b\n", 10, "French", "\u201C::\u201D is not a deck name"},
        {"no_deck", "a,b\n", 10, " ", "choose a deck to put the cards in"},
        {"unknown_type_cell", "#notetype column:1\nVocab ,a,b\n", 10, "French",
         "a Vocab note \u2014 only Basic and Cloze cards can be written here"},
        {"no_type", "a,b\n", 99, "French", "choose a card type"},
        {"empty_first_field", ",b\n", 10, "French", "nothing in Front, and Front is what gets asked"},
        {"cloze_without_deletion", "a plain sentence,b\n", 20, "French",
         "no {{c1::\u2026}} in Text, so there is nothing to hide \u2014 is it a Basic card?"},
        {"oversized_field", "a," + std::string(1'000'001, 'b') + "\n", 10, "French",
         "Back holds 1000001 bytes, more than the 1000000 a field can hold"},
    };
    for (const Case& c : cases) {
        CSVImport::Settings settings = basicSettings();
        settings.notetypeID = c.notetypeID;
        settings.deck = c.deck;
        // Type 20 has no Front or Back, so its case needs columns for its own fields; the rest
        // keep the Basic mapping.
        settings.columns = c.notetypeID == 20 ? std::map<std::string, int>{{"Text", 0}, {"Back Extra", 1}}
                                              : settings.columns;
        const auto plan = planOf(c.text, store, settings);
        ASSERT_EQ(plan.rows.size(), 1u) << c.name;
        const auto& row = plan.rows[0];
        EXPECT_EQ(row.outcome, Outcome::problemOf(c.expected)) << c.name;
        // A refused row reports the deck and type from the settings just as given, even a blank
        // deck or an unknown type, and leaves its fields and counts empty.
        EXPECT_EQ(row.deck, c.deck) << c.name;
        EXPECT_EQ(row.notetypeID, c.notetypeID) << c.name;
        EXPECT_TRUE(row.fields.empty()) << c.name;
        EXPECT_EQ(row.cards, 0) << c.name;
        EXPECT_FALSE(row.askable) << c.name;
    }
}

TEST(ImportPlanRows, DeckAndTypeColumnsFieldsAndCounts) {
    const Store store = storeWith({});
    CSVImport::Settings settings = basicSettings();
    // These columns count from 0, while the header lines in the text count from 1: deck and type
    // take cells 0 and 1, and Front is the fourth cell.
    settings.columns = {{"Front", 3}, {"Back", 4}};
    const std::string text = "#deck column:1\n#notetype column:2\n"
                             "  A :: B ,Basic,x,chat,cat\n"
                             ",cloze,{{c1::Paris}} and {{c2::Rome}},extra\n";
    const auto plan = planOf(text, store, settings);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.rows[0].deck, "A::B");
    // Basic is the settings' type: the settings' columns apply.
    EXPECT_EQ(plan.rows[0].fields, (FieldMap{{"Front", "chat"}, {"Back", "cat"}}));
    EXPECT_EQ(plan.rows[0].cards, 1);
    EXPECT_TRUE(plan.rows[0].askable);
    EXPECT_EQ(plan.rows[0].question, "chat");
    // An empty deck cell falls back to the settings' deck.
    EXPECT_EQ(plan.rows[1].deck, "French");
    EXPECT_EQ(plan.rows[1].notetypeID, 20);
    // Another type: its fields take the free columns by position.
    EXPECT_EQ(plan.rows[1].fields, (FieldMap{{"Text", "{{c1::Paris}} and {{c2::Rome}}"}, {"Back Extra", "extra"}}));
    EXPECT_EQ(plan.rows[1].cards, 2);
    EXPECT_EQ(plan.width, 5);
    // One Basic card plus one card each for c1 and c2.
    EXPECT_EQ(plan.newCards(), 3);
    EXPECT_EQ(plan.decks(), (std::vector<std::string>{"A::B", "French"}));
}

TEST(ImportPlanRows, NamesRowWidthSampleAndMissingCells) {
    const Store store = storeWith({});
    CSVImport::Settings settings = basicSettings();
    settings.firstRowNames = true;
    const auto plan = planOf("Front,Back,Notes\nchat,cat\nchien\n", store, settings);
    ASSERT_EQ(plan.rows.size(), 2u);
    EXPECT_EQ(plan.names, (std::vector<std::string>{"Front", "Back", "Notes"}));
    // The names row counts towards the width: it has three cells, the data rows two and one.
    EXPECT_EQ(plan.width, 3);
    EXPECT_EQ(plan.sample, (std::vector<std::string>{"chat", "cat"}));
    // The missing second cell is read as an empty Back. The row keeps its place in the plan but is
    // not askable.
    EXPECT_EQ(plan.rows[1].fields, (FieldMap{{"Front", "chien"}, {"Back", ""}}));
    EXPECT_FALSE(plan.rows[1].askable);

    const auto onlyNames = planOf("Front,Back,Notes\n", store, settings);
    EXPECT_TRUE(onlyNames.rows.empty());
    EXPECT_TRUE(onlyNames.sample.empty());
    EXPECT_EQ(onlyNames.width, 3);
}

TEST(ImportPlanMerged, EmptyValuesKeepOldOnes) {
    const FieldMap old{{"Front", "a"}, {"Back", "b"}, {"Extra", "c"}};
    // Back is empty and Extra is not given at all; both keep their old values. With no old fields,
    // as below, the empty Back is left out altogether.
    EXPECT_EQ(CSVImport::merged({{"Front", "x"}, {"Back", ""}}, &old),
              (FieldMap{{"Front", "x"}, {"Back", "b"}, {"Extra", "c"}}));
    EXPECT_EQ(CSVImport::merged({{"Front", "x"}, {"Back", ""}}, nullptr), (FieldMap{{"Front", "x"}}));
}
