// Every sync the program asks for, seen through its sync calls: which call,
// the path behind the descriptor, what the file held at that moment and what
// the test's own snapshot saw (the target of a rename, say). The real sync
// follows unless the recorder is told to fail.
#pragma once

#include "core/base/Files.hpp"
#include "core/base/FolderSync.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellorin::testing {

class SyncRecorder {
public:
    struct Call {
        std::string name; // "fsync" or "fdatasync"
        std::filesystem::path path;
        std::optional<std::string> held; // a regular file's bytes; none for a folder
        std::string seen;                // what the snapshot returned
    };

    explicit SyncRecorder(std::function<std::string()> snapshot = [] { return std::string(); })
        : snapshot(std::move(snapshot)), replaced(SyncCalls{&recordFsync, &recordFdatasync}) {
        active = this;
    }
    ~SyncRecorder() { active = nullptr; }
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    std::vector<Call> calls;
    // When not 0, every sync fails with this errno instead of syncing.
    int failWith = 0;

private:
    static int recordFsync(int fd) { return active->record("fsync", fd, ::fsync); }
    static int recordFdatasync(int fd) { return active->record("fdatasync", fd, ::fdatasync); }

    int record(const char* name, int fd, int (*real)(int)) {
        const std::filesystem::path link = "/proc/self/fd/" + std::to_string(fd);
        Call call{name, std::filesystem::read_symlink(link), std::nullopt, snapshot()};
        struct stat info {};
        // Opened anew through the descriptor's entry, as a write-only descriptor cannot be read.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) call.held = readFile(link);
        calls.push_back(std::move(call));
        if (failWith != 0) {
            errno = failWith;
            return -1;
        }
        return real(fd);
    }

    static inline SyncRecorder* active = nullptr;
    std::function<std::string()> snapshot;
    SyncCallsOverride replaced;
};

} // namespace vellorin::testing
