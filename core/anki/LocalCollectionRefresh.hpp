// Bringing the local mirror up to date with the shared folder's collection
// file. A shared file that is half-synced, unreadable or another collection's
// never replaces the copy this device already has.
#pragma once

#include "core/log/CloudFiles.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vellorin::LocalCollection {

// The mirror file exists.
bool isReady();

// "<size>-<whole seconds of the modification time>"; none when the size cannot
// be read or the item is not a regular file.
std::optional<std::string> stamp(const std::filesystem::path& file);

// Adopts root/"bundle.json" into the mirror when mirroring is preferred and
// the shared file changed, decodes whole and belongs to this collection; true
// exactly when a new copy was adopted. Waits up to `patience` seconds for a
// placeholder to download. Never throws; refusals are logged.
bool refresh(const std::optional<std::filesystem::path>& root, double patience);
bool refresh(const std::optional<std::filesystem::path>& root, double patience, CloudFiles& cloud);

} // namespace vellorin::LocalCollection
