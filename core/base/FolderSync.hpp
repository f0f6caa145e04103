// Making a folder's entries durable.
#pragma once

#include <filesystem>

namespace vellorin {

// Syncs a folder's entries (a file made, renamed or removed in it) to the disk,
// so that they survive a power cut. Throws FileError.
void syncFolder(const std::filesystem::path& folder);

} // namespace vellorin
