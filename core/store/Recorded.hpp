// Taking into a Store a review that is already in the log: one appended after
// a load read the log, so the Store that load built lacks it. Recording a new
// review (Store::record) is defined beside it.
#pragma once

#include "core/store/Store.hpp"

namespace vellorin {

// Updates the Store as Store::record does, without writing. Throws as it does.
Store::Answer applyRecorded(Store& store, const ReviewLogEntry& entry);

} // namespace vellorin
