// `vellorin synctest`: proves, one property a line, the guarantees of the
// per-device review logs in the shared folder (push and verification, union
// merge, refusal to overwrite a fuller, unreadable or divergent backup,
// append-only restore, correction replay, the status of a half-delivered
// peer, settling and the status sentences in English and French).
//
// Everything it writes goes into a throw-away sandbox in the temporary
// folder; the user's collection file is only read. The process-wide
// overrides it sets (teacher language, diagnostics folder, shared folder) are
// put back on every exit, and a last guard fails the run when anything named
// like a test device is in the real shared folder.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

namespace vellorin {
class SyncManager;
}

namespace vellorin::CLI {

// What the run proves its checks on, replaceable to show that a check catches a fault.
struct SyncSubjects {
    std::function<int64_t(SyncManager&)> restore; // SyncManager::restore when empty
};

// Throws TestFailure for the first broken property (after its "✗" line), or
// the error that stopped it; ends the process with status 1 (EndProcess)
// when the real-folder guard finds test files.
void syncTest(std::ostream& out);
void syncTest(std::ostream& out, const SyncSubjects& subjects);

} // namespace vellorin::CLI
