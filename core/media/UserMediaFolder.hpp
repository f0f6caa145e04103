// Where the learner's own attachments live: their name prefix and their
// folders, apart from the attaching itself (core/media/UserMedia.hpp), so that
// sync can push the folder without the picture codec.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellorin::UserMedia {

// The prefix of every name attached here.
inline constexpr std::string_view namePrefix = "vd-";

// Process-wide: when set, the store uses it as the user media folder.
// Only self-tests set it, before they attach anything.
std::optional<std::filesystem::path> localDirectoryOverride();
void setLocalDirectoryOverride(std::optional<std::filesystem::path> folder);

// The local user media folder of a collection whose media folder is
// `mediaDir`: the override, else the scratch support folder's, else the one
// beside `mediaDir`.
std::filesystem::path localDirectory(const std::filesystem::path& mediaDir);

// `folder` / "media-user".
std::filesystem::path directory(const std::filesystem::path& folder);

} // namespace vellorin::UserMedia
