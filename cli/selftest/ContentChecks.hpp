// `vellorin contenttest`: proves, one property a line, that cards can be
// written, edited, illustrated, corrected and retired and decks created,
// configured, renamed and deleted, through the operations the card editor,
// the CSV importer and the agent command line use.
//
// The learner's collection file is only read. Every content line, review
// line, picture and shared-folder file goes into a throw-away sandbox in the
// temporary folder ("vellorin-contenttest-" + 8 hexadecimal letters), which
// goes on every exit, an interrupt included; the teacher language, the
// diagnostics folder, the shared folder and the user-media folder are pointed
// into it for the run and put back.
#pragma once

#include "cli/selftest/ContentSubjects.hpp"

#include <ostream>

namespace vellorin::CLI {

// Throws TestFailure for the first broken property, or the error that
// stopped the run.
void contentTest(std::ostream& out);
// The same over `subjects`, which a test replaces one at a time.
void contentTest(std::ostream& out, const ContentSubjects& subjects);

} // namespace vellorin::CLI
