// The collection's questions by note type name and question key, so that an
// import can tell at once whether a row asks what a card already asks.
//
// The key of a question is its plain text (markup, entities and surrounding
// white space dropped), folded for case and diacritics; a question without
// text is keyed by the media names it refers to, so a question that is only a
// picture or a sound is a duplicate of the same picture or sound. Each note is
// present once, through its first live card in collection order with a
// non-empty key.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin::Authoring {

// The comparison key of a question's HTML; empty matches nothing.
std::string questionKey(std::string_view html);
// Whether the question has no text but refers to pictures or sounds.
bool asksByMedia(std::string_view html);

struct DuplicateIndex {
    // Note type name to question key to the card ids, one per note, in collection order.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<int64_t>>> questions;

    DuplicateIndex() = default;
    // `notetypes` name the first field of each note type name (the first of a shared name wins).
    DuplicateIndex(const std::vector<BundleCard>& cards, const std::vector<NotetypeMeta>& notetypes);

    std::vector<int64_t> matches(std::string_view question, const NotetypeMeta& notetype) const;
    // The same for a key already computed.
    std::vector<int64_t> matchesKey(const std::string& key, const std::string& notetypeName) const;
};

} // namespace vellorin::Authoring
