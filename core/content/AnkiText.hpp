// The values an Anki collection derives from a note's fields by fixed rules:
// the note guid, the plain sort text, the first-field checksum, a card's
// `data` JSON, and the decoding of HTML character references.
//
// Pure functions: no state, no I/O, no failure. Regular expressions follow
// ICU syntax through core/base/Text; texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin::AnkiText {

// U+001F, the separator between field values in Anki's `flds` column.
inline constexpr std::string_view fieldSeparator = "\x1f";

enum class NoBreakSpaces { replaced, kept };

// The guid of a note created here: base 91 of the first 8 bytes of
// SHA-256("veruduva-note-<nid>"), so the same note always gets the same guid.
std::string guid(int64_t noteId);

// Anki's plain text of a field: picture, sound and object tags become their
// file names between spaces, other markup goes, references are decoded.
// White space is left as it is.
std::string stripped(std::string_view html);

// Anki's `csum`: the first 4 bytes of SHA-1(stripped(html)), big-endian.
int64_t checksum(std::string_view html);

// A card's `data` column: the members of `existing` (a JSON object, or
// anything else for none) with the position, memory state and last review
// time written over them.
std::string cardData(std::string_view existing, std::optional<double> stability,
                     std::optional<double> difficulty, double retention, double decay,
                     std::optional<double> lastReviewSeconds, std::optional<int64_t> position);

// HTML character references decoded: decimal and hexadecimal ones naming a
// Unicode scalar value, and 35 names (letter case significant); others stay
// as written. Unless kept, every no-break space of the result becomes a
// space. A text without "&" comes back unchanged.
std::string decodeEntities(std::string_view text, NoBreakSpaces noBreakSpaces);

} // namespace vellorin::AnkiText
