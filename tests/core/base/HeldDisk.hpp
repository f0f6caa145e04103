// A disk that makes each data sync (fdatasync) of one file only once the test
// lets it through, noting what the file held when the sync was asked; other
// syncs pass. For the syncs made off the thread that appends: the test sees
// what was written before any sync, and what a waiter waited for.
#pragma once

#include "core/base/Files.hpp"
#include "tests/core/base/OneFileDisk.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace vellorin::testing {

class HeldDisk : public OneFileDisk<HeldDisk> {
public:
    explicit HeldDisk(std::filesystem::path file) : OneFileDisk(std::move(file)) { begin(); }
    ~HeldDisk() {
        letThrough();
        end();
    }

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
    friend class OneFileDisk<HeldDisk>;
    int syncOne(int fd) {
        // Opened anew through the descriptor's entry, as a write-only descriptor cannot be read.
        const std::string held = readFile("/proc/self/fd/" + std::to_string(fd));
        std::unique_lock waiting(lock);
        opened.wait(waiting, [&] { return open; });
        made.push_back(held);
        return ::fdatasync(fd);
    }

    mutable std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> made;
};

} // namespace vellorin::testing
