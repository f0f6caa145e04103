// Stores for commands that print a few cards and so need little of a load:
// the cards with their edits and no review, or that and one card's reviews.
//
// One card's reviews are read from the few lines of the review logs that can
// concern it: a cheap look at each line's text keeps every line that may
// decode to a review of the card or to a correction, then every line at a
// time the card's reviews, their correctors and their chains of corrections
// name; the log reader reads each log a block at a time and merges the lines
// kept as a load merges them. What the text shows is only ever a reason to
// keep a line: a line the look cannot read plainly (an escape, a number that
// is not a plain integer) is kept, and the decoder decides. Of the bundle,
// only the card's note is decoded (BundleNote) where that answers as the
// whole bundle does.
#pragma once

#include "core/store/Store.hpp"

#include <cstdint>

namespace vellorin {

class SyncManager;

namespace CardScope {

// The bundle and every device's content edits as a load folds them, with no
// review merged or replayed: each card keeps its imported state. Throws what
// Store::load throws for the bundle and the content.
Store withoutReviews(SyncManager& sync);

// A Store holding card `cardID` and the other cards of its note as
// withoutReviews gives them, with the state, the reviews here and the lapses
// that Store::load gives the card (other cards may hold fewer: only their
// imported state). When one of its answers balances an interval against the
// due load (which every card of its preset makes), the card cannot be
// answered alone: that Store is then Store::load's. Throws what Store::load
// throws for the bundle and the content, except for faults of the bundle
// outside the note (another card's value of a wrong type, a date no reader
// takes) when the note alone is decoded.
Store forCard(SyncManager& sync, int64_t cardID);

} // namespace CardScope
} // namespace vellorin
