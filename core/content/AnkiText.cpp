// Anki's derived note and card values. The digests go through OpenSSL's EVP
// interface; the regular expressions are compiled once and shared read-only.
#include "core/content/AnkiText.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/content/ReplaceEach.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vellorin::AnkiText {

namespace {

// Derives the values that Anki keeps for a note or card, with no state besides constants and
// regular expressions built on first use. The guid and the checksum each read the leading bytes of
// a digest as one big-endian number, and digest throws when OpenSSL fails or yields fewer than N
// bytes. The checksum hashes the stripped text, whose last step decodes character references, so a
// change to either changes checksums. The card JSON stands apart: it merges an old object with new
// numbers in a fixed key order.
template <size_t N> std::array<unsigned char, N> digest(const EVP_MD* algorithm, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, algorithm, nullptr) != 1 || length < N)
        throw std::logic_error("message digest failed");
    std::array<unsigned char, N> prefix{};
    std::copy_n(out.begin(), N, prefix.begin());
    return prefix;
}

// The first byte is the most significant: 01 02 gives 1 * 256 + 2 = 258. With a count above 8 the
// leading bytes would be shifted out.
uint64_t bigEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

struct NamedReference {
    std::string_view name;
    std::string_view value;
};

constexpr std::array<NamedReference, 35> namedReferences{{
    {"amp", "&"},         {"lt", "<"},         {"gt", ">"},          {"quot", "\""},
    {"apos", "'"},        {"nbsp", "\u00A0"},  {"rsquo", "\u2019"},  {"lsquo", "\u2018"},
    {"rdquo", "\u201D"},  {"ldquo", "\u201C"}, {"hellip", "\u2026"}, {"ndash", "\u2013"},
    {"mdash", "\u2014"},  {"laquo", "\u00AB"}, {"raquo", "\u00BB"},  {"eacute", "\u00E9"},
    {"egrave", "\u00E8"}, {"ecirc", "\u00EA"}, {"agrave", "\u00E0"}, {"acirc", "\u00E2"},
    {"ccedil", "\u00E7"}, {"ocirc", "\u00F4"}, {"ucirc", "\u00FB"},  {"ugrave", "\u00F9"},
    {"icirc", "\u00EE"},  {"iuml", "\u00EF"},  {"euml", "\u00EB"},   {"uuml", "\u00FC"},
    {"ouml", "\u00F6"},   {"auml", "\u00E4"},  {"szlig", "\u00DF"},  {"deg", "\u00B0"},
    {"times", "\u00D7"},  {"euro", "\u20AC"},  {"copy", "\u00A9"},
}};

// The character of one reference body ("#233", "#xE9", "eacute"), or none.
std::optional<std::string> referenceValue(std::string_view body) {
    if (body.front() != '#') {
        for (const auto& reference : namedReferences)
            if (reference.name == body) return std::string(reference.value);
        return std::nullopt;
    }
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    uint32_t number = 0;
    // The prefix is cut off first: "#xE9" leaves "E9", read in base 16 as 233. A number too large
    // for 32 bits sets ec, and a stray character leaves ptr short of the end; either way there is
    // no value.
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number, hex ? 16 : 10);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    if (number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return std::nullopt;
    std::string out;
    text::appendUtf8(out, static_cast<char32_t>(number));
    return out;
}

void replaceNoBreakSpaces(std::string& text) {
    static constexpr std::string_view noBreakSpace = "\u00A0";
    size_t at = 0;
    while ((at = text.find(noBreakSpace, at)) != std::string::npos) {
        text.replace(at, noBreakSpace.size(), " ");
        at += 1;
    }
}

// printf("%.Nf"), then trailing zeros dropped down to one after the point.
std::string fixedDecimals(double value, int decimals) {
    // Needs at least one decimal: 0.9000 becomes 0.9 and 5.0000 becomes 5.0, but without a point
    // "10" would lose its zero.
    std::string text = fmt::format("{:.{}f}", value, decimals);
    while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.')
        text.pop_back();
    return text;
}

} // namespace

std::string guid(int64_t noteId) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&()*+,-./:;<=>?@[]^_`{|}~";
    const auto prefix = digest<8>(EVP_sha256(), fmt::format("veruduva-note-{}", noteId));
    uint64_t value = bigEndian(prefix.data(), prefix.size());
    std::string digits;
    while (true) {
        // Digits come out lowest first and are reversed at the end. The value 91 gives 'a'
        // (remainder 0), then 1 gives 'b', so the result is "ba"; 0 still gives one digit, "a".
        digits.push_back(alphabet[value % 91]);
        if (value <= 90) break;
        value /= 91;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string stripped(std::string_view html) {
    static const text::Regex media(
        R"re((?si)<(?:img|audio)\b[^>]*?\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^ >]+))[^>]*>)re");
    static const text::Regex object(
        R"re((?si)<object\b[^>]*?\bdata\s*=\s*(?:"([^"]*)"|'([^']*)'|([^ >]+))[^>]*>)re");
    // Comments, styles and scripts stand before the plain tag in the alternation, so that their
    // content goes too and not just the tags around it.
    static const text::Regex markup(
        R"re((?si)<!--.*?-->|<style.*?>.*?</style>|<script.*?>.*?</script>|<.*?>)re");
    // File names must be taken out before the markup pattern runs, since that deletes whole tags
    // with their attributes. Only one of the three groups matches, depending on the quoting, and
    // the others add nothing.
    std::string out = media.replaceAll(html, " $1$2$3 ");
    out = object.replaceAll(out, " $1$2$3 ");
    out = markup.replaceAll(out, "");
    // Decoding comes last: an escaped "&lt;b&gt;" is text to keep, and decoded any earlier it
    // would be removed as a tag.
    return decodeEntities(out, NoBreakSpaces::replaced);
}

int64_t checksum(std::string_view html) {
    const auto prefix = digest<4>(EVP_sha1(), stripped(html));
    return static_cast<int64_t>(bigEndian(prefix.data(), prefix.size()));
}

// Foreign members come first, sorted by key, then the own keys in the order of ownKeys. Old data
// {"pos":7,"x":1} with position 3 and nothing else gives {"x":1,"pos":7}, because a position
// already there is kept.
std::string cardData(std::string_view existing, std::optional<double> stability,
                     std::optional<double> difficulty, double retention, double decay,
                     std::optional<double> lastReviewSeconds, std::optional<int64_t> position) {
    static constexpr std::array<std::string_view, 6> ownKeys{"pos", "s", "d", "dr", "decay", "lrt"};
    nlohmann::json parsed;
    try {
        parsed = json::parseTree(existing);
    } catch (const JsonReadError&) {
        // Data that does not read as JSON is not kept.
    }
    const bool hasMembers = parsed.is_object();

    std::vector<std::pair<std::string, std::string>> own; // key, number text
    if (position && !(hasMembers && parsed.contains("pos")))
        own.emplace_back("pos", std::to_string(*position));
    // Stability and difficulty count only as a pair. When either is missing, none of these four is
    // written anew, and those in the old data pass through the loop below.
    if (stability && difficulty) {
        own.emplace_back("s", fixedDecimals(*stability, 4));
        own.emplace_back("d", fixedDecimals(*difficulty, 3));
        own.emplace_back("dr", fixedDecimals(retention, 2));
        own.emplace_back("decay", fixedDecimals(decay, 3));
    }
    if (lastReviewSeconds)
        own.emplace_back("lrt", std::to_string(static_cast<int64_t>(std::floor(*lastReviewSeconds))));

    std::vector<std::string> keys;
    if (hasMembers) {
        // Own keys are left out here because they are appended as a block below; otherwise they
        // would be written twice.
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            if (std::find(ownKeys.begin(), ownKeys.end(), it.key()) == ownKeys.end())
                keys.push_back(it.key());
        // String order compares canonically equivalent texts alike: sort by
        // the code points of the composed forms.
        std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
            return text::nfc(a) < text::nfc(b);
        });
    }
    keys.insert(keys.end(), ownKeys.begin(), ownKeys.end());

    std::vector<std::string> members;
    for (const auto& key : keys) {
        auto mine =
            std::find_if(own.begin(), own.end(), [&](const auto& entry) { return entry.first == key; });
        if (mine != own.end()) {
            members.push_back(fmt::format("\"{}\":{}", key, mine->second));
        } else if (hasMembers && parsed.contains(key)) {
            try {
                members.push_back(jsonQuoted(key, SlashEscaping::escaped) + ":" +
                                  writeJson(parsed.at(key), SlashEscaping::escaped));
            } catch (const JsonWriteError&) {
                // A member the writer cannot encode is left out.
            }
        }
    }
    return fmt::format("{{{}}}", fmt::join(members, ","));
}

std::string decodeEntities(std::string_view input, NoBreakSpaces noBreakSpaces) {
    // This return also skips the no-break space step: without an "&", such spaces written as
    // characters remain even when replaced is asked for.
    if (input.find('&') == std::string_view::npos) return std::string(input);
    static const text::Regex reference("&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);");
    std::string out = content::replaceEach(reference, input, [](const text::RegexMatch& match) {
        return referenceValue(match.groups[1].text).value_or(match.text());
    });
    // Runs on the decoded text so that it also catches no-break spaces that came from references
    // such as "&nbsp;".
    if (noBreakSpaces == NoBreakSpaces::replaced) replaceNoBreakSpaces(out);
    return out;
}

} // namespace vellorin::AnkiText
