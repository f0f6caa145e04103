// What the main window's sidebar has selected: the whole collection, one
// top-level deck by name, or one of the four fixed screens. A tagged value, so
// a deck named "_stats" or "*" is still a deck.
#pragma once

#include <optional>
#include <string>

namespace vellorin {

struct SidebarSelection {
    enum class Kind { wholeCollection, deck, history, stats, backup, account };

    Kind kind = Kind::wholeCollection;
    std::string deckName; // only for Kind::deck

    static SidebarSelection whole() { return {}; }
    static SidebarSelection deck(std::string name) { return {Kind::deck, std::move(name)}; }
    static SidebarSelection fixed(Kind kind) { return {kind, {}}; }
    // The top-level deck of a full deck name: the part before the first "::".
    static SidebarSelection topDeckOf(const std::string& fullName) {
        auto separator = fullName.find("::");
        return deck(separator == std::string::npos ? fullName : fullName.substr(0, separator));
    }

    // The deck the deck screen shows: none for the whole collection (and for
    // a lost selection), else the deck's name. Only for deck selections.
    static std::optional<std::string> deckOf(const std::optional<SidebarSelection>& selection) {
        if (!selection || selection->kind != Kind::deck) return std::nullopt;
        return selection->deckName;
    }
    // Whether the detail column shows a deck screen for this selection.
    static bool showsDeckScreen(const std::optional<SidebarSelection>& selection) {
        return !selection || selection->kind == Kind::wholeCollection || selection->kind == Kind::deck;
    }

    friend bool operator==(const SidebarSelection&, const SidebarSelection&) = default;
};

} // namespace vellorin
