// Reading bundle.json into its records. The file is never written back; later
// changes live in the review and content logs.
//
// Decoding is all or nothing: a required key missing or null, a value of the
// wrong JSON type anywhere, or malformed JSON makes the whole file unreadable
// (JsonReadError); unknown keys are ignored at every level and null reads as
// absent for optional keys.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

// What a decode keeps of each row of the imported history: every column, or
// only its "id" and "cid" (all a load's replay reads of it; the other columns
// are checked all the same).
enum class BundleHistory { whole, keys };

// Decodes the whole file. Throws JsonReadError (with the path of the offending
// value in its text). The cards and the history rows are parsed a few hundred
// at a time; a file that way does not take is parsed whole, to the same end.
ReviewBundle decodeBundle(const std::string& bytes, BundleHistory history = BundleHistory::whole);
// The same for bytes held in pieces, in order.
ReviewBundle decodeBundle(const std::vector<std::string_view>& pieces, BundleHistory history = BundleHistory::whole);

// Reads the file a block at a time and decodes it as decodeBundle does. Throws
// FileError when it cannot be read, JsonReadError when it does not decode.
ReviewBundle readBundle(const std::filesystem::path& path, BundleHistory history = BundleHistory::whole);

namespace detail {
// Where the split decode's cards and rows end: a JSON container read a block
// at a time, brackets counted outside strings (both kinds alike) and the byte
// after a backslash in a string passed over. The state at the next byte.
struct ContainerScan {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
};
// Reads `count` bytes (1 to 64) from `from`, which must have 64 readable
// bytes. Returns how many of them lie up to and including the bracket that
// brings the depth back to 0, or none when they do not: then `scan` is the
// state after them. Exposed for tests.
std::optional<std::size_t> scanBlock(const char* from, std::size_t count, ContainerScan& scan);
} // namespace detail

} // namespace vellorin
