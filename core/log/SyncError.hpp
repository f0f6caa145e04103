// The sync manager's error: a machine-readable kind beside its English text.
//
// appendFailed says "review log" whichever JSON Lines file was appended to.
// Texts that name the platform's cloud or computer use our platform words.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vellorin {

class SyncError : public std::runtime_error {
public:
    enum class Kind { appendFailed, verificationFailed, noSyncFolder, localUnreadable, badDeviceID };

    // "Could not append to the review log: " + the system's text + "."
    static SyncError appendFailed(const std::string& systemText);
    // "Backup verification failed: expected " + expected + " reviews, read back " + got + "."
    static SyncError verificationFailed(int64_t expected, int64_t got);
    static SyncError noSyncFolder();
    static SyncError localUnreadable();
    // "This device's id cannot name a file in the shared folder: " + id
    // (device.json was edited by hand); nothing is written.
    static SyncError badDeviceID(const std::string& id);

    Kind kind() const { return kind_; }

private:
    SyncError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    Kind kind_;
};

} // namespace vellorin
