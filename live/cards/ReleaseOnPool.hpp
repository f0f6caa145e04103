// Freeing a large value away from the event loop, and pools of their own for
// long work, waited for at the program's end. It sits in the lowest live folder because the import session,
// below the client, uses it too.
#pragma once

#include <QThreadPool>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vellorin {

// Lets go of `held` on a pool thread: when it was the last reference to a
// large value (a collection, a plan of many rows), the freeing happens outside
// the event loop. Nothing else may run on the value there.
template <typename T> void releaseOnPool(QThreadPool& pool, std::shared_ptr<T> held) {
    if (!held) return;
    pool.start([held = std::move(held)]() mutable { held.reset(); });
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
