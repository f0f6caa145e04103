// tutortest's Anki rules check: on the sandbox collection, on-screen study
// follows Anki's day rules after the switch to Anki-compatible scheduling —
// the review limit caps new cards too, a failed new card is back after its
// minute, learning steps use no limit, the Good button keeps its word, live
// and replayed answers agree, answers from before the switch keep the old
// rules, and a card written into a preset's deck is scheduled by that preset.
// It writes deck settings, reviews and notes into the sandbox's logs only.
#pragma once

#include "core/sync/SyncManager.hpp"

#include <functional>
#include <ostream>

namespace vellorin::CLI {

// `clock` reads the time in Unix seconds (tests hand in one before the switch).
void ankiRulesTest(std::ostream& out, SyncManager& sync, const SyncConfig& config,
                   const std::function<double()>& clock = {});

} // namespace vellorin::CLI
