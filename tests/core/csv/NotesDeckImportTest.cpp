// Notes, PDF text and generated decks as CSV files.
#include "core/csv/NotesDeckImport.hpp"

#include "core/csv/TextPDF.hpp"

#include "core/anki/ImportFailure.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>


using namespace vellorin;
using Kind = ImportFailure::Kind;

namespace {

// Runs f and returns the ImportFailure it throws, so that a test can check both kind and message.
// An exception of another type is not caught here and fails the test through GoogleTest.
template <typename F> ImportFailure failureOf(F&& f) {
    try {
        f();
    } catch (const ImportFailure& error) {
        return error;
    }
    // Records the failure without stopping the test. The value returned next just lets the
    // caller's checks run on.
    ADD_FAILURE() << "no ImportFailure";
    return ImportFailure(Kind::noNotes, "");
}

// A PDF of pages each showing the given text (none: an empty page), with an
// optional title.
std::string pdf(const std::vector<std::string>& pages, const std::string& title = {}) {
    return TextPDF::document(pages, {}, title);
}

// Needed wherever a test compares message texts. Unlike a guard that saves the old value, it
// clears the override at the end, so it should not be nested inside another one.
struct English {
    English() { TeacherLanguage::setOverride(TeacherLanguage::en); }
    ~English() { TeacherLanguage::setOverride(std::nullopt); }
};

} // namespace

TEST(NotesToCSV, RawCSVIsReadDirectly) {
    // Two tab-separated lines skip card extraction: the header stays empty and both lines come
    // back as rows.
    const CSVFile tabs = NotesDeckImport::csvFile("chat\tcat\nchien\tdog\n", "notes", std::nullopt);
    EXPECT_EQ(tabs.header, CSVFile::Header{});
    EXPECT_EQ(tabs.rows(CSVFile::Separator::tab).size(), 2u);

    // Semicolons count as columns from three cells a line, since two are common in prose; two
    // cells split by a comma are refused as well. Bullets and question labels rule out raw CSV
    // even with tabs, while a #columns line is accepted with no rows at all.
    EXPECT_TRUE(NotesDeckImport::detail::looksLikeRawCSV("a;b;c\nd;e;f"));
    EXPECT_FALSE(NotesDeckImport::detail::looksLikeRawCSV("a;b\nd;e;f"));
    EXPECT_FALSE(NotesDeckImport::detail::looksLikeRawCSV("a,b\nc,d"));
    EXPECT_FALSE(NotesDeckImport::detail::looksLikeRawCSV("- a\tb\n- c\td"));
    EXPECT_FALSE(NotesDeckImport::detail::looksLikeRawCSV("Q: a\tb\nA: c\td"));
    EXPECT_TRUE(NotesDeckImport::detail::looksLikeRawCSV("#columns:Front\tBack\n"));

    // Commas go through the recognisers: "a, b" is no card, so the lines themselves come back.
    const CSVFile lines = NotesDeckImport::csvFile("red, green\nblue, yellow", "notes", std::nullopt);
    EXPECT_EQ(lines.body, "red, green\nblue, yellow");
}

// Follows cards through extraction, building and reading back. White space around the deck name
// and around its :: separator is removed, and the quotes in the second answer must survive being
// written and parsed again.
TEST(NotesToCSV, CardsBecomeATabSeparatedFile) {
    const CSVFile basic = NotesDeckImport::csvFile("chat: cat\nchien: the \"dog\"", "notes", " French :: Verbs ");
    EXPECT_EQ(basic.header.deck, "French::Verbs");
    EXPECT_EQ(basic.header.notetype, "Basic");
    EXPECT_EQ(basic.namedColumns(CSVFile::Separator::tab), (std::vector<std::string>{"Front", "Back"}));
    const auto rows = basic.rows(CSVFile::Separator::tab);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"chien", "the \"dog\""}));

    // With both kinds present, the note type moves from the header into column 0 of each row. The
    // card with a blank front is dropped, CRLF becomes LF, and the cell holding that line break is
    // quoted so that it stays one row. A deck of "::" has no named part and is left unset.
    const CSVFile mixed = NotesDeckImport::detail::buildCSVFile(
        {{true, "{{c1::Paris}}", ""}, {false, "Q", "two\r\nlines"}, {false, " ", "dropped"}}, "notes", "::");
    EXPECT_FALSE(mixed.header.deck);
    EXPECT_EQ(mixed.header.notetypeColumn, 0);
    EXPECT_EQ(mixed.body, "Cloze\t{{c1::Paris}}\t\nBasic\tQ\t\"two\nlines\"\n");

    // With one kind of card, the header names the type and no type column is needed. A deck name
    // of spaces counts as none.
    const CSVFile clozes = NotesDeckImport::detail::buildCSVFile({{true, "{{c1::a}}", ""}}, "notes", "   ");
    EXPECT_EQ(clozes.header.notetype, "Cloze");
    EXPECT_FALSE(clozes.header.deck);
}

TEST(NotesToCSV, Failures) {
    English english;
    // White space alone counts as no notes, and is refused with a message about pasting.
    const auto empty = failureOf([] { NotesDeckImport::csvFile(" \n\t", "notes", std::nullopt); });
    EXPECT_EQ(empty.kind, Kind::noNotes);
    EXPECT_EQ(empty.message(), "Paste some notes or question-and-answer lines before previewing cards.");
    // An empty generated deck goes through the other overload and gets a message about the topic
    // instead.
    const auto none = failureOf([] { NotesDeckImport::csvFile(NotesDeckImport::GeneratedDeck{}, "topic", {}); });
    EXPECT_EQ(none.message(), "No cards could be generated from this topic.");
}

TEST(NotesToCSV, GeneratedDeckNames) {
    English english;
    // The two cards share a question on purpose. Both rows are kept below, whereas cards extracted
    // from notes are reduced to the first of each term.
    const NotesDeckImport::GeneratedDeck deck{"Volcanoes", {{"Magma?", "Molten rock"}, {"Magma?", "Again"}}};
    auto [file, name] = NotesDeckImport::csvFile(deck, "volcanoes", std::nullopt);
    EXPECT_EQ(name, "Volcanoes");
    EXPECT_EQ(file.rows(CSVFile::Separator::tab).size(), 2u);
    // A deck chosen by the caller wins over the generated name.
    EXPECT_EQ(NotesDeckImport::csvFile(deck, "volcanoes", "Geo").second, "Geo");
    // Neither name has a usable part, so the fixed fallback is used; the topic "volcanoes" does
    // not step in.
    EXPECT_EQ(NotesDeckImport::csvFile({"::", deck.cards}, "volcanoes", "::").second, "My cards");
}

// Reading the request also clears it, so the second call on the same settings must return false or
// the sheet would open again.
TEST(NotesToCSV, OpenSheetRequestIsTrueOnce) {
    TemporaryFolder folder;
    Settings settings(folder.path() / "settings.json", {});
    settings.setBoolean("openNotesDeckImportAfterWelcome", true);
    EXPECT_TRUE(NotesDeckImport::consumeOpenSheetRequest(settings));
    EXPECT_FALSE(NotesDeckImport::consumeOpenSheetRequest(settings));
}

// Takes a PDF all the way to rows. The empty middle page must neither fail the read nor break the
// text around it.
TEST(PDFText, PagesBecomeTextAndCards) {
    TemporaryFolder folder;
    const auto path = folder.path() / "Biology_chapter-2.pdf";
    writeFileAtomically(path, pdf({"Q: What makes sugar from light?\nA: Photosynthesis", "", "chlorophyll: green"}));
    const auto text = NotesDeckImport::readPDFText(path, std::nullopt);
    // The PDF has no title and no deck is given, so the name comes from the file: the extension
    // goes, and the underscore and hyphen become spaces.
    EXPECT_EQ(text.deckName, "Biology chapter 2");
    // A blank line has to separate the pages, which keeps the last answer of one page from running
    // on into the next.
    EXPECT_NE(text.text.find("\n\nchlorophyll: green"), std::string::npos) << text.text;

    const CSVFile file = NotesDeckImport::csvFile(text.text, path.filename().string(), text.deckName);
    const auto rows = file.rows(CSVFile::Separator::tab);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"What makes sugar from light?", "Photosynthesis"}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"chlorophyll", "green"}));
    EXPECT_EQ(file.header.deck, "Biology chapter 2");
}

// The order of preference is the given deck, then the PDF's trimmed title. The file name "notes"
// is not used in either call.
TEST(PDFText, DeckFromTitleOrGivenDeck) {
    TemporaryFolder folder;
    const auto path = folder.path() / "notes.pdf";
    writeFileAtomically(path, pdf({"chat: cat"}, " Cell Biology "));
    EXPECT_EQ(NotesDeckImport::readPDFText(path, std::nullopt).deckName, "Cell Biology");
    EXPECT_EQ(NotesDeckImport::readPDFText(path, "Mine").deckName, "Mine");
}

TEST(PDFText, Failures) {
    English english;
    TemporaryFolder folder;
    // The file opens and has two pages, so this must be told apart from a PDF that cannot be
    // opened.
    const auto images = folder.path() / "scan.pdf";
    writeFileAtomically(images, pdf({"", ""}));
    const auto noText = failureOf([&] { NotesDeckImport::readPDFText(images, std::nullopt); });
    EXPECT_EQ(noText.kind, Kind::pdfWithoutText);
    EXPECT_EQ(noText.message(), "This PDF contains no selectable text (it may be a scanned image without OCR).");

    // Protected by a password the learner did not give: said so, not "could not be opened".
    std::string protectedPDF = pdf({"chat: cat"});
    // Adds an encryption entry to the trailer, just before its last /Root. The /O and /U values
    // are 64 hex digits, 32 bytes each, and each /ID string is 16 bytes. If the writer stopped
    // producing this exact /Root text, rfind would return npos and insert would throw.
    protectedPDF.insert(protectedPDF.rfind("/Root 1 0 R"),
                        "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'a') + "> /U <" +
                            std::string(64, 'b') + "> /P -4 >> /ID [<" + std::string(32, 'c') + "> <" +
                            std::string(32, 'c') + ">] ");
    const auto locked = folder.path() / "locked.pdf";
    writeFileAtomically(locked, protectedPDF);
    const auto lockedError = failureOf([&] { NotesDeckImport::readPDFText(locked, std::nullopt); });
    EXPECT_EQ(lockedError.kind, Kind::pdfProtected);
    EXPECT_EQ(lockedError.message(), "This PDF is protected by a password. Remove the protection and try again.");

    // A page of a million lines keeps the reader busy past its time, and its text is past the size allowed.
    std::string lines;
    // Five bytes a line make about five million bytes on one page. The page has to stay large
    // enough to outlast the 200 milliseconds allowed below.
    for (int i = 0; i < 1000000; ++i) lines += "word\n";
    const auto heavy = folder.path() / "heavy.pdf";
    writeFileAtomically(heavy, pdf({lines}));
    const auto slow = failureOf([&] { NotesDeckImport::readPDFText(heavy, std::nullopt, {std::chrono::milliseconds(200)}); });
    EXPECT_EQ(slow.kind, Kind::pdfTooSlow);
    EXPECT_EQ(slow.message(), "Reading this PDF's text took too long, so it was stopped.");
    const auto path = folder.path() / "wordy.pdf";
    std::string page;
    // A page comes to 750 characters and the five pages to 3750. No page alone passes the limit of
    // 1000 used below, so the limit has to apply to the whole document.
    for (int i = 0; i < 40; ++i) page += "term" + std::to_string(i) + ": definition\n";
    writeFileAtomically(path, pdf(std::vector<std::string>(5, page)));
    // The limits are a time and then a text size. A full minute keeps the time limit out of the
    // way, so that size is what stops the read.
    const auto wordy = failureOf([&] { NotesDeckImport::readPDFText(path, std::nullopt, {std::chrono::seconds(60), 1000}); });
    EXPECT_EQ(wordy.kind, Kind::pdfTooMuchText);
    EXPECT_EQ(wordy.message(), "This PDF holds too much text to read.");
    // The same file passes under a larger size limit, which shows that the limit caused the
    // refusal and not the file.
    EXPECT_FALSE(NotesDeckImport::readPDFText(path, std::nullopt, {std::chrono::seconds(60), 100000}).text.empty());

    const auto garbage = folder.path() / "garbage.pdf";
    writeFileAtomically(garbage, "not a pdf at all");
    // Wrong content, a missing file and a folder all have to end in the same ImportFailure, with
    // no file system error reaching the caller.
    for (const auto& path : {garbage, folder.path() / "missing.pdf", folder.path()}) {
        const auto error = failureOf([&] { NotesDeckImport::readPDFText(path, std::nullopt); });
        EXPECT_EQ(error.kind, Kind::pdfUnopenable) << path;
        EXPECT_EQ(error.message(), "This PDF could not be opened or has no pages.");
    }
}
