// The pool that runs recorded takes and recognizers: one thread each per
// listening turn for as long as the turn lasts, so they get a pool of their
// own rather than starving the process-wide one on a two-core machine.
#pragma once

#include "live/cards/ReleaseOnPool.hpp"

#include <QThreadPool>

namespace vellorin {

inline QThreadPool& speechThreads() {
    static QThreadPool* pool = lastingPool(8);
    return *pool;
}

} // namespace vellorin
