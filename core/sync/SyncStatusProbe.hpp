// Takes a SyncStatus from the files as they stand: the local log, the shared
// folder's device logs and records, its snapshots and what the cloud service
// says of this device's copy. Reads only; waits for no download.
#pragma once

#include "core/sync/SyncStatus.hpp"

namespace vellorin {

class DeviceLogs;

class SyncStatusProbe {
public:
    explicit SyncStatusProbe(const DeviceLogs& logs) : logs(logs) {}
    SyncStatus take(bool settling) const;

private:
    const DeviceLogs& logs;
};

} // namespace vellorin
