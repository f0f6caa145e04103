// The learner's content edits as content-log lines, and a "create" line back
// into a card when the log is folded.
//
// Nothing here reads or writes a file: every operation returns its lines and
// the caller appends them (ContentStore::append, one edit in one write) and
// reloads. Ids of new notes and cards are epoch milliseconds of the edit,
// raised by 1 while taken; the taken set must hold note ids as well as card
// ids (takenIDs), so that a new note never reuses an existing note's id.
// Deck names that an edit introduces pass through cleanDeckName first.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/content/DeckOverride.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <limits>
#include <vector>

namespace vellorin::Authoring {

using Notetypes = std::map<std::string, NotetypeMeta>; // by note type id in decimal
using TakenIDs = std::unordered_set<int64_t>;

// The error of the deck operations; its text (English only) is shown as is.
struct DeckError : std::runtime_error {
    enum class Kind { emptyName, exists, holdsCards, tooLong };
    DeckError(Kind kind, const std::string& description) : std::runtime_error(description), kind(kind) {}
    std::string description() const { return what(); }
    Kind kind;
};

inline double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every card id and note id of the cards: the ids a new one must not take.
TakenIDs takenIDs(const std::vector<BundleCard>& cards);

// Epoch milliseconds of `at` (fraction dropped), raised by 1 while taken.
// `at` must be finite with milliseconds inside 64 bits (std::invalid_argument).
int64_t mintID(const TakenIDs& taken, double at);

// mintID for ids minted in time order over `taken`, which it extends:
// everything from a line's millisecond up to the last id minted is taken
// already, so the search starts after it. (Lines a microsecond apart share
// milliseconds; searching from each one's own millisecond again would cost the
// square of an import.)
struct Minter {
    TakenIDs& taken;
    int64_t next = std::numeric_limits<int64_t>::min();
    int64_t mint(double at);
};

// The card ordinals a note needs: one per distinct cloze number (minus 1) of
// its first field for cloze and image occlusion note types, else one per
// template; at least ordinal 0.
std::vector<int64_t> ordinals(const NotetypeMeta& notetype, const FieldMap& fields);

// The "create" lines of a new note, one per ordinal, in ordinal order. The
// note id is minted first, then the card ids. Throws DeckError for a deck
// name that cleans to nothing.
std::vector<ContentRecord> create(std::string_view deck, int64_t notetypeID, const NotetypeMeta& notetype,
                                  const FieldMap& fields, const TakenIDs& taken, double at = nowSeconds());
// The same for one note of many written together, its ids minted by `minter`.
std::vector<ContentRecord> create(std::string_view deck, int64_t notetypeID, const NotetypeMeta& notetype,
                                  const FieldMap& fields, Minter& minter, double at);

// The lines of an edit of `card`'s note: an "update" for every sibling when
// fields changed or the deck moved, then for cloze note types "create" lines
// for new cloze numbers and "delete" lines for dropped ones. `siblings` are
// all cards of the note, the edited one and deleted ones included. A new deck
// name is cleaned (DeckError when it cleans to nothing).
std::vector<ContentRecord> update(const BundleCard& card, const std::vector<BundleCard>& siblings,
                                  const FieldMap& fields, std::string_view deck, const NotetypeMeta* notetype,
                                  const TakenIDs& taken, double at);

// The card a "create" line describes, or none without `card_id` or `deck`, or
// with a time no date can hold.
std::optional<BundleCard> card(const ContentRecord& record, const Notetypes& notetypes,
                               const std::optional<std::string>& preset);

// Recomputes the card's spoken question, expected answer and voice eligibility.
void rederive(BundleCard& card, const Notetypes& notetypes);

// The parts between "::" trimmed of white space and joined again; throws
// DeckError (emptyName) when any part is empty.
std::string cleanDeckName(std::string_view name);
// Bounds on a cleaned deck name; every deck list prints each name whole.
inline constexpr size_t deckNameMaxCharacters = 1000;
inline constexpr size_t deckNameMaxLevels = 30;
// cleanDeckName's result, or nothing where that throws.
std::optional<std::string> cleanedDeckName(std::string_view name);

// A deck "create" line; DeckError when the name cleans to nothing or exists.
std::vector<ContentRecord> createDeck(std::string_view name, const std::vector<std::string>& existing,
                                      double at);

// A deck "delete" line for the name as given, and one for each declared
// sub-deck, which would otherwise keep the deck on the list as their parent;
// DeckError while the deck or a sub-deck holds cards that are not deleted.
std::vector<ContentRecord> deleteDeck(std::string_view deck, const std::vector<BundleCard>& cards, double at,
                                      const std::set<std::string>& declaredDecks);

// Declares the cleaned new name, moves every card of the old deck and its
// sub-decks under it (deleted ones too), moves the declared sub-decks (empty
// ones included) along, then deletes the old name. No lines when the names agree.
std::vector<ContentRecord> renameDeck(std::string_view from, std::string_view to,
                                      const std::vector<BundleCard>& cards, double at,
                                      const std::set<std::string>& declaredDecks = {});

// Deck settings lines that give the new names of a rename (`to` cleaned) the settings of the
// old deck and of its sub-decks, which the old names' "delete" lines drop. A name that has
// settings of its own (a deck merged into) keeps them.
std::vector<ContentRecord> renamedDeckSettings(std::string_view from, std::string_view to,
                                               const std::map<std::string, DeckOverride>& settings, double at);

// The cards that already ask `question` (plain text, case and diacritics
// folded) in their first field: live cards of the note type, one per note.
std::vector<BundleCard> duplicates(std::string_view question, const NotetypeMeta& notetype,
                                   const std::vector<BundleCard>& cards);

} // namespace vellorin::Authoring
