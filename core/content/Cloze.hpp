// Cloze deletions "{{cN::text}}" and "{{cN::text::hint}}", found by one
// left-to-right scan.
//
// The matches are those of the expression
//   (?s)\{\{c(\d+)::(.*?)(?:::([^}]*))?\}\}
// (N any run of Unicode decimal digits; the text the shortest that lets the
// deletion close; the hint after the first "::" from which no lone "}" lies
// before the closing "}}"), without the expression's cubic backtracking on
// deletions that never close.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vellorin::CardText {

struct Cloze {
    std::size_t start = 0; // byte offsets of the whole deletion in the scanned text
    std::size_t end = 0;
    std::string_view number;
    std::string_view text;
    std::optional<std::string_view> hint;
};

// Every deletion in `text`, left to right, none overlapping. The views point
// into `text`.
std::vector<Cloze> clozes(std::string_view text);

} // namespace vellorin::CardText
