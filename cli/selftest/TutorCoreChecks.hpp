// The core checks of tutortest: properties of the walk's queue, the day, the
// deck counts, the study scopes, the last deck walked, the pictures a walk
// shows and the command words, proved on the learner's collection as loaded
// with the sandbox's own logs. Each prints its "  ✓ " lines and throws
// TestFailure, naming the property and the values it saw, at the first one
// that does not hold.
#pragma once

#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vellorin::CLI {

// A failed card goes back to the end of the walk's queue, and corrections in
// the log revisit that; review lines go to the sandbox's review log. Returns
// the card it chose (the first reviewed in Anki and not learning).
BundleCard requeueCheck(std::ostream& out, SyncManager& sync, const SyncConfig& config, double startedAt);

// A card graded Good at `startedAt` is not due again that collection day.
void dayRuleCheck(std::ostream& out, const Store& store, double startedAt);
// Every deck's line shows the counts of the deck screen it opens.
void deckLinesCheck(std::ostream& out, const Store& store, double now);
// The fast date reader reads what the formatter reads; `scan` is the fast
// reader (tests hand in broken ones).
using DateScan = std::function<std::optional<double>(std::string_view)>;
void dateReaderCheck(std::ostream& out, const Store& store, const DateScan& scan = {});
// The visual-only scope serves on screen what a walk cannot ask.
void visualScopeCheck(std::ostream& out, const Store& store, double now);
// A review card due later today is already in its deck's queue.
void laterTodayCheck(std::ostream& out, const Store& store, double now);
// The last deck walked is that of the tutor's newest own grade.
void lastDeckCheck(std::ostream& out, const Store& store);
// While asked a card shows only its question's pictures; the verdict its answer's.
using Pictures = std::function<std::vector<std::string>(const BundleCard&, bool answered, const Store&)>;
void walkPicturesCheck(std::ostream& out, const Store& store, const Pictures& pictures = {});
// A word is always the command line's, and an unknown one is refused.
void wordsAndFlagsCheck(std::ostream& out);

} // namespace vellorin::CLI
