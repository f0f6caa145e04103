// Laying the work done here over a working copy of the Anki file kept from
// the import: cards and notes made here, note fields edited here, cards moved,
// rescheduled or removed here, the reviews done here, decks made here (with
// at most one options preset for them) and decks the changes left empty.
// Everything the collection did not touch stays as Anki wrote it. One write
// transaction; the copy ends settled, for the caller to check.
#pragma once

#include "core/anki/AnkiExport.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace vellorin::AnkiExportPatch {

// A card of the kept file as the patch needs it.
struct HeldCard {
    int64_t nid = 0, did = 0, odid = 0, type = 0, due = 0, interval = 0, factor = 0, reps = 0, lapses = 0, odue = 0;
    std::string data;

    // A new card's place among the new cards. In a filtered deck `due` is the
    // filter's order and the card's own position waits in `odue`.
    int64_t newPosition() const { return odid != 0 && odue != 0 ? odue : due; }
};

struct NoteRow {
    int64_t mid = 0;
    std::string flds;
};

// What the patch reads of the working copy before it writes, which needs
// nothing of the collection, so it can be read while the collection loads:
// the file's creation time, its cards and its notes. A failure to read the
// cards or notes is kept for `apply`, which reports a file that is not the
// one imported first.
struct Held {
    std::optional<int64_t> crt;
    std::unordered_map<int64_t, HeldCard> cards;
    std::unordered_map<int64_t, NoteRow> notes;
    std::exception_ptr failure;
};

// Throws what opening the working copy or reading its creation time throws.
Held read(const std::filesystem::path& workingCopy);

// `held` is what `read` gave for this working copy. Throws ExportFailure (the
// file is not the one imported, lacks imported cards, lacks a note type a
// card written here needs) and the errors of the database and the deck
// bookkeeping; nothing is committed then.
void apply(const AnkiExport::Plan& plan, const std::filesystem::path& workingCopy, Held held,
           AnkiExport::Report& report);

} // namespace vellorin::AnkiExportPatch
