// `vellorin bench`: times, one by one, the steps a collection load is made
// of, on the learner's own collection. It only reads.
#pragma once

#include <iosfwd>

namespace vellorin {
class SyncManager;
}

namespace vellorin::Bench {

// Over the process-wide sync manager.
void run(std::ostream& out);
// Over the logs that `sync` reads (a benchmark's own collection).
void run(std::ostream& out, SyncManager& sync);

} // namespace vellorin::Bench
