// The one JSON writer, the shared double format, and strict reading helpers.
//
// Writing: code builds a tree (nlohmann::json keeps object keys sorted,
// nlohmann::ordered_json keeps the order of insertion) and writes it here, so
// every file and message prints numbers and escapes the same way. Reading:
// simdjson's DOM through accessors that treat a missing, null or mistyped
// required key as an unreadable object; callers on a hot path may use
// simdjson's On-Demand API directly with the same rules.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <simdjson.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

// How deep any JSON text the system reads may nest: 64 levels beyond the
// deepest of its own formats (a bundle's template objects, 5 levels down).
// Readers refuse deeper text as malformed instead of recursing into it, so a
// crafted line in another device's log cannot exhaust the stack.
inline constexpr size_t jsonDepthLimit = 69;

// The shortest decimal text that reads back as the same double; a whole
// number keeps one zero after the point ("1700000000.0"), magnitudes from 1e16
// up or below 1e-4 use exponent notation ("1e+16", "1e-05"). Non-finite
// values have no JSON form; the writer refuses them.
std::string formatDouble(double value);
// The same text into `buffer`; its length.
size_t formatDouble(double value, char (&buffer)[64]);

enum class SlashEscaping { unescaped, escaped };
enum class JsonLayout { compact, pretty };

struct JsonWriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compact JSON text of the tree, no trailing newline. Object keys come in the
// tree's order (sorted for nlohmann::json). Throws JsonWriteError for a
// non-finite double. Pretty layout indents by two spaces with " : " after keys.
std::string writeJson(const nlohmann::json& value, SlashEscaping slashes = SlashEscaping::unescaped,
                      JsonLayout layout = JsonLayout::compact);
std::string writeJson(const nlohmann::ordered_json& value, SlashEscaping slashes = SlashEscaping::unescaped,
                      JsonLayout layout = JsonLayout::compact);

// One JSON string literal with its quotes.
std::string jsonQuoted(std::string_view text, SlashEscaping slashes = SlashEscaping::unescaped);
// The same appended to `out`.
void appendQuoted(std::string& out, std::string_view text, SlashEscaping slashes = SlashEscaping::unescaped);

// What is wrong with a JSON text or object: the text is not JSON (including
// invalid UTF-8), a required key is missing or null, or a value has the wrong type.
struct JsonReadError : std::runtime_error {
    enum class Kind { malformed, missingKey, wrongType };
    JsonReadError(Kind kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
    Kind kind;
};

namespace json {

using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

// Parses `text` with `parser`; the result lives as long as the parser's next
// parse. Throws JsonReadError(malformed), also for text nesting deeper than
// jsonDepthLimit.
Element parse(simdjson::dom::parser& parser, std::string_view text);

// A whole tree (for text that is rewritten or kept as it is), with the same
// depth limit. Throws JsonReadError(malformed).
nlohmann::json parseTree(std::string_view text);
// parseTree for readers that take anything unreadable as absent: a text that
// is not JSON, or nests too deep, gives a discarded value.
nlohmann::json parseTreeOrDiscarded(std::string_view text);
// The refusal of a text nesting deeper than jsonDepthLimit.
std::string tooDeepText();

Object asObject(Element value, std::string_view what = "value");
Array asArray(Element value, std::string_view what = "value");

// Required accessors throw JsonReadError(missingKey) for a missing or null key
// and JsonReadError(wrongType) otherwise; optional ones give none for a missing
// or null key and throw only for a wrong type. Integers accept a JSON number
// only when it is a whole number in range (3.0 yes, 3.5 no); doubles accept
// any number.
std::string_view requiredString(Object object, std::string_view key);
int64_t requiredInt64(Object object, std::string_view key);
double requiredDouble(Object object, std::string_view key);
bool requiredBool(Object object, std::string_view key);
Object requiredObject(Object object, std::string_view key);
Array requiredArray(Object object, std::string_view key);

std::optional<std::string_view> optionalString(Object object, std::string_view key);
std::optional<int64_t> optionalInt64(Object object, std::string_view key);
std::optional<double> optionalDouble(Object object, std::string_view key);
std::optional<bool> optionalBool(Object object, std::string_view key);
std::optional<Object> optionalObject(Object object, std::string_view key);
std::optional<Array> optionalArray(Object object, std::string_view key);

// Element conversions with the same rules (for array items and map values).
std::string_view toString(Element value, std::string_view what = "value");
int64_t toInt64(Element value, std::string_view what = "value");
double toDouble(Element value, std::string_view what = "value");
bool toBool(Element value, std::string_view what = "value");

// The records of a file of one JSON object a line, in order: a line `decode`
// throws for is counted in `unreadable` and skipped; empty lines are passed over.
template <class Decode>
auto decodedLines(std::string_view bytes, Decode decode, int64_t& unreadable) {
    std::vector<decltype(decode(bytes))> records;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            records.push_back(decode(line));
        } catch (const std::exception&) {
            ++unreadable;
        }
    }
    return records;
}

} // namespace json
} // namespace vellorin
