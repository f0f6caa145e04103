// An Anki collection built from nothing, in Anki's legacy schema (version
// 11), for a collection born here: every deck, note type, note, card and
// review of the export plan, one options preset holding the default
// scheduler, FSRS on.
#pragma once

#include "core/anki/AnkiExportPlan.hpp"
#include "core/anki/AnkiExportReport.hpp"

#include <filesystem>

namespace vellorin::AnkiExportScratch {

// Creates the database at `file` (which must not exist), fills it in one
// transaction, settles it for the caller to check and fills the report's
// counts. Throws ExportFailure "A card uses a notetype this collection does
// not have." and the database's errors.
void build(const AnkiExport::Plan& plan, const std::filesystem::path& file, AnkiExport::Report& report);

// The legacy JSON objects of one deck and one note type.
nlohmann::json deck(int64_t id, const std::string& name, int64_t seconds);
nlohmann::json model(int64_t id, const NotetypeMeta& notetype, int64_t seconds);

// The revlog factor of an FSRS difficulty: round(((D - 1) / 9 + 0.1) × 1000), 0 without one.
int64_t difficultyFactor(const std::optional<double>& difficulty);

// Cards sorted by note id, then ordinal (absent as 0), collection order kept among equals.
std::vector<const BundleCard*> writingOrder(std::vector<const BundleCard*> cards);

} // namespace vellorin::AnkiExportScratch
