// The look at bundle.json is a small state machine over its bytes, fed a block
// at a time into one reused buffer: a bundle of 100,000 cards is tens of
// megabytes, and fresh memory for all of it costs more than the look itself.
#include "core/collection/BundleNote.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/QuoteMarks.hpp"

#include <charconv>
#include <cstring>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace vellorin::BundleNote {

namespace {

constexpr size_t blockSize = size_t{1} << 20;

// A member of the file's object: its key (quotes included) and its value.
struct Member {
    enum class Kind { other, cards, history };
    uint64_t keyBegin = 0;
    uint64_t keyEnd = 0;
    uint64_t valueBegin = 0;
    uint64_t valueEnd = 0;
    Kind kind = Kind::other;
};

// An object of the "cards" list, with its "cid" and "nid" where plainly read.
struct CardPlace {
    uint64_t begin = 0;
    uint64_t end = 0;
    int64_t cid = 0;
    int64_t nid = 0;
    bool plainCid = false;
    bool plainNid = false;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberCharacter(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A JSON integer in its plainest form (an optional minus, digits, no leading
// zero) that fits 64 bits; anything else is left to the decoder.
std::optional<int64_t> plainInteger(std::string_view text) {
    const size_t digits = text.starts_with('-') ? 1 : 0;
    if (digits == text.size() || (text[digits] == '0' && text.size() > digits + 1)) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (!isDigit(text[i])) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The look at the file's text. Depth 1 is inside the file's object, 2 inside
// its "cards" list, 3 inside one card's object.
class Look {
public:
    // The next bytes, from file offset `at` on; false when only the whole decode will do.
    bool feed(const char* data, size_t size, uint64_t at) {
        size_t i = 0;
        size_t keyStart = 0; // where the key being read began in these bytes
        bool keyHere = false;
        while (i < size) {
            if (inString) {
                if (escaped) {
                    escaped = false;
                    ++i;
                    continue;
                }
                // Most of the file is text inside strings: it is passed a word at a time.
                while (i + 8 <= size && quoteOrBackslashMarks(wordAt(data + i)) == 0)
                    i += 8;
                while (i < size && data[i] != '"' && data[i] != '\\')
                    ++i;
                if (i == size) break;
                if (data[i] == '\\') {
                    escaped = true;
                    keyEscaped = true;
                    ++i;
                    continue;
                }
                inString = false;
                if (capturing) {
                    addToKey(data + (keyHere ? keyStart : 0), i - (keyHere ? keyStart : 0));
                    if (!endKey(at + i + 1)) return false;
                }
                ++i;
                continue;
            }
            const char c = data[i];
            if (inNumber) {
                if (isNumberCharacter(c)) {
                    if (numberLength < sizeof number) number[numberLength] = c;
                    ++numberLength;
                    ++i;
                    continue;
                }
                endNumber();
            }
            ++i;
            if (isSpace(c)) continue;
            if (rootClosed) return false;
            if (cardsNext && c != '[') return false;
            if (idNext != Id::none) {
                const Id id = idNext;
                idNext = Id::none;
                if (c == '-' || isDigit(c)) {
                    inNumber = true;
                    numberFor = id;
                    number[0] = c;
                    numberLength = 1;
                    continue;
                }
                unsure(id);
            }
            if (!structure(c, at + i - 1)) return false;
            if (capturing && c == '"') {
                keyStart = i;
                keyHere = true;
            }
        }
        // A key cut by the end of these bytes goes on in the next ones.
        if (inString && capturing) addToKey(data + (keyHere ? keyStart : 0), size - (keyHere ? keyStart : 0));
        return true;
    }

    // After the last bytes: whether the file was one object holding one card list.
    bool finished() {
        if (inNumber) endNumber();
        return rootClosed && sawCards;
    }

    std::vector<Member> members;
    std::vector<CardPlace> cards;

private:
    enum class Id { none, cid, nid };

    bool structure(char c, uint64_t pos) {
        // Where a key is due, only a key or the end of an empty object may come.
        if (keyNext && c != '"' && c != '}') return false;
        switch (c) {
        case '{':
            if (depth == 0) {
                if (sawRoot) return false;
                sawRoot = true;
            } else if (inCards && depth == 2) {
                card = CardPlace{pos};
                cidKeys = nidKeys = 0;
            }
            keyNext = true;
            return open('{');
        case '[':
            if (depth == 0 || (inCards && depth == 2)) return false;
            if (cardsNext) {
                cardsNext = false;
                inCards = true;
            }
            keyNext = false;
            return open('[');
        case '}':
        case ']':
            if (depth == 0 || stack.back() != (c == '}' ? '{' : '[')) return false;
            stack.pop_back();
            --depth;
            keyNext = false;
            if (depth == 2 && inCards && c == '}') {
                card.end = pos + 1;
                card.plainCid = card.plainCid && cidKeys == 1;
                card.plainNid = card.plainNid && nidKeys == 1;
                cards.push_back(card);
            } else if (depth == 1 && inCards && c == ']') {
                inCards = false;
            } else if (depth == 0) {
                if (!members.empty()) {
                    if (members.back().valueBegin == 0 || members.back().valueEnd != 0) return false;
                    members.back().valueEnd = pos;
                }
                rootClosed = true;
            }
            return true;
        case ',':
            if (depth == 0) return false;
            if (depth == 1) {
                if (members.empty() || members.back().valueBegin == 0 || members.back().valueEnd != 0) return false;
                members.back().valueEnd = pos;
            }
            keyNext = stack.back() == '{';
            return true;
        case ':':
            if (depth == 0) return false;
            if (depth == 1) {
                if (members.empty() || members.back().valueBegin != 0) return false;
                members.back().valueBegin = pos + 1;
                cardsNext = members.back().kind == Member::Kind::cards;
            } else if (inCards && depth == 3) {
                idNext = lastKey;
            }
            return true;
        case '"':
            if (depth == 0 || (inCards && depth == 2)) return false;
            inString = true;
            capturing = keyNext && (depth == 1 || (inCards && depth == 3));
            if (capturing) {
                keyBegin = pos;
                keyLength = 0;
                keyEscaped = false;
            }
            keyNext = false;
            return true;
        default:
            // A number, true, false or null, or text the decoder refuses; a card must be an object.
            return depth > 0 && !(inCards && depth == 2);
        }
    }

    bool open(char kind) {
        if (depth + 1 >= jsonDepthLimit) return false;
        stack.push_back(kind);
        ++depth;
        return true;
    }

    void addToKey(const char* text, size_t length) {
        if (keyLength < sizeof key) std::memcpy(key + keyLength, text, std::min(length, sizeof key - keyLength));
        keyLength += length;
    }

    // The key that ends just before `end`.
    bool endKey(uint64_t end) {
        capturing = false;
        const std::string_view name(key, std::min(keyLength, sizeof key));
        const bool whole = keyLength <= sizeof key;
        if (depth == 1) {
            // A key of the file's object must read as itself for the members to be known.
            if (keyEscaped) return false;
            Member member{keyBegin, end};
            if (whole && name == "cards") {
                if (sawCards) return false;
                sawCards = true;
                member.kind = Member::Kind::cards;
            } else if (whole && name == "anki_history") {
                member.kind = Member::Kind::history;
            }
            members.push_back(member);
            return true;
        }
        lastKey = Id::none;
        if (keyEscaped) {
            // It may read as "cid" or "nid".
            unsure(Id::cid);
            unsure(Id::nid);
        } else if (whole && name == "cid") {
            ++cidKeys;
            lastKey = Id::cid;
        } else if (whole && name == "nid") {
            ++nidKeys;
            lastKey = Id::nid;
        }
        return true;
    }

    void endNumber() {
        inNumber = false;
        const std::optional<int64_t> value =
            numberLength <= sizeof number ? plainInteger({number, numberLength}) : std::nullopt;
        if (!value) return unsure(numberFor);
        if (numberFor == Id::cid) {
            card.cid = *value;
            card.plainCid = true;
        } else {
            card.nid = *value;
            card.plainNid = true;
        }
    }

    // A key that cannot be read plainly: counted twice, the card is kept whatever it holds.
    void unsure(Id id) {
        (id == Id::cid ? cidKeys : nidKeys) += 2;
    }

    bool inString = false;
    bool escaped = false;
    bool capturing = false;
    bool keyEscaped = false;
    bool keyNext = false;
    bool inNumber = false;
    bool sawRoot = false;
    bool rootClosed = false;
    bool sawCards = false;
    bool cardsNext = false;
    bool inCards = false;
    size_t depth = 0;
    std::vector<char> stack;
    char key[16] = {};
    size_t keyLength = 0;
    uint64_t keyBegin = 0;
    Id lastKey = Id::none;
    Id idNext = Id::none;
    Id numberFor = Id::none;
    char number[24] = {};
    size_t numberLength = 0;
    CardPlace card;
    int cidKeys = 0;
    int nidKeys = 0;
};

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the next bytes may finish.
size_t unfinishedSequence(const char* bytes, size_t size) {
    size_t lead = size;
    while (lead > 0 && size - lead < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0) return 0;
    const auto first = static_cast<unsigned char>(bytes[lead - 1]);
    const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return length > size - (lead - 1) ? size - (lead - 1) : 0;
}

// Looks at the whole file; false when it must be decoded whole.
bool lookAt(int fd, Look& look) {
    // Room for a sequence cut by the block's end before the block, for the UTF-8 check.
    std::vector<char> buffer(4 + blockSize);
    size_t carried = 0;
    uint64_t at = 0;
    for (;;) {
        const ssize_t got = readAt(fd, buffer.data() + carried, blockSize, at);
        if (got < 0) return false;
        const size_t size = static_cast<size_t>(got);
        const bool last = size < blockSize;
        const size_t held = carried + size;
        const size_t cut = last ? 0 : unfinishedSequence(buffer.data(), held);
        if (!simdjson::validate_utf8(buffer.data(), held - cut)) return false;
        if (!look.feed(buffer.data() + carried, size, at)) return false;
        at += size;
        if (last) return look.finished();
        if (at > maximumReadBytes) return false;
        std::memmove(buffer.data(), buffer.data() + held - cut, cut);
        carried = cut;
    }
}

bool append(int fd, uint64_t begin, uint64_t end, std::string& out) {
    const size_t from = out.size();
    out.resize(from + (end - begin));
    return readAt(fd, out.data() + from, end - begin, begin) == static_cast<ssize_t>(end - begin);
}

} // namespace

std::optional<ReviewBundle> read(const std::filesystem::path& path, int64_t cardID) {
    const FileDescriptor fd = openForReading(path);
    if (fd.get() < 0) return std::nullopt;
    Look look;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        look.cards.reserve(static_cast<size_t>(info.st_size) / 256 + 16);
    if (!lookAt(fd.get(), look)) return std::nullopt;

    // The note is the first card of the id's. A card before it whose id the
    // look cannot read may be that first card.
    const std::vector<CardPlace>& cards = look.cards;
    const CardPlace* first = nullptr;
    for (const CardPlace& card : cards) {
        if (!card.plainCid) return std::nullopt;
        if (card.cid == cardID) {
            first = &card;
            break;
        }
    }
    if (!first || !first->plainNid) return std::nullopt;
    const int64_t noteID = first->nid;

    std::string document = "{";
    for (const Member& member : look.members) {
        if (document.size() > 1) document += ',';
        if (!append(fd.get(), member.keyBegin, member.keyEnd, document)) return std::nullopt;
        document += ':';
        if (member.kind == Member::Kind::history) {
            document += "null";
        } else if (member.kind == Member::Kind::cards) {
            document += '[';
            bool any = false;
            for (const CardPlace& card : cards) {
                if (card.plainCid && card.plainNid && card.cid != cardID && card.nid != noteID) continue;
                if (any) document += ',';
                any = true;
                if (!append(fd.get(), card.begin, card.end, document)) return std::nullopt;
            }
            document += ']';
        } else if (!append(fd.get(), member.valueBegin, member.valueEnd, document)) {
            return std::nullopt;
        }
    }
    document += '}';
    document.reserve(document.size() + simdjson::SIMDJSON_PADDING);
    try {
        return ReviewBundle::decode(document);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

} // namespace vellorin::BundleNote
