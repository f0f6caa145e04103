// The turns of a walk whose answer was not heard: the card was left ungraded,
// so no review line exists for them. They are kept in "unheard.jsonl" in the
// support folder, one JSON object per line, apart from the review logs: a
// line of another kind in a review log would be replayed by every device and
// read by the exports as a review. The file stays on this device (the push
// does not share it) and is read by the history alone.
//
// Only ever appended to; a line that does not read as a turn (cut, edited,
// of another kind) is skipped, never fatal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct UnheardTurn {
    double ts = 0;   // Unix seconds, when the walk gave up on the answer
    std::string iso; // the same moment for people
    int64_t card_id = 0;
    std::string deck;   // the card's deck then
    std::string device; // the device id of the computer that heard it
    std::string said;   // what the walk said instead of a verdict
    std::optional<std::string> heard;    // the words recognized, when any
    std::optional<std::string> question; // the question asked, when not the card's own

    // One compact line, keys sorted, no line feed. Throws JsonWriteError.
    std::string encoded() const;
    // Throws JsonReadError, also for a time that is not a finite number.
    static UnheardTurn decoded(std::string_view line);
    bool operator==(const UnheardTurn&) const = default;
};

namespace UnheardLog {

inline constexpr std::string_view fileName = "unheard.jsonl";

// Appends the turn as one line (ReviewLog::appendRaw). Throws what it throws.
void append(const UnheardTurn& turn, const std::filesystem::path& file);
// The turns in the bytes, in order; lines that do not decode are counted in `skipped`.
std::vector<UnheardTurn> parse(std::string_view bytes, int64_t* skipped = nullptr);
// The file's turns; none when it is missing, unreadable or not a regular file.
std::vector<UnheardTurn> read(const std::filesystem::path& file, int64_t* skipped = nullptr);

} // namespace UnheardLog

} // namespace vellorin
