// Converting the collection database of an Anki package into bundle.json.
//
// Both layouts Anki has used are read: the modern one (tables `notetypes`,
// `fields`, `templates`, `deck_config`, `decks`, settings as protobuf) and the
// legacy one (note types, decks and presets as JSON in the single `col` row).
// Every card gets its home deck, note type and fields, the spoken question and
// expected answer, its preset, suspension, new-card position and a scheduling
// state: its Anki history replayed through the FSRS scheduler of its preset,
// then corrected from the card row and from Anki's stored memory state. The
// review log is carried over whole as "anki_history". The conversion only
// reads: no file is written, nothing is kept between calls.
#pragma once

#include "core/anki/AnkiImport.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace vellorin {

class ImportDatabase;

namespace AnkiImport {

// The identity of a new collection: a version-4 UUID in upper-case text.
using CollectionIDSource = std::function<std::string()>;

// The bundle bytes (compact JSON, decoded once as a check before they are
// returned) with the number of cards, of review-log rows (every kind) and of
// distinct deck names. Throws ImportFailure (noCollection,
// deckLimitsOutOfRange, learningStepsOutOfRange, incompleteTemplate,
// missingReference, unexpectedFieldCount) and passes on unchanged the errors
// of the database, the protobuf reader, the JSON reader (JsonReadError, also
// the bundle decoder's) and the writer (JsonWriteError for a review-log value
// that JSON cannot carry). The collection id comes from randomUUID.
Converted convert(ImportDatabase& database);
Converted convert(ImportDatabase& database, const CollectionIDSource& newCollectionID);
// The same with the large tables read by `readers` readers side by side (0:
// as many as their size and the cores call for); the bundle is the same.
Converted convert(ImportDatabase& database, const CollectionIDSource& newCollectionID, std::size_t readers);

} // namespace AnkiImport
} // namespace vellorin
