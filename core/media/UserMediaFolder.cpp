/*
 * Picks the user media folder by precedence: a process-wide override behind a mutex, then the
 * support folder when a scratch path is set, then a sibling of the media folder. The choice is
 * made afresh on every call, so a changed override applies from the next one.
 */
#include "core/media/UserMediaFolder.hpp"

#include "core/base/Config.hpp"

#include <exception>
#include <mutex>

namespace vellorin::UserMedia {

namespace fs = std::filesystem;

namespace {

std::mutex overrideMutex;
std::optional<fs::path> overrideFolder;

} // namespace

std::optional<fs::path> localDirectoryOverride() {
    std::lock_guard guard(overrideMutex);
    return overrideFolder;
}

void setLocalDirectoryOverride(std::optional<fs::path> folder) {
    std::lock_guard guard(overrideMutex);
    overrideFolder = std::move(folder);
}

fs::path localDirectory(const fs::path& mediaDir) {
    if (auto override = localDirectoryOverride()) return *override;
    if (Config::scratchPath()) {
        try {
            return Config::supportDirectory() / "media-user";
        } catch (const std::exception&) {
            // Not reported: the folder beside the collection's media serves instead.
        }
    }
    // For "/a/media" this gives "/a/media-user"; with a trailing slash the parent would be
    // "/a/media" itself.
    return mediaDir.parent_path() / "media-user";
}

fs::path directory(const fs::path& folder) {
    return folder / "media-user";
}

} // namespace vellorin::UserMedia
