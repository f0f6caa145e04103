// The syncs to the disk of lines appended to a log, made on a thread of this
// object's own, so that the thread that appends (the window's, at every
// answer) never waits for the disk. The appender still writes the bytes
// itself: they are in the file, after every earlier line, before it goes on,
// so every reader (a load, a push, another process) sees them at once and in
// order, and a crash of the program loses none; the sync only makes them
// survive a power cut. Syncs are made one at a time in the order asked, each
// through the descriptor the bytes were written with, so it covers them and
// every earlier line of that file. A sync that fails goes to the diagnostics
// log, to `failures` and then to `refused`, on this object's thread, before
// any waiter for it returns; later ones are made all the same.
//
// States: idle (every sync asked made) -> pending (syncs asked, the thread at
// work) -> idle. `waitForAll` returns once every sync asked before it is
// made; the destructor makes every sync asked before it ends, so an answer
// given before a quit is on the disk when the process ends. Any thread may ask.
#pragma once

#include "core/base/Files.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vellorin {

class BackgroundSyncs {
public:
    explicit BackgroundSyncs(std::function<void()> refused = {});
    ~BackgroundSyncs();
    BackgroundSyncs(const BackgroundSyncs&) = delete;
    BackgroundSyncs& operator=(const BackgroundSyncs&) = delete;

    // Syncs the data written through `file`, the log at `path`, then the
    // folder `madeIn` when given (the log was just made there); closes `file`.
    void syncLater(FileDescriptor file, std::filesystem::path path,
                   std::optional<std::filesystem::path> madeIn);
    // Returns once every sync asked for before the call is made, failed or not.
    void waitForAll();
    // The syncs that failed so far.
    uint64_t failures() const;

private:
    struct Sync {
        FileDescriptor file;
        std::filesystem::path path;
        std::optional<std::filesystem::path> madeIn;
    };
    void run();
    // False when the disk refused it (logged).
    static bool make(const Sync& sync);

    const std::function<void()> refused_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Sync> waiting_;
    uint64_t asked_ = 0;
    uint64_t made_ = 0;
    uint64_t failures_ = 0;
    bool ending_ = false;
    // Last: started once everything above is made.
    std::thread worker_;
};

} // namespace vellorin
