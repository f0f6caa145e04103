// What a loaded collection shows of its cards: every card, the note types
// they are drawn with and the media folder. The card renderer and the
// language guide read only this; the Store is one.
#pragma once

#include "core/base/SharedVector.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct CollectionContent {
    // Every card, deleted ones included, in the order the content fold gives;
    // shared by copies, as answers never change them.
    SharedVector<BundleCard> cards;
    std::map<std::string, NotetypeMeta> notetypes;
    std::filesystem::path mediaDir;

    // The card's note type; none when it names none or an unknown one.
    std::optional<NotetypeMeta> notetypeFor(const BundleCard& card) const;
};

} // namespace vellorin
