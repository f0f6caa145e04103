// The time the waiting rules of the sync manager read and the pauses they
// take, injected so that tests run those rules without sleeping.
#pragma once

namespace vellorin {

class SyncClock {
public:
    virtual ~SyncClock() = default;
    // Unix seconds.
    virtual double now() = 0;
    // Blocks the calling thread; 0 or less returns at once.
    virtual void sleep(double seconds) = 0;
};

class SystemSyncClock final : public SyncClock {
public:
    double now() override;
    void sleep(double seconds) override;
};

} // namespace vellorin
