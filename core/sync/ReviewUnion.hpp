// The union of review logs: every review once, the first copy met winning,
// stable-sorted by time. Two entries are one review when their `ts` and
// `card_id` are equal; that is the identityKey text, compared here as the bits
// of `ts` and the id (the shortest exact text of a double is unique to its
// value, -0.0 and 0.0 apart).
//
// Two ways in: lists already decoded (`absorb`, then `sortedEntries`), or the
// bytes of the logs themselves (`ofLogs`), which a load uses. The second
// decodes each line once, straight into its place in the merged list, so that
// a load touches no memory for a second copy of the reviews: each log is
// (nearly always) in time order, so its lines are read in the order of the
// time their "ts" key shows and the logs are merged as they are read. What a
// line's text shows is only a hint; the decoded entry decides, and a log the
// hints cannot order falls back to decoding every log in file order.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellorin {

class ReviewUnion {
public:
    // Adds the entries of one list (one log, in file order) after those absorbed before.
    void absorb(std::vector<ReviewLogEntry>&& entries);
    // The first copy of each review, stable-sorted by `ts`: equal times keep
    // absorb order. (A `ts` that is not a number, which no log can hold, sorts
    // after every other time.)
    std::vector<ReviewLogEntry> sortedEntries() &&;

    struct Merged {
        std::vector<ReviewLogEntry> entries;
        // For each log, how many of its lines decode (repeats included).
        std::vector<int64_t> decodedLines;
    };
    // What absorbing each log's parsed lines in order and sorting gives.
    static Merged ofLogs(const std::vector<std::string_view>& logs);

    // One line of a log as SyncManager::parse reads it: a line that is not
    // valid UTF-8 is read with U+FFFD in place of each ill-formed sequence.
    // `readableAfter` as for ReviewLineDecoder::decode.
    static bool decodeLine(ReviewLineDecoder& decoder, std::string_view line, size_t readableAfter,
                           ReviewLogEntry& fresh);

    // Decodes the non-empty lines of `bytes`, appending each entry to `out`;
    // returns how many non-empty lines there were.
    static int64_t decodeLines(std::string_view bytes, std::vector<ReviewLogEntry>& out);

private:
    std::vector<ReviewLogEntry> entries;
    // Where each absorbed list begins in `entries`.
    std::vector<size_t> listStarts;
};

} // namespace vellorin
