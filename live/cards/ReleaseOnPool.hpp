// Freeing a large value away from the event loop, pools of their own for
// long work, waited for at the program's end, and background pools. It sits
// in the lowest live folder because the import session, below the client,
// uses it too.
#pragma once

#include <QThreadPool>
#include <QVariant>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace vellorin {

// The nice of work nobody waits for (digests, recounts, statuses, refreshes):
// a busy core goes first to the window's thread and to the work the learner
// waits for, which stay at the process's own.
inline constexpr int backgroundNice = 10;

namespace detail {
inline constexpr char backgroundMark[] = "vellorin.background";
} // namespace detail

// Makes `pool` a background pool: a task handed to it through runOnPool or
// releaseOnPool runs at backgroundNice. Its threads stay there, since lowering
// a nice again takes a privilege: a pool is either background or not.
inline void markBackground(QThreadPool& pool) { pool.setProperty(detail::backgroundMark, true); }

// Read on the thread that hands the task over, where the pool lives.
inline bool isBackground(const QThreadPool& pool) { return pool.property(detail::backgroundMark).toBool(); }

// Raises the calling thread's nice to backgroundNice, if it is below. Per
// thread on Linux; threads this one starts afterwards inherit it, so a
// background task's own workers yield too, and a thread another pool would
// make for work handed over from here would stay down: such work is handed
// over from the main thread.
inline void yieldToForeground() {
    const pid_t thread = ::gettid();
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0 && now < backgroundNice) ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), backgroundNice);
}

// Lets go of `held` on a pool thread: when it was the last reference to a
// large value (a collection, a plan of many rows), the freeing happens outside
// the event loop. Nothing else may run on the value there.
template <typename T> void releaseOnPool(QThreadPool& pool, std::shared_ptr<T> held) {
    if (!held) return;
    pool.start([held = std::move(held), background = isBackground(pool)]() mutable {
        if (background) yieldToForeground();
        held.reset();
    });
}

namespace detail {
struct LastingPools {
    std::mutex mutex;
    std::vector<QThreadPool*> pools;
};
// Never destroyed: pools are made and waited for around the statics' end.
inline LastingPools& lastingPools() {
    static auto* pools = new LastingPools;
    return *pools;
}
} // namespace detail

// A pool that lasts as long as the process, its threads let go after 5 s
// idle. Long work belongs on one of these rather than the process-wide pool:
// the widgets' painting splits large fills over that one and waits for them.
inline QThreadPool* lastingPool(int maxThreads) {
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(maxThreads);
    pool->setExpiryTimeout(5000);
    detail::LastingPools& all = detail::lastingPools();
    std::lock_guard lock(all.mutex);
    all.pools.push_back(pool);
    return pool;
}

// A lasting pool for work nobody waits for.
inline QThreadPool* backgroundPool(int maxThreads) {
    QThreadPool* pool = lastingPool(maxThreads);
    markBackground(*pool);
    return pool;
}

// Waits until every lasting pool is idle. Called as a program ends: work
// still running when the libraries' statics are destroyed crashes the exit.
inline void waitForLastingPools() {
    std::vector<QThreadPool*> pools;
    {
        detail::LastingPools& all = detail::lastingPools();
        std::lock_guard lock(all.mutex);
        pools = all.pools;
    }
    for (QThreadPool* pool : pools) pool->waitForDone();
}

} // namespace vellorin
