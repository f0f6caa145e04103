/*
 * Keeps gathering apart from searching: current() takes one snapshot of settings and folders, and
 * locateBundle() decides from that snapshot and the disk alone. Candidates are tried in order and
 * the first that exists wins.
 */
#include "core/collection/BundleSearch.hpp"

#include "core/base/Config.hpp"
#include "core/base/DataLocator.hpp"
#include "core/base/Settings.hpp"
#include "core/collection/LocalCollection.hpp"

#include <system_error>

namespace vellorin {

BundleSearch BundleSearch::current() {
    BundleSearch search;
    if (LocalCollection::preferMirror()) search.mirror = LocalCollection::bundleURL();
    search.dataDir = DataLocator::dataDir();
    search.scratchMode = Config::scratchPath().has_value();
    search.searchUpward = Settings::shared().boolean("searchBundleUpward").value_or(false);
    std::error_code error;
    // On failure this yields an empty path, which switches the upward search off instead of
    // throwing.
    search.workingDir = std::filesystem::current_path(error);
    return search;
}

std::optional<std::filesystem::path> locateBundle(const BundleSearch& search) {
    std::error_code error;
    // A probe that fails with an error counts as absent, so the search moves on.
    const auto exists = [&](const std::filesystem::path& path) {
        return !path.empty() && std::filesystem::exists(path, error);
    };
    if (search.mirror && exists(*search.mirror)) return *search.mirror;
    if (const auto inData = search.dataDir / "bundle.json"; !search.dataDir.empty() && exists(inData))
        return inData;
    if (search.scratchMode || !search.searchUpward || search.workingDir.empty()) return std::nullopt;
    std::filesystem::path folder = search.workingDir;
    for (int tried = 0; tried < 8; ++tried) {
        if (const auto candidate = folder / "data" / "bundle.json"; exists(candidate)) return candidate;
        const std::filesystem::path parent = folder.parent_path();
        // The root is its own parent: from /a the loop tries /a, then /, and stops.
        if (parent == folder) break;
        folder = parent;
    }
    return std::nullopt;
}

} // namespace vellorin
