// Freeing a large value away from the event loop. It sits in the lowest live
// folder because the import session, below the client, uses it too.
#pragma once

#include <QThreadPool>
#include <memory>
#include <utility>

namespace vellorin {

// Lets go of `held` on a pool thread: when it was the last reference to a
// large value (a collection, a plan of many rows), the freeing happens outside
// the event loop. Nothing else may run on the value there.
template <typename T> void releaseOnPool(QThreadPool& pool, std::shared_ptr<T> held) {
    if (!held) return;
    pool.start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace vellorin
