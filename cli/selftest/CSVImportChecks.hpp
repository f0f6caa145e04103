// The content self-test's family of the card-file importer: a CSV is split
// as Anki splits it and its header lines followed, the importer departs from
// Anki only where Anki would cut or drop cards, a question already asked is
// found however it is written, an import lands as new askable cards in the
// file's order, an update leaves empty cells alone, undo takes an import back
// out, and a generator's inline marks arrive as italics and bold. Plans go
// through the add-cards sheet's session; imports are written into the sandbox.
#pragma once

#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/ContentSubjects.hpp"

namespace vellorin::CLI {

// One line on `out` per check; TestFailure at the first broken property. The
// errors of the reader, `write` and `reload` pass on unchanged.
void csvImportChecks(const Store& store, const ContentWrite& write, const ContentReload& reload, std::ostream& out,
                     const CSVImportSubjects& subjects = {});

} // namespace vellorin::CLI
