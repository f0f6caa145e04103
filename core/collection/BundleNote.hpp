// bundle.json read for the cards of one note, for a command that shows a
// card and its siblings and nothing else of the collection.
//
// The file is looked at a block at a time, following its strings and its
// nesting, for the members of its object and the objects of its "cards" list;
// only the objects of the card's note go to ReviewBundle::decode, with every
// other member as the file holds it. So what the decoder checks of those
// cards and members is checked as in a load, while the other cards are only
// looked at as JSON text (their strings and brackets, and the file's UTF-8).
// The imported Anki history reads as absent: nothing of a card depends on it,
// and it can be most of the file.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellorin::BundleNote {

// The bundle at `path`, its "cards" being the objects of the note of the first
// card whose "cid" is `cardID`, and every object whose "cid" or "nid" the look
// cannot read as a plain integer, in file order. None wherever only the whole
// decode can answer as a load does: the file cannot be read, is not valid
// UTF-8, is not plainly one object with one "cards" list of objects (an escape
// in one of its keys included), holds no such card, or the objects kept do not
// decode (the whole decode then gives its error, which names the card's place
// in the whole list).
std::optional<ReviewBundle> read(const std::filesystem::path& path, int64_t cardID);

} // namespace vellorin::BundleNote
