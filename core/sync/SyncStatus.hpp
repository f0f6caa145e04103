// How this device's reviews stand against the shared folder: a snapshot taken
// on demand, with its health flag, one sentence for the learner and advice.
//
// The snapshot is a plain value; `headline` and `advice` are built each time
// they are read, in the teacher language of that moment, with the platform's
// words of this system ("the shared folder", "this computer").
#pragma once

#include "core/base/TeacherLanguage.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct SyncStatus {
    struct Device {
        std::string id;
        std::string name;
        std::string platform;
        bool isThisDevice = false;
        int64_t reviews = 0;               // announced (this device: its local log's count)
        int64_t here = 0;                  // of those, readable here
        std::optional<double> lastActive;  // Unix seconds
        bool downloading = false;          // another device's reviews are on their way

        bool operator==(const Device&) const = default;
    };

    std::optional<std::filesystem::path> folder;
    std::vector<Device> devices; // this device first
    int64_t totalHere = 0;
    int64_t awaiting = 0;
    int64_t notShared = 0;
    int64_t onlyInBackup = 0; // in this device's copy in the shared folder, beyond its local log
    bool uploadPending = false;
    std::optional<std::string> uploadError;
    std::optional<double> lastSharedAt; // Unix seconds
    int64_t snapshots = 0;
    bool checked = false;  // false only in the value before the first computation
    bool settling = false; // taken during a settle pass still waiting for peers

    bool operator==(const SyncStatus&) const = default;

    bool isHealthy() const;
    std::string headline(TeacherLanguage language) const;
    std::string headline() const { return headline(TeacherLanguage::current()); }
    std::optional<std::string> advice(TeacherLanguage language) const;
    std::optional<std::string> advice() const { return advice(TeacherLanguage::current()); }

private:
    bool inTransit() const;
};

} // namespace vellorin
