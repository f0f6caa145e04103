// Strict On-Demand readers: simdjson's error codes become JsonReadError kinds.
#include "core/collection/StrictOnDemand.hpp"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace vellorin::strict {

// Turns simdjson's error codes into JsonReadError exceptions, so a caller of these readers handles
// no codes itself. Each typed reader calls its getter, reports INCORRECT_TYPE through wrongType
// with the type it expected, and hands other codes to fail, which sorts them into wrong type or
// malformed. The read overloads and skipNested are built on those readers, so wanted and unwanted
// values meet the same checks. The padded functions serve the step before: they prepare the buffer
// to be parsed, which must outlive the values read from it.
void fail(simdjson::error_code error, std::string_view what) {
    if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE)
        wrongType(what, "of the expected type");
    throw JsonReadError(JsonReadError::Kind::malformed,
                        fmt::format("not valid JSON at \"{}\": {}", what, simdjson::error_message(error)));
}

void wrongType(std::string_view what, std::string_view expected) {
    throw JsonReadError(JsonReadError::Kind::wrongType, fmt::format("\"{}\" is not {}", what, expected));
}

void missing(std::string_view key) {
    throw JsonReadError(JsonReadError::Kind::missingKey, fmt::format("missing key \"{}\"", key));
}

bool takeNull(od::value& value, std::string_view what) {
    bool isNull = false;
    if (auto error = value.is_null().get(isNull)) fail(error, what);
    return isNull;
}

// The view points into the parser's own string buffer, where the text is unescaped, and lasts only
// until that parser starts another document. Copy it to keep it, as the std::string overload of
// read does.
std::string_view string(od::value& value, std::string_view what) {
    std::string_view text;
    if (auto error = value.get_string().get(text)) {
        if (error == simdjson::INCORRECT_TYPE) wrongType(what, "a string");
        fail(error, what);
    }
    return text;
}

namespace {

// get_number reports a value of another type as a malformed number; ask first.
void requireNumber(od::value& value, std::string_view what, std::string_view expected) {
    od::json_type type;
    // Asking for the type only peeks at the value, so the caller can still read the number
    // afterwards.
    if (auto error = value.type().get(type)) fail(error, what);
    if (type != od::json_type::number) wrongType(what, expected);
}

} // namespace

int64_t int64(od::value& value, std::string_view what) {
    requireNumber(value, what, "an integer");
    od::number parsed;
    if (auto error = value.get_number().get(parsed)) {
        if (error == simdjson::INCORRECT_TYPE) wrongType(what, "an integer");
        fail(error, what);
    }
    switch (parsed.get_number_type()) {
    case od::number_type::signed_integer:
        return parsed.get_int64();
    case od::number_type::unsigned_integer:
        // simdjson reports the unsigned type only for integers past the signed range, so
        // 9223372036854775808 ends here. wrongType never returns, so control can't fall into the
        // next case.
        wrongType(what, "a 64-bit integer");
    case od::number_type::floating_point_number: {
        // A whole number written with a fraction ("3.0") still names an integer.
        const double real = parsed.get_double();
        // The range test must come before the cast, which is undefined for a double outside
        // int64_t. The upper bound is exclusive because 2^63 itself doesn't fit:
        // 9223372036854775807.0 rounds up to it as a double and is refused, while -2^63 is
        // accepted.
        if (std::trunc(real) == real && real >= -9223372036854775808.0 && real < 9223372036854775808.0)
            return static_cast<int64_t>(real);
        wrongType(what, "an integer");
    }
    }
    wrongType(what, "an integer");
}

// Integers are accepted too: 3 reads as 3.0.
double number(od::value& value, std::string_view what) {
    requireNumber(value, what, "a number");
    double real = 0;
    if (auto error = value.get_double().get(real)) {
        if (error == simdjson::INCORRECT_TYPE) wrongType(what, "a number");
        fail(error, what);
    }
    return real;
}

bool boolean(od::value& value, std::string_view what) {
    bool flag = false;
    if (auto error = value.get_bool().get(flag)) {
        if (error == simdjson::INCORRECT_TYPE) wrongType(what, "a boolean");
        fail(error, what);
    }
    return flag;
}

void read(od::value& value, std::string_view what, int64_t& out) {
    out = int64(value, what);
}
void read(od::value& value, std::string_view what, double& out) {
    out = number(value, what);
}
void read(od::value& value, std::string_view what, bool& out) {
    out = boolean(value, what);
}
void read(od::value& value, std::string_view what, std::string& out) {
    // Made to its length, then moved in: assigning would round the capacity up.
    out = std::string(string(value, what));
}
void read(od::value& value, std::string_view what, std::map<std::string, std::string>& out) {
    // Entries from an earlier read are dropped first. If a member then turns out not to be text,
    // the exception leaves the map with the members read before it.
    out.clear();
    forEachField(object(value, what), [&](std::string_view name, od::value& v) {
        out.insert_or_assign(std::string(name), std::string(string(v, name)));
    });
}

od::object object(od::value& value, std::string_view what) {
    od::object result;
    if (auto error = value.get_object().get(result)) {
        if (error == simdjson::INCORRECT_TYPE) wrongType(what, "an object");
        fail(error, what);
    }
    return result;
}

od::array array(od::value& value, std::string_view what) {
    od::array result;
    if (auto error = value.get_array().get(result)) {
        if (error == simdjson::INCORRECT_TYPE) wrongType(what, "an array");
        fail(error, what);
    }
    return result;
}

namespace {

// Walks the value recursively and sends every leaf through its typed reader, because On-Demand
// doesn't check the content of values it merely passes over.
void skipNested(od::value& value, size_t depth) {
    od::json_type type;
    if (auto error = value.type().get(type)) fail(error, "value");
    const bool nests = type == od::json_type::object || type == od::json_type::array;
    // Checked before descending, so hostile or broken nesting can't grow the recursion without
    // bound. Scalars don't nest and pass at any depth.
    if (nests && depth >= jsonDepthLimit) fail(simdjson::DEPTH_ERROR, "value");
    switch (type) {
    case od::json_type::object:
        forEachField(object(value, "value"), [&](std::string_view, od::value& v) { skipNested(v, depth + 1); });
        return;
    case od::json_type::array:
        forEachItem(array(value, "value"), "value", [&](size_t, od::value& v) { skipNested(v, depth + 1); });
        return;
    case od::json_type::number:
        number(value, "value");
        return;
    case od::json_type::string:
        string(value, "value");
        return;
    case od::json_type::boolean:
        boolean(value, "value");
        return;
    case od::json_type::null:
        // The type is judged from the first character alone, so a misspelt null can get this far;
        // it must be refused as malformed.
        if (!takeNull(value, "value")) fail(simdjson::N_ATOM_ERROR, "value");
        return;
    }
}

} // namespace

void skip(od::value& value) {
    skipNested(value, 0);
}

// The result owns nothing: it points into `bytes` or into `copy`, so whichever was used must stay
// alive and unmodified while parsing.
simdjson::padded_string_view padded(const std::string& bytes, simdjson::padded_string& copy) {
    if (bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING)
        return simdjson::padded_string_view(bytes.data(), bytes.size(), bytes.capacity());
    copy = simdjson::padded_string(bytes.data(), bytes.size());
    return simdjson::padded_string_view(copy.data(), copy.size(), copy.size() + simdjson::SIMDJSON_PADDING);
}

simdjson::padded_string_view padded(std::string_view line, size_t readableAfter, std::vector<char>& scratch) {
    const size_t room = line.size() + simdjson::SIMDJSON_PADDING;
    if (readableAfter >= simdjson::SIMDJSON_PADDING) return simdjson::padded_string_view(line.data(), line.size(), room);
    // Resizing may move the buffer, so a view returned earlier from the same `scratch` is no
    // longer valid. Reusing one `scratch` for many lines saves allocations once it has grown.
    scratch.resize(room);
    std::memcpy(scratch.data(), line.data(), line.size());
    // Overwrites what a longer previous line may have left there, since resize clears only newly
    // added elements.
    std::memset(scratch.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(scratch.data(), line.size(), room);
}

} // namespace vellorin::strict
