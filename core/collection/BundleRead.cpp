// bundle.json decoding over simdjson On-Demand by the records' field tables
// (BundleFields): one pass, members in any order, each record's required keys
// checked once its object ends.
#include "core/collection/BundleRead.hpp"

#include "core/base/Files.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/PageBuffer.hpp"
#include "core/base/Parallel.hpp"
#include "core/collection/BundleFields.hpp"
#include "core/collection/StrictOnDemand.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <functional>
#include <memory>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin {

namespace {

namespace od = simdjson::ondemand;

// A required value: null counts as missing.
od::value& present(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) strict::missing(key);
    return value;
}

// Adds "where: " before the text of an error raised inside one value, the
// text made by `where()` only for an error.
template <typename Where, typename F> void within(Where&& where, F&& f) {
    try {
        f();
    } catch (const JsonReadError& error) {
        throw JsonReadError(error.kind, where() + ": " + error.what());
    }
}

// The same for element `index` of a list: "list[index]: ".
template <typename F> void withinItem(std::string_view list, size_t index, F&& f) {
    within([&] { return fmt::format("{}[{}]", list, index); }, f);
}

AnkiHistoryRow historyRow(od::value& value, BundleHistory kept) {
    AnkiHistoryRow row;
    strict::forEachField(strict::object(value, "anki_history"), [&](std::string_view name, od::value& v) {
        // Nearly every value is a plain integer, which one parse reads; a value it
        // refuses is left unread for the strict reader, whose verdict and number stand.
        int64_t number = 0;
        if (v.get_int64().get(number) != simdjson::SUCCESS) number = strict::int64(present(v, name), name);
        if (kept == BundleHistory::whole || name == "id" || name == "cid")
            row.emplace_back(std::string(name), number);
    });
    return row;
}

// Reads each record by its table, each value by the type that holds it.
class Reader {
public:
    explicit Reader(BundleHistory kept) : kept(kept) {}

    // The members of `object`; unknown keys are parsed and dropped, and the
    // first required key missing, in the table's order, is the error.
    template <bundle::Record R> void members(od::object object, R& record) const {
        constexpr auto rows = bundle::fields<R>();
        constexpr size_t count = std::tuple_size_v<decltype(rows)>;
        static_assert(count <= 32);
        unsigned met = 0;
        strict::forEachField(object, [&](std::string_view name, od::value& v) {
            if (!readRow(rows, name, v, record, met, std::make_index_sequence<count>{})) strict::skip(v);
        });
        constexpr auto keys = std::apply(
            [](const auto&... field) {
                return std::array{std::pair{field.key, field.presence}...};
            },
            rows);
        for (size_t row = 0; row < count; ++row)
            if (keys[row].second == bundle::Presence::required && !(met & 1u << row))
                strict::missing(keys[row].first);
    }

    // One item of a list of records, as the split decode reads them.
    template <bundle::Record R> R item(od::value& value, std::string_view list) const {
        R record;
        read(present(value, list), list, record);
        return record;
    }

    AnkiHistoryRow historyItem(od::value& value) const { return historyRow(value, kept); }

private:
    template <typename R, typename Rows, size_t... I>
    bool readRow(const Rows& rows, std::string_view name, od::value& v, R& record, unsigned& met,
                 std::index_sequence<I...>) const {
        return ((name == std::get<I>(rows).key && (readField(std::get<I>(rows), v, record, met, I), true)) ||
                ...);
    }

    template <typename R, typename F>
    void readField(const F& field, od::value& v, R& record, unsigned& met, size_t row) const {
        auto& out = record.*field.member;
        const std::string_view key = field.key;
        switch (field.presence) {
        case bundle::Presence::required:
            readNamed(present(v, key), key, out);
            met |= 1u << row;
            return;
        case bundle::Presence::optional:
            return readNamed(v, key, out);
        case bundle::Presence::defaulted:
        case bundle::Presence::sparse:
            if (strict::takeNull(v, key)) {
                static const R blank{};
                out = blank.*field.member;
                return;
            }
            return readNamed(v, key, out);
        }
    }

    // A record member's errors name it.
    template <typename T> void readNamed(od::value& v, std::string_view key, T& out) const {
        if constexpr (bundle::Record<typename bundle::Unwrapped<T>::type>)
            within([&] { return std::string(key); }, [&] { read(v, key, out); });
        else
            read(v, key, out);
    }

    // Numbers, flags, texts and maps of texts.
    template <typename T> void read(od::value& v, std::string_view key, T& out) const {
        strict::read(v, key, out);
    }

    void read(od::value& v, std::string_view key, std::vector<double>& out) const {
        out.clear();
        strict::forEachItem(strict::array(v, key), key,
                            [&](size_t, od::value& item) { out.push_back(strict::number(item, key)); });
    }
    void read(od::value& v, std::string_view key, std::vector<std::string>& out) const {
        out.clear();
        strict::forEachItem(strict::array(v, key), key,
                            [&](size_t, od::value& item) { out.emplace_back(strict::string(item, key)); });
    }
    void read(od::value& v, std::string_view key, std::vector<AnkiHistoryRow>& out) const {
        out.clear();
        strict::forEachItem(strict::array(v, key), key, [&](size_t index, od::value& item) {
            withinItem(key, index, [&] { out.push_back(historyRow(item, kept)); });
        });
    }

    template <bundle::Record R> void read(od::value& v, std::string_view key, R& out) const {
        members(strict::object(v, key), out);
    }
    template <bundle::Record R> void read(od::value& v, std::string_view key, std::vector<R>& out) const {
        od::array items = strict::array(v, key);
        size_t count = 0;
        out.clear();
        if (items.count_elements().get(count) == simdjson::SUCCESS) out.reserve(count);
        strict::forEachItem(items, key, [&](size_t index, od::value& value) {
            withinItem(key, index, [&] { out.push_back(item<R>(value, key)); });
        });
    }
    // Records by name: a preset's, a note type's id.
    template <bundle::Record R>
    void read(od::value& v, std::string_view key, std::map<std::string, R>& out) const {
        out.clear();
        strict::forEachField(strict::object(v, key), [&](std::string_view name, od::value& value) {
            std::string member(name);
            R record;
            within([&] { return fmt::format("{}[\"{}\"]", key, member); },
                   [&] { read(present(value, member), member, record); });
            out.insert_or_assign(std::move(member), std::move(record));
        });
    }
    template <typename T> void read(od::value& v, std::string_view key, std::optional<T>& out) const {
        strict::readOrAbsent(
            v, key, out, [this](od::value& value, std::string_view k, T& taken) { read(value, k, taken); });
    }

    BundleHistory kept;
};

ReviewBundle decodeRoot(od::object root, BundleHistory kept) {
    ReviewBundle bundle;
    Reader(kept).members(root, bundle);
    return bundle;
}

// The whole file, with simdjson's padding reserved after it.
std::string readPadded(const std::filesystem::path& path) {
    const FileDescriptor fd = openForReading(path);
    if (fd.get() < 0) throw FileError(fmt::format("cannot open {}: {}", path.string(), systemErrorText(ENOENT)));
    std::string bytes;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > maximumReadBytes)
            throw IrregularFileError(path.string() + " is too large to read");
        bytes.reserve(static_cast<size_t>(info.st_size) + simdjson::SIMDJSON_PADDING);
    }
    readToEnd(fd.get(), path, bytes);
    if (bytes.capacity() - bytes.size() < simdjson::SIMDJSON_PADDING)
        bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
    return bytes;
}

// The bytes are not as the split decode expects; the file is decoded whole.
struct NotSplit {};

// Fills `into` with up to `room` bytes of the file, fewer only at its end.
using Fill = std::function<size_t(char* into, size_t room)>;

// The cards are nearly all of a bundle. Decoded a region of a few hundred at a
// time, only that region's bytes and parser state lie beside the cards made
// so far, where one parse of the file holds its bytes, simdjson's index of
// them and every card at once. The root's other members are gathered into one
// small object decoded last. The split only finds where values end (strings,
// nesting, the commas between cards); simdjson reads every byte as it would in
// one parse. Anything unexpected (a second "cards", an escaped root key, bytes
// cut short or malformed, a card that does not decode) throws NotSplit or
// JsonReadError, and the caller decodes the whole file instead, whose result
// and errors are the reference.
class SplitDecode {
public:
    SplitDecode(Fill fill, std::uint64_t size, BundleHistory kept)
        : fill(std::move(fill)), size(size), reader(kept) {
        // Room for a region and its last card, so that the parser's buffers are made once.
        if (parser.allocate(2 * regionBytes) != simdjson::SUCCESS) throw NotSplit{};
    }

    ReviewBundle run() {
        ReviewBundle bundle;
        if (token() != '{') throw NotSplit{};
        ++pos;
        rest.assign(1, '{');
        bool first = true, sawCards = false, sawHistory = false, historyDecoded = false;
        if (token() == '}') {
            ++pos;
        } else {
            for (;;) {
                if (token() != '"') throw NotSplit{};
                mark = pos;
                scanString();
                // Copied: reading on may move the bytes.
                const std::string key(at(mark) + 1, pos - mark - 2);
                if (key.find('\\') != std::string::npos) throw NotSplit{};
                if (!first) rest += ',';
                first = false;
                if (token() != ':') throw NotSplit{};
                ++pos;
                if (key == "cards") {
                    if (sawCards) throw NotSplit{};
                    sawCards = true;
                    if (token() != '[') throw NotSplit{};
                    cards(bundle);
                    mark = pos;
                    rest += R"("cards":[])";
                } else if (key == "anki_history" && sawHistory) {
                    throw NotSplit{};
                } else if (key == "anki_history" && token() == '[') {
                    // An imported collection's history, as long as its cards, is
                    // decoded as they are; null or a wrong type goes with the rest.
                    sawHistory = historyDecoded = true;
                    history(bundle);
                    mark = pos;
                    rest += R"("anki_history":[])";
                } else {
                    sawHistory = sawHistory || key == "anki_history";
                    collecting = true;
                    scanValue();
                    rest.append(at(mark), pos - mark);
                    collecting = false;
                    mark = pos;
                }
                const char next = token();
                ++pos;
                if (next == '}') break;
                if (next != ',') throw NotSplit{};
            }
        }
        // Only white space may follow the root.
        for (;;) {
            if (pos == held && !more()) break;
            if (!isSpace(*at(pos))) throw NotSplit{};
            ++pos;
        }
        rest += '}';
        rest.reserve(rest.size() + simdjson::SIMDJSON_PADDING);
        od::document document;
        if (parser.iterate(simdjson::padded_string_view(rest.data(), rest.size(), rest.capacity())).get(document))
            throw NotSplit{};
        od::object root;
        if (document.get_object().get(root)) throw NotSplit{};
        // The root holds empty stand-ins of what was decoded in regions.
        ReviewBundle decoded;
        reader.members(root, decoded);
        const char* left = nullptr;
        if (document.current_location().get(left) == simdjson::SUCCESS) throw NotSplit{};
        if (sawCards) decoded.cards = std::move(bundle.cards);
        if (historyDecoded) decoded.anki_history = std::move(bundle.anki_history);
        return decoded;
    }

private:
    static constexpr size_t blockBytes = size_t{1} << 18;
    // A region small enough to stay in the cache between simdjson's two passes.
    static constexpr size_t regionBytes = size_t{1} << 16;
    // The regions held at once, for the workers to share.
    static constexpr size_t batchBytes = size_t{1} << 20;
    // The size of a bundle from which its regions are decoded side by side.
    static constexpr std::uint64_t parallelBytes = std::uint64_t{32} << 20;
    static constexpr size_t padding = simdjson::SIMDJSON_PADDING;

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    const char* at(std::uint64_t offset) const { return buffer.data() + (offset - base); }
    char* at(std::uint64_t offset) { return buffer.data() + (offset - base); }

    // Reads on, keeping the bytes from `mark` (from `pos` while they are only
    // being gathered into `rest`). False at the file's end.
    bool more() {
        if (ended) return false;
        if (collecting) {
            rest.append(at(mark), pos - mark);
            mark = pos;
        }
        // The bytes still needed move to the front only when the next block
        // would not fit after them: a batch of regions grows in place.
        if (held - base + blockBytes + padding > buffer.size()) {
            const size_t kept = held - mark;
            if (kept > 0) std::memmove(buffer.data(), at(mark), kept);
            if (kept + blockBytes + padding > buffer.size())
                buffer.resize(std::max(buffer.size() * 2, kept + blockBytes + padding), kept);
            base = mark;
        }
        const size_t filled = held - base;
        const size_t got = fill(buffer.data() + filled, buffer.size() - filled - padding);
        if (got == 0) return ended = true, false;
        held += got;
        return true;
    }

    // The byte at `pos`, read on when needed.
    char current() {
        if (pos == held && !more()) throw NotSplit{};
        return *at(pos);
    }

    // The next byte that is not white space.
    char token() {
        for (;;) {
            const char c = current();
            if (!isSpace(c)) return c;
            ++pos;
        }
    }

    // From the opening quote at `pos` to past the closing one.
    void scanString() {
        ++pos;
        for (;;) {
            if (pos == held && !more()) throw NotSplit{};
            const char* from = at(pos);
            const size_t length = held - pos;
            const auto* quote = static_cast<const char*>(std::memchr(from, '"', length));
            const size_t upTo = quote ? static_cast<size_t>(quote - from) : length;
            const auto* escape = static_cast<const char*>(std::memchr(from, '\\', upTo));
            if (escape) {
                // Past the escaped byte, once it is held.
                pos += static_cast<size_t>(escape - from);
                if (pos + 1 == held && !more()) throw NotSplit{};
                pos += 2;
            } else if (quote) {
                pos += upTo + 1;
                return;
            } else {
                pos = held;
            }
        }
    }

    void scanValue() {
        const char c = token();
        if (c == '"') return scanString();
        if (c != '{' && c != '[') {
            const std::uint64_t from = pos;
            while (pos < held || more()) {
                const char d = *at(pos);
                if (isSpace(d) || d == ',' || d == '}' || d == ']' || d == ':' || d == '{' || d == '[' || d == '"')
                    break;
                ++pos;
            }
            if (pos == from) throw NotSplit{};
            return;
        }
        scanContainer();
    }

    // From the bracket at `pos` to past the bracket that closes it.
    void scanContainer() {
        // A block read from the last byte held ends within the padding.
        static_assert(padding >= 63);
        detail::ContainerScan scan;
        for (;;) {
            if (pos == held && !more()) throw NotSplit{};
            const size_t count = std::min<std::uint64_t>(64, held - pos);
            if (const std::optional<size_t> end = detail::scanBlock(at(pos), count, scan)) {
                pos += *end;
                return;
            }
            pos += count;
        }
    }

    // The array from its '[' at `pos` to past its ']'. Regions are gathered
    // into a batch held in the buffer, which `decodeBatch` decodes.
    template <typename DecodeBatch> void regions(DecodeBatch&& decodeBatch) {
        mark = pos;
        ++pos;
        if (token() == ']') {
            ++pos;
            return;
        }
        std::uint64_t open = mark;
        for (;;) {
            scanValue();
            const char c = token();
            if (c != ',' && c != ']') throw NotSplit{};
            if (c == ']' || pos - open >= regionBytes) {
                batch.push_back({open, pos});
                open = pos;
                if (c == ']' || pos - mark >= batchBytes) {
                    decodeBatch();
                    batch.clear();
                    mark = pos;
                }
            }
            ++pos;
            if (c == ']') return;
        }
    }

    void cards(ReviewBundle& bundle) {
        regions([&] {
            appendCards(bundle, decodeBatch<BundleCard>("cards", [this](od::value& item) {
                            return reader.item<BundleCard>(item, "cards");
                        }));
        });
    }

    void history(ReviewBundle& bundle) {
        auto& rows = bundle.anki_history.emplace();
        regions([&] {
            for (auto& some : decodeBatch<AnkiHistoryRow>(
                     "anki_history", [this](od::value& item) { return reader.historyItem(item); }))
                std::move(some.begin(), some.end(), std::back_inserter(rows));
        });
    }

    // A parser and a copy of the region it reads, one per worker.
    struct Worker {
        od::parser parser;
        std::vector<char> bytes;
    };

    // The items between the separators at `open` and `close`, read as one array.
    template <typename Item, typename Decode>
    std::vector<Item> decodeRegion(Worker& worker, std::uint64_t open, std::uint64_t close, const char* name,
                                   Decode& decode) const {
        const size_t length = close - open + 1;
        worker.bytes.resize(length + padding);
        std::memcpy(worker.bytes.data(), at(open), length);
        worker.bytes.front() = '[';
        worker.bytes[length - 1] = ']';
        od::document document;
        if (worker.parser.iterate(simdjson::padded_string_view(worker.bytes.data(), length, worker.bytes.size()))
                .get(document))
            throw NotSplit{};
        od::array array;
        if (document.get_array().get(array)) throw NotSplit{};
        std::vector<Item> items;
        strict::forEachItem(array, name, [&](size_t, od::value& item) { items.push_back(decode(item)); });
        const char* left = nullptr;
        if (document.current_location().get(left) == simdjson::SUCCESS) throw NotSplit{};
        return items;
    }

    // The regions of the batch decoded, each region's items in order.
    template <typename Item, typename Decode>
    std::vector<std::vector<Item>> decodeBatch(const char* name, Decode&& decode) {
        const size_t count = batch.size();
        std::vector<std::vector<Item>> decoded(count);
        // The cores shared with the review logs, which a load reads beside
        // the bundle. A smaller bundle is decoded on one thread: its items
        // made in other threads' heaps would hold more memory than its
        // decode saves time.
        const size_t width = size >= parallelBytes ? Parallel::workersFor(count, 2, Parallel::sharersOfCores(2)) : 1;
        workers.reserve(width);
        while (workers.size() < width) {
            // Room for a region and its last item, so that each parser's buffers are made once.
            if (workers.emplace_back().parser.allocate(2 * regionBytes) != simdjson::SUCCESS) throw NotSplit{};
        }
        // Each worker takes the next region not yet taken: one slowed by another program holds up one
        // region, not every width-th one.
        Parallel::forPieces(count, width, [&](size_t r, size_t w) {
            decoded[r] = decodeRegion<Item>(workers[w], batch[r].open, batch[r].close, name, decode);
        });
        return decoded;
    }

    void appendCards(ReviewBundle& bundle, std::vector<std::vector<BundleCard>> decoded) {
        // Over-reserving costs nothing until used; a created card then fits too.
        if (bundle.cards.empty() && size > 0) {
            size_t made = 0;
            for (const auto& cards : decoded)
                made += cards.size();
            const std::uint64_t length = batch.back().close - batch.front().open;
            if (made > 0 && size > length) {
                const double perCard = static_cast<double>(length) / static_cast<double>(made);
                bundle.cards.reserve(static_cast<size_t>(static_cast<double>(size) / perCard * 1.25) + 64);
                // Tens of megabytes of cards, each page written once.
                if (size >= parallelBytes)
                    preferHugePages(bundle.cards.data(), bundle.cards.capacity() * sizeof(BundleCard));
            }
        }
        for (auto& cards : decoded)
            for (BundleCard& card : cards)
                bundle.cards.push_back(std::move(card));
    }

    // Where each region of the batch begins and ends: the separators around its cards.
    struct Region {
        std::uint64_t open;
        std::uint64_t close;
    };

    Fill fill;
    std::uint64_t size; // of the whole file, for the reserve; 0 when unknown
    Reader reader;
    PageBuffer buffer;
    std::uint64_t base = 0; // offset in the file of buffer[0]
    std::uint64_t held = 0; // one past the last offset read
    std::uint64_t pos = 0;  // the scan
    std::uint64_t mark = 0; // the first offset still needed
    bool collecting = false; // [mark, pos) belongs to `rest`
    bool ended = false;
    std::string rest; // the root without its cards
    od::parser parser;
    std::vector<Region> batch;
    std::vector<Worker> workers;
};

} // namespace

namespace {

// Where the bytes of a block are quotes, backslashes, opening and closing brackets.
struct BlockMasks {
    std::uint64_t quotes = 0, escapes = 0, opening = 0, closing = 0;
};

BlockMasks masksOf(const char* from) {
    BlockMasks masks;
#if defined(__SSE2__)
    const auto bits = [](__m128i block, char wanted) {
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(wanted)))));
    };
    for (int part = 0; part < 4; ++part) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * part));
        const int shift = 16 * part;
        masks.quotes |= bits(block, '"') << shift;
        masks.escapes |= bits(block, '\\') << shift;
        masks.opening |= (bits(block, '{') | bits(block, '[')) << shift;
        masks.closing |= (bits(block, '}') | bits(block, ']')) << shift;
    }
#else
    for (int at = 0; at < 64; ++at) {
        const std::uint64_t bit = std::uint64_t{1} << at;
        const char c = from[at];
        if (c == '"') masks.quotes |= bit;
        if (c == '\\') masks.escapes |= bit;
        if (c == '{' || c == '[') masks.opening |= bit;
        if (c == '}' || c == ']') masks.closing |= bit;
    }
#endif
    return masks;
}

} // namespace

// Most blocks hold no backslash: their strings are found from their quotes
// alone, and only their brackets outside strings are visited. A block with a
// backslash, or that starts on an escaped byte, is read byte by byte.
std::optional<std::size_t> detail::scanBlock(const char* from, std::size_t count, ContainerScan& scan) {
    const std::uint64_t valid = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    const BlockMasks masks = masksOf(from);
    if (!scan.escaped && (masks.escapes & valid) == 0) {
        // Bit i: byte i lies in a string, its opening quote included.
        std::uint64_t inside = masks.quotes & valid;
        for (int shift = 1; shift < 64; shift *= 2)
            inside ^= inside << shift;
        if (scan.inString) inside = ~inside;
        for (std::uint64_t brackets = (masks.opening | masks.closing) & valid & ~inside; brackets != 0;
             brackets &= brackets - 1) {
            const int at = std::countr_zero(brackets);
            if (masks.opening >> at & 1)
                ++scan.depth;
            else if (--scan.depth == 0)
                return static_cast<std::size_t>(at) + 1;
        }
        scan.inString = inside >> (count - 1) & 1;
        return std::nullopt;
    }
    for (std::size_t at = 0; at < count; ++at) {
        const char c = from[at];
        if (scan.escaped) {
            scan.escaped = false;
        } else if (scan.inString) {
            scan.escaped = c == '\\';
            scan.inString = c != '"';
        } else if (c == '"') {
            scan.inString = true;
        } else if (c == '{' || c == '[') {
            ++scan.depth;
        } else if ((c == '}' || c == ']') && --scan.depth == 0) {
            return at + 1;
        }
    }
    return std::nullopt;
}

namespace {
ReviewBundle decodeWhole(const std::string& bytes, BundleHistory kept) {
    simdjson::padded_string copy;
    const simdjson::padded_string_view input = strict::padded(bytes, copy);
    od::parser parser;
    od::document document;
    if (auto error = parser.iterate(input).get(document)) strict::fail(error, "bundle");
    od::object root;
    if (auto error = document.get_object().get(root)) {
        if (error == simdjson::INCORRECT_TYPE) strict::wrongType("bundle", "an object");
        strict::fail(error, "bundle");
    }
    ReviewBundle bundle = decodeRoot(root, kept);
    // simdjson 3.0 has no at_end on documents: a location left means tokens after the root.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS)
        strict::fail(simdjson::TRAILING_CONTENT, "bundle");
    return bundle;
}
} // namespace

ReviewBundle decodeBundle(const std::string& bytes, BundleHistory history) {
    try {
        size_t offset = 0;
        return SplitDecode(
                   [&](char* into, size_t room) {
                       const size_t count = std::min(room, bytes.size() - offset);
                       std::memcpy(into, bytes.data() + offset, count);
                       offset += count;
                       return count;
                   },
                   bytes.size(), history)
            .run();
    } catch (const NotSplit&) {
    } catch (const JsonReadError&) {
    }
    return decodeWhole(bytes, history);
}

ReviewBundle decodeBundle(const std::vector<std::string_view>& pieces, BundleHistory history) {
    std::uint64_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    try {
        size_t piece = 0, offset = 0;
        return SplitDecode(
                   [&](char* into, size_t room) {
                       size_t count = 0;
                       for (; piece < pieces.size() && count < room; ++piece, offset = 0) {
                           const size_t taken = std::min(room - count, pieces[piece].size() - offset);
                           std::memcpy(into + count, pieces[piece].data() + offset, taken);
                           count += taken;
                           offset += taken;
                           if (offset < pieces[piece].size()) break;
                       }
                       return count;
                   },
                   size, history)
            .run();
    } catch (const NotSplit&) {
    } catch (const JsonReadError&) {
    }
    std::string whole;
    whole.reserve(size + simdjson::SIMDJSON_PADDING);
    for (std::string_view piece : pieces)
        whole.append(piece);
    return decodeWhole(whole, history);
}

ReviewBundle readBundle(const std::filesystem::path& path, BundleHistory history) {
    try {
        const FileDescriptor fd = openForReading(path);
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) throw NotSplit{};
        const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
        if (size > maximumReadBytes) throw NotSplit{};
        std::uint64_t offset = 0;
        return SplitDecode(
                   [&](char* into, size_t room) {
                       const ssize_t got = readAt(fd.get(), into, room, offset);
                       if (got < 0) throw NotSplit{};
                       offset += static_cast<std::uint64_t>(got);
                       if (offset > maximumReadBytes) throw NotSplit{};
                       return static_cast<size_t>(got);
                   },
                   size, history)
            .run();
    } catch (const NotSplit&) {
    } catch (const JsonReadError&) {
    }
    return decodeWhole(readPadded(path), history);
}

} // namespace vellorin
