// Where the collection file to load lies: the local mirror when a self-test
// prefers it, the data folder, or (when asked for) a "data" folder at or above
// the working folder. The store loads it and the sync manager publishes beside
// it, so both ask here.
#pragma once

#include <filesystem>
#include <optional>

namespace vellorin {

// Everything the search looks at, gathered from the process by `current()`.
struct BundleSearch {
    // LocalCollection::bundleURL when LocalCollection::preferMirror is on.
    std::optional<std::filesystem::path> mirror;
    std::filesystem::path dataDir;
    bool scratchMode = false;
    bool searchUpward = false;
    std::filesystem::path workingDir;

    static BundleSearch current();
};

// The `bundle.json` to load, or none: the mirror when it exists, then
// "bundle.json" in the data folder, then, outside scratch mode and only when
// searching upward, "data/bundle.json" in the working folder and up to 7
// folders above it.
std::optional<std::filesystem::path> locateBundle(const BundleSearch& search);

} // namespace vellorin
