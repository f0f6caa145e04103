// An Anki deck package read for adding cards, and its media carried over.
#include "core/csv/AnkiDeckImport.hpp"

#include "core/base/Files.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/media/MediaPack.hpp"
#include "tests/core/anki/PackageBuilder.hpp"

#include <gtest/gtest.h>

using namespace vellorin;
using namespace vellorin::test;
using Cells = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The type ids link a note to its entry in collectionOf's noteTypes, and the deck ids link a card
// to its deck there. A test that uses another id needs a matching entry added below.
constexpr int64_t basicType = 1700000000001, clozeType = 1700000000002, occlusionType = 1700000000003;
constexpr int64_t defaultDeck = 1, frenchDeck = 1700000000201, parDefaut = 1700000000202;

// Each pair is a note and the deck of its one card, so a note yields one card here. A note's
// fields must follow the order of its type's field names: three for Basic, two for the other
// types. Basic's "Extra" stands on no template, which lets a test show that its text is still
// carried over.
AnkiCollection collectionOf(const std::vector<std::pair<AnkiNote, int64_t>>& notes) {
    AnkiCollection collection;
    collection.crt = 1700006400;
    collection.noteTypes = {
        {basicType, "Basic", false, {"Front", "Back", "Extra"}, {{"Card 1", "{{Front}}", "{{Back}}"}}, ""},
        {clozeType, "Cloze", true, {"Text", "Back Extra"}, {{"Cloze", "{{cloze:Text}}", "{{cloze:Text}}"}}, ""},
        {occlusionType, "Image Occlusion", true, {"Occlusion", "Image"}, {{"IO", "{{cloze:Occlusion}}", ""}}, ""},
    };
    AnkiPreset preset;
    preset.id = 1;
    preset.name = "Default";
    collection.presets = {preset};
    // The names are part of the test data. The spaces around "Languages" and "French" have to go
    // on reading, and "Par défaut" has an id other than 1 but is still taken for a default deck.
    collection.decks = {{defaultDeck, "Default", 1, false},
                        {frenchDeck, " Languages :: French ", 1, false},
                        {parDefaut, "Par défaut", 1, false}};
    // Incremented before use, so the first card gets 1700000200001 and no two cards share an id.
    int64_t cardID = 1700000200000;
    for (const auto& [note, deck] : notes) {
        collection.notes.push_back(note);
        AnkiCard card;
        card.id = ++cardID;
        card.noteId = note.id;
        card.deckId = deck;
        collection.cards.push_back(card);
    }
    return collection;
}

AnkiNote note(int64_t id, int64_t type, std::vector<std::string> fields) {
    return {id, type, std::move(fields), ""};
}

// Reading back through CSVFile's own rows means the expected cells also prove the quoting: a tab,
// line break or quote inside a field must survive being written and parsed.
std::vector<Cells> cellsOf(const CSVFile& csv) {
    std::vector<Cells> out;
    for (const auto& row : csv.rows(CSVFile::Separator::tab))
        out.push_back(row.cells);
    return out;
}

// The folder member has to stay declared first, because the two paths after it are initialized
// from folder.path(). The constructor creates the staging folder but not userMedia, so a test can
// see whether attachMedia makes that one itself.
struct Sandbox {
    TemporaryFolder folder;
    fs::path staging = folder.path() / "staging";
    fs::path userMedia = folder.path() / "media-user";
    Sandbox() { fs::create_directories(staging); }
    // The file name matters as much as the content, since cards of a default deck take their deck
    // name from it.
    fs::path package(const std::string& name, const AnkiCollection& collection,
                     const std::vector<MediaFile>& media = {}) {
        const fs::path path = folder.path() / name;
        writePackage(path, collection, PackageLayout::anki21, media);
        return path;
    }
    // This throws if the staging folder itself is gone, so a check with it also needs a cleanup
    // that removes what was put inside and leaves the folder.
    bool stagingEmpty() const { return fs::is_empty(staging); }
};

} // namespace

// Eleven notes give eight rows in note order. Notes 5, 6 and 7 are left out: an image occlusion
// type, a Basic note whose front starts with "image-occlusion:", and a front of spaces. Note 4 is
// typed Basic but holds a cloze mark, so its row says Cloze. Notes 9 to 11 put quotes at the
// start, middle and end of fields, where bad quoting would merge a row with the next.
TEST(AnkiDeckImport, NotesBecomeRows) {
    Sandbox sandbox;
    const auto package = sandbox.package(
        "French_verbs.apkg",
        collectionOf({
            {note(1, basicType, {"chien", "dog", ""}), defaultDeck},
            {note(2, basicType, {"chat", "cat", "noun"}), frenchDeck},
            {note(3, clozeType, {"{{c1::Paris}} is in France", "Geography"}), parDefaut},
            {note(4, basicType, {"Capital: {{c1::Rome}}", "Italy", ""}), defaultDeck},
            {note(5, occlusionType, {"{{c1::image-occlusion:rect:left=.1}}", "<img src=\"x.png\">"}), defaultDeck},
            {note(6, basicType, {"image-occlusion: not really", "b", ""}), defaultDeck},
            {note(7, basicType, {"  ", "nothing asked", ""}), defaultDeck},
            {note(8, basicType, {"two\r\nlines\tand a tab", "x\ry\nz", ""}), defaultDeck},
            {note(9, basicType, {"\"Quoted\" start", "a \" b", ""}), defaultDeck},
            {note(10, basicType, {"\"unbalanced", "ends\"", ""}), defaultDeck},
            {note(11, basicType, {"after", "\"", ""}), defaultDeck},
        }));
    // With no deck given, the file name decides: "French_verbs.apkg" loses its extension, its
    // underscore turns into a space, and the default deck's rows go to "French verbs". Note 2
    // keeps its own deck.
    const auto loaded = AnkiDeckImport::read(package, std::nullopt, sandbox.staging);
    EXPECT_EQ(loaded.csv.name, "French_verbs.apkg");
    EXPECT_EQ(loaded.csv.header.deckColumn, 0);
    EXPECT_EQ(loaded.csv.header.notetypeColumn, 1);
    // The cells are HTML, as the <br> joining Back and Extra in "cat<br>noun" requires. An empty
    // Extra adds no <br>.
    EXPECT_EQ(loaded.csv.header.html, true);
    // Cells 0 and 1 are deck and note type, 2 and 3 front and back. In note 8, "\r\n" and a lone
    // "\r" both become "\n", while the tab stays although it is also the separator.
    EXPECT_EQ(cellsOf(loaded.csv),
              (std::vector<Cells>{
                  {"French verbs", "Basic", "chien", "dog"},
                  {"Languages::French", "Basic", "chat", "cat<br>noun"},
                  {"French verbs", "Cloze", "{{c1::Paris}} is in France", "Geography"},
                  {"French verbs", "Cloze", "Capital: {{c1::Rome}}", "Italy"},
                  {"French verbs", "Basic", "two\nlines\tand a tab", "x\ny\nz"},
                  {"French verbs", "Basic", "\"Quoted\" start", "a \" b"},
                  {"French verbs", "Basic", "\"unbalanced", "ends\""},
                  {"French verbs", "Basic", "after", "\""},
              }));
    // Holds exactly when the last part of the path is "media". It doesn't ask that the folder
    // exist, since this package carries no media.
    EXPECT_EQ(loaded.mediaDir, loaded.mediaDir.parent_path() / "media");
    EXPECT_TRUE(fs::exists(loaded.stagingRoot));
    loaded.cleanup();
    // A second cleanup must do nothing and not throw, even though the folder is already gone.
    loaded.cleanup();
    EXPECT_FALSE(fs::exists(loaded.stagingRoot));
    EXPECT_TRUE(sandbox.stagingEmpty());
}

// A given deck replaces the default deck's name after its parts are trimmed, so " A :: B " becomes
// "A::B". "::" has no part left and counts as not given, which falls back to the file name.
TEST(AnkiDeckImport, PackageDeck) {
    Sandbox sandbox;
    const auto package = sandbox.package("French_verbs.apkg", collectionOf({{note(1, basicType, {"a", "b", ""}), defaultDeck}}));
    struct Case {
        std::optional<std::string> given;
        const char* expected;
    };
    for (const Case& c : {Case{"Spanish", "Spanish"}, Case{" A :: B ", "A::B"}, Case{"::", "French verbs"},
                          Case{std::nullopt, "French verbs"}}) {
        const auto loaded = AnkiDeckImport::read(package, c.given, sandbox.staging);
        EXPECT_EQ(cellsOf(loaded.csv)[0][0], c.expected) << c.given.value_or("(none)");
        loaded.cleanup();
    }
    // Underscores become spaces, so "___" leaves a blank name and the last fallback is "Default".
    const auto unnamed = sandbox.package("___.apkg", collectionOf({{note(1, basicType, {"a", "b", ""}), defaultDeck}}));
    const auto loaded = AnkiDeckImport::read(unnamed, std::nullopt, sandbox.staging);
    EXPECT_EQ(cellsOf(loaded.csv)[0][0], "Default");
    loaded.cleanup();
}

TEST(AnkiDeckImport, FailuresLeaveNoStagingFolder) {
    Sandbox sandbox;
    // The only note is of the image occlusion type, so no row remains and the read has to fail
    // after the package was opened. Its text lacks the "image-occlusion:" mark that note 5 of the
    // first test has.
    const auto empty = sandbox.package("Occlusions.apkg",
                                       collectionOf({{note(5, occlusionType, {"{{c1::x}}", ""}), defaultDeck}}));
    // Caught by hand because the message is checked too. It names the file, not its full path. An
    // exception of another type escapes and fails the test.
    try {
        AnkiDeckImport::read(empty, std::nullopt, sandbox.staging);
        ADD_FAILURE() << "read a package without rows";
    } catch (const CSVFile::ReadError& error) {
        EXPECT_EQ(error.description(), "Occlusions.apkg has no cards in it");
    }
    const fs::path broken = sandbox.folder.path() / "broken.apkg";
    writeFileAtomically(broken, "not a zip");
    EXPECT_ANY_THROW(AnkiDeckImport::read(broken, std::nullopt, sandbox.staging));
    // Checked after both failures, so neither the late one without rows nor the early one on a bad
    // archive may leave anything behind.
    EXPECT_TRUE(sandbox.stagingEmpty());
}

// The package holds one file, merci.mp3, which three notes refer to in four places. Note 4 asks
// for names that lead out of the media folder, one of them with "../" percent-encoded, for a
// hidden file, and for a "vd-" name the package doesn't have.
TEST(AnkiDeckImport, MediaIsCopiedOnceAndHostileNamesAreRefused) {
    Sandbox sandbox;
    const auto package = sandbox.package(
        "Sounds.apkg",
        collectionOf({
            {note(1, basicType, {"merci", "[sound:merci.mp3] <img src=\"missing.png\">", ""}), defaultDeck},
            {note(2, basicType, {"encore", "[sound:merci.mp3] <img src='merci.mp3'>", ""}), defaultDeck},
            {note(3, basicType, {"déjà là", "[sound:merci.mp3]", ""}), defaultDeck},
            {note(4, basicType,
                  {"hostile", "<img src=\"../source.anki2\"> <img src=\"%2e%2e%2fbundle.json\"> "
                              "[sound:../bundle.json] <img src=\".hidden\"> [sound:vd-1.mp3]",
                   ""}),
             defaultDeck},
        }),
        {{"merci.mp3", "ID3 sound"}});
    const auto loaded = AnkiDeckImport::read(package, "Sons", sandbox.staging);

    CSVImport::Plan plan;
    // The plan is built by hand from the rows, with front and back in cells 2 and 3. The third row
    // is marked as existing, so attachMedia must leave its text alone.
    for (const auto& row : loaded.csv.rows(CSVFile::Separator::tab)) {
        CSVImport::Plan::Row planned;
        planned.line = row.line;
        planned.fields = {{"Front", row.cells[2]}, {"Back", row.cells[3]}};
        if (row.cells[2] == "déjà là") planned.outcome = CSVImport::Plan::Outcome::exists(9);
        plan.rows.push_back(planned);
    }
    // Must come before cleanup, because mediaDir lies in the staging folder that cleanup deletes.
    // The result is a new plan, and the checks below compare it with the original.
    const auto attached = AnkiDeckImport::attachMedia(plan, loaded.mediaDir, sandbox.userMedia);
    loaded.cleanup();

    // Sandbox didn't create this folder, so attachMedia had to. Without the assertion, the
    // iterator below would throw.
    ASSERT_TRUE(fs::is_directory(sandbox.userMedia));
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(sandbox.userMedia))
        copied.push_back(entry.path().filename().string());
    // Asserted because copied[0] is read next.
    ASSERT_EQ(copied.size(), 1u) << "one copy for every reference to merci.mp3, nothing else";
    const std::string& name = copied[0];
    EXPECT_TRUE(name.starts_with("vd-") && name.ends_with(".mp3")) << name;
    EXPECT_EQ(readFile(sandbox.userMedia / name), "ID3 sound");

    EXPECT_EQ(attached.rows[0].fields.at("Back"), "[sound:" + name + "] <img src=\"missing.png\">");
    // Both references in one field get the same new name, and the single quotes around src stay as
    // they were.
    EXPECT_EQ(attached.rows[1].fields.at("Back"), "[sound:" + name + "] <img src='" + name + "'>");
    EXPECT_EQ(attached.rows[2].fields.at("Back"), "[sound:merci.mp3]") << "a row left out keeps its references";
    EXPECT_EQ(attached.rows[3].fields, plan.rows[3].fields) << "hostile names are never resolved";

    // A media folder that doesn't exist is no error: the fields come back unchanged.
    EXPECT_EQ(AnkiDeckImport::attachMedia(plan, sandbox.folder.path() / "none", sandbox.userMedia).rows[0].fields,
              plan.rows[0].fields);
}

// A package exported from here names its attached files as the user media
// folder does: such a file is brought in under its name, and only a different
// file already holding that name makes it take another.
TEST(AnkiDeckImport, AFileAttachedHereKeepsItsNameUnlessAnotherHoldsIt) {
    const std::string picture = "GIF89a red";
    const struct {
        const char* userMediaHolds;
        std::optional<std::string> alreadyThere;
    } cases[] = {{"nothing", std::nullopt}, {"the same file", picture}, {"another file", "other"}};
    for (const auto& [userMediaHolds, alreadyThere] : cases) {
        SCOPED_TRACE(userMediaHolds);
        // A new sandbox for each case, so a file from one round can't change the name or the file
        // count in the next.
        Sandbox sandbox;
        if (alreadyThere) {
            fs::create_directories(sandbox.userMedia);
            writeFileAtomically(sandbox.userMedia / "vd-5.gif", *alreadyThere);
        }
        const auto package = sandbox.package(
            "Géo.apkg", collectionOf({{note(1, basicType, {"Japon", "<img src=\"vd-5.gif\">", ""}), defaultDeck}}),
            {{"vd-5.gif", picture}});
        const auto loaded = AnkiDeckImport::read(package, std::nullopt, sandbox.staging);
        CSVImport::Plan plan;
        CSVImport::Plan::Row row;
        row.fields = {{"Front", "Japon"}, {"Back", "<img src=\"vd-5.gif\">"}};
        plan.rows.push_back(row);
        const auto attached = AnkiDeckImport::attachMedia(plan, loaded.mediaDir, sandbox.userMedia);
        loaded.cleanup();

        // The name is read out of the rewritten field, since the third case takes one the test
        // can't know beforehand.
        const auto shown = MediaPack::scan(attached.rows[0].fields.at("Back"));
        ASSERT_EQ(shown.size(), 1u);
        // An empty optional is unequal to "other", so the first two cases expect the name to be
        // kept and the third expects a new one.
        EXPECT_EQ(shown[0] == "vd-5.gif", alreadyThere != "other") << shown[0];
        EXPECT_EQ(readFile(sandbox.userMedia / shown[0]), picture);
        // Whatever held the name before must keep its content, so a clash may not overwrite it.
        if (alreadyThere) EXPECT_EQ(readFile(sandbox.userMedia / "vd-5.gif"), *alreadyThere);
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(sandbox.userMedia)) ++files;
        // The same content under the same name is not stored twice, which leaves one file. A clash
        // leaves two.
        EXPECT_EQ(files, alreadyThere == "other" ? 2u : 1u);
    }
}
