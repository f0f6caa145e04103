// What the tutor service is told about a card when it writes a hook, and the
// cleaning of field and service text: HTML to plain text for display, and a
// hook's Markdown signs dropped for speech. Pure functions, safe from any thread.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin {

struct Store;

struct MnemonicContext {
    std::string deck;
    std::string notetype;
    std::string question; // empty for image occlusion
    std::string answer;
    std::vector<std::pair<std::string, std::string>> fields; // plain values, by name; none empty
    int64_t lapses = 0;
    int64_t priorReviews = 0;
    std::vector<std::string> avoid;
    std::optional<std::string> image; // JPEG bytes
    bool isOcclusion = false;
    std::optional<std::string> language; // left empty here; the caller may set the card's

    friend bool operator==(const MnemonicContext&, const MnemonicContext&) = default;
};

namespace MnemonicText {

// The context of `card`: its fields but "Image" and "Occlusion" as plain text,
// empty ones dropped, sorted by name; its lapses in this system from `store`.
MnemonicContext context(const BundleCard& card, const Store& store, std::vector<std::string> avoid,
                        std::optional<std::string> image);

// Field or service HTML to plain text: line-ending tags to newlines, other
// tags removed, the common entities read, runs of blanks to one space and of
// newlines to one newline, trimmed.
std::string plainText(std::string_view html);

// A hook for speech: the signs * _ ` # removed, double spaces joined, trimmed.
std::string spoken(std::string_view text);

} // namespace MnemonicText
} // namespace vellorin
