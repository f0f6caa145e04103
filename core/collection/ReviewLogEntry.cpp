// The review line's JSON coding. Writing builds a sorted tree for the one JSON
// writer; reading uses simdjson On-Demand directly (this is the hot path of
// every load) with the strictness of the DOM helpers: every value of the line
// is parsed, ignored keys included, so a line that is not JSON never decodes.
#include "core/collection/ReviewLogEntry.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/StrictOnDemand.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellorin {

namespace {

const char* sourceText(ReviewLogEntry::Source source) {
    switch (source) {
    case ReviewLogEntry::Source::ai:
        return "ai";
    case ReviewLogEntry::Source::self:
        return "self";
    case ReviewLogEntry::Source::override:
        return "override";
    }
    return "";
}

ReviewLogEntry lineAt(double at, CardID card, std::string_view mode, ReviewLogEntry::Source source,
                      int64_t grade) {
    ReviewLogEntry entry;
    entry.ts = at;
    entry.iso = ISO::plain().format(at);
    entry.card_id = card;
    entry.mode = mode;
    entry.grade_source = sourceText(source);
    entry.final_grade = grade;
    return entry;
}

} // namespace

ReviewLogEntry ReviewLogEntry::make(double at, CardID card, std::string_view mode, Source source, Grade grade) {
    return lineAt(at, card, mode, source, gradeNumber(grade));
}

ReviewLogEntry ReviewLogEntry::correction(double at, CardID card, std::string_view mode, std::optional<Grade> grade,
                                          double corrects) {
    ReviewLogEntry entry = lineAt(at, card, mode, Source::override, grade ? gradeNumber(*grade) : 0);
    entry.overrides_ts = corrects;
    return entry;
}

namespace {

// The line's keys and the fields they hold, the six required ones first: the
// writer and the reader both go by it, so a field added is one row here. A
// tuple rather than an array, so that each row's reading is inlined.
template <typename T> struct Field {
    std::string_view key;
    T ReviewLogEntry::*member;
};
template <typename T> Field(std::string_view, T ReviewLogEntry::*) -> Field<T>;
constexpr std::tuple fields{
    Field{"ts", &ReviewLogEntry::ts},
    Field{"iso", &ReviewLogEntry::iso},
    Field{"card_id", &ReviewLogEntry::card_id},
    Field{"mode", &ReviewLogEntry::mode},
    Field{"grade_source", &ReviewLogEntry::grade_source},
    Field{"final_grade", &ReviewLogEntry::final_grade},
    Field{"transcript", &ReviewLogEntry::transcript},
    Field{"onset_ms", &ReviewLogEntry::onset_ms},
    Field{"total_ms", &ReviewLogEntry::total_ms},
    Field{"repeat_used", &ReviewLogEntry::repeat_used},
    Field{"question", &ReviewLogEntry::question},
    Field{"verdict", &ReviewLogEntry::verdict},
    Field{"confidence", &ReviewLogEntry::confidence},
    Field{"timing_capped", &ReviewLogEntry::timing_capped},
    Field{"overrides_ts", &ReviewLogEntry::overrides_ts},
};
constexpr size_t fieldCount = std::tuple_size_v<decltype(fields)>;
using Rows = std::make_index_sequence<fieldCount>;
constexpr size_t requiredFields = 6;

template <typename T> void put(nlohmann::json& object, std::string_view key, const T& value) {
    object[std::string(key)] = value;
}
template <typename T> void put(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
void put(nlohmann::json& object, std::string_view key, CardID card) {
    object[std::string(key)] = card.value;
}

} // namespace

nlohmann::json toJson(const ReviewLogEntry& entry) {
    // The tree sorts its keys, whatever the order of the rows.
    nlohmann::json object = nlohmann::json::object();
    std::apply([&](const auto&... field) { (put(object, field.key, entry.*field.member), ...); }, fields);
    return object;
}

std::string encodeJsonLine(const ReviewLogEntry& entry) {
    return writeJson(toJson(entry), SlashEscaping::unescaped);
}

std::string identityKey(const ReviewLogEntry& entry) {
    std::string key = formatDouble(entry.ts);
    key += '|';
    key += std::to_string(entry.card_id.value);
    return key;
}

namespace {

namespace od = simdjson::ondemand;

// Parses (and so validates) a value whose content is not wanted; false also
// for one nesting jsonDepthLimit levels or more.
bool skipValue(od::value value, size_t depth = 0) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if ((type == od::json_type::object || type == od::json_type::array) && depth >= jsonDepthLimit) return false;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object)) return false;
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key)) return false;
            od::value inner;
            if (field.value().get(inner) || !skipValue(inner, depth + 1)) return false;
        }
        return true;
    }
    case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array)) return false;
        for (auto item : array) {
            od::value inner;
            if (item.get(inner) || !skipValue(inner, depth + 1)) return false;
        }
        return true;
    }
    case od::json_type::number: {
        od::number number;
        return !value.get_number().get(number);
    }
    case od::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case od::json_type::boolean: {
        bool flag;
        return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

// After a typed read failed because the value has another type: whether it
// is a JSON null, which an optional key reads as absent.
bool isNull(od::value& value, simdjson::error_code readError) {
    if (readError != simdjson::INCORRECT_TYPE) return false;
    bool null = false;
    return !value.is_null().get(null) && null;
}

bool readString(od::value& value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.assign(text);
    return true;
}

bool readDouble(od::value& value, double& out) {
    return !value.get_double().get(out);
}

// A whole number in range; "3.0" names an integer, "12.5" does not.
simdjson::error_code int64Of(od::value& value, int64_t& out) {
    od::number number;
    if (auto error = value.get_number().get(number)) return error;
    switch (number.get_number_type()) {
    case od::number_type::signed_integer:
        out = number.get_int64();
        return simdjson::SUCCESS;
    case od::number_type::unsigned_integer:
        return simdjson::NUMBER_OUT_OF_RANGE;
    case od::number_type::floating_point_number: {
        const double real = number.get_double();
        if (std::trunc(real) != real || real < -9223372036854775808.0 || real >= 9223372036854775808.0)
            return simdjson::NUMBER_OUT_OF_RANGE;
        out = static_cast<int64_t>(real);
        return simdjson::SUCCESS;
    }
    }
    return simdjson::NUMBER_ERROR;
}

bool readInt64(od::value& value, int64_t& out) {
    return !int64Of(value, out);
}

bool readOptionalString(od::value& value, std::optional<std::string>& out) {
    std::string_view text;
    auto error = value.get_string().get(text);
    if (!error) {
        out.emplace(text);
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool readOptionalDouble(od::value& value, std::optional<double>& out) {
    double number = 0;
    auto error = value.get_double().get(number);
    if (!error) {
        out = number;
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool readOptionalInt64(od::value& value, std::optional<int64_t>& out) {
    // get_number reports a null as a number error, not as another type.
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::null) {
        out.reset();
        return isNull(value, simdjson::INCORRECT_TYPE);
    }
    int64_t number = 0;
    auto error = int64Of(value, number);
    if (!error) {
        out = number;
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool readOptionalBool(od::value& value, std::optional<bool>& out) {
    bool flag = false;
    auto error = value.get_bool().get(flag);
    if (!error) {
        out = flag;
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool read(od::value& value, double& out) { return readDouble(value, out); }
bool read(od::value& value, std::string& out) { return readString(value, out); }
bool read(od::value& value, int64_t& out) { return readInt64(value, out); }
bool read(od::value& value, CardID& out) {
    return readInt64(value, out.value);
}
bool read(od::value& value, std::optional<std::string>& out) { return readOptionalString(value, out); }
bool read(od::value& value, std::optional<int64_t>& out) { return readOptionalInt64(value, out); }
bool read(od::value& value, std::optional<bool>& out) { return readOptionalBool(value, out); }
bool read(od::value& value, std::optional<double>& out) { return readOptionalDouble(value, out); }

// A key's row by its length and first byte, which tell the rows apart.
constexpr size_t longestKey = 16;
using RowsByShape = std::array<std::array<int8_t, 128>, longestKey>;
constexpr RowsByShape rowsByShape = [] {
    RowsByShape rows{};
    for (auto& byFirst : rows)
        for (auto& row : byFirst) row = -1;
    const auto keys = std::apply([](const auto&... field) { return std::array{field.key...}; }, fields);
    for (size_t i = 0; i < keys.size(); ++i) {
        int8_t& row = rows.at(keys[i].size()).at(static_cast<unsigned char>(keys[i][0]));
        if (row != -1) throw "two keys of one length and first byte";
        row = static_cast<int8_t>(i);
    }
    return rows;
}();

// The row that may hold `key`, or -1; one comparison of lengths in place of a chain of them.
int candidateRow(std::string_view key) {
    if (key.empty() || key.size() >= longestKey || static_cast<unsigned char>(key[0]) >= 128) return -1;
    return rowsByShape[key.size()][static_cast<unsigned char>(key[0])];
}

// Whether `key` is that of `row`; its value then read into its field, `ok`
// false for a value of the wrong type.
template <size_t... I>
bool readRow(int row, std::string_view key, od::value& value, ReviewLogEntry& entry, unsigned& required, bool& ok,
             std::index_sequence<I...>) {
    return ((row == static_cast<int>(I) && key == std::get<I>(fields).key &&
             (ok = read(value, entry.*std::get<I>(fields).member), required |= I < requiredFields ? 1u << I : 0u,
              true)) ||
            ...);
}

} // namespace

struct ReviewLineDecoder::State {
    od::parser parser;
    std::vector<char> padded;
};

ReviewLineDecoder::ReviewLineDecoder() : state_(std::make_unique<State>()) {}
ReviewLineDecoder::~ReviewLineDecoder() = default;

bool ReviewLineDecoder::decode(std::string_view line, size_t readableAfter, ReviewLogEntry& entry) {
    od::document document;
    if (state_->parser.iterate(strict::padded(line, readableAfter, state_->padded)).get(document)) return false;
    od::object object;
    if (document.get_object().get(object)) return false;

    // Bits of the required keys met, by row.
    unsigned required = 0;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        od::value value;
        if (field.value().get(value)) return false;
        const int row = candidateRow(key);
        bool known = false;
        if (row >= 0) {
            bool ok = false;
            known = readRow(row, key, value, entry, required, ok, Rows{});
            if (known && !ok) return false;
        }
        if (!known && !skipValue(value)) return false;
    }
    // Nothing may follow the object: past its end the location is out of bounds.
    const char* trailing = nullptr;
    if (document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS) return false;
    return required == (1u << requiredFields) - 1;
}

std::optional<ReviewLogEntry> ReviewLineDecoder::decode(std::string_view line, size_t readableAfter) {
    ReviewLogEntry entry;
    if (!decode(line, readableAfter, entry)) return std::nullopt;
    return entry;
}

namespace {

// The writer's text of one line, read from the front; each step false for
// anything the writer would not have written there. Most lines are told
// without a library call: the keys are compared as constants, whole numbers
// and short decimals read digit by digit, strings scanned 16 bytes at a time.
class WrittenText {
public:
    explicit WrittenText(std::string_view line) : p(line.data()), end(line.data() + line.size()) {}

    template <size_t N> bool literal(const char (&text)[N]) {
        constexpr size_t length = N - 1;
        if (static_cast<size_t>(end - p) < length || !same<length>(p, text)) return false;
        p += length;
        return true;
    }

    // std::to_string's form: no leading zero, no "-0", within 64 bits.
    bool integer(int64_t& out) {
        const bool negative = p < end && *p == '-';
        const char* digits = negative ? p + 1 : p;
        const char* q = digits;
        uint64_t value = 0;
        while (q < end && *q >= '0' && *q <= '9' && q - digits < 19)
            value = value * 10 + static_cast<uint64_t>(*q++ - '0');
        if (q == digits || (*digits == '0' && (q - digits > 1 || negative))) return false;
        // Nineteen digits and more, rare, are left to the library's overflow checks.
        if (q < end && *q >= '0' && *q <= '9') {
            const auto [stop, error] = std::from_chars(p, end, out);
            if (error != std::errc()) return false;
            p = stop;
            return true;
        }
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative) return false;
        out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
        p = q;
        return true;
    }

    // formatDouble's text of the value it reads as.
    // Its value into `wanted`, unless only the text matters.
    bool real(double* wanted) {
        if (shortDecimal(wanted)) return true;
        double out = 0;
        const auto [stop, error] = std::from_chars(p, end, out);
        if (error != std::errc() || !std::isfinite(out)) return false;
        char written[64];
        const size_t length = formatDouble(out, written);
        if (static_cast<size_t>(stop - p) != length || std::memcmp(p, written, length) != 0) return false;
        if (wanted) *wanted = out;
        p = stop;
        return true;
    }

    // A string as appendEscaped writes it, "/" unescaped.
    bool string() {
        if (p == end || *p != '"') return false;
        ++p;
        for (;;) {
            p = plainRun(p);
            if (p == end) return false;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c >= 0x80) {
                const size_t length = sequenceAt(p);
                if (length == 0) return false;
                p += length;
                continue;
            }
            if (c != '\\' || end - p < 2) return false;
            switch (p[1]) {
            case '"':
            case '\\':
            case 'n':
            case 'r':
            case 't':
            case 'b':
            case 'f':
                p += 2;
                continue;
            case 'u':
                break;
            default:
                return false;
            }
            // \u00xx, lower-case, only for the controls without a short escape.
            if (end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1')) return false;
            const char low = p[5];
            const int lowValue = low >= '0' && low <= '9'   ? low - '0'
                                 : low >= 'a' && low <= 'f' ? low - 'a' + 10
                                                            : -1;
            const int value = (p[4] - '0') * 16 + lowValue;
            if (lowValue < 0 || value == '\b' || value == '\t' || value == '\n' || value == '\f' ||
                value == '\r')
                return false;
            p += 6;
        }
    }

    // The same, its bytes between the quotes into `spelled`.
    bool string(std::optional<std::string_view>& spelled) {
        const char* open = p;
        if (!string()) return false;
        spelled.emplace(open + 1, static_cast<size_t>(p - open - 2));
        return true;
    }

    bool boolean() { return literal("true") || literal("false"); }

    bool finished() const { return p == end; }
    char next() const { return *p; } // not finished
    size_t read(std::string_view from) const { return static_cast<size_t>(p - from.data()); }

    // When `key` comes next, its value must read.
    template <size_t N, typename Read> bool optional(const char (&key)[N], Read read) {
        return !literal(key) || read();
    }

private:
    // Whether the first L bytes at `a` are those of the constant `b`, compared a word at a time.
    template <size_t L> static bool same(const char* a, const char* b) {
        if constexpr (L >= 8) {
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            return x == y && same<L - 8>(a + 8, b + 8);
        } else if constexpr (L >= 4) {
            uint32_t x, y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            return x == y && same<L - 4>(a + 4, b + 4);
        } else if constexpr (L >= 1) {
            return *a == *b && same<L - 1>(a + 1, b + 1);
        } else {
            return true;
        }
    }

    // The length of the well-formed UTF-8 sequence of two to four bytes at
    // `q`, or 0 (the writer refuses text that is not UTF-8).
    size_t sequenceAt(const char* q) const {
        const auto [length, low, high] = text::utf8Lead(static_cast<unsigned char>(*q));
        if (length < 2 || static_cast<size_t>(end - q) < length) return 0;
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(q[i]);
            if (i == 1 ? next < low || next > high : next < 0x80 || next > 0xBF) return 0;
        }
        return length;
    }

    // Past the bytes from `q` that stand for themselves in a string: not a
    // quote, a backslash, a control or the start of a longer UTF-8 sequence.
    const char* plainRun(const char* q) const {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' ');
        for (; end - q >= 16; q += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            // Signed: the bytes from 0x80 compare below the space, as the controls do.
            const __m128i stops =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                             _mm_cmplt_epi8(bytes, space));
            if (const int mask = _mm_movemask_epi8(stops))
                return q + __builtin_ctz(static_cast<unsigned>(mask));
        }
#endif
        for (; q < end; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return q;
        }
        return q;
    }

    // A decimal of at most 15 digits in fixed notation, from 1e-4 to below
    // 1e16, without a trailing zero but the whole number's ".0": the one
    // decimal of so few digits that reads as its double, so the shortest
    // text of that double, which formatDouble writes. Its value is the
    // digits divided by a power of ten, both exact, rounded once.
    bool shortDecimal(double* wanted) {
        const bool negative = p < end && *p == '-';
        const char* q = negative ? p + 1 : p;
        const char* whole = q;
        uint64_t digits = 0;
        int count = 0; // digits in `digits`, leading zeros left out
        while (q < end && *q >= '0' && *q <= '9') {
            digits = digits * 10 + static_cast<uint64_t>(*q - '0');
            count += digits > 0;
            ++q;
            if (count > 15) return false;
        }
        const size_t wholeLength = static_cast<size_t>(q - whole);
        if (wholeLength == 0 || (*whole == '0' && wholeLength > 1) || q == end || *q != '.') return false;
        const char* fraction = ++q;
        while (q < end && *q >= '0' && *q <= '9' && q - fraction < 18) {
            digits = digits * 10 + static_cast<uint64_t>(*q - '0');
            count += digits > 0;
            ++q;
            if (count > 15) return false;
        }
        const auto fractionLength = static_cast<int>(q - fraction);
        if (fractionLength == 0 || (q < end && (*q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))))
            return false;
        // "x.0" only for a whole number; no other trailing zero.
        const bool wholeNumber = fractionLength == 1 && *fraction == '0';
        if (q[-1] == '0' && !wholeNumber) return false;
        const int scale = wholeNumber ? 0 : fractionLength;
        if (wholeNumber) digits /= 10;
        // Below 1e-4 the writer turns to exponent notation (zero excepted):
        // digits / 10^scale < 1e-4 exactly when digits < 10^(scale - 4).
        constexpr uint64_t tens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                     1000000000, 10000000000, 100000000000, 1000000000000, 10000000000000,
                                     100000000000000};
        if (digits != 0 && scale > 4 && digits < tens[scale - 4]) return false;
        if (wanted) {
            constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
            const double magnitude = static_cast<double>(digits) / powers[scale];
            *wanted = negative ? -magnitude : magnitude;
        }
        p = q;
        return true;
    }

    const char* p;
    const char* end;
};

} // namespace

namespace {

// The writer's line at the start of `bytes`, the text read to its closing
// brace; `text` then stands just past it.
std::optional<WrittenLine> readWrittenText(WrittenText& text) {
    WrittenLine shown;
    int64_t integer = 0;
    const auto anInteger = [&] { return text.integer(integer); };
    const auto aReal = [&] { return text.real(nullptr); };
    const auto aString = [&] { return text.string(); };
    const auto aBoolean = [&] { return text.boolean(); };
    const auto theQuestion = [&] { return text.string(shown.question); };
    const auto theTranscript = [&] { return text.string(shown.transcript); };
    // The keys in the writer's (sorted) order.
    const bool written =
        text.literal("{\"card_id\":") && text.integer(shown.card_id) &&
        text.optional(",\"confidence\":", aReal) && text.literal(",\"final_grade\":") && anInteger() &&
        text.literal(",\"grade_source\":") && aString() && text.literal(",\"iso\":") && aString() &&
        text.literal(",\"mode\":") && aString() && text.optional(",\"onset_ms\":", anInteger) &&
        text.optional(",\"overrides_ts\":", aReal) && text.optional(",\"question\":", theQuestion) &&
        text.optional(",\"repeat_used\":", aBoolean) && text.optional(",\"timing_capped\":", aBoolean) &&
        text.optional(",\"total_ms\":", anInteger) && text.optional(",\"transcript\":", theTranscript) &&
        text.literal(",\"ts\":") && text.real(&shown.ts) && text.optional(",\"verdict\":", aString) &&
        text.literal("}");
    if (!written) return std::nullopt;
    return shown;
}

} // namespace

std::optional<WrittenLine> readWrittenLine(std::string_view line) {
    WrittenText text(line);
    const std::optional<WrittenLine> shown = readWrittenText(text);
    return shown && text.finished() ? shown : std::nullopt;
}

std::optional<WrittenLine> readWrittenLineAt(std::string_view bytes, size_t& length) {
    // No step of the text reads past a "\n": strings stop at a control, numbers and keys hold none.
    WrittenText text(bytes);
    const std::optional<WrittenLine> shown = readWrittenText(text);
    if (!shown || !(text.finished() || text.next() == '\n')) return std::nullopt;
    length = text.read(bytes);
    return shown;
}

std::optional<ReviewLogEntry> decodeJsonLine(std::string_view line) {
    ReviewLineDecoder decoder;
    return decoder.decode(line);
}

} // namespace vellorin
