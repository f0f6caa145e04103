// The union of review logs. Reviews are large values (strings and options), so
// neither way in sorts or copies them: `sortedEntries` sorts small (time,
// position) keys and moves each entry once, in place; `ofLogs` decodes each
// line straight into its merged place and drops a repeat as soon as it is met.
// Repeats share a time, so they are found among the entries of one time only.
#include "core/sync/ReviewUnion.hpp"

#include "core/base/Text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <simdjson.h>
#include <unordered_set>
#include <utility>

namespace vellorin {

namespace {

using Identity = std::pair<uint64_t, int64_t>;

Identity identityOf(const ReviewLogEntry& entry) {
    return {std::bit_cast<uint64_t>(entry.ts), entry.card_id};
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
        large.clear();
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
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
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

size_t lineFeedsIn(std::string_view bytes) {
    size_t count = 0;
    // An empty view may hold no pointer, which memchr must not get.
    const char* end = bytes.data() + bytes.size();
    for (const char* p = bytes.data();
         p < end && (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
        ++count;
    return count;
}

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

int64_t ReviewUnion::decodeLines(std::string_view bytes, std::vector<ReviewLogEntry>& out) {
    out.reserve(out.size() + lineFeedsIn(bytes) + 1);
    ReviewLineDecoder decoder;
    int64_t lines = 0;
    forEachLine(bytes, [&](size_t begin, size_t end) {
        ++lines;
        if (!decodeLine(decoder, bytes.substr(begin, end - begin), bytes.size() - end, out.emplace_back()))
            out.pop_back();
    });
    return lines;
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

} // namespace

MergedReviews ReviewUnion::compactOfLogs(const std::vector<std::string_view>& logs,
                                         std::shared_ptr<const void> owner) {
    MergedReviews merged(logs, std::move(owner));
    std::vector<CompactReview>& reviews = merged.reviews;
    size_t lines = 0;
    for (std::string_view log : logs)
        lines += lineFeedsIn(log) + 1;
    reviews.reserve(lines);
    ReviewLineDecoder decoder;
    ReviewLogEntry scratch;
    std::vector<size_t> listStarts;
    for (size_t log = 0; log < logs.size(); ++log) {
        const std::string_view bytes = logs[log];
        listStarts.push_back(reviews.size());
        forEachLine(bytes, [&](size_t begin, size_t end) {
            reuse(scratch);
            if (!decodeLine(decoder, bytes.substr(begin, end - begin), bytes.size() - end, scratch)) return;
            reviews.push_back({scratch.ts, scratch.overrides_ts, scratch.card_id, scratch.final_grade,
                               static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin),
                               static_cast<uint32_t>(log)});
        });
        merged.decodedLines.push_back(static_cast<int64_t>(reviews.size() - listStarts.back()));
    }
    keepInOrder(reviews, unionOrder(reviews, std::move(listStarts)));
    reviews.shrink_to_fit();
    return merged;
}

MergedReviews::MergedReviews(std::vector<ReviewLogEntry> entries) {
    reviews.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ReviewLogEntry& entry = entries[i];
        reviews.push_back(
            {entry.ts, entry.overrides_ts, entry.card_id, entry.final_grade, static_cast<uint32_t>(i), 0, 0});
    }
    auto held = std::make_shared<Source>();
    held->whole = std::move(entries);
    source = std::move(held);
}

MergedReviews::MergedReviews(std::vector<std::string_view> logs, std::shared_ptr<const void> owner) {
    auto held = std::make_shared<Source>();
    held->logs = std::move(logs);
    held->owner = std::move(owner);
    source = std::move(held);
}

ReviewLogEntry MergedReviews::entry(size_t index) const {
    const CompactReview& review = reviews[index];
    if (source->logs.empty()) return source->whole[review.offset];
    // One parser a thread: a caller asks for entries one after another.
    thread_local ReviewLineDecoder decoder;
    const std::string_view bytes = source->logs[review.log];
    ReviewLogEntry entry;
    // The bytes have not changed since the line decoded.
    ReviewUnion::decodeLine(decoder, bytes.substr(review.offset, review.length),
                            bytes.size() - review.offset - review.length, entry);
    return entry;
}

std::vector<ReviewLogEntry> MergedReviews::entries() const {
    std::vector<ReviewLogEntry> all;
    all.reserve(reviews.size());
    for (size_t i = 0; i < reviews.size(); ++i)
        all.push_back(entry(i));
    return all;
}

} // namespace vellorin
