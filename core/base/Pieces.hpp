// Splitting text into words or fields on separator bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellorin::text {

// The non-empty runs of `text` between any of the `separators` bytes.
inline std::vector<std::string> nonEmptyPieces(std::string_view text, std::string_view separators = " ") {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t next = text.find_first_of(separators, at);
        if (next == std::string_view::npos) next = text.size();
        if (next > at) pieces.emplace_back(text.substr(at, next - at));
        at = next + 1;
    }
    return pieces;
}

} // namespace vellorin::text
