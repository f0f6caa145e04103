// The content self-test's family of automatic answer pictures: a found
// picture is saved once on the answer side with its credits and mirrored to
// the shared folder, undo keeps later edits, no match and an abandoned search
// write nothing, a stale result is refused, and a cloze picture stays on
// every sibling's answer. The service's question and the download are doubles.
#pragma once

#include <ostream>

namespace vellorin {
class SyncManager;
}

namespace vellorin::CLI {

// Over a recorder of its own on `sync` (the content self-test's sandbox, whose
// shared and user-media folders are overridden into it); prints four lines on
// `out` and throws TestFailure at the first broken property. Needs the live
// application's event loop.
void answerImageChecks(SyncManager& sync, std::ostream& out);

} // namespace vellorin::CLI
