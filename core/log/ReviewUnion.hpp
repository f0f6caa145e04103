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
//
// A load takes a third way, `compactOfLogs` or CompactMerge: every line is
// decoded with all the checks of the other two, but only what the replay needs
// is kept of it (MergedReviews), and the whole entry is decoded again from its
// line when a caller asks for it. CompactMerge reads log files a block at a
// time and keeps them open instead of their bytes: a line asked for again is
// read from the file and must read back as the bytes it was decoded from.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vellorin {

class FileDescriptor;

// One merged review as the replay reads it, and where its line lies.
struct CompactReview {
    double ts = 0;
    std::optional<double> overrides_ts;
    int64_t card_id = 0;
    int64_t final_grade = 0;
    // The line's place in its log, or (for entries given whole) the entry's index.
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t log = 0;
    // A hash of the line's bytes, which a line read again must match.
    uint32_t check = 0;
};

// The merged reviews of a load: compact records in merged order, and where
// they were read from (the bytes, the open files or the entries given whole),
// kept for as long as a copy of this value lives.
class MergedReviews {
public:
    std::vector<CompactReview> reviews;
    // For each log, how many of its lines decode (repeats included).
    std::vector<int64_t> decodedLines;

    MergedReviews() = default;
    // Entries already decoded, in merged order.
    explicit MergedReviews(std::vector<ReviewLogEntry> entries);

    // The whole entry of reviews[index], as the log reader decodes its line.
    // Throws FileError when its file no longer holds the line as it was read
    // (it was cut or written over since).
    ReviewLogEntry entry(size_t index) const;
    std::vector<ReviewLogEntry> entries() const;
    // The bytes of the line of reviews[index], which was read from a log,
    // valid until the next call on this thread. Throws as entry() does.
    std::string_view line(size_t index) const;
    size_t size() const { return reviews.size(); }
    // The bytes of reviews[index]'s line, undecoded and unchecked, valid
    // until this thread asks for another line; none for entries given whole.
    // Throws FileError when its file can no longer be read there.
    std::optional<std::string_view> lineText(size_t index) const;
    // After a merge of keys alone: whether the line of reviews[index] is one
    // the writer could have written (encodeJsonLine's text), told without
    // decoding it; a line in any other form was decoded.
    bool inWrittenForm(size_t index) const;

private:
    friend class CompactMerge;
    struct Log {
        std::string_view bytes;                   // a log given as bytes
        std::shared_ptr<const FileDescriptor> file; // or as an open file
        std::filesystem::path path;
    };
    struct Source {
        uint64_t id = 0; // unique to each source, for the blocks a thread keeps
        std::vector<Log> logs;
        std::shared_ptr<const void> owner;
        std::vector<ReviewLogEntry> whole;
        // Of a merge of keys alone, the lines not in the writer's form, as
        // (log << 32 | offset), ascending.
        std::vector<uint64_t> otherForm;
    };
    // The bytes of the line of `review` and how many bytes after it may be read.
    std::string_view lineOf(const CompactReview& review, size_t& readableAfter) const;
    std::shared_ptr<const Source> source;
};

// Merges logs into compact records. Each log is read a line at a time (a
// file a block at a time), a long one cut at line feeds into pieces, and the
// pieces of every log are decoded side by side; their records are then
// merged in the order of the time each line's text shows, or, when that
// order cannot merge them, put one after another and ordered afterwards.
class CompactMerge {
public:
    CompactMerge();
    ~CompactMerge();
    CompactMerge(const CompactMerge&) = delete;
    CompactMerge& operator=(const CompactMerge&) = delete;

    // Room for the records of logs of about this many bytes in all.
    void expect(uint64_t bytes);
    // A log of at least twice this many bytes is read in pieces of about
    // this size, side by side (8 MiB unless told; tests cut small logs).
    void readInPiecesOf(uint64_t bytes) { pieceSize = std::max<uint64_t>(bytes, 1); }
    // Room for this many more lines.
    void reserve(size_t lines);
    // Only the time and the card of each review are wanted (a restore's
    // union): a line in the writer's form is read for them alone, and only
    // the others are decoded. The records hold no grade nor overridden time.
    void keysOnly() { onlyKeys = true; }
    // Nothing is decoded beside this merge (a restore), so it reads on every
    // core rather than its share beside a load's bundle.
    void aloneOnTheCores() { sharers = 1; }
    // The bytes of the next log, which must outlive the result.
    void add(std::string_view bytes);
    // The next log: the open file from `begin` to its end (a byte-order mark
    // at `begin` is skipped), kept open by the result. When it repeats the
    // first `begin` bytes of an earlier log (`repeats`) that cannot be read,
    // it is read from its start.
    void add(std::shared_ptr<const FileDescriptor> file, const std::filesystem::path& path, uint64_t begin = 0,
             std::optional<size_t> repeats = std::nullopt);

    // Reads every log and gives the union's records in order, once; `owner`
    // keeps the bytes of logs given as bytes. A file that cannot be read to
    // its end or passes maximumReadBytes adds nothing.
    MergedReviews merged(std::shared_ptr<const void> owner = {});

    // After merged(), for each log in the order added.
    struct Outcome {
        bool failed = false; // could not be read
        bool empty = false;  // held no bytes
    };
    const Outcome& outcome(size_t log) const { return outcomes[log]; }

private:
    struct Input;
    struct Decoding;
    struct Piece;
    struct Run;
    void readPiece(size_t log, uint64_t begin, uint64_t end, bool logStart, Decoding& decoding, Piece& piece) const;
    static Run runOf(std::vector<Piece> pieces);
    static void putInTimeOrder(Run& run);
    std::vector<uint64_t> pieceStarts(size_t log) const;
    std::vector<Run> readRuns();
    void mergeByTime(std::vector<Run>& runs);
    void mergeInFileOrder(std::vector<Run>& runs);

    std::vector<Input> inputs;
    uint64_t pieceSize = uint64_t{8} << 20;
    bool onlyKeys = false;
    size_t sharers = 2;
    std::vector<Outcome> outcomes;
    MergedReviews result;
    std::shared_ptr<MergedReviews::Source> source;
    std::unique_ptr<Decoding> decoding;
};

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
    // The same reviews in the same order as compact records; `owner` keeps the logs' bytes.
    static MergedReviews compactOfLogs(const std::vector<std::string_view>& logs,
                                       std::shared_ptr<const void> owner = {});

    // One line of a log as ReviewLog::parse reads it: a line that is not
    // valid UTF-8 is read with U+FFFD in place of each ill-formed sequence.
    // `readableAfter` as for ReviewLineDecoder::decode.
    static bool decodeLine(ReviewLineDecoder& decoder, std::string_view line, size_t readableAfter,
                           ReviewLogEntry& fresh);

    // Decodes the non-empty lines of `bytes`, appending each entry to `out`;
    // returns how many non-empty lines there were.
    // A long log is cut at line feeds and its pieces decoded side by side.
    static int64_t decodeLines(std::string_view bytes, std::vector<ReviewLogEntry>& out);
    // How many entries decodeLines would append, none of them kept.
    static int64_t countDecodable(std::string_view bytes);
    // The same of the open log's first `size` bytes, read a block at a time
    // (never held whole), its pieces side by side; none on a read error.
    static std::optional<int64_t> countDecodable(int fd, uint64_t size);

    // What a run of lines holds, as a push keeps it: how many entries, and
    // whether the run is plain: each line an entry in the very form the log
    // writer gives it (no empty line, no byte-order mark, none that does not
    // decode or decodes from other text, the last ending in a line feed),
    // with times rising strictly from line to line. Lines of a plain run that
    // follow another plain run with earlier times are each a review the first
    // lacks, in time order: what a union would append, byte for byte.
    struct LineFacts {
        int64_t entries = 0;
        bool plain = true;
        double firstTs = 0; // of the first and last entries, when there are any
        double lastTs = 0;
        double latestTs = 0; // the greatest of all
    };
    static LineFacts factsOf(std::string_view bytes);
    // The same of the open log's first `size` bytes, read a block at a time
    // (never held whole), its pieces side by side; none on a read error.
    static std::optional<LineFacts> factsOf(int fd, uint64_t size);

private:
    std::vector<ReviewLogEntry> entries;
    // Where each absorbed list begins in `entries`.
    std::vector<size_t> listStarts;
};

} // namespace vellorin
