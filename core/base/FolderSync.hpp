// Making written bytes durable.
#pragma once

#include <filesystem>

namespace vellorin {

// Syncs a folder's entries (a file made, renamed or removed in it) to the disk,
// so that they survive a power cut. Throws FileError.
void syncFolder(const std::filesystem::path& folder);

// The system calls behind every sync of this program: fsync for a whole file
// or a folder, fdatasync for the bytes appended to a log. Each caller goes
// through these, so a test can see every sync asked for; a lost one shows
// only after a power cut otherwise.
struct SyncCalls {
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
};

// The calls in use: the system's, unless a test has replaced them.
SyncCalls syncCalls();

// Puts other calls in place while it lives, for tests; another thread may be
// syncing meanwhile, and a call it took just before the change may still run.
class SyncCallsOverride {
public:
    explicit SyncCallsOverride(SyncCalls calls);
    ~SyncCallsOverride();
    SyncCallsOverride(const SyncCallsOverride&) = delete;
    SyncCallsOverride& operator=(const SyncCallsOverride&) = delete;

private:
    SyncCalls previous;
};

} // namespace vellorin
