// Deck name splitting, canonical comparison and text order.
#include "core/collection/DeckName.hpp"

#include "core/base/Text.hpp"

#include <algorithm>

namespace vellorin {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Both names must already be canonical, as bytes are compared. The "::" test keeps siblings out:
// "Art" contains "Art" and "Art::Ink" but not "Artist".
bool containsCanonical(std::string_view deck, std::string_view home) {
    if (home.size() < deck.size() || home.compare(0, deck.size(), deck) != 0) return false;
    if (home.size() == deck.size()) return true;
    return home.substr(deck.size()).starts_with("::");
}

} // namespace

std::string_view topDeckOf(std::string_view deckName) {
    const size_t split = deckName.find("::");
    return split == std::string_view::npos ? deckName : deckName.substr(0, split);
}

std::string canonicalDeckName(std::string_view deckName) {
    // NFC leaves ASCII text unchanged, so the normalizer can be skipped.
    if (isAscii(deckName)) return std::string(deckName);
    return text::nfc(deckName);
}

// The view points into the caller's text when that is ASCII, otherwise into the cached entry, so
// it must not outlive either.
std::string_view CanonicalDeckNames::of(std::string_view deckName) {
    if (isAscii(deckName)) return deckName;
    auto found = normalized.find(std::string(deckName));
    if (found == normalized.end()) found = normalized.emplace(std::string(deckName), text::nfc(deckName)).first;
    return found->second;
}

bool deckNameLess(std::string_view left, std::string_view right) {
    if (isAscii(left) && isAscii(right)) return left < right;
    // UTF-8 byte order is scalar order.
    return canonicalDeckName(left) < canonicalDeckName(right);
}

// Each key is computed once, not at every comparison, and its index leads back to the original
// spelling.
void sortDeckNames(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, size_t>> keyed;
    keyed.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        keyed.emplace_back(canonicalDeckName(names[i]), i);
    // Stable, so names with the same canonical form keep their input order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    // Each index occurs once, so no name is moved from twice.
    for (const auto& entry : keyed)
        sorted.push_back(std::move(names[entry.second]));
    names = std::move(sorted);
}

DeckFilter::DeckFilter(const std::optional<std::string>& deck) {
    // Without a deck, canonical stays unset and contains() accepts every name.
    if (deck) canonical = canonicalDeckName(*deck);
}

bool DeckFilter::contains(std::string_view homeDeck) const {
    if (!canonical) return true;
    if (isAscii(homeDeck)) return containsCanonical(*canonical, homeDeck);
    // The answer is remembered under the name as spelled, so a repeated non-ASCII name is
    // normalized once. The false is only a placeholder, replaced when the name is new.
    auto [entry, inserted] = answered.try_emplace(homeDeck, false);
    if (inserted) entry->second = containsCanonical(*canonical, text::nfc(homeDeck));
    return entry->second;
}

} // namespace vellorin
