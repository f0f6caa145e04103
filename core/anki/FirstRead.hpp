// The collection's first read, begun as the program starts, on a thread of
// its own: the read, the longest step of a start, runs while the window's
// libraries load and the window is built instead of after them. The
// application's first load takes it in place of a read of its own.
#pragma once

#include "core/store/LoadStamp.hpp"
#include "core/store/LoadWatch.hpp"
#include "core/store/Store.hpp"

#include <future>
#include <memory>
#include <optional>

namespace vellorin {
class SyncManager;
}

namespace vellorin::FirstRead {

// The collection read, with the stamp of what it read taken just before.
struct Read {
    Store store;
    LoadStamp stamp;
};

// Begins the read of `sync`'s collection, when there is one, as a load does:
// an interrupted replacement is settled first, here, and the day's local
// snapshot is taken on the read's thread. `sync` outlives the read.
void begin(SyncManager& sync);

// The read begun for `sync`, handed out once; none when none was begun for
// it. Dropping it waits for the read to end.
std::optional<std::future<Read>> take(const SyncManager& sync);

// What the read begun for `sync` tells as it goes; none when none was begun
// for it or it was taken.
std::shared_ptr<LoadWatch> watch(const SyncManager& sync);

} // namespace vellorin::FirstRead
