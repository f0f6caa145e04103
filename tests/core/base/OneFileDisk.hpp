// Hands the data syncs (fdatasync) of one file to `Disk::syncOne` while it
// lives; other files sync as usual. It may be made and ended while a log's
// syncs' thread is syncing: a call that took the replaced calls just before
// the end finds no disk and syncs as usual, and one already with the disk is
// waited out before the disk goes. `Disk` calls `begin()` once it is made and
// `end()` first in its destructor, so that no sync reaches it half made.
#pragma once

#include "core/base/FolderSync.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vellorin::testing {

template <typename Disk> class OneFileDisk {
public:
    OneFileDisk(const OneFileDisk&) = delete;
    OneFileDisk& operator=(const OneFileDisk&) = delete;

protected:
    explicit OneFileDisk(std::filesystem::path file) : file(std::move(file)) {}
    ~OneFileDisk() { end(); }

    void begin() {
        active = static_cast<Disk*>(this);
        replaced.emplace(SyncCalls{::fsync, &route});
    }
    void end() {
        replaced.reset();
        active = nullptr;
        std::unique_lock ending(inUse);
    }

    const std::filesystem::path file;

private:
    static int route(int fd) {
        std::shared_lock using_(inUse);
        Disk* disk = active;
        std::error_code unreadable;
        if (!disk || std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unreadable) != disk->file)
            return ::fdatasync(fd);
        return disk->syncOne(fd);
    }

    static inline std::atomic<Disk*> active = nullptr;
    static inline std::shared_mutex inUse;
    std::optional<SyncCallsOverride> replaced;
};

} // namespace vellorin::testing
