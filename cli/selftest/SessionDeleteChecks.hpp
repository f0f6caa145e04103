// The content self-test's family that deletes cards in the middle of a visual
// study run: a deletion hands its place in the day's new-card limit to the
// next new card, undo takes the stand-in back, deletions from outside the run
// are followed, undoing a grade leaves the card new again, and the review log
// receives one line for the grade and one for its undo.
#pragma once

#include <filesystem>
#include <ostream>

namespace vellorin {
class SyncManager;
}

namespace vellorin::CLI {

// Writes the deck "Zzz Refill" of 30 new cards at 5 a day into the sandbox of
// `sync`, drives one run over it and prints one line on `out` when every
// property holds; throws TestFailure at the first broken one. `log` is the
// sandbox's local review log. Errors of loading and writing pass on as they are.
void sessionDeleteChecks(SyncManager& sync, const std::filesystem::path& log, std::ostream& out);

} // namespace vellorin::CLI
