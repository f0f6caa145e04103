// The add-cards sheet's sentences over small plans: what committing would do,
// the column labels, the existing-cards note and the undo message, in both
// languages where the counts change the words.
#include "core/csv/ImportTexts.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "tests/core/csv/CSVImportSupport.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace csv_test;

// Sets the teacher language for a scope. Two of them may nest: in a test that declares english and
// then french, french is destroyed first and puts English back, then english restores whatever
// held before the test.
struct Language {
    // The member initialiser runs before the body, so the old override is captured before it is
    // replaced.
    explicit Language(TeacherLanguage language) : previous(TeacherLanguage::override()) {
        TeacherLanguage::setOverride(language);
    }
    ~Language() { TeacherLanguage::setOverride(previous); }
    std::optional<TeacherLanguage> previous;
};

// The sheet's plan of a file: its suggested settings as `edit` leaves them (a
// new note type brings its suggested columns), planned against the store.
struct Planned {
    // The edit callback is called here and not stored, so a lambda that captures its caller's
    // locals by reference is fine.
    Planned(const std::string& text, const Store& store, const std::string& deck,
            const std::function<void(CSVImport::Settings&)>& edit = {})
        : file(csv_test::file(text)), settings(CSVImport::Settings::suggested(file, store, deck)) {
        // Remembered before the edit, since this is the only way to notice below that the edit
        // picked another note type.
        const int64_t suggestedType = settings.notetypeID;
        // An empty std::function tests false, so a plan without an edit keeps the suggested
        // settings.
        if (edit) edit(settings);
        // Rows are split after the edit because it may change the separator.
        const std::vector<CSVFile::Row> rows = file.rows(settings.separator);
        // Suggested columns belong to one note type, so another type needs new ones. This replaces
        // any columns the edit set itself; an edit that wants its own columns has to leave the
        // type alone.
        if (settings.notetypeID != suggestedType)
            settings.columns = settings.suggestedColumns(file, rows, store);
        plan = CSVImport::plan(file, rows, settings, store, CSVImport::duplicateIndex(store));
    }
    // Must stay declared before settings: members are initialised in declaration order, and the
    // initialiser of settings reads file.
    CSVFile file;
    CSVImport::Settings settings;
    CSVImport::Plan plan;
};

// Runs a text through Planned and returns its sentences in the language set at the time of the
// call. A notetype of 0 means that the suggested type is kept.
std::vector<std::string>
summaryOf(const std::string& text, const Store& store, const std::string& deck = "Vocabulary",
          CSVImport::Settings::Existing existing = CSVImport::Settings::Existing::skip,
          int64_t notetype = 0) {
    const Planned planned(text, store, deck, [&](CSVImport::Settings& settings) {
        settings.existing = existing;
        if (notetype) settings.notetypeID = notetype;
    });
    return ImportTexts::summary(planned.plan, store);
}

// Each case plans a small text against one of three stores and compares the full list of
// sentences, so their order counts too.
TEST(ImportTexts, TheSummarySaysWhatCommittingWouldDo) {
    Language english(TeacherLanguage::en);
    // The cases hold pointers to these stores, so the stores have to be declared first and outlive
    // the table.
    const Store empty = storeWith({});
    const Store holding = storeWith({basicCard(1, 1, "chat", "cat"), basicCard(2, 2, "chien", "dog")});
    Store noNew = storeWith({});
    // The override sits on the parent deck while the case imports into Languages::English. The
    // warning therefore depends on the subdeck taking its parent's limit of 0.
    noNew.deckOverrides["Languages"].newPerDay = 0;
    using Existing = CSVImport::Settings::Existing;
    // notetype comes last and has a default, which lets the cases that keep the suggested type
    // leave it out.
    struct Case {
        std::string text;
        const Store* store;
        std::string deck;
        Existing existing;
        std::vector<std::string> sentences;
        int64_t notetype = 0;
    };
    // The 20 in the second case is a note type id; with it, one row holding c1, c2 and c3 counts
    // as three cards. The two cases on the holding store differ in their answers and mode: new
    // answers under update give two updates, while the same rows under skip leave nothing to do.
    const std::vector<Case> cases = {
        {"chat\tcat\n",
         &empty,
         "Vocabulary",
         Existing::skip,
         {"Adds 1 card to Vocabulary.", "It can be asked on a walk."}},
        {"{{c1::a}} {{c2::b}} {{c3::c}}\tmore\n",
         &empty,
         "Vocabulary",
         Existing::skip,
         {"Adds 3 cards to Vocabulary.", "All of them can be asked on a walk."},
         20},
        {"chat\tkitty\nchien\thound\n", &holding, "French", Existing::update, {"Updates 2 cards."}},
        {"chat\tcat\nchien\tdog\n", &holding, "French", Existing::skip, {"Nothing to import."}},
        {"chat\tcat\nloup\twolf\n",
         &noNew,
         "Languages::English",
         Existing::skip,
         {"Adds 2 cards to Languages::English.",
          "Languages::English introduces no new cards (new cards/day is 0), so these will not come up until "
          "you "
          "raise it in its deck options.",
          "All of them can be asked on a walk."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summaryOf(c.text, *c.store, c.deck, c.existing, c.notetype), c.sentences) << c.text;
    // Opened while english is still in scope, so it takes over for the rest of the test.
    Language french(TeacherLanguage::fr);
    EXPECT_EQ(
        summaryOf("chat\tcat\n", empty),
        (std::vector<std::string>{"Ajoute 1 carte dans Vocabulary.", "Elle peut être posée en marchant."}));
}

TEST(ImportTexts, ColumnLabelsAndTheExistingNote) {
    Language english(TeacherLanguage::en);
    const Store store = storeWith({basicCard(1, 1, "chat", "cat")});
    // The directive names the first column and leaves the second blank. Column 2 must then take
    // its label from the first row's cell, whose 30 letters are cut to 23 plus an ellipsis.
    const std::string text = "#columns:Front\t\n"
                             "chat\t" +
                             std::string(30, 'x') + "\nchat\tdup\n";
    const Planned planned(text, store, "French");
    const CSVImport::Plan& plan = planned.plan;
    EXPECT_EQ(ImportTexts::columnLabel(0, plan), "Column 1: Front");
    EXPECT_EQ(ImportTexts::columnLabel(1, plan), "Column 2: " + std::string(23, 'x') + "…");
    // Indexes start at 0 and labels at 1. Index 5 lies beyond the two columns and gives the bare
    // number instead of failing.
    EXPECT_EQ(ImportTexts::columnLabel(5, plan), "Column 6");
    // A long label is cut at its 23rd character, not byte.
    std::string accents;
    // Each é takes two bytes in UTF-8, so the 23 characters expected below are the first 46 bytes.
    // A cut by bytes would stop in the middle of the 12th é.
    for (int i = 0; i < 30; ++i)
        accents += "\u00e9";
    const Planned accented("#columns:Front\t\nchat\t" + accents + "\n", store, "French");
    EXPECT_EQ(ImportTexts::columnLabel(1, accented.plan), "Column 2: " + accents.substr(0, 2 * 23) + "…");
    // Both rows start with "chat", which the store already holds, yet the count is 1: the row
    // repeated within the file is not counted a second time.
    EXPECT_EQ(ImportTexts::existingNote(plan, planned.settings),
              "A card already asks it when it has the same type and the same first field, ignoring case, "
              "accents and "
              "formatting. 1 of these rows is already there.");
    // Same text and store, with just the mode changed, so the different ending comes from the
    // update setting.
    const Planned updating(text, store, "French", [](CSVImport::Settings& settings) {
        settings.existing = CSVImport::Settings::Existing::update;
    });
    EXPECT_TRUE(ImportTexts::existingNote(updating.plan, updating.settings)
                    .ends_with(" except the empty ones; its reviews are kept."));
    Language french(TeacherLanguage::fr);
    // This plan was made while the language was English. The label still comes out in French, so
    // the wording is chosen when the label is asked for and not when the plan is built. French
    // puts a no-break space before the colon.
    EXPECT_EQ(ImportTexts::columnLabel(0, plan), "Colonne 1\u00a0: Front");
}

// Calls the note twice on one plan with a different last argument, which shows that this flag, and
// not the asterisks in the text, brings in the sentence about italics.
TEST(ImportTexts, TheReadingNoteSaysHowTheFileIsRead) {
    Language english(TeacherLanguage::en);
    const Store store = storeWith({});
    const Planned planned("chat\t*cat*\nchien\tdog\n", store, "French");
    const std::string plain = ImportTexts::readingNote(planned.plan, planned.file, planned.settings, false);
    EXPECT_TRUE(plain.starts_with("2 rows in 2 columns.")) << plain;
    EXPECT_EQ(plain.find("italics"), std::string::npos) << plain;
    const std::string marked = ImportTexts::readingNote(planned.plan, planned.file, planned.settings, true);
    EXPECT_NE(marked.find("Words between $ signs or single asterisks are in italics"), std::string::npos)
        << marked;
}

TEST(ImportTexts, TheUndoMessageCountsCardsAndUpdates) {
    Language english(TeacherLanguage::en);
    CSVImport::Written written;
    // No import and an import that wrote nothing both give an empty message.
    EXPECT_EQ(ImportTexts::undoMessage(std::nullopt), "");
    EXPECT_EQ(ImportTexts::undoMessage(written), "");
    // One id gives the singular without a number; three ids below give a counted plural.
    written.added = {1};
    EXPECT_EQ(ImportTexts::undoMessage(written), "The card it added will stop coming up.");
    written.added = {1, 2, 3};
    written.notesUpdated = 1;
    EXPECT_EQ(ImportTexts::undoMessage(written),
              "The 3 cards it added will stop coming up. The cards it updated go back to what they said.");
    // The second argument is the number of cards edited since the import. It adds a third sentence
    // and leaves the first two as they were.
    EXPECT_EQ(
        ImportTexts::undoMessage(written, 2),
        "The 3 cards it added will stop coming up. The cards it updated go back to what they said. The 2 "
        "cards edited since the import keep those edits.");
    Language french(TeacherLanguage::fr);
    EXPECT_EQ(ImportTexts::undoMessage(written), "Les 3 cartes ajoutées ne reviendront plus. Les cartes "
                                                 "modifiées reprendront leur contenu précédent.");
}

} // namespace
} // namespace vellorin
