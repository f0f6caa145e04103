// `vellorin exporttest`: the offline self-test of the Anki interchange. In a
// sandbox of simulated devices it proves that a collection born here exports
// from nothing and imports back the same; that an imported collection, worked
// in, exports over its kept Anki file without touching the collection, and
// comes back whole through both wrappers; that without that file it refuses;
// that FSRS parameters in every slot Anki has used import as Anki schedules
// them; that cards written here go back under the preset that scheduled them;
// and that Anki's text rules hold. It stops at the first broken property.
#pragma once

#include <iosfwd>

namespace vellorin::ExportTestCommand {

// Throws CLI::TestFailure for a broken property, and the errors of the
// services it calls.
void run(std::ostream& out);

} // namespace vellorin::ExportTestCommand
