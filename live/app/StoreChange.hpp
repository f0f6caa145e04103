// What a publication of the collection changed, so that each view redoes only
// what shows it: an answer touches the counts of its own card's decks, not the
// browser's rows nor a card face; an edit touches content; a collection read
// again from the disk (a load, a sync, a restore) may differ in anything.
#pragma once

#include "core/collection/CardID.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct ContentRecord;
struct Store;

struct StoreChange {
    enum class Read {
        none,       // only lines written here were taken in: the fields below say all that changed
        atOnce,     // read again on the main thread after a change made here
        background, // read off the main thread: a load, a refresh, a sync, a restore, a read back
    };
    Read read = Read::background;
    std::vector<CardID> reviewed;  // cards whose reviews changed here (an answer, an undo, a regrade)
    bool content = false;          // cards made, edited, moved, retired or restored here
    bool decks = false;            // decks made, removed, renamed or given settings here

    // A collection read whole, nothing known of what differs.
    static StoreChange loaded() { return {}; }
    // An answer to `card` taken into the collection in place.
    static StoreChange answered(CardID card);
    // The content lines written here taken in (card lines: content; deck lines: decks).
    static StoreChange wrote(const std::vector<ContentRecord>& lines);

    // Anything may differ.
    bool whole() const { return read != Read::none; }
    // Nothing but the reviews of `reviewed`.
    bool reviewsOnly() const { return !whole() && !content && !decks; }
    // Whether what a view of `deck` and its sub-decks (none: the whole collection) counts or lists may
    // differ in `store`, the collection as changed. An answer counts against its top deck's limits and
    // buries its note's other cards, wherever they are: it touches every deck of the trees they lie in.
    bool touchesDeck(const Store& store, const std::optional<std::string>& deck) const;
    // Whether `card`'s content or reviews may differ.
    bool touchesCard(CardID card) const;
};

} // namespace vellorin
