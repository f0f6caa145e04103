// `vellorin statstest`: the offline self-test of the statistics. In a sandbox
// of simulated devices it proves that the report over a collection born here
// counts exactly the answers the replay applied (with a corrected answer, an
// undone one and a deleted card); that the collection exported to an Anki
// package and imported on a second device gives the same statistics from the
// Anki history alone, which that device publishes to the shared folder once;
// that a phone holding only a mirror of the collection takes that shared copy,
// refuses a half-written or foreign one; and that the habit snapshot agrees
// with the report and moves over day boundaries. It stops at the first broken
// property.
#pragma once

#include <iosfwd>

namespace vellorin::StatsTestCommand {

// Throws CLI::TestFailure for a broken property, and the errors of the
// services it calls.
void run(std::ostream& out);

} // namespace vellorin::StatsTestCommand
