/*
 * Finds a card's note type by writing its numeric id in decimal, since the map's keys are strings.
 */
#include "core/collection/CollectionContent.hpp"

namespace vellorin {

std::optional<NotetypeMeta> CollectionContent::notetypeFor(const BundleCard& card) const {
    if (!card.notetype_id) return std::nullopt;
    auto entry = notetypes.find(std::to_string(*card.notetype_id));
    if (entry == notetypes.end()) return std::nullopt;
    return entry->second;
}

} // namespace vellorin
