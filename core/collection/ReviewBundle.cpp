// bundle.json decoding over simdjson On-Demand: one pass, members in any
// order, each record's required keys checked once its object ends.
#include "core/collection/ReviewBundle.hpp"

#include "core/base/Files.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/PageBuffer.hpp"
#include "core/base/Parallel.hpp"
#include "core/collection/DeckName.hpp"
#include "core/collection/StrictOnDemand.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin {

bool NotetypeMeta::isCloze() const {
    if (name == "Cloze") return true;
    for (const auto& tmpl : templates)
        if (tmpl.qfmt.find("{{cloze:") != std::string::npos) return true;
    return false;
}

std::string_view BundleCard::topDeck() const {
    return topDeckOf(home_deck);
}

namespace {

namespace od = simdjson::ondemand;

// Which required keys an object held.
class Seen {
public:
    void mark(unsigned bit) { bits |= 1u << bit; }
    void require(unsigned bit, std::string_view key) const {
        if (!(bits & (1u << bit))) strict::missing(key);
    }

private:
    unsigned bits = 0;
};

// A required value: null counts as missing.
od::value& present(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) strict::missing(key);
    return value;
}

std::string text(od::value& value, std::string_view key) {
    return std::string(strict::string(present(value, key), key));
}

std::optional<std::string> optionalText(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) return std::nullopt;
    return std::string(strict::string(value, key));
}

std::optional<int64_t> optionalInt(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) return std::nullopt;
    return strict::int64(value, key);
}

std::optional<double> optionalDouble(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) return std::nullopt;
    return strict::number(value, key);
}

std::vector<double> doubles(od::value& value, std::string_view key) {
    std::vector<double> out;
    strict::forEachItem(strict::array(present(value, key), key), key,
                        [&](size_t, od::value& item) { out.push_back(strict::number(item, key)); });
    return out;
}

std::vector<std::string> texts(od::value& value, std::string_view key) {
    std::vector<std::string> out;
    strict::forEachItem(strict::array(value, key), key,
                        [&](size_t, od::value& item) { out.emplace_back(strict::string(item, key)); });
    return out;
}

// Adds "where: " before the text of an error raised inside one record.
template <typename F> auto within(const std::string& where, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const JsonReadError& error) {
        throw JsonReadError(error.kind, where + ": " + error.what());
    }
}

// The same for element `index` of a list: "list[index]: ", the text made only for an error.
template <typename F> auto withinItem(std::string_view list, size_t index, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const JsonReadError& error) {
        throw JsonReadError(error.kind, fmt::format("{}[{}]: {}", list, index, error.what()));
    }
}

fsrs::SchedulerConfig schedulerConfig(od::value& value, std::string_view key) {
    fsrs::SchedulerConfig config;
    Seen seen;
    strict::forEachField(strict::object(present(value, key), key), [&](std::string_view name, od::value& v) {
        if (name == "parameters")
            config.parameters = doubles(v, name), seen.mark(0);
        else if (name == "desired_retention")
            config.desiredRetention = strict::number(present(v, name), name), seen.mark(1);
        else if (name == "learning_steps")
            config.learningSteps = doubles(v, name), seen.mark(2);
        else if (name == "relearning_steps")
            config.relearningSteps = doubles(v, name), seen.mark(3);
        else if (name == "maximum_interval")
            config.maximumInterval = strict::int64(present(v, name), name), seen.mark(4);
        else if (name == "new_per_day")
            config.newPerDay = optionalInt(v, name).value_or(0);
        else if (name == "reviews_per_day")
            config.reviewsPerDay = optionalInt(v, name).value_or(200);
        else
            strict::skip(v);
    });
    seen.require(0, "parameters");
    seen.require(1, "desired_retention");
    seen.require(2, "learning_steps");
    seen.require(3, "relearning_steps");
    seen.require(4, "maximum_interval");
    return config;
}

TemplateMeta templateMeta(od::value& value) {
    TemplateMeta meta;
    Seen seen;
    strict::forEachField(strict::object(present(value, "templates"), "templates"),
                         [&](std::string_view name, od::value& v) {
                             if (name == "ord")
                                 meta.ord = strict::int64(present(v, name), name), seen.mark(0);
                             else if (name == "name")
                                 meta.name = text(v, name), seen.mark(1);
                             else if (name == "qfmt")
                                 meta.qfmt = text(v, name), seen.mark(2);
                             else if (name == "afmt")
                                 meta.afmt = text(v, name), seen.mark(3);
                             else
                                 strict::skip(v);
                         });
    seen.require(0, "ord");
    seen.require(1, "name");
    seen.require(2, "qfmt");
    seen.require(3, "afmt");
    return meta;
}

NotetypeMeta notetypeMeta(od::value& value, std::string_view key) {
    NotetypeMeta meta;
    Seen seen;
    strict::forEachField(strict::object(present(value, key), key), [&](std::string_view name, od::value& v) {
        if (name == "name")
            meta.name = text(v, name), seen.mark(0);
        else if (name == "css")
            meta.css = text(v, name), seen.mark(1);
        else if (name == "fields")
            meta.fields = texts(present(v, name), name), seen.mark(2);
        else if (name == "templates") {
            strict::forEachItem(strict::array(present(v, name), name), name, [&](size_t, od::value& item) {
                meta.templates.push_back(templateMeta(item));
            });
            seen.mark(3);
        } else
            strict::skip(v);
    });
    seen.require(0, "name");
    seen.require(1, "css");
    seen.require(2, "fields");
    seen.require(3, "templates");
    return meta;
}

BundleCardState cardState(od::value& value) {
    BundleCardState state;
    Seen seen;
    strict::forEachField(strict::object(present(value, "state"), "state"),
                         [&](std::string_view name, od::value& v) {
                             if (name == "state")
                                 state.state = strict::int64(present(v, name), name), seen.mark(0);
                             else if (name == "step")
                                 state.step = optionalInt(v, name);
                             else if (name == "stability")
                                 state.stability = optionalDouble(v, name);
                             else if (name == "difficulty")
                                 state.difficulty = optionalDouble(v, name);
                             else if (name == "due")
                                 state.due = text(v, name), seen.mark(1);
                             else if (name == "last_review")
                                 state.last_review = optionalText(v, name);
                             else
                                 strict::skip(v);
                         });
    seen.require(0, "state");
    seen.require(1, "due");
    return state;
}

FieldMap fieldMap(od::value& value, std::string_view key) {
    FieldMap fields;
    if (strict::takeNull(value, key)) return fields;
    strict::forEachField(strict::object(value, key), [&](std::string_view name, od::value& v) {
        fields.insert_or_assign(std::string(name), std::string(strict::string(v, name)));
    });
    return fields;
}

BundleCard card(od::value& value) {
    BundleCard card;
    Seen seen;
    strict::forEachField(strict::object(present(value, "cards"), "cards"),
                         [&](std::string_view name, od::value& v) {
                             if (name == "cid")
                                 card.cid = strict::int64(present(v, name), name), seen.mark(0);
                             else if (name == "nid")
                                 card.nid = strict::int64(present(v, name), name), seen.mark(1);
                             else if (name == "home_deck")
                                 card.home_deck = text(v, name), seen.mark(2);
                             else if (name == "notetype")
                                 card.notetype = text(v, name), seen.mark(3);
                             else if (name == "notetype_id")
                                 card.notetype_id = optionalInt(v, name);
                             else if (name == "ord")
                                 card.ord = optionalInt(v, name);
                             else if (name == "position")
                                 card.position = optionalInt(v, name);
                             else if (name == "preset")
                                 card.preset = optionalText(v, name);
                             else if (name == "fields")
                                 card.fields = fieldMap(v, name);
                             else if (name == "spoken_question")
                                 card.spoken_question = text(v, name), seen.mark(4);
                             else if (name == "expected_answer")
                                 card.expected_answer = text(v, name), seen.mark(5);
                             else if (name == "voice_eligible")
                                 card.voice_eligible = strict::boolean(present(v, name), name), seen.mark(6);
                             else if (name == "suspended")
                                 card.suspended = strict::boolean(present(v, name), name), seen.mark(7);
                             else if (name == "reviews")
                                 card.reviews = strict::int64(present(v, name), name), seen.mark(8);
                             else if (name == "state")
                                 card.state = cardState(v), seen.mark(9);
                             else if (name == "deleted")
                                 card.deleted = strict::takeNull(v, name) ? false : strict::boolean(v, name);
                             else
                                 strict::skip(v);
                         });
    seen.require(0, "cid");
    seen.require(1, "nid");
    seen.require(2, "home_deck");
    seen.require(3, "notetype");
    seen.require(4, "spoken_question");
    seen.require(5, "expected_answer");
    seen.require(6, "voice_eligible");
    seen.require(7, "suspended");
    seen.require(8, "reviews");
    seen.require(9, "state");
    return card;
}

AnkiHistoryRow historyRow(od::value& value, ReviewBundle::History kept) {
    AnkiHistoryRow row;
    strict::forEachField(strict::object(value, "anki_history"), [&](std::string_view name, od::value& v) {
        const int64_t number = strict::int64(present(v, name), name);
        if (kept == ReviewBundle::History::whole || name == "id" || name == "cid")
            row.emplace_back(std::string(name), number);
    });
    return row;
}

// The root's members; with `cardsDecoded` the cards are already in `bundle`
// and "cards" holds an empty stand-in, and the same of `historyDecoded` and
// "anki_history".
void decodeRoot(od::object root, ReviewBundle& bundle, ReviewBundle::History kept, bool cardsDecoded,
                bool historyDecoded) {
    Seen seen;
    strict::forEachField(root, [&](std::string_view name, od::value& v) {
        if (name == "deck")
            bundle.deck = text(v, name), seen.mark(0);
        else if (name == "decks")
            bundle.decks = strict::takeNull(v, name) ? std::nullopt : std::optional(texts(v, name));
        else if (name == "source")
            bundle.source = optionalText(v, name);
        else if (name == "collection_id")
            bundle.collection_id = optionalText(v, name);
        else if (name == "anki_history" && historyDecoded)
            strict::skip(v);
        else if (name == "anki_history") {
            bundle.anki_history.reset();
            if (strict::takeNull(v, name)) return;
            auto& rows = bundle.anki_history.emplace();
            strict::forEachItem(strict::array(v, name), name, [&](size_t index, od::value& item) {
                rows.push_back(withinItem("anki_history", index, [&] { return historyRow(item, kept); }));
            });
        } else if (name == "crt")
            bundle.crt = optionalInt(v, name);
        else if (name == "scheduler") {
            bundle.scheduler = within("scheduler", [&] { return schedulerConfig(v, name); });
            seen.mark(1);
        } else if (name == "schedulers") {
            bundle.schedulers.reset();
            if (strict::takeNull(v, name)) return;
            auto& presets = bundle.schedulers.emplace();
            strict::forEachField(strict::object(v, name), [&](std::string_view preset, od::value& item) {
                std::string key(preset);
                presets.insert_or_assign(key, within(fmt::format("schedulers[\"{}\"]", key),
                                                     [&] { return schedulerConfig(item, key); }));
            });
        } else if (name == "notetypes") {
            bundle.notetypes.reset();
            if (strict::takeNull(v, name)) return;
            auto& notetypes = bundle.notetypes.emplace();
            strict::forEachField(strict::object(v, name), [&](std::string_view id, od::value& item) {
                std::string key(id);
                notetypes.insert_or_assign(key, within(fmt::format("notetypes[\"{}\"]", key),
                                                       [&] { return notetypeMeta(item, key); }));
            });
        } else if (name == "cards" && cardsDecoded) {
            strict::skip(v);
            seen.mark(2);
        } else if (name == "cards") {
            od::array cards = strict::array(present(v, name), name);
            size_t count = 0;
            if (cards.count_elements().get(count) == simdjson::SUCCESS) bundle.cards.reserve(count);
            bundle.cards.clear();
            strict::forEachItem(cards, name, [&](size_t index, od::value& item) {
                bundle.cards.push_back(withinItem("cards", index, [&] { return card(item); }));
            });
            seen.mark(2);
        } else
            strict::skip(v);
    });
    seen.require(0, "deck");
    seen.require(1, "scheduler");
    seen.require(2, "cards");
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
    SplitDecode(Fill fill, std::uint64_t size, ReviewBundle::History kept)
        : fill(std::move(fill)), size(size), kept(kept) {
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
        decodeRoot(root, bundle, kept, sawCards, historyDecoded);
        const char* left = nullptr;
        if (document.current_location().get(left) == simdjson::SUCCESS) throw NotSplit{};
        return bundle;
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
        size_t depth = 0;
        for (;;) {
            const char d = current();
            if (d == '"') {
                scanString();
                continue;
            }
            ++pos;
            if (d == '{' || d == '[')
                ++depth;
            else if ((d == '}' || d == ']') && --depth == 0)
                return;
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
        regions([&] { appendCards(bundle, decodeBatch<BundleCard>("cards", card)); });
    }

    void history(ReviewBundle& bundle) {
        auto& rows = bundle.anki_history.emplace();
        regions([&] {
            for (auto& some : decodeBatch<AnkiHistoryRow>(
                     "anki_history", [this](od::value& item) { return historyRow(item, kept); }))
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
        Parallel::forEach(width, [&](size_t w) {
            for (size_t r = w; r < count; r += width)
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
    ReviewBundle::History kept;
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
ReviewBundle decodeWhole(const std::string& bytes, ReviewBundle::History kept) {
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
    ReviewBundle bundle;
    decodeRoot(root, bundle, kept, false, false);
    // simdjson 3.0 has no at_end on documents: a location left means tokens after the root.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS)
        strict::fail(simdjson::TRAILING_CONTENT, "bundle");
    return bundle;
}
} // namespace

ReviewBundle ReviewBundle::decode(const std::string& bytes, History history) {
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

ReviewBundle ReviewBundle::read(const std::filesystem::path& path, History history) {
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
