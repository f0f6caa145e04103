// The walk's time: the wall clock for review times and report stamps, and
// the pauses of the walk (retry pauses, pauses after a verdict, the watch of
// a conversation). Tests give a clock whose pauses pass at once.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stop_token>

namespace vellorin {

class WalkClock {
public:
    virtual ~WalkClock() = default;
    // Unix seconds.
    virtual double now() const = 0;
    // Waits on a monotonic clock; throws SpeechCancelled as soon as `stop` is requested.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token stop) = 0;

    static std::shared_ptr<WalkClock> system();
};

} // namespace vellorin
