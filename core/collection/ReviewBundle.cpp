/*
 * Works out a note type's cloze test and a card's top deck from the records' own text, storing
 * nothing.
 */
#include "core/collection/ReviewBundle.hpp"

#include "core/collection/DeckName.hpp"

namespace vellorin {

bool NotetypeMeta::isCloze() const {
    if (name == "Cloze") return true;
    for (const auto& tmpl : templates)
        if (tmpl.qfmt.find("{{cloze:") != std::string::npos) return true;
    return false;
}

std::string_view BundleCard::topDeck() const {
    return topDeckOf(home_deck);
}

} // namespace vellorin
