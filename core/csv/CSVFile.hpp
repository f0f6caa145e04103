// A text file of cards in Anki's CSV dialect: decoded bytes, the leading
// "#key:value" header lines, and the body split into rows on demand.
//
// This is the one place where the dialect is defined; the add-cards sheet, the
// command line's card import, the Anki deck reader and the self-tests all read
// through it. Rows are never stored here: each call to `rows` scans the body
// again (callers that reuse rows cache them). The text is UTF-8 inside; line
// ends are LF only once read. A value is immutable after construction and safe
// to share between threads.
#pragma once

#include "core/base/Text.hpp"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct CSVFile {
    // The cell separators a file may use, in the order a picker lists them.
    enum class Separator { comma, semicolon, tab, pipe, colon, space };

    // Every case in listing order.
    static const std::vector<Separator>& allSeparators();
    static std::string_view rawValue(Separator separator);
    static char character(Separator separator);
    // The name in the current teacher language.
    static std::string label(Separator separator);
    // From free text (a header value or a command-line option): one character
    // chooses by itself, else the raw value ignoring case and spaces; none otherwise.
    static std::optional<Separator> separatorFromHeader(std::string_view text);
    // From the exact raw value.
    static std::optional<Separator> separatorFromRawValue(std::string_view text);

    struct Header {
        std::optional<Separator> separator;
        std::optional<bool> html;
        std::optional<std::string> columns; // as written after the colon, split later
        std::optional<std::string> notetype;
        std::optional<std::string> deck;
        // 0-based; the file writes them 1-based.
        std::optional<int> deckColumn;
        std::optional<int> notetypeColumn;
        std::optional<int> tagsColumn;
        std::optional<int> guidColumn;

        // The columns that hold decks, note types, tags or GUIDs, never note fields.
        std::set<int> reserved() const;

        friend bool operator==(const Header&, const Header&) = default;
    };

    struct Row {
        int line = 0; // 1-based line of the normalised text on which the record starts
        std::vector<std::string> cells;

        friend bool operator==(const Row&, const Row&) = default;
    };

    struct ReadError : std::runtime_error {
        enum class Kind { unreadable, tooBig, notText, noCards };
        ReadError(Kind kind, const std::string& description) : std::runtime_error(description), kind(kind) {}
        std::string description() const { return what(); }
        Kind kind;
    };

    // Files above this are refused before they are read.
    static constexpr int64_t maximumBytes = 20'000'000;

    std::string name;
    Header header;
    std::string body;
    int bodyLine = 0;
    std::string encoding; // "UTF-16", "UTF-8" or "Windows-1252"
    // Control characters no field can hold (all of C0 but tab and line
    // ends), each read as a space.
    int64_t replacedControls = 0;

    // Reads a regular file from disk, refusing one above `maximumBytes` before
    // reading it. Throws ReadError, or FileError for the file system's errors.
    static CSVFile read(const std::filesystem::path& path);

    // Decodes and parses. Throws ReadError.
    CSVFile(std::string_view data, std::string name);

    // The header's separator, else the best of tab, comma, semicolon, pipe and
    // colon over the first 200 rows, else comma.
    Separator guessedSeparator() const;

    // At most `limit` rows of the body split on `separator`; rows whose cells
    // are all blank are left out (their lines still count).
    std::vector<Row> rows(Separator separator, int64_t limit = INT64_MAX) const;

    // The "#columns:" names split on `separator` and trimmed; none without that line.
    std::optional<std::vector<std::string>> namedColumns(Separator separator) const;

    // Whether the cells look like the column names of a note type with `fields`.
    static bool namesColumns(const std::vector<std::string>& cells, const std::vector<std::string>& fields);

    // Whether converting the body's inline markup changes it.
    bool hasMarkup() const;

    // The detector of HTML tags and character references.
    static const text::Regex& markup();
};

// Spaces and tabs removed from both ends (not other white space).
std::string_view trimSpacesAndTabs(std::string_view text);

} // namespace vellorin
