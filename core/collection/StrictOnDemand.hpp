// Strict readers over simdjson On-Demand for the collection's files, with the
// rules of the DOM helpers in core/base/Json: a required value that is null or
// of the wrong JSON type throws JsonReadError, integers refuse a fraction
// ("3.0" reads as 3, "3.5" does not), and a value nobody wants is still parsed
// whole so that malformed JSON anywhere in a record is an error.
//
// On-Demand values are read once, in document order; each reader consumes its
// value. The input must carry simdjson's padding (see padded copies below).
#pragma once

#include "core/base/Json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin::strict {

namespace od = simdjson::ondemand;

[[noreturn]] void fail(simdjson::error_code error, std::string_view what);
[[noreturn]] void wrongType(std::string_view what, std::string_view expected);
[[noreturn]] void missing(std::string_view key);

// Consumes a JSON null and says so; any other value is left unread.
bool takeNull(od::value& value, std::string_view what);

std::string_view string(od::value& value, std::string_view what);
int64_t int64(od::value& value, std::string_view what);
double number(od::value& value, std::string_view what);
bool boolean(od::value& value, std::string_view what);
od::object object(od::value& value, std::string_view what);
od::array array(od::value& value, std::string_view what);

// The same into a record's member, by the member's type. A map of texts is
// an object whose members are all text; it holds only the last of its key.
void read(od::value& value, std::string_view what, int64_t& out);
void read(od::value& value, std::string_view what, double& out);
void read(od::value& value, std::string_view what, bool& out);
void read(od::value& value, std::string_view what, std::string& out);
void read(od::value& value, std::string_view what, std::map<std::string, std::string>& out);

// Null reads as absent; any other value as `read(value, what, T&)` reads it.
template <typename T, typename Read>
void readOrAbsent(od::value& value, std::string_view what, std::optional<T>& out, Read&& read) {
    if (takeNull(value, what)) {
        out.reset();
        return;
    }
    T taken{};
    read(value, what, taken);
    out = std::move(taken);
}
template <typename T> void read(od::value& value, std::string_view what, std::optional<T>& out) {
    readOrAbsent(value, what, out, [](od::value& v, std::string_view w, T& taken) { read(v, w, taken); });
}

// Parses a value and drops it. A value nesting jsonDepthLimit levels or more
// is refused as malformed.
void skip(od::value& value);

// Calls f(key, value) for every member, in document order; f must consume the value.
template <typename F> void forEachField(od::object object, F&& f) {
    for (auto member : object) {
        std::string_view key;
        if (auto error = member.unescaped_key().get(key)) fail(error, "object key");
        od::value value;
        if (auto error = member.value().get(value)) fail(error, key);
        f(key, value);
    }
}

// Calls f(index, value) for every element, in order; f must consume the value.
template <typename F> void forEachItem(od::array array, std::string_view what, F&& f) {
    size_t index = 0;
    for (auto item : array) {
        od::value value;
        if (auto error = item.get(value)) fail(error, what);
        f(index++, value);
    }
}

// The input as simdjson wants it: the bytes followed by SIMDJSON_PADDING
// readable bytes. A string whose spare capacity covers the padding is used in
// place; otherwise `copy` receives the bytes with padding.
simdjson::padded_string_view padded(const std::string& bytes, simdjson::padded_string& copy);

// The same for one line of a file, of which `readableAfter` bytes past its end
// may be read: in place when they cover the padding, else copied into `scratch`.
simdjson::padded_string_view padded(std::string_view line, size_t readableAfter, std::vector<char>& scratch);

} // namespace vellorin::strict
