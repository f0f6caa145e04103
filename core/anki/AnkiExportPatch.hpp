// Laying the work done here over a working copy of the Anki file kept from
// the import: cards and notes made here, note fields edited here, cards moved,
// rescheduled or removed here, the reviews done here, decks made here (with
// at most one options preset for them) and decks the changes left empty.
// Everything the collection did not touch stays as Anki wrote it. One write
// transaction; the copy ends settled, for the caller to check.
#pragma once

#include "core/anki/AnkiExportPlan.hpp"
#include "core/anki/AnkiExportReport.hpp"

#include <filesystem>

namespace vellorin::AnkiExportPatch {

// Throws ExportFailure (the file is not the one imported, lacks imported
// cards, lacks a note type a card written here needs) and the errors of the
// database and the deck bookkeeping; nothing is committed then.
void apply(const AnkiExport::Plan& plan, const std::filesystem::path& workingCopy, AnkiExport::Report& report);

} // namespace vellorin::AnkiExportPatch
