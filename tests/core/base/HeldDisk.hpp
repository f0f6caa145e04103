// A disk that makes each data sync (fdatasync) of one file only once the test
// lets it through, noting what the file held when the sync was asked; other
// syncs pass. For the syncs made off the thread that appends: the test sees
// what was written before any sync, and what a waiter waited for.
#pragma once

#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellorin::testing {

class HeldDisk {
public:
    explicit HeldDisk(std::filesystem::path file) : file(std::move(file)), replaced(SyncCalls{::fsync, &hold}) {
        active = this;
    }
    ~HeldDisk() {
        letThrough();
        active = nullptr;
    }
    HeldDisk(const HeldDisk&) = delete;
    HeldDisk& operator=(const HeldDisk&) = delete;

    // Every sync waiting and every later one goes through.
    void letThrough() {
        {
            std::lock_guard held(lock);
            open = true;
        }
        opened.notify_all();
    }
    // What the file held at each data sync made so far, in the order made.
    std::vector<std::string> synced() const {
        std::lock_guard held(lock);
        return made;
    }

private:
    static int hold(int fd) {
        HeldDisk& disk = *active;
        const std::filesystem::path entry = "/proc/self/fd/" + std::to_string(fd);
        if (std::filesystem::read_symlink(entry) != disk.file) return ::fdatasync(fd);
        // Opened anew through the descriptor's entry, as a write-only descriptor cannot be read.
        const std::string held = readFile(entry);
        std::unique_lock waiting(disk.lock);
        disk.opened.wait(waiting, [&] { return disk.open; });
        disk.made.push_back(held);
        return ::fdatasync(fd);
    }

    static inline HeldDisk* active = nullptr;
    const std::filesystem::path file;
    mutable std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> made;
    SyncCallsOverride replaced;
};

} // namespace vellorin::testing
