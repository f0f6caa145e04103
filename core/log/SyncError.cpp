// Texts of the sync errors.
#include "core/log/SyncError.hpp"

#include "core/base/PlatformWords.hpp"

namespace vellorin {

// The system's text goes in unchanged and a period is put after it, so callers pass it without
// one.
SyncError SyncError::appendFailed(const std::string& systemText) {
    return SyncError(Kind::appendFailed, "Could not append to the review log: " + systemText + ".");
}

// Both counts have the same type, so swapped arguments compile and merely misreport: 120 and 118
// must read "expected 120 reviews, read back 118".
SyncError SyncError::verificationFailed(int64_t expected, int64_t got) {
    return SyncError(Kind::verificationFailed, "Backup verification failed: expected " +
                                                   std::to_string(expected) + " reviews, read back " +
                                                   std::to_string(got) + ".");
}

SyncError SyncError::noSyncFolder() {
    return SyncError(Kind::noSyncFolder,
                     PlatformWords::inEnglish("No backup folder configured (iCloud Drive unavailable)."));
}

SyncError SyncError::localUnreadable() {
    return SyncError(
        Kind::localUnreadable,
        PlatformWords::inEnglish("This Mac's review log could not be read; nothing was changed."));
}

// The id comes last and unaltered, so the user can see exactly which characters to look for.
SyncError SyncError::badDeviceID(const std::string& id) {
    return SyncError(Kind::badDeviceID, "This device's id cannot name a file in the shared folder: " + id);
}

} // namespace vellorin
