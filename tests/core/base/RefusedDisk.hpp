// A disk that refuses every data sync (fdatasync) of one file with an I/O
// error, as a failing disk does once the bytes are written; other syncs pass.
#pragma once

#include "tests/core/base/OneFileDisk.hpp"

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace vellorin::testing {

class RefusedDisk : public OneFileDisk<RefusedDisk> {
public:
    explicit RefusedDisk(std::filesystem::path file) : OneFileDisk(std::move(file)) { begin(); }
    ~RefusedDisk() { end(); }

    // The syncs of the file refused so far.
    int refused() const { return refusals; }

private:
    friend class OneFileDisk<RefusedDisk>;
    int syncOne(int) {
        ++refusals;
        errno = EIO;
        return -1;
    }

    std::atomic<int> refusals = 0;
};

} // namespace vellorin::testing
