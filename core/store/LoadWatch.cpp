#include "core/store/LoadWatch.hpp"

#include <utility>

namespace vellorin {

void LoadWatch::onReplay(Replaying replaying) {
    std::unique_lock hold(lock_);
    if (ended_) return;
    if (!replayed_) {
        replaying_ = std::move(replaying);
        return;
    }
    const size_t reviews = *replayed_;
    hold.unlock();
    replaying(reviews);
}

bool LoadWatch::replayEnded() const {
    std::lock_guard hold(lock_);
    return ended_;
}

void LoadWatch::replayBegins(size_t reviews) {
    std::unique_lock hold(lock_);
    replayed_ = reviews;
    Replaying replaying = std::exchange(replaying_, {});
    hold.unlock();
    // Outside the lock: the call may ask whether the replay has ended.
    if (replaying) replaying(reviews);
}

void LoadWatch::replayEnds() {
    std::lock_guard hold(lock_);
    ended_ = true;
    replaying_ = {};
}

} // namespace vellorin
