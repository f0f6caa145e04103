// A look at JSON text eight bytes at a time for its quotes and backslashes,
// the only bytes that begin or end what the text inside strings hides.
#pragma once

#include <cstdint>
#include <cstring>

namespace vellorin {

// The word of eight bytes starting at `bytes`, in memory order.
inline uint64_t wordAt(const char* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return word;
}

// A mark (the byte's high bit) on every quote and backslash of the word, and
// now and then on a byte just after one: the marked bytes are to be looked
// at, and none of the others is a quote or a backslash.
inline uint64_t quoteOrBackslashMarks(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
    return (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
}

} // namespace vellorin
