// The add-cards sheet's sentences over small plans: what committing would do,
// the column labels, the existing-cards note and the undo message, in both
// languages where the counts change the words.
#include "ui/import/ImportTexts.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/cards/CSVImportSession.hpp"
#include "tests/core/csv/CSVImportSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace csv_test;

// Forces the teacher language for the enclosing scope and puts the earlier override back on exit,
// so a test that stops early cannot leak its language into the next.
struct Language {
    // The initialiser reads the current override before the body replaces it; read afterwards, the
    // destructor would restore the forced language instead.
    explicit Language(TeacherLanguage language) : previous(TeacherLanguage::override()) {
        TeacherLanguage::setOverride(language);
    }
    ~Language() { TeacherLanguage::setOverride(previous); }
    // Empty when no override was in force, in which case the destructor sets it back to empty.
    std::optional<TeacherLanguage> previous;
};

// Runs a text through a real import session and returns the sentences for its plan; nothing is
// committed. A notetype of 0 keeps whichever one the session chose itself.
std::vector<std::string> summaryOf(const std::string& text, const Store& store, const std::string& deck = "Vocabulary",
                                   CSVImport::Settings::Existing existing = CSVImport::Settings::Existing::skip,
                                   int64_t notetype = 0) {
    CSVImportSession session(file(text), store, deck);
    // The settings go in before plan() is called, so the sentences describe the plan under these
    // choices.
    session.binding(&CSVImport::Settings::existing).set(existing);
    if (notetype) session.binding(&CSVImport::Settings::notetypeID).set(notetype);
    return ImportTexts::summary(session.plan(), session.store());
}

TEST(ImportTexts, TheSummarySaysWhatCommittingWouldDo) {
    Language english(TeacherLanguage::en);
    const Store empty = storeWith({});
    const Store holding = storeWith({basicCard(1, 1, "chat", "cat"), basicCard(2, 2, "chien", "dog")});
    Store noNew = storeWith({});
    // The limit is set on the parent "Languages" while the case below imports into
    // "Languages::English", so the warning appears only if the subdeck inherits it.
    noNew.deckOverrides["Languages"].newPerDay = 0;
    using Existing = CSVImport::Settings::Existing;
    struct Case {
        std::string text;
        // Points at the stores above, which must outlive the cases.
        const Store* store;
        std::string deck;
        Existing existing;
        std::vector<std::string> sentences;
        int64_t notetype = 0;
    };
    // Sentences count cards, not rows: the single row with c1, c2 and c3 under notetype 20 adds 3.
    // The walk sentence comes only with added cards, so the update and the nothing-to-import cases
    // have one sentence each.
    const std::vector<Case> cases = {
        {"chat\tcat\n", &empty, "Vocabulary", Existing::skip, {"Adds 1 card to Vocabulary.", "It can be asked on a walk."}},
        {"{{c1::a}} {{c2::b}} {{c3::c}}\tmore\n", &empty, "Vocabulary", Existing::skip,
         {"Adds 3 cards to Vocabulary.", "All of them can be asked on a walk."}, 20},
        {"chat\tkitty\nchien\thound\n", &holding, "French", Existing::update, {"Updates 2 cards."}},
        {"chat\tcat\nchien\tdog\n", &holding, "French", Existing::skip, {"Nothing to import."}},
        {"chat\tcat\nloup\twolf\n", &noNew, "Languages::English", Existing::skip,
         {"Adds 2 cards to Languages::English.",
          "Languages::English introduces no new cards (new cards/day is 0), so these will not come up until you "
          "raise it in its deck options.",
          "All of them can be asked on a walk."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summaryOf(c.text, *c.store, c.deck, c.existing, c.notetype), c.sentences) << c.text;
    // Overrides the English guard still in scope; being destroyed first, it hands back English,
    // and that guard then restores the original state.
    Language french(TeacherLanguage::fr);
    EXPECT_EQ(summaryOf("chat\tcat\n", empty),
              (std::vector<std::string>{"Ajoute 1 carte dans Vocabulary.", "Elle peut être posée en marchant."}));
}

TEST(ImportTexts, ColumnLabelsAndTheExistingNote) {
    Language english(TeacherLanguage::en);
    // The header names the first column and leaves the second name empty, and both rows share the
    // first field "chat".
    CSVImportSession session(file("#columns:Front\t\n" "chat\t" + std::string(30, 'x') + "\nchat\tdup\n"),
                             storeWith({basicCard(1, 1, "chat", "cat")}), "French");
    const CSVImport::Plan& plan = session.plan();
    EXPECT_EQ(ImportTexts::columnLabel(0, plan), "Column 1: Front");
    // With no name, the label falls back on the first row's value: 30 letters are cut to 23 plus
    // an ellipsis.
    EXPECT_EQ(ImportTexts::columnLabel(1, plan), "Column 2: " + std::string(23, 'x') + "…");
    // Index 5 lies past the file's two columns, so only the one-based number remains.
    EXPECT_EQ(ImportTexts::columnLabel(5, plan), "Column 6");
    // Both rows say "chat", yet the note counts 1: the repeated row is not counted again.
    EXPECT_EQ(ImportTexts::existingNote(session),
              "A card already asks it when it has the same type and the same first field, ignoring case, accents and "
              "formatting. 1 of these rows is already there.");
    session.binding(&CSVImport::Settings::existing).set(CSVImport::Settings::Existing::update);
    EXPECT_TRUE(ImportTexts::existingNote(session).ends_with(" except the empty ones; its reviews are kept."));
    Language french(TeacherLanguage::fr);
    EXPECT_EQ(ImportTexts::columnLabel(0, session.plan()), "Colonne 1\u00a0: Front");
}

TEST(ImportTexts, TheUndoMessageCountsCardsAndUpdates) {
    Language english(TeacherLanguage::en);
    CSVImport::Written written;
    EXPECT_EQ(ImportTexts::undoMessage(std::nullopt), "");
    // An import that added and updated nothing reads the same as no import at all.
    EXPECT_EQ(ImportTexts::undoMessage(written), "");
    written.added = {1};
    EXPECT_EQ(ImportTexts::undoMessage(written), "The card it added will stop coming up.");
    written.added = {1, 2, 3};
    // The update sentence carries no count and stays plural even for 1.
    written.notesUpdated = 1;
    EXPECT_EQ(ImportTexts::undoMessage(written),
              "The 3 cards it added will stop coming up. The cards it updated go back to what they said.");
    // The second argument counts cards edited since the import; left out, as above, its sentence
    // is absent.
    EXPECT_EQ(ImportTexts::undoMessage(written, 2),
              "The 3 cards it added will stop coming up. The cards it updated go back to what they said. The 2 "
              "cards edited since the import keep those edits.");
    Language french(TeacherLanguage::fr);
    EXPECT_EQ(ImportTexts::undoMessage(written),
              "Les 3 cartes ajoutées ne reviendront plus. Les cartes modifiées reprendront leur contenu précédent.");
}

} // namespace
} // namespace vellorin
