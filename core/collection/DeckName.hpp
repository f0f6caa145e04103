// Deck names: "::"-separated paths, compared as whole texts up to canonical
// Unicode equivalence, sorted by Unicode scalar values after canonical
// normalization (capitals before small letters).
//
// Queries test every card of the collection against one deck, so the
// canonical form of the deck is made once (DeckFilter) and a card's name is
// normalized only when it holds non-ASCII bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin {

// The part of a deck name before its first "::"; the whole name when it holds none.
std::string_view topDeckOf(std::string_view deckName);

// The canonical (NFC) form of a name; ASCII text comes back as it is.
std::string canonicalDeckName(std::string_view deckName);

// Canonical forms of many names, each distinct non-ASCII name normalized once.
// A view it gives lives as long as the cache and the name it was given.
class CanonicalDeckNames {
public:
    std::string_view of(std::string_view deckName);

private:
    std::unordered_map<std::string, std::string> normalized;
};

// Text order of names: canonical forms compared by scalar value.
bool deckNameLess(std::string_view left, std::string_view right);
void sortDeckNames(std::vector<std::string>& names);

// Deck membership: a card is in deck D when its home deck equals D or begins
// with D followed by "::". No deck means the whole collection. A filter lives
// for one query: it remembers the answer for each non-ASCII home deck it was
// asked about, and the texts it was given must outlive it.
class DeckFilter {
public:
    explicit DeckFilter(const std::optional<std::string>& deck);

    bool contains(std::string_view homeDeck) const;

private:
    std::optional<std::string> canonical;
    mutable std::unordered_map<std::string_view, bool> answered;
};

} // namespace vellorin
