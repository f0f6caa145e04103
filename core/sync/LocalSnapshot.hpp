// The daily local copy of this device's logs and side files: once a day, at
// the first load of a collection, the five files are copied into
// "snapshots/<yyyy-MM-dd>" in the support folder, and only the newest 30 such
// days are kept. It does not depend on the shared folder, and nothing reads
// the copies back; they are there for the learner to recover from by hand.
//
// The day's folder existing is the only state: a later load the same day
// copies nothing. Every failure is silent and leaves what was done before it.
// Pruning only ever removes folders whose name is a date ("2026-03-07");
// anything else in "snapshots" is neither counted nor touched.
#pragma once

#include "core/log/SyncConfig.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vellorin::LocalSnapshot {

inline constexpr std::size_t keptDays = 30;

// Whether a name is a day folder's: four, two and two ASCII digits with dashes.
bool isDayName(std::string_view name);

// Takes the copy for `day` ("yyyy-MM-dd") unless it exists, then prunes.
void take(const SyncConfig& config, const std::string& day);

} // namespace vellorin::LocalSnapshot
