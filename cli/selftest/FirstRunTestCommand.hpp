// `vellorin firstruntest`: the offline self-test of what a newcomer meets on
// the first run, end to end through the application's own services, in a
// sandbox of simulated devices: the starter deck in both languages and the
// first collection made from it, which new cards a walk introduces, which
// collections count as made here and may be replaced by an Anki package (and
// what replacing sets aside), an Anki package added to a collection, walk
// reminders, the first teacher language, the end-of-walk reminder prompt, and
// cards from pasted notes, a PDF and a generated deck. It stops at the first
// broken property.
//
// `vellorin firstruntest live`: a newcomer's first walk on the English
// starter deck against the configured tutor service, with scripted ears and a
// silent player; its checks are counted, not stopping.
#pragma once

#include <iosfwd>

namespace vellorin::FirstRunTestCommand {

// Throws CLI::TestFailure for a broken property, and the errors of the
// services it calls.
void run(std::ostream& out);

} // namespace vellorin::FirstRunTestCommand
