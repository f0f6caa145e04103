// A file's identity and times as last looked at, so that a later look can
// tell whether it was written or replaced since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellorin {

// What a file was when last looked at; a write or a replacement changes it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0; // nanoseconds
    int64_t changed = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;

    // The file itself (a link is not followed); none when it cannot be looked at.
    static std::optional<FileStamp> of(const std::filesystem::path& file);
    // The open file's.
    static std::optional<FileStamp> of(int fd);
};

} // namespace vellorin
