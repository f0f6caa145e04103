// What a walk speaks and expects: a card's spoken question, expected answer
// and voice eligibility, derived from its note's fields; and field HTML made
// into plain, speakable text.
//
// Stateless and thread-safe. Regular expressions use ICU syntax through
// core/base/Text; they are compiled once per process.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::CardText {

// Style and script elements, sound references and tags become spaces,
// character references are decoded (no-break spaces become spaces), runs of
// white space and of U+001C to U+001F become one space, and the ends are trimmed.
std::string plain(std::string_view html);

struct Derived {
    std::string question;
    std::string answer;
    bool voiceEligible = false;

    friend bool operator==(const Derived&, const Derived&) = default;
};

// The front is the first field (of `fieldNames`, or of the sorted field keys
// when that is empty), the backs are the others. A cloze card (`isCloze`, or
// the note type named exactly "Cloze") asks its front with its own clozes as
// gaps. Pictures on the front and "Image Occlusion" cards are not voice eligible.
Derived derive(const FieldMap& fields, const std::vector<std::string>& fieldNames, std::string_view notetype,
               int64_t ord, bool isCloze);

// The cloze number a card of template ordinal `ord` asks: ord + 1, none for
// the largest ordinal, whose successor no 64-bit number holds.
std::optional<int64_t> askedCloze(int64_t ord);

// The number of every "{{cN::" in the text, left to right, repeats included;
// numbers that do not read as 64-bit ASCII decimals are skipped.
std::vector<int64_t> clozeOrdinals(std::string_view text);

} // namespace vellorin::CardText
