// The pool that runs recorded takes and recognizers: one thread each per
// listening turn for as long as the turn lasts, so they get a pool of their
// own rather than starving the process-wide one on a two-core machine.
#pragma once

#include <QThreadPool>

namespace vellorin {

inline QThreadPool& speechThreads() {
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool();
        threads->setMaxThreadCount(8);
        threads->setExpiryTimeout(5000);
        return threads;
    }();
    return *pool;
}

} // namespace vellorin
