// Bringing a loaded Store up to date with lines this device appended after
// its load, as a fresh load of the same files would build it, without
// reading them again: a load of a large collection takes a second, a fold of
// one edit a few passes over its cards.
//
// A fold is exact or refused: wherever the outcome depends on more than the
// Store holds (another day begun, lines not ordered after the log, an id a
// create shares with earlier lines, an answer that is not the last one), it
// returns false and the caller loads afresh. The caller also makes sure that
// nothing but these lines changed the files since the load.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/Store.hpp"

#include <vector>

namespace vellorin {

struct StoreFold {
    // Folds content lines just appended to the content log. False when only
    // a fresh load can tell the outcome; the Store is then to be dropped.
    static bool content(Store& store, const std::vector<ContentRecord>& lines, double now);
    // Takes in one review line just appended: a cancelling correction of the
    // last answer (an undo). False as above.
    static bool review(Store& store, const ReviewLogEntry& line, double now);
};

} // namespace vellorin
