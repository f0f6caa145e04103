/*
 * Routes each root lookup through one atomic pointer to the logs.
 */
#include "core/log/SharedRoot.hpp"

#include "core/log/DeviceLogs.hpp"

#include <atomic>

namespace vellorin {

namespace {
// Not owned: the logs must outlive every currentRoot() call that may load them.
std::atomic<const DeviceLogs*> processWide{nullptr};
} // namespace

void setProcessWideLogs(const DeviceLogs* logs) {
    processWide.store(logs);
}

std::optional<std::filesystem::path> currentRoot() {
    if (const DeviceLogs* logs = processWide.load()) return logs->currentRoot();
    return SyncConfig::resolveSyncRoot();
}

} // namespace vellorin
