// An import as content-log lines, and the lines that take it back out.
//
// `write` and `undo` only build lines; `append` writes one import's lines to
// a content log in a single write, so the log holds all of the import or none
// of it. Rows are stamped one microsecond apart from the import time, so a
// large import never stamps lines far into the future; an undo is stamped at
// least one millisecond after the import's last line. Nothing is ever removed
// from the log: an undo is more lines.
#pragma once

#include "core/content/ContentRecord.hpp"
#include "core/csv/CSVImportPlan.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct Store;

namespace CSVImport {

// The time between two rows of one import.
inline constexpr double rowSpacingSeconds = 1e-6;

struct Written {
    std::vector<ContentRecord> records;
    // Fields before the import of every card an update touched (siblings included).
    std::map<int64_t, FieldMap> before;
    std::vector<int64_t> added; // in creation order
    std::map<int, std::vector<int64_t>> cardsByLine;
    int64_t notesAdded = 0;
    int64_t notesUpdated = 0;
};

// The lines of the plan made against `store`, stamped from `at` (Unix
// seconds); every line carries `device` when given. Never fails.
Written write(const Plan& plan, const Store& store, double at, const std::optional<std::string>& device);

// The lines that undo `written`, newest first. With the collection as it
// is `now`, a field goes back only where it still holds what the import
// wrote: an edit made since stays. Never fails.
std::vector<ContentRecord> undo(const Written& written, double at, const Store* now = nullptr);

// The notes an undo would leave as edited since the import: some field the
// import updated no longer holds what it wrote.
int64_t editedSince(const Written& written, const Store& now);

// Appends `records` to the content log in one write. When the log already
// holds them (a retry after the append went through) nothing is written and
// false comes back. Throws what ContentStore::append throws; nothing is
// written then.
bool append(const std::vector<ContentRecord>& records, const std::filesystem::path& contentLog);

} // namespace CSVImport
} // namespace vellorin
