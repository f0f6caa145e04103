// What collection setup takes from the machine: the time, new identifiers,
// the local time zone and the shared folder's root. Each is injected so that
// tests are exact; an empty member stands for the system's own, which
// withDefaults fills in. Local days and stamps are computed with ICU in the
// given zone (the Gregorian calendar), never in the process's C library state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin {

struct SetupSources {
    std::function<double()> now;          // Unix seconds; default: the system clock
    std::function<std::string()> newUUID; // version 4, canonical upper-case text; default: randomUUID
    std::string timeZone;                 // an ICU zone id ("Europe/Paris"); empty: the system's zone
    // Default: currentRoot(), the root the push uses.
    std::function<std::optional<std::filesystem::path>()> resolveSyncRoot;
    // Called after each step of a replacement has reached the disk, with the
    // step's name; empty: nothing. Kill tests stop the process there.
    std::function<void(std::string_view step)> reached;

    // A copy with every empty member set to the system's own.
    SetupSources withDefaults() const;
};

// A new random (version 4) UUID in its 36-character upper-case text form.
// Reads the kernel's random source; falls back to std::random_device.
std::string randomUUID();

// The local midnight that began the day of `at` in `timeZone` (empty: the
// system's zone), in whole Unix seconds, truncated toward zero. A day whose
// midnight is skipped by a clock change begins at its first existing moment;
// a repeated midnight counts from its first occurrence.
int64_t startOfLocalDay(double at, std::string_view timeZone);

// `at` as "yyyy-MM-dd-HHmmss" in `timeZone` (empty: the system's zone), with
// the fixed POSIX locale so that digits and calendar never follow the user's.
std::string localStamp(double at, std::string_view timeZone);

} // namespace vellorin
