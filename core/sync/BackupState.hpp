// The outcome of a backup push as the application keeps it, and its empty
// value before any push.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/log/DeviceRecord.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct BackupState {
    std::optional<std::filesystem::path> destination; // none without a shared folder
    std::optional<double> lastPushAt;                 // Unix seconds
    int64_t entriesBackedUp = 0;                      // reviews in this device's shared copy
    int64_t localEntries = 0;                         // reviews in this device's local log
    std::vector<DeviceRecord> peers;                  // with `available` and `unreadable` filled in
    int64_t snapshotCount = 0;
    std::optional<std::string> message;       // English, for the learner
    std::optional<std::string> frenchMessage; // the same sentence for a French learner
    bool healthy = false;

    bool operator==(const BackupState&) const = default;

    // The last push failed or left the shared copy alone, and says why; the empty value before any push
    // has no message, so it is no refusal.
    bool refused() const { return !healthy && message.has_value(); }

    // The message as a learner of `language` reads it; the English one where no French one was made.
    const std::optional<std::string>& messageIn(TeacherLanguage language) const {
        return language == TeacherLanguage::fr && frenchMessage ? frenchMessage : message;
    }

    static const BackupState unknown;
};

inline const BackupState BackupState::unknown{};

} // namespace vellorin
