// The wall clock and the thread's own sleep.
#include "core/log/SyncClock.hpp"

#include <chrono>
#include <thread>

namespace vellorin {

double SystemSyncClock::now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SystemSyncClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace vellorin
