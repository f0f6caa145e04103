// The content self-test's family of the card editor's field model
// (FieldDraft), in memory over the sandbox collection: a picture-only field
// and words typed beside it, and every field in use surviving being opened
// and saved.
#pragma once

#include "core/store/Store.hpp"

#include <ostream>

namespace vellorin::CLI {

// One line on `out` per check; TestFailure at the first broken property.
// Writes nothing.
void editorFieldChecks(const Store& store, std::ostream& out);

} // namespace vellorin::CLI
