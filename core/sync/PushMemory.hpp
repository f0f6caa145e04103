// What earlier pushes of one sync manager learnt about the files they read,
// so that the next push checks what is already in the backup by sizes, file
// stamps and a hash of the part already copied instead of decoding it again.
// Guarded by the manager's ioLock; lost with the process, when the next push
// reads and decodes as a first one does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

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
};

struct PushMemory {
    // A run of whole lines at the start of a log: its length, the hash of its
    // bytes and how many entries it decodes into.
    struct Lines {
        uint64_t size = 0;
        uint64_t hash = 0;
        int64_t entries = 0;
    };
    // The local log's lines counted by the last push.
    std::optional<Lines> local;
    // This device's backup as the last push verified it, and its stamp then.
    std::optional<Lines> backup;
    std::optional<FileStamp> backupStamp;
    // Entries of other devices' logs counted for the state, by file.
    std::map<std::filesystem::path, std::pair<FileStamp, int64_t>> peerEntries;
    // The local and shared collection files when last found the same.
    std::optional<std::pair<FileStamp, FileStamp>> sameBundle;
    // Room for the blocks a push reads through, kept warm between pushes.
    std::vector<char> block;
};

} // namespace vellorin
