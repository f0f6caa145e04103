// Pasted notes, the text of a PDF and decks the tutor service generates, each
// turned into a CSV file in the system's own tab-separated dialect, so that
// the add-cards flow shows, plans and imports them exactly like a file.
//
// Failures are ImportFailure values with texts in the teacher language. Every
// function is synchronous and free of shared state except the one-shot
// request, which lives in the user settings until it is consumed.
#pragma once

#include "core/csv/CSVFile.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin {

class Settings;

namespace NotesDeckImport {

// One card found in notes or generated; a cloze card keeps its markup in
// `front` and has an empty `back`.
struct ExtractedCard {
    bool isCloze = false;
    std::string front;
    std::string back;
    friend bool operator==(const ExtractedCard&, const ExtractedCard&) = default;
};

// A deck the service drafted: its name and cards of front and back.
struct GeneratedDeck {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cards;
};

struct PDFText {
    std::string text;
    std::optional<std::string> deckName;
};

// PDF files above this are refused before they are opened.
inline constexpr int64_t maximumPDFBytes = 256LL * 1024 * 1024;

// Pasted text as a CSV file: read as CSV when it already is, else the cards
// found in it, else its own lines. Throws ImportFailure.
CSVFile csvFile(std::string_view text, const std::string& name, const std::optional<std::string>& defaultDeck);

// The body of a text file read as notes, saying how the file was read (its
// encoding, the controls replaced). Throws ImportFailure.
CSVFile csvFile(const CSVFile& file, const std::optional<std::string>& defaultDeck);

// How long reading a PDF's text may take, and how much text it may give: a
// small file can inflate to gigabytes of drawing operators.
struct PDFLimits {
    std::chrono::milliseconds time{60000};
    int64_t textBytes = 64LL * 1024 * 1024;
};

// The PDF's page texts joined by blank lines, and the deck to propose: the
// given one, else the document's title, else the file name. The text is read
// in a child process held to the limits. Throws ImportFailure.
PDFText readPDFText(const std::filesystem::path& path, const std::optional<std::string>& defaultDeck,
                    const PDFLimits& limits = {});

// A generated deck as a CSV file, with the deck name used. Throws ImportFailure.
std::pair<CSVFile, std::string> csvFile(const GeneratedDeck& generated, const std::string& sourceName,
                                        const std::optional<std::string>& defaultDeck);

// True once after the welcome flow asked for the notes importer.
bool consumeOpenSheetRequest(Settings& settings);
bool consumeOpenSheetRequest();

// Whether the text is question-and-answer lines ("Q: …" then "A: …"), as
// flashcard programs export them: notes, though its colons look like cells.
bool questionAnswerText(std::string_view text);

// The cards of free-form notes, duplicates removed, in the order found.
std::vector<ExtractedCard> extractCards(std::string_view text);

namespace detail {
// A list marker and the white space after it, at the start of a line.
const text::Regex& listPrefix();
bool looksLikeRawCSV(std::string_view text);
CSVFile buildCSVFile(const std::vector<ExtractedCard>& cards, const std::string& name,
                     const std::optional<std::string>& defaultDeck);
} // namespace detail

} // namespace NotesDeckImport
} // namespace vellorin
