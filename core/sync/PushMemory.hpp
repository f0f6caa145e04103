// What earlier pushes of one sync manager learnt about the files they read,
// so that the next push checks what is already in the backup by sizes, file
// stamps and a hash of the part already copied instead of decoding it again.
// Guarded by the manager's ioLock. Kept in a small file beside this device's
// own state for the next process, which trusts each piece only where the
// files still match it (the stamps of the backup and the collection files,
// the hash of the local log's first bytes), and decodes the rest as a first
// push does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
    // The open file's.
    static std::optional<FileStamp> of(int fd);
};

struct PushMemory {
    // A run of whole lines at the start of a log: its length, the hash of its
    // bytes, how many entries it decodes into, and whether it is plain
    // (ReviewUnion::LineFacts) with `lastTs` the time of its last entry.
    struct Lines {
        uint64_t size = 0;
        uint64_t hash = 0;
        int64_t entries = 0;
        bool plain = false;
        double lastTs = 0;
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
    // The shared folder as the last push that reached it found it. One that
    // was a file system of its own and is no longer (the bare folder a gone
    // mount leaves) takes no push: what it took would reach no other device.
    struct Root {
        std::string path;
        bool mountPoint = false;
        bool operator==(const Root&) const = default;
    };
    std::optional<Root> root;
    // Room for the blocks a push reads through, kept warm between pushes.
    std::vector<char> block;

    // The file the memory is kept in, in this device's support folder.
    static std::filesystem::path fileIn(const std::filesystem::path& supportDir);
    // The text kept for `deviceID`: the counts and stamps with a check of their own.
    std::string encoded(std::string_view deviceID) const;
    // What `text` remembers for `deviceID`; nothing when it is another
    // device's, damaged or not a memory at all.
    static PushMemory decoded(std::string_view text, std::string_view deviceID);
};

} // namespace vellorin
