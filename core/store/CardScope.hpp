// Stores for commands that print a few cards: the cards with their edits and
// no review, or that and one card's reviews.
//
// One card's reviews come from every line of the review logs, read as a load
// reads them: its answers are replayed alone where they do not depend on the
// other cards, and by the load's whole replay where they do.
#pragma once

#include "core/store/Store.hpp"

#include <cstdint>

namespace vellorin {

class DeviceLogs;

namespace CardScope {

// The bundle and every device's content edits as a load folds them, with no
// review merged or replayed: each card keeps its imported state. Throws what
// Store::load throws for the bundle and the content.
Store withoutReviews(DeviceLogs& logs);

// A Store holding card `cardID` and the other cards of its note as
// withoutReviews gives them, with the state, the reviews here and the lapses
// that Store::load gives the card (other cards may hold fewer: only their
// imported state). When one of its answers balances an interval against the
// due load (which every card of its preset makes), the card cannot be
// answered alone: that Store is then Store::load's, as it is for a card the
// collection does not hold. Throws what Store::load throws.
Store forCard(DeviceLogs& logs, int64_t cardID);

} // namespace CardScope
} // namespace vellorin
