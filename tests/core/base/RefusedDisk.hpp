// A disk that refuses every data sync (fdatasync) of one file with an I/O
// error, as a failing disk does once the bytes are written; other syncs pass.
#pragma once

#include "core/base/FolderSync.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace vellorin::testing {

class RefusedDisk {
public:
    explicit RefusedDisk(std::filesystem::path file) : file(std::move(file)), replaced(SyncCalls{::fsync, &refuse}) {
        active = this;
    }
    ~RefusedDisk() { active = nullptr; }
    RefusedDisk(const RefusedDisk&) = delete;
    RefusedDisk& operator=(const RefusedDisk&) = delete;

    // The syncs of the file refused so far.
    int refused() const { return refusals; }

private:
    static int refuse(int fd) {
        RefusedDisk& disk = *active;
        std::error_code unreadable;
        if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unreadable) != disk.file)
            return ::fdatasync(fd);
        ++disk.refusals;
        errno = EIO;
        return -1;
    }

    static inline RefusedDisk* active = nullptr;
    const std::filesystem::path file;
    std::atomic<int> refusals = 0;
    SyncCallsOverride replaced;
};

} // namespace vellorin::testing
