// What a load running on another thread tells as it goes: the moment its
// replay, the load's last stage, begins, with the number of reviews it
// replays, and whether it has ended. The window starts beside the replay what
// its first screen needs next.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace vellorin {

class LoadWatch {
public:
    using Replaying = std::function<void(size_t reviews)>;

    // `replaying` is called once: on the load's thread as its replay begins,
    // or here at once when the replay is under way already; never once the
    // replay has ended, nor for a load that fails before it.
    void onReplay(Replaying replaying);
    bool replayEnded() const;

    // The load's side.
    void replayBegins(size_t reviews);
    void replayEnds();

private:
    mutable std::mutex lock_;
    Replaying replaying_;
    std::optional<size_t> replayed_;
    bool ended_ = false;
};

} // namespace vellorin
