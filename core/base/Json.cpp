// One JSON writer for every file and message, and strict DOM accessors.
#include "core/base/Json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace vellorin {

// Without a precision, std::to_chars gives the shortest digits that read back as the same double.
// No terminating zero is written, so a caller must use the returned length.
size_t formatDouble(double value, char (&buffer)[64]) {
    double magnitude = std::fabs(value);
    // Zero is kept out of the exponent branch, since it is below 1e-4 and would otherwise print as
    // "0e+00" instead of "0.0".
    bool exponent = value != 0 && (magnitude >= 1e16 || magnitude < 1e-4);
    auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
    // The two bytes held back leave room for the ".0" that may follow.
    char* end = std::to_chars(buffer, buffer + sizeof buffer - 2, value, format).ptr;
    // Fixed notation writes 1700000000 without a point, and the added ".0" keeps it recognisable
    // as a double. Exponent forms such as "1e+16" stay as they are, and the finite test keeps ".0"
    // off a NaN, which also takes the fixed branch.
    if (!exponent && std::isfinite(value) && std::find(buffer, end, '.') == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return static_cast<size_t>(end - buffer);
}

std::string formatDouble(double value) {
    char buffer[64];
    return std::string(buffer, formatDouble(value, buffer));
}

namespace {

// Escapes bytes, not characters: everything from 0x80 up passes through as it stands, and UTF-8 is
// not checked here. Writer::string checks it before calling; appendQuoted and jsonQuoted do not.
void appendEscaped(std::string& out, std::string_view text, SlashEscaping slashes) {
    out += '"';
    // Bytes that need no escape are appended a run at a time.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Where char is signed, a byte of a multi-byte character would be negative, fall below
        // 0x20 and be escaped as a control character.
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || slashes == SlashEscaping::unescaped)) continue;
        // Flushes the plain bytes before the escaped one and starts the next run after it. For
        // ab"c the quote is at 2: "ab" is appended, run becomes 3, the escape follows, and the
        // append after the loop adds "c".
        out.append(text.data() + run, at - run);
        run = at + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '/':
            out += "\\/";
            break;
        default:
            out += fmt::format("\\u{:04x}", c);
            break;
        }
    }
    // The tail after the last escape; its length is zero when the text is empty or ends with an
    // escaped byte.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

} // namespace

void appendQuoted(std::string& out, std::string_view text, SlashEscaping slashes) {
    appendEscaped(out, text, slashes);
}

namespace {

bool validUtf8(std::string_view text) {
    return simdjson::validate_utf8(text.data(), text.size());
}

// A template because nlohmann::json and ordered_json are distinct types, though they share the
// value_t enum the switch uses. Text gathers in `out`, so when a value is refused midway the
// exception discards the partial text and the caller gets none of it.
template <typename Tree> struct Writer {
    SlashEscaping slashes;
    JsonLayout layout;
    std::string out;

    void newline(int depth) {
        out += '\n';
        out.append(static_cast<size_t>(depth) * 2, ' ');
    }

    // Both object keys and string values pass through here, so a key with invalid UTF-8 is refused
    // too.
    void string(const std::string& text) {
        if (!validUtf8(text)) throw JsonWriteError("JSON text is not valid UTF-8");
        appendEscaped(out, text, slashes);
    }

    // Recurses once per nested value; `depth` serves only the indentation of the pretty layout.
    void write(const Tree& value, int depth) {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(value.template get<int64_t>());
            break;
        // Kept apart from the signed case: a value above the int64_t maximum would come out
        // negative if read as int64_t.
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(value.template get<uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: {
            double number = value.template get<double>();
            // Must come before formatDouble, which would write "inf" or "nan" without complaint.
            if (!std::isfinite(number)) throw JsonWriteError("Non-finite number has no JSON form");
            out += formatDouble(number);
            break;
        }
        case nlohmann::json::value_t::string:
            string(value.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                if (layout == JsonLayout::pretty) newline(depth + 1);
                write(item, depth + 1);
            }
            // The closing bracket goes on its own line only if there were items, so an empty array
            // stays "[]" in both layouts, as an empty object stays "{}".
            if (layout == JsonLayout::pretty && !value.empty()) newline(depth);
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (layout == JsonLayout::pretty) newline(depth + 1);
                string(it.key());
                out += layout == JsonLayout::pretty ? " : " : ":";
                write(it.value(), depth + 1);
            }
            if (layout == JsonLayout::pretty && !value.empty()) newline(depth);
            out += '}';
            break;
        }
        // A discarded value, such as parseTreeOrDiscarded returns for unreadable text, ends here
        // if it is passed on to be written.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            throw JsonWriteError("Value has no JSON form");
        }
    }
};

} // namespace

std::string writeJson(const nlohmann::json& value, SlashEscaping slashes, JsonLayout layout) {
    Writer<nlohmann::json> writer{slashes, layout, {}};
    writer.write(value, 0);
    // `out` is a member, not a local variable, so without the move the whole text would be copied.
    return std::move(writer.out);
}

std::string writeJson(const nlohmann::ordered_json& value, SlashEscaping slashes, JsonLayout layout) {
    Writer<nlohmann::ordered_json> writer{slashes, layout, {}};
    writer.write(value, 0);
    return std::move(writer.out);
}

std::string jsonQuoted(std::string_view text, SlashEscaping slashes) {
    std::string out;
    appendEscaped(out, text, slashes);
    return out;
}

namespace json {

namespace {

// [[noreturn]] on this and wrongType lets the conversions below end a branch with the call, with
// no return value to invent.
[[noreturn]] void missing(std::string_view key) {
    throw JsonReadError(JsonReadError::Kind::missingKey, fmt::format("missing key \"{}\"", key));
}

[[noreturn]] void wrongType(std::string_view what, std::string_view expected) {
    throw JsonReadError(JsonReadError::Kind::wrongType, fmt::format("\"{}\" is not {}", what, expected));
}

// The value of `key`, or none when it is missing or null.
std::optional<Element> field(Object object, std::string_view key) {
    Element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    if (value.is_null()) return std::nullopt;
    return value;
}

// Since field() folds null into absence, a key that is present but null is reported as missingKey,
// not wrongType.
Element required(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) missing(key);
    return *value;
}

} // namespace

Element parse(simdjson::dom::parser& parser, std::string_view text) {
    Element root;
    // A parser that already has the depth limit skips this allocation, so reusing one pays for it
    // only once. A failed allocation skips the parse and is thrown below like a syntax error.
    auto error = parser.max_depth() == jsonDepthLimit
                     ? simdjson::SUCCESS
                     : parser.allocate(std::max(text.size(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY),
                                       jsonDepthLimit);
    // The `true` lets simdjson copy the text into a padded buffer, because it reads past the end
    // and a string_view promises no readable bytes there.
    if (!error) error = parser.parse(text.data(), text.size(), true).get(root);
    if (error) {
        throw JsonReadError(JsonReadError::Kind::malformed,
                            std::string("not valid JSON: ") + simdjson::error_message(error));
    }
    return root;
}

nlohmann::json parseTree(std::string_view text) {
    struct TooDeep {};
    // nlohmann counts depth from 0 outside any container: a number inside 68 arrays is seen at 68
    // and passes, one inside 69 is stopped. Throwing ends the parse at once, whereas returning
    // false would only drop the value and read on.
    const auto bounded = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth >= static_cast<int>(jsonDepthLimit)) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text, bounded);
    } catch (const nlohmann::json::exception& error) {
        // Besides syntax errors, a number too large for a double (out_of_range).
        throw JsonReadError(JsonReadError::Kind::malformed, std::string("not valid JSON: ") + error.what());
    } catch (const TooDeep&) {
        throw JsonReadError(JsonReadError::Kind::malformed, tooDeepText());
    }
}

// Only JsonReadError is turned into a discarded value; other exceptions, such as running out of
// memory, still reach the caller. Test the result with is_discarded() before using it.
nlohmann::json parseTreeOrDiscarded(std::string_view text) {
    try {
        return parseTree(text);
    } catch (const JsonReadError&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string tooDeepText() { return fmt::format("not valid JSON: nested deeper than {} levels", jsonDepthLimit); }

Object asObject(Element value, std::string_view what) {
    Object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) wrongType(what, "an object");
    return object;
}

Array asArray(Element value, std::string_view what) {
    Array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) wrongType(what, "an array");
    return array;
}

std::string_view toString(Element value, std::string_view what) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) wrongType(what, "a string");
    return text;
}

int64_t toInt64(Element value, std::string_view what) {
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        return int64_t(value);
    // simdjson reports UINT64 only for integers above the int64_t maximum, so none of them could
    // fit.
    case simdjson::dom::element_type::UINT64:
        wrongType(what, "a 64-bit integer");
    case simdjson::dom::element_type::DOUBLE: {
        double number = double(value);
        // A whole number written with a fraction ("3.0") still names an integer.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            // The range test makes this cast defined: -2^63 is a valid int64_t, but 2^63 is not,
            // hence >= below and < above. So 1e3 gives 1000, while 3.5 and 1e19 are refused.
            return static_cast<int64_t>(number);
        }
        wrongType(what, "an integer");
    }
    default:
        wrongType(what, "an integer");
    }
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double toDouble(Element value, std::string_view what) {
    switch (value.type()) {
    case simdjson::dom::element_type::INT64:
        return static_cast<double>(int64_t(value));
    case simdjson::dom::element_type::UINT64:
        return static_cast<double>(uint64_t(value));
    case simdjson::dom::element_type::DOUBLE:
        return double(value);
    default:
        wrongType(what, "a number");
    }
}

// Only true and false are accepted; 0, 1 or "true" in quotes throws wrongType.
bool toBool(Element value, std::string_view what) {
    bool flag = false;
    if (value.get_bool().get(flag) != simdjson::SUCCESS) wrongType(what, "a boolean");
    return flag;
}

// The key serves twice, for the lookup and as the name in a type error. The view points into the
// parser's own storage, so copy the text if it must outlast the next parse.
std::string_view requiredString(Object object, std::string_view key) {
    return toString(required(object, key), key);
}
int64_t requiredInt64(Object object, std::string_view key) {
    return toInt64(required(object, key), key);
}
double requiredDouble(Object object, std::string_view key) {
    return toDouble(required(object, key), key);
}
bool requiredBool(Object object, std::string_view key) {
    return toBool(required(object, key), key);
}
Object requiredObject(Object object, std::string_view key) {
    return asObject(required(object, key), key);
}
Array requiredArray(Object object, std::string_view key) {
    return asArray(required(object, key), key);
}

std::optional<std::string_view> optionalString(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) return std::nullopt;
    return toString(*value, key);
}

// A present value that does not convert throws instead of giving none: 3.5 is an error here, not
// an absent key.
std::optional<int64_t> optionalInt64(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) return std::nullopt;
    return toInt64(*value, key);
}

std::optional<double> optionalDouble(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) return std::nullopt;
    return toDouble(*value, key);
}

// Test the optional and its content separately: a stored false gives an optional that holds a
// value and so counts as true itself.
std::optional<bool> optionalBool(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) return std::nullopt;
    return toBool(*value, key);
}

std::optional<Object> optionalObject(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) return std::nullopt;
    return asObject(*value, key);
}

// An empty array is returned as a present value; only a missing or null key gives none.
std::optional<Array> optionalArray(Object object, std::string_view key) {
    auto value = field(object, key);
    if (!value) return std::nullopt;
    return asArray(*value, key);
}

} // namespace json
} // namespace vellorin
