// The sentences of the add-cards sheet: how the file is read, what committing
// would do, why rows are left out, what the import did and what an undo
// would do. Pure functions of the plan, the session and the written result,
// in the current teacher language.
#pragma once

#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/csv/CSVImportWritten.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct Store;

namespace ImportTexts {

// What committing the plan would do; never empty.
std::vector<std::string> summary(const CSVImport::Plan& plan, const Store& store);
// The footer of the file section; `hasMarkup`: the file holds inline markup.
std::string readingNote(const CSVImport::Plan& plan, const CSVFile& file, const CSVImport::Settings& settings,
                        bool hasMarkup);
// The footer of the cards section; none when the file names no deck or tags column.
std::optional<std::string> columnsNote(const CSVFile& file);
// The footer of the existing-cards section.
std::string existingNote(const CSVImport::Plan& plan, const CSVImport::Settings& settings);
// The label of the column choice `index` (0-based).
std::string columnLabel(int index, const CSVImport::Plan& plan);
// Why a row is left out; empty for rows that are written.
std::string reason(const CSVImport::Plan::Outcome& outcome);
// "Line 3: …" before a left-out row's question.
std::string leftOutLine(const CSVImport::Plan::Row& row);
// The undo confirmation's message; empty when there is nothing to take back.
// `editedSince`: the cards changed since the import, whose edits an undo leaves.
std::string undoMessage(const std::optional<CSVImport::Written>& written, int64_t editedSince = 0);

// The report's lines before an undo: added, updated, left out (each only when it applies).
struct ReportLines {
    std::optional<std::string> added;
    std::optional<std::string> updated;
    std::optional<std::string> leftOut;
};
ReportLines reportLines(const CSVImport::Written& written, const CSVImport::Plan& plan);
// The explanation under "Import undone".
std::string undoneText(const CSVImport::Written& written);

} // namespace ImportTexts
} // namespace vellorin
