// The words of a `cards` run as read from its arguments, the errors that end
// it, and the reading of the numbers and lists in its texts.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin::CardsCLI {

struct CardsError : std::runtime_error {
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
};

// The answer was printed already; the run ends with status 1.
struct ExitSilently {};

struct Options {
    std::vector<std::string> words;
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;

    // Flags that never take a value; every other option takes the next word
    // unless it starts with "--".
    static const std::set<std::string>& valueless();

    explicit Options(const std::vector<std::string>& args);
    std::optional<std::string> string(const std::string& name) const;
    std::optional<int64_t> integer(const std::string& name) const;
    bool flag(const std::string& name) const { return flags.count(name) > 0; }
    std::vector<std::string> all(const std::string& name) const;

    FieldMap fields(const NotetypeMeta* notetype, bool requireKnown) const;
    std::vector<std::pair<std::string, std::string>> images() const;
};

// "Name=Value" split at the first "=" after any leading ones; none when a side is empty.
std::optional<std::pair<std::string, std::string>> splitPair(std::string_view value);

// A whole decimal number with an optional sign, none past the 64-bit range.
std::optional<int64_t> parseInteger(std::string_view text);
// ["a", "b"]: names as the answers list them.
std::string quotedList(const std::vector<std::string>& names);

} // namespace vellorin::CardsCLI
