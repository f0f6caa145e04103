// Light inline markup in CSV cells turned into field HTML: double asterisks or
// underscores for bold, single ones for italics, and short TeX math between
// dollar signs (fractions, roots, Greek letters, arrows, super- and subscripts).
//
// Conversion never fails: what a rule does not match stays as written, and a
// math span that cannot be converted whole is left exactly as typed. The
// expressions are compiled once per process; every function is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorin::InlineMarkup {

// Converts the markup; with `isHTML`, tags are copied untouched and only the
// text between them is converted.
std::string html(std::string_view text, bool isHTML);

// Converts the markup of plain text.
std::string convert(std::string_view text);

namespace detail {
// The inside of one dollar span as HTML, or none when it cannot be converted.
std::optional<std::string> tex(std::string_view inside);
} // namespace detail

} // namespace vellorin::InlineMarkup

namespace vellorin::CSVImport {

// One cell as field HTML: trimmed; escaped with line breaks as "<br>" unless
// the cells already hold HTML; markup converted when `formatting` is on.
std::string field(std::string_view cell, bool html, bool formatting);

} // namespace vellorin::CSVImport
