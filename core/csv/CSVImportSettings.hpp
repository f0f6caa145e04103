// How one parsed CSV file is read into cards, and the settings the system
// suggests for a file against the collection so that a typical file imports
// without the learner touching anything.
#pragma once

#include "core/csv/CSVFile.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct Store;

namespace CSVImport {

struct Settings {
    // What to do with a row whose question the collection already has.
    enum class Existing { skip, update, add };

    CSVFile::Separator separator = CSVFile::Separator::comma;
    bool html = false;       // cells already hold HTML
    bool formatting = true;  // convert inline markup
    bool firstRowNames = false;
    std::string deck;        // for rows that name no deck of their own
    int64_t notetypeID = 0;  // 0: none could be chosen
    std::map<std::string, int> columns; // field name to 0-based column
    Existing existing = Existing::skip;

    static std::string_view rawValue(Existing existing);
    static std::optional<Existing> existingFromRawValue(std::string_view text);

    // Settings for the file against the collection; `deck` is the deck the
    // sheet was opened for. Never fails.
    static Settings suggested(const CSVFile& file, const Store& store, const std::optional<std::string>& deck);

    // A fresh column mapping for this value's separator, note type and
    // first-row setting; `rows` are the file's rows split on that separator.
    std::map<std::string, int> suggestedColumns(const CSVFile& file, const std::vector<CSVFile::Row>& rows,
                                                const Store& store) const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

} // namespace CSVImport
} // namespace vellorin
