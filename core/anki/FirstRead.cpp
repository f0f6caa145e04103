/*
 * Starts loading a collection on a background thread and hands the pending result to a caller that
 * names the same SyncManager. One mutex-guarded state holds the future, its progress watch and the
 * address of the manager they belong to; that address doubles as the flag that a read is waiting.
 * begin fills the state, watch looks at it without changing it, and take empties it, so the watch
 * has to be fetched before take.
 */
#include "core/anki/FirstRead.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/sync/LocalSnapshot.hpp"
#include "core/sync/SyncManager.hpp"

#include <chrono>
#include <mutex>

namespace vellorin::FirstRead {

namespace {

struct Begun {
    std::mutex lock;
    const SyncManager* sync = nullptr;
    std::optional<std::future<Read>> read;
    std::shared_ptr<LoadWatch> watch;
};

Begun& begun() {
    static Begun state;
    return state;
}

} // namespace

void begin(SyncManager& sync) {
    try {
        CollectionSetup::recoverOrLog(Config::supportDirectory());
    } catch (const std::exception&) {
        // No support folder: the load says so.
    }
    // Whatever fails here leaves the first load to read as it would have and to report it; the program must
    // not end before its window exists.
    try {
        if (!Store::locateBundle()) return;
        using namespace std::chrono;
        const double now = duration<double>(system_clock::now().time_since_epoch()).count();
        auto watch = std::make_shared<LoadWatch>();
        std::future<Read> read =
            std::async(std::launch::async, [&sync, watch, day = sync.servicesInUse().snapshotDate(now)] {
                LocalSnapshot::take(sync.config, day);
                // Taken before the load, so that a change made while the load runs leaves the
                // stamp older than the data, not newer.
                LoadStamp stamp = LoadStamp::take(sync);
                return Read{StoreLoader::load(sync, {}, {}, {}, watch.get()), std::move(stamp)};
            });
        std::lock_guard hold(begun().lock);
        begun().sync = &sync;
        begun().read = std::move(read);
        begun().watch = std::move(watch);
    } catch (const std::exception& failure) {
        Diag::log(std::string("collection: the first read could not begin (") + failure.what() + "); the load reads");
    }
}

std::optional<std::future<Read>> take(const SyncManager& sync) {
    std::lock_guard hold(begun().lock);
    if (begun().sync != &sync) return std::nullopt;
    begun().sync = nullptr;
    begun().watch.reset();
    // A moved-from optional would still count as engaged; the exchange leaves the stored one
    // empty.
    return std::exchange(begun().read, std::nullopt);
}

std::shared_ptr<LoadWatch> watch(const SyncManager& sync) {
    std::lock_guard hold(begun().lock);
    return begun().sync == &sync ? begun().watch : nullptr;
}

} // namespace vellorin::FirstRead
