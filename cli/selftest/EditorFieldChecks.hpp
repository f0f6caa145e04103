// The content self-test's family of the card editor's field model
// (FieldDraft), in memory over the sandbox collection: a picture-only field
// and words typed beside it, imported cards re-derived unchanged on saving,
// line breaks, entities and attachments kept in place, pictures and sounds
// moved between fields, twin back fields and right-to-left isolation, rows of
// pictures, emphasis, fields kept as HTML, and every field in use surviving
// being opened and saved.
#pragma once

#include "cli/selftest/ContentSubjects.hpp"
#include "core/store/Store.hpp"

#include <ostream>

namespace vellorin::CLI {

// One line on `out` per check; TestFailure at the first broken property.
// Cards whose id is below `writtenFrom` came with the collection. Writes nothing.
void editorFieldChecks(const Store& store, int64_t writtenFrom, std::ostream& out,
                       const EditorFieldSubjects& subjects = {});

} // namespace vellorin::CLI
