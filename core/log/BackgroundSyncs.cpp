/*
 * Runs disk syncs on one worker thread fed by a queue. syncLater adds to the queue and raises
 * asked_; run takes from the front, calls make outside the lock and raises made_, which waitForAll
 * watches. One mutex guards the queue, the counters and the ending flag, and one condition
 * variable serves both the worker and the waiters.
 */
#include "core/log/BackgroundSyncs.hpp"

#include "core/base/Diag.hpp"
#include "core/base/FolderSync.hpp"

#include <cerrno>
#include <string>

namespace vellorin {

BackgroundSyncs::BackgroundSyncs(std::function<void()> refused)
    : refused_(std::move(refused)), worker_([this] { run(); }) {}

BackgroundSyncs::~BackgroundSyncs() {
    {
        std::lock_guard held(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    // The thread makes every sync still waiting before it returns.
    worker_.join();
}

void BackgroundSyncs::syncLater(FileDescriptor file, std::filesystem::path path,
                                std::optional<std::filesystem::path> madeIn) {
    {
        std::lock_guard held(lock_);
        waiting_.push_back({std::move(file), std::move(path), std::move(madeIn)});
        ++asked_;
    }
    // Wakes everyone: waking a single thread could pick a caller of waitForAll and leave the
    // worker asleep.
    changed_.notify_all();
}

void BackgroundSyncs::waitForAll() {
    std::unique_lock held(lock_);
    // Copied so that syncs asked during the wait do not prolong it. Comparing counts is enough
    // because syncs are made in the order asked.
    const uint64_t asked = asked_;
    changed_.wait(held, [&] { return made_ >= asked; });
}

uint64_t BackgroundSyncs::failures() const {
    std::lock_guard held(lock_);
    return failures_;
}

void BackgroundSyncs::run() {
    std::unique_lock held(lock_);
    for (;;) {
        changed_.wait(held, [&] { return !waiting_.empty() || ending_; });
        // Ending alone does not stop the loop; the queue must be empty as well.
        if (waiting_.empty()) return;
        Sync sync = std::move(waiting_.front());
        waiting_.pop_front();
        // Released during the disk call, or syncLater would block behind it.
        held.unlock();
        const bool synced = make(sync);
        sync.file = FileDescriptor(-1);
        // Counted before it is told, so that whoever is told finds it in failures().
        if (!synced) {
            held.lock();
            ++failures_;
            held.unlock();
            // Called without the lock, so it may call failures(). It must not call waitForAll:
            // this sync is not yet counted in made_, so that wait would never end.
            if (refused_) refused_();
        }
        held.lock();
        ++made_;
        changed_.notify_all();
    }
}

bool BackgroundSyncs::make(const Sync& sync) {
    if (syncCalls().fdatasync(sync.file.get()) != 0) {
        Diag::log("log: lines appended to " + sync.path.string() + " did not reach the disk (" +
                  systemErrorText(errno) + ")");
        return false;
    }
    // A new file's name is an entry in its folder, which syncing the file's data need not store.
    if (!sync.madeIn) return true;
    try {
        syncFolder(*sync.madeIn);
    } catch (const std::exception& error) {
        Diag::log("log: the folder of the new " + sync.path.string() + " did not reach the disk (" +
                  error.what() + ")");
        return false;
    }
    return true;
}

} // namespace vellorin
