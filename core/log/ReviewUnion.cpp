// The union of review logs. Reviews are large values (strings and options), so
// neither way in sorts or copies them: `sortedEntries` sorts small (time,
// position) keys and moves each entry once, in place; `ofLogs` decodes each
// line straight into its merged place and drops a repeat as soon as it is met.
// Repeats share a time, so they are found among the entries of one time only.
#include "core/log/ReviewUnion.hpp"

#include "core/base/Files.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/Json.hpp"
#include "core/base/PageBuffer.hpp"
#include "core/base/Parallel.hpp"
#include "core/base/Text.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <simdjson.h>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace vellorin {

namespace {

using Identity = std::pair<uint64_t, int64_t>;

Identity identityOf(const ReviewLogEntry& entry) {
    return {std::bit_cast<uint64_t>(entry.ts), entry.card_id.value};
}

Identity identityOf(const CompactReview& review) {
    return {std::bit_cast<uint64_t>(review.ts), review.card_id};
}

// The reviews met so far among entries of one time, in the order met. Groups
// are nearly always one or two entries; a long one gets a set.
class RepeatFinder {
public:
    void clear() {
        met.clear();
        // Clearing a set clears all its buckets, even when it holds nothing.
        if (!large.empty()) large.clear();
    }

    // Whether the review was met before in this group; remembers it if not.
    bool isRepeat(const Identity& identity) {
        if (!large.empty()) return !large.insert(identity).second;
        if (std::find(met.begin(), met.end(), identity) != met.end()) return true;
        met.push_back(identity);
        if (met.size() > 16) large.insert(met.begin(), met.end());
        return false;
    }

private:
    struct Hash {
        size_t operator()(const Identity& key) const noexcept {
            uint64_t h = key.first * 0x9E3779B97F4A7C15ull;
            h ^= static_cast<uint64_t>(key.second) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
            h ^= h >> 29;
            return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ull);
        }
    };
    std::vector<Identity> met;
    std::unordered_set<Identity, Hash> large;
};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal ill-formed subpart (the Unicode practice), line feeds untouched.
std::string withReplacementCharacters(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 16);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const auto [length, low, high] = text::utf8Lead(c);
        size_t taken = 1;
        if (length > 0) {
            // The second byte has its own bounds; the later ones are plain continuations.
            while (taken < length && i + taken < n) {
                const unsigned char next = s[i + taken];
                const bool fits = taken == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
                if (!fits) break;
                ++taken;
            }
        }
        if (length > 0 && taken == length) {
            out.append(bytes.data() + i, length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += taken;
    }
    return out;
}

using text::lineFeedsIn;

// Calls f(begin, end) for each non-empty line of `bytes`.
// A byte-order mark before the first line (an editor's) is not part of it.
template <typename F> void forEachLine(std::string_view bytes, F&& f) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* p = text::withoutByteOrderMark(bytes).data(); p < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (lineEnd == nullptr) lineEnd = end;
        if (lineEnd > p) f(static_cast<size_t>(p - begin), static_cast<size_t>(lineEnd - begin));
        p = lineEnd + 1;
    }
}

// The keys of a stable sort by time: equal times keep their position's order.
struct TimeKey {
    double ts;
    size_t index;
};

bool earlier(const TimeKey& left, const TimeKey& right) {
    return left.ts < right.ts;
}

// Moves the entries at `order` to the front in that order, each once, and drops the rest.
template <typename Entry> void keepInOrder(std::vector<Entry>& entries, const std::vector<size_t>& order) {
    const size_t count = entries.size();
    bool inPlace = order.size() == count;
    for (size_t i = 0; inPlace && i < count; ++i)
        inPlace = order[i] == i;
    if (inPlace) return;

    // Slot i receives source[i]: the kept entries, then the dropped ones to be erased.
    std::vector<size_t> source(order);
    source.reserve(count);
    {
        std::vector<bool> kept(count, false);
        for (size_t index : order)
            kept[index] = true;
        for (size_t i = 0; i < count; ++i)
            if (!kept[i]) source.push_back(i);
    }
    for (size_t start = 0; start < count; ++start) {
        if (source[start] == start) continue;
        Entry held = std::move(entries[start]);
        size_t slot = start;
        for (;;) {
            const size_t from = source[slot];
            source[slot] = slot;
            if (from == start) {
                entries[slot] = std::move(held);
                break;
            }
            entries[slot] = std::move(entries[from]);
            slot = from;
        }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(order.size()), entries.end());
}

// What the text of a line shows of its time: the number after the last "ts"
// key. Only a hint for the order of reading; none when nothing is found.
std::optional<double> timeHint(std::string_view line) {
    constexpr std::string_view key = "\"ts\"";
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t at = line.rfind(key); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : line.rfind(key, at - 1)) {
        size_t i = at + key.size();
        while (i < line.size() && isSpace(line[i]))
            ++i;
        if (i == line.size() || line[i] != ':') continue;
        ++i;
        while (i < line.size() && isSpace(line[i]))
            ++i;
        if (i == line.size() || !(line[i] == '-' || (line[i] >= '0' && line[i] <= '9'))) return std::nullopt;
        double value = 0;
        const auto [end, error] = std::from_chars(line.data() + i, line.data() + line.size(), value);
        if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// A line of a log and the time its text shows.
struct HintedLine {
    double hint = 0;
    size_t begin = 0;
    size_t end = 0;
};

// The lines of one log in the order of their hints: file order when the
// hints never decrease (the usual log), else sorted by hint (stable).
class HintedLog {
public:
    explicit HintedLog(std::string_view bytes) : bytes(bytes) {}

    // Looks at every line once; false when a line without a hint decodes (its
    // place is unknown). Lines without a hint that do not decode are dropped.
    bool plan(ReviewLineDecoder& decoder) {
        // Most lines are longer than this; a log of shorter ones only grows the list.
        lines.reserve(bytes.size() / 128 + 16);
        bool inFileOrder = true;
        bool ok = true;
        forEachLine(bytes, [&](size_t begin, size_t end) {
            if (!ok) return;
            const std::string_view line = bytes.substr(begin, end - begin);
            if (const std::optional<double> hint = timeHint(line)) {
                if (!lines.empty() && *hint < lines.back().hint) inFileOrder = false;
                lines.push_back({*hint, begin, end});
                return;
            }
            ReviewLogEntry scratch;
            ok = !ReviewUnion::decodeLine(decoder, line, bytes.size() - end, scratch);
        });
        if (!ok) return false;
        if (!inFileOrder)
            std::stable_sort(lines.begin(), lines.end(),
                             [](const HintedLine& a, const HintedLine& b) { return a.hint < b.hint; });
        return true;
    }

    size_t lineCount() const { return lines.size(); }
    bool hasLine() const { return next < lines.size(); }
    const HintedLine& line() const { return lines[next]; }
    std::string_view text() const { return bytes.substr(line().begin, line().end - line().begin); }
    size_t readableAfter() const { return bytes.size() - line().end; }
    void advance() { ++next; }

private:
    std::string_view bytes;
    std::vector<HintedLine> lines;
    size_t next = 0;
};

// Every log decoded in file order, then sorted: the way that holds for any log.
ReviewUnion::Merged mergedInFileOrder(const std::vector<std::string_view>& logs) {
    ReviewUnion::Merged merged;
    ReviewUnion reviews;
    for (std::string_view log : logs) {
        std::vector<ReviewLogEntry> list;
        ReviewUnion::decodeLines(log, list);
        merged.decodedLines.push_back(static_cast<int64_t>(list.size()));
        reviews.absorb(std::move(list));
    }
    merged.entries = std::move(reviews).sortedEntries();
    return merged;
}

} // namespace

bool ReviewUnion::decodeLine(ReviewLineDecoder& decoder, std::string_view line, size_t readableAfter,
                             ReviewLogEntry& fresh) {
    if (decoder.decode(line, readableAfter, fresh)) return true;
    // The parser refuses bad UTF-8; the line is read with U+FFFD in its place.
    if (simdjson::validate_utf8(line.data(), line.size())) return false;
    fresh = ReviewLogEntry{};
    return decoder.decode(withReplacementCharacters(line), 0, fresh);
}

namespace {

// `bytes` (its byte-order mark left out) cut at line feeds into about one
// piece per worker; each piece is whole lines.
std::vector<std::string_view> piecesOf(std::string_view bytes) {
    constexpr size_t bytesPerWorker = 4 << 20;
    const std::string_view lines = text::withoutByteOrderMark(bytes);
    const size_t count = Parallel::workersFor(lines.size(), bytesPerWorker);
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    for (size_t i = 1; i < count && begin < lines.size(); ++i) {
        const size_t cut = lines.find('\n', std::max(begin, lines.size() * i / count));
        if (cut == std::string_view::npos) break;
        pieces.push_back(lines.substr(begin, cut + 1 - begin));
        begin = cut + 1;
    }
    pieces.push_back(lines.substr(begin));
    return pieces;
}

// For lines not told by their text: decodeInPieces tries no form first.
struct NoWrittenForm {};

// decode(state, decoder, line, readableAfter) for each non-empty line of
// `piece`, whose bytes may be read up to `end`. With `written`, each line is
// first told as the writer's where it is one, found together with its end
// (written(state, shown, line)), and only the others are decoded.
template <typename State, typename Decode, typename Written>
void decodePiece(std::string_view piece, const char* end, ReviewLineDecoder& decoder, State& state, Decode& decode,
                 Written& written) {
    constexpr bool tellsWritten = !std::is_same_v<std::remove_cvref_t<Written>, NoWrittenForm>;
    // Split here, not by forEachLine: a byte-order mark is the file's, not a piece's.
    for (size_t begin = 0; begin < piece.size();) {
        if constexpr (tellsWritten) {
            size_t length = 0;
            if (const std::optional<WrittenLine> shown = readWrittenLineAt(piece.substr(begin), length)) {
                written(state, *shown, piece.substr(begin, length));
                begin += length + 1;
                continue;
            }
        }
        size_t stop = piece.find('\n', begin);
        if (stop == std::string_view::npos) stop = piece.size();
        if (stop > begin) {
            const std::string_view line = piece.substr(begin, stop - begin);
            decode(state, decoder, line, static_cast<size_t>(end - (line.data() + line.size())));
        }
        begin = stop + 1;
    }
}

// decodePiece for each piece of `bytes`, the pieces side by side, one decoder
// each; the state of each piece, begun as State{piece}. A worker keeps its
// state on its own stack while it works: states side by side in one vector
// would share cache lines, which every line's write would pass between the
// cores.
template <typename State, typename Decode, typename Written = NoWrittenForm>
std::vector<State> decodeInPieces(std::string_view bytes, const std::vector<std::string_view>& pieces,
                                  Decode&& decode, Written&& written = {}) {
    const char* const end = bytes.data() + bytes.size();
    std::vector<State> states(pieces.size(), State{std::string_view()});
    Parallel::forEach(pieces.size(), [&](size_t i) {
        ReviewLineDecoder decoder;
        State state{pieces[i]};
        decodePiece(pieces[i], end, decoder, state, decode, written);
        states[i] = std::move(state);
    });
    return states;
}

} // namespace

int64_t ReviewUnion::decodeLines(std::string_view bytes, std::vector<ReviewLogEntry>& out) {
    struct Piece {
        explicit Piece(std::string_view piece) {
            entries.reserve(piece.empty() ? 0 : lineFeedsIn(piece) + 1);
        }
        std::vector<ReviewLogEntry> entries;
        int64_t lines = 0;
    };
    std::vector<Piece> decoded = decodeInPieces<Piece>(
        bytes, piecesOf(bytes),
        [](Piece& piece, ReviewLineDecoder& decoder, std::string_view line, size_t after) {
            ++piece.lines;
            if (!decodeLine(decoder, line, after, piece.entries.emplace_back())) piece.entries.pop_back();
        });
    size_t total = out.size();
    for (const Piece& piece : decoded)
        total += piece.entries.size();
    out.reserve(total);
    int64_t count = 0;
    for (Piece& piece : decoded) {
        std::move(piece.entries.begin(), piece.entries.end(), std::back_inserter(out));
        piece.entries = {};
        count += piece.lines;
    }
    return count;
}

int64_t ReviewUnion::countDecodable(std::string_view bytes) {
    struct Piece {
        explicit Piece(std::string_view) {}
        int64_t count = 0;
    };
    const std::vector<Piece> counted = decodeInPieces<Piece>(
        bytes, piecesOf(bytes),
        [](Piece& piece, ReviewLineDecoder& decoder, std::string_view line, size_t after) {
            ReviewLogEntry scratch;
            piece.count += decodeLine(decoder, line, after, scratch);
        },
        [](Piece& piece, const WrittenLine&, std::string_view) { ++piece.count; });
    int64_t count = 0;
    for (const Piece& piece : counted)
        count += piece.count;
    return count;
}

namespace {

// How many lines that begin in [begin, end) of the open log decode, the log
// (`size` bytes) read a block at a time; none on a read error. A line that
// begins before `begin` is its predecessor's, read past its own end.
std::optional<int64_t> countLinesBeginningIn(int fd, uint64_t size, uint64_t begin, uint64_t end) {
    std::vector<char> block(size_t{1} << 18);
    uint64_t at = begin; // the offset of block[0]
    size_t filled = 0;
    bool inLine = false; // within a line begun earlier
    if (begin > 0) {
        char before = 0;
        if (readAt(fd, &before, 1, begin - 1) != 1) return std::nullopt;
        inLine = before != '\n';
    }
    ReviewLineDecoder decoder;
    int64_t count = 0;
    for (bool first = begin == 0;;) {
        const uint64_t left = size - std::min(size, at + filled);
        const ssize_t got =
            readAt(fd, block.data() + filled, static_cast<size_t>(std::min<uint64_t>(block.size() - filled, left)),
                   at + filled);
        if (got < 0) return std::nullopt;
        filled += static_cast<size_t>(got);
        const bool atEnd = at + filled >= size || got == 0;
        std::string_view bytes(block.data(), filled);
        size_t pos = 0;
        // A byte-order mark is the file's, before its first line.
        if (first && bytes.size() >= 3) {
            if (bytes.starts_with("\xEF\xBB\xBF")) pos = 3;
            first = false;
        }
        for (;;) {
            // A line of the writer's is told with its end, unless the block may cut it short.
            size_t length = 0;
            if (!inLine && at + pos < end && readWrittenLineAt(bytes.substr(pos), length) &&
                (pos + length < bytes.size() || atEnd)) {
                ++count;
                if (pos + length == bytes.size()) return count;
                pos += length + 1;
                continue;
            }
            const size_t stop = bytes.find('\n', pos);
            if (inLine) {
                if (stop == std::string_view::npos) {
                    pos = bytes.size();
                    break;
                }
                inLine = false;
                pos = stop + 1;
                continue;
            }
            if (at + pos >= end || (stop == std::string_view::npos && !atEnd)) break;
            const size_t lineEnd = stop == std::string_view::npos ? bytes.size() : stop;
            if (lineEnd > pos) {
                const std::string_view line = bytes.substr(pos, lineEnd - pos);
                ReviewLogEntry scratch;
                count += readWrittenLine(line) || ReviewUnion::decodeLine(decoder, line, block.size() - lineEnd, scratch);
            }
            if (stop == std::string_view::npos) return count;
            pos = stop + 1;
        }
        if (at + pos >= end && !inLine) return count;
        if (atEnd) return count;
        // The unread rest of a line to the front, the block grown for a line longer than it.
        std::memmove(block.data(), block.data() + pos, filled - pos);
        at += pos;
        filled -= pos;
        if (filled == block.size()) block.resize(2 * block.size());
    }
}

} // namespace

std::optional<int64_t> ReviewUnion::countDecodable(int fd, uint64_t size) {
    constexpr uint64_t bytesPerWorker = 4 << 20;
    const size_t workers = Parallel::workersFor(static_cast<size_t>(size), bytesPerWorker);
    std::vector<std::optional<int64_t>> counts(workers);
    Parallel::forEach(workers, [&](size_t w) {
        counts[w] = countLinesBeginningIn(fd, size, size * w / workers, size * (w + 1) / workers);
    });
    int64_t count = 0;
    for (const auto& counted : counts) {
        if (!counted) return std::nullopt;
        count += *counted;
    }
    return count;
}

namespace {

// The facts of one piece of whole lines, found a line at a time; lines are
// handed over without the empty ones between them.
struct PieceFacts {
    explicit PieceFacts(std::string_view piece) : piece(piece) {}
    std::string_view piece;
    ReviewUnion::LineFacts facts;
    const char* lastEnd = nullptr;

    void entryAt(std::string_view line, double ts) {
        ReviewUnion::LineFacts& here = facts;
        const char* expected = lastEnd ? lastEnd + 1 : piece.data();
        lastEnd = line.data() + line.size();
        if (here.plain && (line.data() != expected || (here.entries > 0 && !(here.lastTs < ts)))) here.plain = false;
        if (here.entries++ == 0) here.firstTs = ts;
        here.lastTs = ts;
        here.latestTs = here.entries == 1 ? ts : std::max(here.latestTs, ts);
    }

    // The writer's own lines are told by their text; any other is decoded.
    static void written(PieceFacts& piece, const WrittenLine& shown, std::string_view line) {
        piece.entryAt(line, shown.ts);
    }
    static void decoded(PieceFacts& piece, ReviewLineDecoder& decoder, std::string_view line, size_t after) {
        ReviewUnion::LineFacts& here = piece.facts;
        ReviewLogEntry entry;
        if (!ReviewUnion::decodeLine(decoder, line, after, entry)) {
            piece.lastEnd = line.data() + line.size();
            here.plain = false;
            return;
        }
        try {
            if (here.plain && encodeJsonLine(entry) != line) here.plain = false;
        } catch (const JsonWriteError&) {
            here.plain = false;
        }
        piece.entryAt(line, entry.ts);
    }

    // What the joining of pieces needs of this one, which holds no bytes after it is found.
    struct Found {
        ReviewUnion::LineFacts facts;
        bool empty = true;
        bool endsAtItsEnd = true; // its last line ends just before its last byte, a line feed
    };
    Found found() const {
        return {facts, piece.empty(), piece.empty() || lastEnd == piece.data() + piece.size() - 1};
    }
};

PieceFacts::Found factsOfPiece(std::string_view piece, const char* end, ReviewLineDecoder& decoder) {
    PieceFacts state(piece);
    decodePiece(piece, end, decoder, state, PieceFacts::decoded, PieceFacts::written);
    return state.found();
}

// The facts of pieces one after another, of bytes that are plain around them
// (no byte-order mark, a line feed at the end) when `plain`.
ReviewUnion::LineFacts factsOfPieces(bool plain, const std::vector<PieceFacts::Found>& pieces) {
    ReviewUnion::LineFacts all;
    all.plain = plain;
    for (const PieceFacts::Found& piece : pieces) {
        const ReviewUnion::LineFacts& here = piece.facts;
        if (!piece.endsAtItsEnd) all.plain = false;
        if (here.entries == 0) {
            all.plain = all.plain && piece.empty;
            continue;
        }
        all.plain = all.plain && here.plain && (all.entries == 0 || all.lastTs < here.firstTs);
        all.latestTs = all.entries == 0 ? here.latestTs : std::max(all.latestTs, here.latestTs);
        if (all.entries == 0) all.firstTs = here.firstTs;
        all.lastTs = here.lastTs;
        all.entries += here.entries;
    }
    return all;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// A log's facts are read in blocks of this size; a longer line grows the block.
constexpr size_t factsBlockBytes = size_t{1} << 18;

// Where the first line that begins at or after `offset` of the open log
// (`size` bytes) begins; none on a read error.
std::optional<uint64_t> lineStartFrom(int fd, uint64_t size, uint64_t offset) {
    char probe[4096];
    for (uint64_t at = offset - 1; at < size;) {
        const ssize_t got = readAt(fd, probe, static_cast<size_t>(std::min<uint64_t>(sizeof probe, size - at)), at);
        if (got <= 0) return std::nullopt;
        if (const void* feed = std::memchr(probe, '\n', static_cast<size_t>(got)))
            return at + static_cast<uint64_t>(static_cast<const char*>(feed) - probe) + 1;
        at += static_cast<uint64_t>(got);
    }
    return size;
}

// The facts of the lines in [begin, end) of the open log, which begins and
// ends there at lines, read a block at a time, a piece for each run of whole
// lines a block holds; none on a read error or an early end.
std::optional<std::vector<PieceFacts::Found>> factsOfRange(int fd, uint64_t begin, uint64_t end) {
    std::vector<PieceFacts::Found> found;
    PageBuffer block;
    block.resize(factsBlockBytes + simdjson::SIMDJSON_PADDING, 0);
    size_t room = factsBlockBytes; // before the padding
    ReviewLineDecoder decoder;
    uint64_t at = begin; // the offset of block[0]
    size_t filled = 0;
    while (at + filled < end) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(room - filled, end - at - filled));
        if (readAt(fd, block.data() + filled, wanted, at + filled) != static_cast<ssize_t>(wanted)) return std::nullopt;
        filled += wanted;
        const std::string_view bytes(block.data(), filled);
        // The whole lines read (none when no line feed was: npos + 1), all that is left at the end.
        const size_t whole = at + filled == end ? filled : bytes.rfind('\n') + 1;
        if (whole == 0 && filled == room) {
            // A line longer than the block: the block grows for it.
            room *= 2;
            block.resize(room + simdjson::SIMDJSON_PADDING, filled);
            continue;
        }
        found.push_back(factsOfPiece(bytes.substr(0, whole), block.data() + room + simdjson::SIMDJSON_PADDING, decoder));
        std::memmove(block.data(), block.data() + whole, filled - whole);
        at += whole;
        filled -= whole;
    }
    return found;
}

} // namespace

ReviewUnion::LineFacts ReviewUnion::factsOf(std::string_view bytes) {
    const std::vector<std::string_view> pieces = piecesOf(bytes);
    const std::vector<PieceFacts> found =
        decodeInPieces<PieceFacts>(bytes, pieces, PieceFacts::decoded, PieceFacts::written);
    std::vector<PieceFacts::Found> each;
    each.reserve(found.size());
    for (const PieceFacts& piece : found)
        each.push_back(piece.found());
    return factsOfPieces(bytes.size() == text::withoutByteOrderMark(bytes).size() && (bytes.empty() || bytes.back() == '\n'),
                  each);
}

std::optional<ReviewUnion::LineFacts> ReviewUnion::factsOf(int fd, uint64_t size) {
    if (size == 0) return LineFacts{};
    // The byte-order mark and the last byte, which decide whether the bytes are plain around their lines.
    char first[3] = {}, last = 0;
    const size_t head = static_cast<size_t>(std::min<uint64_t>(size, 3));
    if (readAt(fd, first, head, 0) != static_cast<ssize_t>(head) || readAt(fd, &last, 1, size - 1) != 1)
        return std::nullopt;
    const bool marked = std::string_view(first, head) == byteOrderMark;
    const uint64_t begin = marked ? 3 : 0;
    // Pieces of whole lines, about one per worker.
    constexpr uint64_t bytesPerWorker = 4 << 20;
    const size_t workers = Parallel::workersFor(static_cast<size_t>(size - begin), bytesPerWorker);
    std::vector<uint64_t> cuts{begin};
    for (size_t w = 1; w < workers; ++w) {
        const std::optional<uint64_t> cut =
            lineStartFrom(fd, size, std::max(cuts.back() + 1, begin + (size - begin) * w / workers));
        if (!cut) return std::nullopt;
        if (*cut < size) cuts.push_back(*cut);
    }
    cuts.push_back(size);
    std::vector<std::optional<std::vector<PieceFacts::Found>>> ranges(cuts.size() - 1);
    Parallel::forEach(ranges.size(), [&](size_t r) { ranges[r] = factsOfRange(fd, cuts[r], cuts[r + 1]); });
    std::vector<PieceFacts::Found> each;
    for (auto& range : ranges) {
        if (!range) return std::nullopt;
        each.insert(each.end(), range->begin(), range->end());
    }
    return factsOfPieces(!marked && last == '\n', each);
}

void ReviewUnion::absorb(std::vector<ReviewLogEntry>&& list) {
    listStarts.push_back(entries.size());
    if (entries.empty()) {
        // The first list is kept in place: no second copy of the largest log.
        entries = std::move(list);
    } else {
        entries.reserve(entries.size() + list.size());
        std::move(list.begin(), list.end(), std::back_inserter(entries));
    }
    list.clear();
}

namespace {

// The union's order of lists given one after another (list i begins at
// listStarts[i] and ends where the next begins, the last at the end): the
// first copy of each review, stable-sorted by time, a time that is not a
// number after every other.
template <typename Entry>
std::vector<size_t> unionOrder(const std::vector<Entry>& entries, std::vector<size_t> listStarts) {
    const size_t count = entries.size();
    listStarts.push_back(count);
    // Each list sorted on its own (logs nearly always are), then merged list by
    // list; a merge keeps the earlier list's keys first among equal times.
    std::vector<TimeKey> keys;
    keys.reserve(count);
    std::vector<size_t> notANumber;
    std::vector<size_t> runs{0};
    for (size_t list = 0; list + 1 < listStarts.size(); ++list) {
        const size_t runStart = keys.size();
        for (size_t i = listStarts[list]; i < listStarts[list + 1]; ++i) {
            if (std::isnan(entries[i].ts)) {
                notANumber.push_back(i);
            } else {
                keys.push_back({entries[i].ts, i});
            }
        }
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(runStart);
        if (!std::is_sorted(first, keys.end(), earlier)) std::stable_sort(first, keys.end(), earlier);
        if (keys.size() > runStart) runs.push_back(keys.size());
    }
    if (runs.size() > 2) {
        std::vector<TimeKey> merged(keys.size());
        while (runs.size() > 2) {
            std::vector<size_t> joined{0};
            for (size_t r = 0; r + 1 < runs.size(); r += 2) {
                const auto at = [&](size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(i); };
                const size_t stop = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
                std::merge(at(runs[r]), at(runs[r + 1]), at(runs[r + 1]), at(stop),
                           merged.begin() + static_cast<std::ptrdiff_t>(runs[r]), earlier);
                joined.push_back(stop);
            }
            keys.swap(merged);
            runs = std::move(joined);
        }
    }

    std::vector<size_t> order;
    order.reserve(count);
    RepeatFinder repeats;
    for (size_t group = 0; group < keys.size();) {
        size_t end = group + 1;
        while (end < keys.size() && keys[end].ts == keys[group].ts)
            ++end;
        if (end - group == 1) {
            order.push_back(keys[group].index);
        } else {
            repeats.clear();
            for (size_t k = group; k < end; ++k)
                if (!repeats.isRepeat(identityOf(entries[keys[k].index]))) order.push_back(keys[k].index);
        }
        group = end;
    }
    repeats.clear();
    for (size_t index : notANumber)
        if (!repeats.isRepeat(identityOf(entries[index]))) order.push_back(index);

    return order;
}

} // namespace

std::vector<ReviewLogEntry> ReviewUnion::sortedEntries() && {
    keepInOrder(entries, unionOrder(entries, std::move(listStarts)));
    listStarts.clear();
    return std::move(entries);
}

ReviewUnion::Merged ReviewUnion::ofLogs(const std::vector<std::string_view>& logs) {
    ReviewLineDecoder decoder;
    std::vector<HintedLog> hinted;
    hinted.reserve(logs.size());
    size_t lines = 0;
    for (std::string_view log : logs) {
        hinted.emplace_back(log);
        if (!hinted.back().plan(decoder)) return mergedInFileOrder(logs);
        lines += hinted.back().lineCount();
    }

    Merged merged;
    merged.decodedLines.assign(logs.size(), 0);
    std::vector<ReviewLogEntry>& entries = merged.entries;
    entries.reserve(lines);
    RepeatFinder repeats;
    for (;;) {
        // The next line by time; among equal times the earlier log's first.
        HintedLog* next = nullptr;
        for (HintedLog& log : hinted)
            if (log.hasLine() && (next == nullptr || log.line().hint < next->line().hint)) next = &log;
        if (next == nullptr) break;
        ReviewLogEntry& entry = entries.emplace_back();
        if (!decodeLine(decoder, next->text(), next->readableAfter(), entry)) {
            entries.pop_back();
        } else {
            ++merged.decodedLines[static_cast<size_t>(next - hinted.data())];
            // The hint put the line in the wrong place: read the logs the plain way.
            if (!(entry.ts == next->line().hint)) return mergedInFileOrder(logs);
            if (entries.size() == 1 || !(entries[entries.size() - 2].ts == entry.ts)) repeats.clear();
            if (repeats.isRepeat(identityOf(entry))) entries.pop_back();
        }
        next->advance();
    }
    return merged;
}

namespace {

// Makes `entry` a default entry again, keeping the capacity of its required texts.
void reuse(ReviewLogEntry& entry) {
    std::string iso = std::move(entry.iso);
    std::string mode = std::move(entry.mode);
    std::string source = std::move(entry.grade_source);
    entry = ReviewLogEntry{};
    iso.clear();
    mode.clear();
    source.clear();
    entry.iso = std::move(iso);
    entry.mode = std::move(mode);
    entry.grade_source = std::move(source);
}

// A hash of a line's bytes, a word at a time in two lanes: it only has to tell
// a line written over from the one that was read.
uint32_t checkOf(std::string_view line) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    const char* p = line.data();
    size_t n = line.size();
    uint64_t a = k1 ^ n, b = k2;
    for (; n >= 16; p += 16, n -= 16) {
        uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, p + 8, 8);
        a = std::rotl((a ^ x) * k1, 31);
        b = std::rotl((b ^ y) * k2, 29);
    }
    uint64_t x = 0, y = 0;
    std::memcpy(&x, p, std::min<size_t>(n, 8));
    if (n > 8) std::memcpy(&y, p + 8, n - 8);
    a = (a ^ x) * k1;
    b = (b ^ y) * k2;
    uint64_t h = a ^ std::rotl(b, 32);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

std::atomic<uint64_t> sourceCount{0};

// Lines are read and decoded a block at a time; a longer line grows the block.
// Every log of a load is open at once, each with its block.
constexpr size_t blockSize = size_t{1} << 18;
// Entries asked for again are read in windows of this size around their line.
constexpr size_t windowSize = size_t{1} << 16;

// The fewest bytes a line that decodes can hold, for a guess at how many lines a log holds.
constexpr uint64_t shortestLikelyLine = 64;

[[noreturn]] void changedSinceRead(const std::filesystem::path& path) {
    throw FileError(path.string() + " changed since the reviews were loaded; load the collection again");
}

} // namespace

namespace {

// The non-empty lines of one log in file order: bytes given whole, or a file
// from an offset to its end read a block at a time (a line longer than the
// block grows it). A byte-order mark at the start is not part of the first line.
// A piece of a log is the lines that start from `begin` (a line's start)
// before `end` (another one's); only the log's first piece holds its start.
class LineStream {
public:
    explicit LineStream(std::string_view bytes, uint64_t begin = 0, uint64_t end = noEnd)
        : data(bytes.data()), filled(bytes.size()), end(end), atEnd(true) {
        cursor = begin == 0 ? static_cast<size_t>(text::withoutByteOrderMark(bytes).data() - bytes.data())
                            : static_cast<size_t>(begin);
        readable = bytes.size();
    }

    LineStream(int fd, uint64_t begin, uint64_t end = noEnd, bool logStart = true)
        : fd(fd), at(begin), begin(begin), end(end), started(!logStart) {}

    static constexpr uint64_t noEnd = std::numeric_limits<uint64_t>::max();

    // Moves to the next line; false at the end or when the file cannot be read (failed()).
    bool next() {
        for (;;) {
            if (at + cursor >= end) return false;
            if (cursor < filled) {
                const char* feed = static_cast<const char*>(std::memchr(data + cursor, '\n', filled - cursor));
                if (feed != nullptr || atEnd) {
                    const size_t end = feed != nullptr ? static_cast<size_t>(feed - data) : filled;
                    const size_t start = cursor;
                    cursor = feed != nullptr ? end + 1 : filled;
                    if (end == start) continue;
                    line = {data + start, end - start};
                    offset = at + start;
                    readableAfter = readable - end;
                    return true;
                }
            } else if (atEnd) {
                return false;
            }
            if (!refill()) return false;
        }
    }

    bool failed() const { return failedRead; }
    // Whether the log held any bytes (read to its end).
    bool empty() const { return at + filled == begin; }

    std::string_view line;
    uint64_t offset = 0;      // of the line in the log
    size_t readableAfter = 0; // bytes after the line that may be read

private:
    bool refill() {
        // The unfinished line moves to the front, to be finished by the read.
        if (cursor > 0) std::memmove(block.data(), block.data() + cursor, filled - cursor);
        at += cursor;
        filled -= cursor;
        cursor = 0;
        if (block.empty() || filled == block.size() - simdjson::SIMDJSON_PADDING)
            block.resize(block.empty() ? blockSize + simdjson::SIMDJSON_PADDING
                                       : 2 * (block.size() - simdjson::SIMDJSON_PADDING) + simdjson::SIMDJSON_PADDING,
                         filled);
        data = block.data();
        readable = block.size();
        const size_t room = block.size() - simdjson::SIMDJSON_PADDING - filled;
        const ssize_t got = readAt(fd, block.data() + filled, room, at + filled);
        if (got < 0) return fail();
        atEnd = static_cast<size_t>(got) < room;
        filled += static_cast<size_t>(got);
        if (at + filled > maximumReadBytes) return fail();
        if (at == begin && !started) {
            cursor = static_cast<size_t>(text::withoutByteOrderMark({data, filled}).data() - data);
            started = true;
        }
        return true;
    }

    bool fail() {
        failedRead = true;
        atEnd = true;
        cursor = filled;
        return false;
    }

    int fd = -1;
    PageBuffer block; // with the parser's padding after the bytes it holds
    const char* data = nullptr;
    uint64_t at = 0; // the log offset of data[0]
    uint64_t begin = 0;
    size_t filled = 0;
    uint64_t end = noEnd;
    size_t cursor = 0;
    size_t readable = 0; // bytes of data that may be read
    bool atEnd = false;
    bool started = false;
    bool failedRead = false;
};

} // namespace

struct CompactMerge::Input {
    std::string_view bytes;
    std::shared_ptr<const FileDescriptor> file;
    std::filesystem::path path;
    uint64_t begin = 0;
    // The log whose first `begin` bytes this one repeats: read from its start when that one fails.
    std::optional<size_t> repeats;
};

struct CompactMerge::Decoding {
    ReviewLineDecoder decoder;
    ReviewLogEntry scratch;

    // Whether the line decodes into the scratch entry, with every check of the reader.
    bool decodes(std::string_view line, size_t readableAfter) {
        reuse(scratch);
        return ReviewUnion::decodeLine(decoder, line, readableAfter, scratch);
    }

    // The record of the line just decoded.
    CompactReview record(size_t log, std::string_view line, uint64_t offset) const {
        return {scratch.ts,
                scratch.overrides_ts,
                scratch.card_id.value,
                scratch.final_grade,
                static_cast<uint32_t>(offset),
                static_cast<uint32_t>(line.size()),
                static_cast<uint32_t>(log),
                checkOf(line)};
    }
};

namespace {

// The merged records of fewer bytes than this stay in small pages.
constexpr size_t minimumHugeRecordBytes = size_t{16} << 20;

// The records of one log in the order they were read, in chunks of pages of
// their own: each chunk goes back to the system as soon as it has been read
// out, so that the records of every log and their merged copy are never all
// held at once.
class RecordRun {
public:
    void push(const CompactReview& review) {
        const size_t at = count % perChunk;
        if (at == 0) {
            PageBuffer& chunk = chunks.emplace_back();
            chunk.resize(chunkBytes, 0);
            // A log of more than one chunk fills each: one fault for all of it.
            if (chunks.size() > 1) preferHugePages(chunk.data(), chunk.size());
        }
        new (chunks.back().data() + at * sizeof(CompactReview)) CompactReview(review);
        ++count;
    }

    size_t size() const { return count; }

    // The records not yet taken, up to the end of their chunk (none at the end).
    std::span<const CompactReview> nextRecords() const {
        if (taken == count) return {};
        const auto* first = std::launder(reinterpret_cast<const CompactReview*>(chunks[taken / perChunk].data()));
        return {first + taken % perChunk, std::min(count - taken, perChunk - taken % perChunk)};
    }
    // Takes the first `n` of nextRecords(). The pages read out of the first
    // chunk (the only one of most logs) go back as they are read, so that the
    // merged copy grows as the records shrink; the others, of huge pages, go
    // whole.
    void take(size_t n) {
        if (n == 0) return;
        taken += n;
        if (taken % perChunk == 0) {
            chunks[taken / perChunk - 1] = PageBuffer();
            return;
        }
        if (taken >= perChunk) return;
        const size_t read = taken * sizeof(CompactReview) / releaseBytes * releaseBytes;
        if (read > released) {
            ::madvise(chunks.front().data() + released, read - released, MADV_DONTNEED);
            released = read;
        }
    }

    // Appends what is left to `out`.
    void moveTo(std::vector<CompactReview>& out) {
        out.reserve(out.size() + count - taken);
        for (auto records = nextRecords(); !records.empty(); records = nextRecords()) {
            out.insert(out.end(), records.begin(), records.end());
            take(records.size());
        }
    }

private:
    static_assert(std::is_trivially_copyable_v<CompactReview> && std::is_trivially_destructible_v<CompactReview>);
    static constexpr size_t chunkBytes = hugePageBytes;
    static constexpr size_t perChunk = chunkBytes / sizeof(CompactReview);
    static constexpr size_t releaseBytes = size_t{1} << 18;
    std::vector<PageBuffer> chunks;
    size_t count = 0;
    size_t taken = 0;
    size_t released = 0; // bytes at the start of the first chunk that went back
};

} // namespace

namespace {

// The records of a log's pieces, one after another.
class PieceRecords {
public:
    std::vector<RecordRun> pieces;

    size_t size() const {
        size_t count = 0;
        for (const RecordRun& piece : pieces)
            count += piece.size();
        return count;
    }
    std::span<const CompactReview> nextRecords() {
        for (; current < pieces.size(); ++current)
            if (const auto records = pieces[current].nextRecords(); !records.empty()) return records;
        return {};
    }
    void take(size_t n) { pieces[current].take(n); }
    void moveTo(std::vector<CompactReview>& out) {
        for (RecordRun& piece : pieces)
            piece.moveTo(out);
    }

private:
    size_t current = 0;
};

} // namespace

// What one piece of a log gave.
struct CompactMerge::Piece {
    RecordRun records; // of the lines that decode, in file order
    std::vector<uint64_t> otherForm; // of a merge of keys alone, as MergedReviews::Source keeps them
    // Whether its records are in time order as they stand (as Run says), and
    // the first and last times its lines show, for the pieces around it.
    bool inTimeOrder = true;
    std::optional<double> firstHint, lastHint;
    bool timeless = false; // a record's time is not a number
    bool failed = false;
    bool empty = false;
};

struct CompactMerge::Run {
    PieceRecords records; // of the lines that decode, in file order
    // Whether the records can be merged by time as they are: the log could be
    // read, the times its lines show never decrease, and each line that
    // decodes shows its time.
    bool inTimeOrder = true;
    bool timeless = false;
    std::vector<uint64_t> otherForm;
    // Once put in time order: the records that came later in the file than
    // one of a later time, in time order, merged after `records` among equal times.
    PieceRecords later;
    Outcome outcome;
};

CompactMerge::CompactMerge() : source(std::make_shared<MergedReviews::Source>()), decoding(std::make_unique<Decoding>()) {
    source->id = ++sourceCount;
}

CompactMerge::~CompactMerge() = default;

void CompactMerge::reserve(size_t lines) {
    result.reviews.reserve(result.reviews.size() + lines);
}

void CompactMerge::expect(uint64_t bytes) {
    // A guess on the high side only reserves addresses: pages never written take no memory.
    reserve(static_cast<size_t>(bytes / shortestLikelyLine) + 16);
}

void CompactMerge::add(std::string_view bytes) {
    inputs.push_back({bytes, nullptr, {}, 0, std::nullopt});
}

void CompactMerge::add(std::shared_ptr<const FileDescriptor> file, const std::filesystem::path& path,
                       uint64_t begin, std::optional<size_t> repeats) {
    inputs.push_back({{}, std::move(file), path, begin, repeats});
}

// Reads the piece of a log from `begin` to `end` in file order, keeping the
// record of every line that decodes, and tells whether its records are in
// time order. Only the log's first piece (`logStart`) may begin with a byte-order mark.
void CompactMerge::readPiece(size_t log, uint64_t begin, uint64_t end, bool logStart, Decoding& decoding,
                             Piece& piece) const {
    const Input& input = inputs[log];
    LineStream stream = input.file ? LineStream(input.file->get(), begin, end, logStart)
                                   : LineStream(input.bytes, begin, end);
    double lastHint = -std::numeric_limits<double>::infinity();
    while (stream.next()) {
        if (onlyKeys) {
            if (const std::optional<WrittenLine> shown = readWrittenLine(stream.line)) {
                const double ts = shown->ts;
                if (ts < lastHint) piece.inTimeOrder = false;
                lastHint = ts;
                if (!piece.firstHint) piece.firstHint = ts;
                piece.lastHint = ts;
                piece.records.push({ts, std::nullopt, shown->card_id, 0, static_cast<uint32_t>(stream.offset),
                                    static_cast<uint32_t>(stream.line.size()), static_cast<uint32_t>(log),
                                    checkOf(stream.line)});
                continue;
            }
        }
        const std::optional<double> hint = timeHint(stream.line);
        const bool decoded = decoding.decodes(stream.line, stream.readableAfter);
        if (decoded && onlyKeys) piece.otherForm.push_back(uint64_t{static_cast<uint32_t>(log)} << 32 | stream.offset);
        if (decoded && std::isnan(decoding.scratch.ts)) piece.timeless = true;
        if (hint) {
            if (*hint < lastHint || (decoded && !(decoding.scratch.ts == *hint))) piece.inTimeOrder = false;
            lastHint = *hint;
            if (!piece.firstHint) piece.firstHint = hint;
            piece.lastHint = hint;
        } else if (decoded) {
            piece.inTimeOrder = false;
        }
        if (decoded) piece.records.push(decoding.record(log, stream.line, stream.offset));
    }
    piece.failed = stream.failed();
    piece.empty = stream.empty();
}

// The pieces of one log, in file order, as one run.
CompactMerge::Run CompactMerge::runOf(std::vector<Piece> pieces) {
    Run run;
    double lastHint = -std::numeric_limits<double>::infinity();
    for (Piece& piece : pieces) {
        if (!piece.inTimeOrder || (piece.firstHint && *piece.firstHint < lastHint)) run.inTimeOrder = false;
        if (piece.lastHint) lastHint = *piece.lastHint;
        run.outcome.failed = run.outcome.failed || piece.failed;
        run.timeless = run.timeless || piece.timeless;
        run.otherForm.insert(run.otherForm.end(), piece.otherForm.begin(), piece.otherForm.end());
        run.records.pieces.push_back(std::move(piece.records));
    }
    run.outcome.empty = pieces.front().empty;
    if (run.outcome.failed) {
        run.records = PieceRecords();
        run.otherForm.clear();
        run.inTimeOrder = false;
    }
    return run;
}

// The records that keep the time from falling stay as they are; the others
// (a line or two out of place, in most logs that are out of order) are
// sorted on their own. Among equal times each kept record comes before every
// other in the file, so merging the two, the kept first among equal times,
// gives what a stable sort by time gives.
void CompactMerge::putInTimeOrder(Run& run) {
    RecordRun kept;
    std::vector<CompactReview> others;
    double last = -std::numeric_limits<double>::infinity();
    for (auto records = run.records.nextRecords(); !records.empty(); records = run.records.nextRecords()) {
        for (const CompactReview& review : records) {
            if (review.ts < last) {
                others.push_back(review);
            } else {
                kept.push(review);
                last = review.ts;
            }
        }
        run.records.take(records.size());
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const CompactReview& a, const CompactReview& b) { return a.ts < b.ts; });
    RecordRun later;
    for (const CompactReview& review : others)
        later.push(review);
    run.records = PieceRecords();
    run.records.pieces.push_back(std::move(kept));
    run.later = PieceRecords();
    if (later.size() > 0) run.later.pieces.push_back(std::move(later));
    run.inTimeOrder = true;
}

// Where the pieces of a log begin, the first at `begin`: a long log is cut
// into pieces of about pieceBytes at line feeds, to be decoded side by side.
std::vector<uint64_t> CompactMerge::pieceStarts(size_t log) const {
    const Input& input = inputs[log];
    std::vector<uint64_t> starts{input.begin};
    uint64_t size = input.bytes.size();
    if (input.file) {
        struct stat info {};
        if (::fstat(input.file->get(), &info) != 0 || info.st_size < 0) return starts;
        size = static_cast<uint64_t>(info.st_size);
    }
    if (size > maximumReadBytes || size <= input.begin) return starts;
    const uint64_t pieces = (size - input.begin) / pieceSize;
    // The first line that starts at or after `at`, or none before the end.
    const auto lineStartFrom = [&](uint64_t at) -> std::optional<uint64_t> {
        if (!input.file) {
            const size_t feed = input.bytes.find('\n', static_cast<size_t>(at - 1));
            if (feed == std::string_view::npos) return std::nullopt;
            return feed + 1;
        }
        char block[4096];
        for (uint64_t from = at - 1;;) {
            const ssize_t got = readAt(input.file->get(), block, sizeof block, from);
            if (got <= 0) return std::nullopt;
            if (const void* feed = std::memchr(block, '\n', static_cast<size_t>(got)))
                return from + static_cast<uint64_t>(static_cast<const char*>(feed) - block) + 1;
            from += static_cast<uint64_t>(got);
        }
    };
    for (uint64_t k = 1; k < pieces; ++k) {
        const std::optional<uint64_t> start = lineStartFrom(input.begin + (size - input.begin) * k / pieces);
        if (!start || *start >= size) break;
        if (*start > starts.back()) starts.push_back(*start);
    }
    return starts;
}

std::vector<CompactMerge::Run> CompactMerge::readRuns() {
    const size_t count = inputs.size();
    // Every piece of every log, taken in turn by the workers.
    struct Task {
        size_t log;
        uint64_t begin, end;
    };
    std::vector<Task> tasks;
    std::vector<std::vector<Piece>> pieces(count);
    std::vector<size_t> firstTask(count);
    for (size_t log = 0; log < count; ++log) {
        const std::vector<uint64_t> starts = pieceStarts(log);
        firstTask[log] = tasks.size();
        for (size_t k = 0; k < starts.size(); ++k)
            tasks.push_back({log, starts[k], k + 1 < starts.size() ? starts[k + 1] : LineStream::noEnd});
        pieces[log].resize(starts.size());
    }
    std::atomic<size_t> taken{0};
    // The cores shared with the bundle, which a load decodes beside the logs.
    Parallel::forEach(Parallel::workersFor(tasks.size(), 1, Parallel::sharersOfCores(sharers)), [&](size_t) {
        Decoding own;
        for (size_t t = taken++; t < tasks.size(); t = taken++) {
            const Task& task = tasks[t];
            const size_t piece = t - firstTask[task.log];
            readPiece(task.log, task.begin, task.end, piece == 0, own, pieces[task.log][piece]);
        }
    });
    std::vector<Run> runs(count);
    for (size_t log = 0; log < count; ++log)
        runs[log] = runOf(std::move(pieces[log]));
    // A log that repeats the start of one that cannot be read is read from its own start.
    for (size_t log = 0; log < count; ++log) {
        const Input& input = inputs[log];
        if (input.repeats && runs[*input.repeats].outcome.failed && input.begin != 0) {
            std::vector<Piece> whole(1);
            readPiece(log, 0, LineStream::noEnd, true, *decoding, whole.front());
            runs[log] = runOf(std::move(whole));
        }
    }
    return runs;
}

void CompactMerge::mergeByTime(std::vector<Run>& runs) {
    // The records of each log not yet merged, up to the end of a chunk.
    struct Head {
        PieceRecords* run;
        std::span<const CompactReview> records;
    };
    std::vector<Head> heads;
    for (size_t log = 0; log < runs.size(); ++log) {
        Run& run = runs[log];
        result.decodedLines[log] = static_cast<int64_t>(run.records.size() + run.later.size());
        outcomes[log] = run.outcome;
        for (PieceRecords* part : {&run.records, &run.later})
            if (part->size() > 0) heads.push_back({part, part->nextRecords()});
    }
    RepeatFinder repeats;
    while (!heads.empty()) {
        // The next record by time, among equal times the earlier log's first;
        // it and those after it in its log are next for as long as they come
        // before every other log's next (or at its time, for a later log).
        size_t next = 0;
        for (size_t h = 1; h < heads.size(); ++h)
            if (heads[h].records.front().ts < heads[next].records.front().ts) next = h;
        constexpr double none = std::numeric_limits<double>::infinity();
        double before = none, notAfter = none;
        for (size_t h = 0; h < heads.size(); ++h)
            if (h < next) {
                before = std::min(before, heads[h].records.front().ts);
            } else if (h > next) {
                notAfter = std::min(notAfter, heads[h].records.front().ts);
            }
        Head& head = heads[next];
        size_t taken = 0;
        for (const CompactReview& review : head.records) {
            if (taken > 0 && !(review.ts < before && review.ts <= notAfter)) break;
            if (result.reviews.empty() || !(result.reviews.back().ts == review.ts)) repeats.clear();
            if (!repeats.isRepeat(identityOf(review))) result.reviews.push_back(review);
            ++taken;
        }
        head.run->take(taken);
        if (taken < head.records.size()) {
            head.records = head.records.subspan(taken);
        } else {
            head.records = head.run->nextRecords();
            if (head.records.empty()) heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(next));
        }
    }
}

void CompactMerge::mergeInFileOrder(std::vector<Run>& runs) {
    std::vector<size_t> listStarts;
    for (size_t log = 0; log < runs.size(); ++log) {
        listStarts.push_back(result.reviews.size());
        result.decodedLines[log] = static_cast<int64_t>(runs[log].records.size());
        outcomes[log] = runs[log].outcome;
        runs[log].records.moveTo(result.reviews);
    }
    keepInOrder(result.reviews, unionOrder(result.reviews, std::move(listStarts)));
}

MergedReviews CompactMerge::merged(std::shared_ptr<const void> owner) {
    const size_t count = inputs.size();
    outcomes.assign(count, {});
    result.decodedLines.assign(count, 0);
    // Each log decoded on its own, side by side, then merged.
    std::vector<Run> runs = readRuns();
    // Up to as many as were read: a huge page at the end that was not filled would be held whole.
    size_t records = 0;
    for (const Run& run : runs)
        records += run.records.size();
    // Few records fault little: their memory stays in small pages.
    if (result.reviews.capacity() - result.reviews.size() >= records &&
        records * sizeof(CompactReview) >= minimumHugeRecordBytes)
        preferHugePages(result.reviews.data() + result.reviews.size(), records * sizeof(CompactReview));
    // A time that is not a number (which no log can hold) has no place in a
    // merge by time: the order is then found on every record at once.
    if (std::none_of(runs.begin(), runs.end(), [](const Run& run) { return run.timeless; })) {
        for (Run& run : runs)
            if (!run.inTimeOrder) putInTimeOrder(run);
        mergeByTime(runs);
    } else {
        mergeInFileOrder(runs);
    }
    for (Run& run : runs)
        source->otherForm.insert(source->otherForm.end(), run.otherForm.begin(), run.otherForm.end());
    std::sort(source->otherForm.begin(), source->otherForm.end());
    for (Input& input : inputs)
        source->logs.push_back({input.bytes, std::move(input.file), std::move(input.path)});
    source->owner = std::move(owner);
    result.source = std::move(source);
    decoding.reset();
    return std::move(result);
}

MergedReviews ReviewUnion::compactOfLogs(const std::vector<std::string_view>& logs,
                                         std::shared_ptr<const void> owner) {
    CompactMerge merge;
    size_t lines = 0;
    for (std::string_view log : logs)
        lines += lineFeedsIn(log) + 1;
    merge.reserve(lines);
    for (std::string_view log : logs)
        merge.add(log);
    return merge.merged(std::move(owner));
}

MergedReviews::MergedReviews(std::vector<ReviewLogEntry> entries) {
    reviews.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ReviewLogEntry& entry = entries[i];
        reviews.push_back({entry.ts, entry.overrides_ts, entry.card_id.value, entry.final_grade,
                           static_cast<uint32_t>(i), 0, 0, 0});
    }
    auto held = std::make_shared<Source>();
    held->id = ++sourceCount;
    held->whole = std::move(entries);
    source = std::move(held);
}

std::string_view MergedReviews::lineOf(const CompactReview& review, size_t& readableAfter) const {
    const Log& log = source->logs[review.log];
    if (!log.file) {
        readableAfter = log.bytes.size() - review.offset - review.length;
        return log.bytes.substr(review.offset, review.length);
    }
    // A window of the file around recent lines, one a log and thread: entries
    // are mostly asked for in merged order, which walks each log forward.
    struct Window {
        uint64_t source = 0;
        uint32_t log = 0;
        uint64_t at = 0;
        std::vector<char> bytes; // with the parser's padding after `size`
        size_t size = 0;
    };
    thread_local std::vector<Window> windows;
    Window* window = nullptr;
    for (Window& kept : windows)
        if (kept.source == source->id && kept.log == review.log) window = &kept;
    if (window == nullptr) {
        if (!windows.empty() && windows.front().source != source->id) windows.clear();
        window = &windows.emplace_back();
        window->source = source->id;
        window->log = review.log;
    }
    const uint64_t begin = review.offset, end = begin + review.length;
    if (window->size == 0 || begin < window->at || end > window->at + window->size) {
        const size_t wanted = std::max<size_t>(windowSize, review.length);
        window->bytes.resize(wanted + simdjson::SIMDJSON_PADDING);
        const ssize_t got = readAt(log.file->get(), window->bytes.data(), wanted, begin);
        window->at = begin;
        window->size = got < 0 ? 0 : static_cast<size_t>(got);
        if (window->size < review.length) changedSinceRead(log.path);
    }
    const size_t from = static_cast<size_t>(begin - window->at);
    readableAfter = window->bytes.size() - from - review.length;
    return {window->bytes.data() + from, review.length};
}

ReviewLogEntry MergedReviews::entry(size_t index) const {
    const CompactReview& review = reviews[index];
    if (source->logs.empty()) return source->whole[review.offset];
    // One parser a thread: a caller asks for entries one after another.
    thread_local ReviewLineDecoder decoder;
    size_t readableAfter = 0;
    const std::string_view line = lineOf(review, readableAfter);
    ReviewLogEntry entry;
    if (checkOf(line) != review.check || !ReviewUnion::decodeLine(decoder, line, readableAfter, entry) ||
        std::bit_cast<uint64_t>(entry.ts) != std::bit_cast<uint64_t>(review.ts) ||
        entry.card_id.value != review.card_id)
        changedSinceRead(source->logs[review.log].path);
    return entry;
}

std::string_view MergedReviews::line(size_t index) const {
    const CompactReview& review = reviews[index];
    size_t readableAfter = 0;
    const std::string_view line = lineOf(review, readableAfter);
    if (checkOf(line) != review.check) changedSinceRead(source->logs[review.log].path);
    return line;
}

bool MergedReviews::inWrittenForm(size_t index) const {
    const CompactReview& review = reviews[index];
    return !std::binary_search(source->otherForm.begin(), source->otherForm.end(),
                               uint64_t{review.log} << 32 | review.offset);
}

std::optional<std::string_view> MergedReviews::lineText(size_t index) const {
    if (source->logs.empty()) return std::nullopt;
    size_t readableAfter = 0;
    return lineOf(reviews[index], readableAfter);
}

std::vector<ReviewLogEntry> MergedReviews::entries() const {
    std::vector<ReviewLogEntry> all;
    all.reserve(reviews.size());
    for (size_t i = 0; i < reviews.size(); ++i)
        all.push_back(entry(i));
    return all;
}

} // namespace vellorin
