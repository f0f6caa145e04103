// What a load of the collection would read, as the file system shows it now:
// the bundle it finds, its own review and content logs, and every entry of the
// shared devices folder (size, modification time to the nanosecond, inode).
// Two equal stamps mean a load would read the same bytes, so a refresh may
// keep the collection it has; any difference, or a stat that fails, reads again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class SyncManager;

class LoadStamp {
public:
    // Taken before the load reads: a change made while it reads is a difference the next time.
    static LoadStamp take(const SyncManager& sync);

    bool operator==(const LoadStamp& other) const {
        return complete && other.complete && devices == other.devices && files == other.files;
    }

private:
    struct File {
        std::string path;
        bool present = false;
        uintmax_t size = 0;
        int64_t modifiedNs = 0;
        uint64_t inode = 0;
        uint64_t device = 0;
        bool operator==(const File&) const = default;
    };
    static File of(const std::filesystem::path& path);

    bool complete = true;                // false when the folder could not be listed whole
    std::optional<std::string> devices; // the folder listed, none without a shared folder
    std::vector<File> files;             // the bundle and own logs first, then the folder's entries by name
};

} // namespace vellorin
