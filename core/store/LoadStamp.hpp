// What a load of the collection would read, as the file system shows it now:
// the bundle it finds, its own review and content logs, and every entry of the
// shared devices folder (size, modification time to the nanosecond, inode, and
// a hash of a file's last bytes, which a rewrite that keeps the size and puts
// the time back still changes). Two equal stamps mean a load would read the
// same bytes, so a refresh may keep the collection it has; any difference, or
// a stat that fails, reads again.
#pragma once

#include "core/base/Json.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class DeviceLogs;

class LoadStamp {
public:
    // Taken before the load reads: a change made while it reads is a difference the next time.
    static LoadStamp take(const DeviceLogs& logs);

    // A file whose last bytes could not be read equals no other.
    bool operator==(const LoadStamp& other) const {
        return complete && other.complete && devices == other.devices && files == other.files &&
               std::none_of(files.begin(), files.end(), unread);
    }

    // This process appended `bytes` to `file`, one of the stamped files: the
    // stamp takes the file as it is now when it is the stamped one grown by
    // those bytes alone (or a line feed more, which an append puts first after
    // a cut line), or made by the append with those bytes alone. Otherwise
    // the file is stamped as unknown, which no disk matches: anything else
    // that changed it is a read the collection lacks.
    void takeAppend(const std::filesystem::path& file, uintmax_t bytes);
    // This process appended lines of these sizes to `file`, in this order,
    // around the time the stamp was taken: those before it are in the stamp
    // already. The stamp takes the file as it is now when the stamped one
    // grew by the last few of them alone; otherwise as unknown.
    void takeLaterAppends(const std::filesystem::path& file, const std::vector<uintmax_t>& lines);
    // Takes `now` when it differs from this stamp only in files `written`
    // names (changed, added or gone, or caught while being written): files
    // this process wrote that add nothing a load would read. False, and the
    // stamp as it was, otherwise.
    bool takeWrites(const LoadStamp& now, const std::function<bool(const std::filesystem::path&)>& written);

    nlohmann::json toJson() const;
    // Throws JsonReadError for what toJson does not write.
    static LoadStamp fromJson(json::Object value);

private:
    struct File {
        std::string path;
        bool present = false;
        uintmax_t size = 0;
        int64_t modifiedNs = 0;
        uint64_t inode = 0;
        uint64_t device = 0;
        bool regular = false;
        std::string tail; // SHA-256 of the last bytes, hexadecimal; empty for what is not a regular file
        bool operator==(const File&) const = default;
    };
    static File of(const std::filesystem::path& path);
    // Whether `now` is `stamped` grown by `bytes` appended alone (or a line feed more, which an
    // append puts first after a cut line), or made by them.
    static bool grownBy(const File& stamped, const File& now, uintmax_t bytes);
    // A regular file whose tail could not be read: a stamp holding it equals no other.
    static bool unread(const File& file) { return file.regular && file.tail.empty(); }

    bool complete = true;                // false when the folder could not be listed whole, or after an append not taken
    std::optional<std::string> devices; // the folder listed, none without a shared folder
    std::vector<File> files;             // the bundle and own logs first, then the folder's entries by name
};

} // namespace vellorin
