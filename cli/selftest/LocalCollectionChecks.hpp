// The content self-test's family that plays a second device keeping its own
// copy of the shared collection file: the copy survives the shared folder
// going away, a half-synced file and another collection's file.
#pragma once

#include <filesystem>
#include <ostream>

namespace vellorin {
class SyncManager;
}

namespace vellorin::CLI {

// Makes "phone-container" and "phone-shared" in `root`, proves each property
// with one line on `out`, and throws TestFailure at the first broken one. The
// mirror switch and folder are reset, and the shared-folder override set back
// to `cloud`, on every way out.
void localCollectionChecks(const std::filesystem::path& root, const std::filesystem::path& cloud,
                           SyncManager& sync, std::ostream& out);

} // namespace vellorin::CLI
