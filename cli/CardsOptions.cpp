/*
 * Sorts the arguments of a run into loose words, options with values and bare flags, then answers
 * typed questions about them. The constructor does the sorting once, and the readers only look
 * things up afterwards. Integers, fields and images are all built on the two plain lookups, one
 * giving the last value of an option and one giving every value. The two parsing helpers report
 * bad text as an empty optional, and the integer and field readers turn that into a CardsError
 * naming the option.
 */
#include "cli/CardsOptions.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vellorin::CardsCLI {

// --- Options -------------------------------------------------------------------------

const std::set<std::string>& Options::valueless() {
    // A name missing here takes the word after it as its value. Because "force" is listed,
    // "--force Paris" leaves Paris among the words.
    static const std::set<std::string> names = {"force",  "dry-run", "include-deleted", "every-deck",
                                                "notes",  "csv",     "html",            "no-html",
                                                "header", "no-header", "no-formatting", "update"};
    return names;
}

Options::Options(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.starts_with("--")) {
            std::string name = arg.substr(2);
            // An option at the very end, or followed by another "--" word, becomes a flag. A
            // single dash does not stop a value, so "--timezone -5" stores "-5".
            if (!valueless().count(name) && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                values[name].push_back(args[++i]);
            } else {
                flags.insert(name);
            }
        } else {
            words.push_back(arg);
        }
    }
}

std::optional<std::string> Options::string(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end() || found->second.empty())
        return std::nullopt;
    // When an option is repeated the last value wins; all() keeps them in the order given.
    return found->second.back();
}

std::optional<int64_t> Options::integer(const std::string& name) const {
    auto text = string(name);
    if (!text)
        return std::nullopt;
    auto value = parseInteger(*text);
    if (!value)
        throw CardsError(fmt::format("--{} takes a whole number, not \"{}\"", name, *text));
    return value;
}

std::vector<std::string> Options::all(const std::string& name) const {
    auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::pair<std::string, std::string>> splitPair(std::string_view value) {
    // Leading "=" signs are skipped and later ones stay in the value: "=Front=a=b" has start 1 and
    // equals 6, giving "Front" and "a=b".
    size_t start = value.find_first_not_of('=');
    if (start == std::string_view::npos)
        return std::nullopt;
    size_t equals = value.find('=', start);
    if (equals == std::string_view::npos)
        return std::nullopt;
    std::string name(value.substr(start, equals - start));
    std::string rest(value.substr(equals + 1));
    if (name.empty() || rest.empty())
        return std::nullopt;
    return std::pair{name, rest};
}

FieldMap Options::fields(const NotetypeMeta* notetype, bool requireKnown) const {
    FieldMap map;
    for (const std::string& value : all("field")) {
        auto pair = splitPair(value);
        if (!pair)
            throw CardsError("--field expects Name=Value, got \"" + value + "\"");
        map[pair->first] = pair->second;
    }
    const std::vector<std::string> none;
    const auto& names = notetype ? notetype->fields : none;
    // These shorthands run after --field and overwrite it. --front and --text both fill the first
    // field, so --text wins when both are given.
    if (auto front = string("front"); front && !names.empty())
        map[names[0]] = *front;
    if (auto back = string("back"); back && names.size() >= 2)
        map[names[1]] = *back;
    if (auto text = string("text"); text && !names.empty())
        map[names[0]] = *text;
    if (requireKnown)
        for (const auto& [name, value] : map)
            if (std::find(names.begin(), names.end(), name) == names.end())
                throw CardsError("no field \"" + name + "\" — this notetype has " + quotedList(names));
    return map;
}

std::vector<std::pair<std::string, std::string>> Options::images() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& value : all("image"))
        if (auto pair = splitPair(value))
            out.push_back(*pair);
    return out;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    // The number is built below zero because the negative range reaches one further: "-42" goes 0,
    // -4, -42.
    int64_t value = 0;
    bool negative = text[0] == '-';
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, text[i] - '0', &value))
            return std::nullopt;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 is refused without a minus
        // sign and accepted with one.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

} // namespace vellorin::CardsCLI
