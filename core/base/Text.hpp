// Unicode text helpers over ICU: regular expressions, normalization, case,
// folding, user-perceived characters and general categories.
//
// Strings are UTF-8 std::string in and out. Wherever a rule counts positions or
// lengths, they are UTF-16 code units of the text, as ICU counts them. Invalid
// UTF-8 is never an error here: each bad sequence reads as U+FFFD (use
// isValidUtf8 first where bad bytes must be refused).
//
// Pitfall for anyone calling ICU directly: icu::RegexMatcher (and
// RegexPattern::matcher, reset) keeps a reference to its input string and
// does not copy it. Never pass a temporary; keep the UnicodeString alive for
// as long as the matcher is used. Regex below does this for you.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace vellorin::text {

enum class TextErrorKind {
    invalidPattern,  // the pattern does not compile
    invalidTemplate, // the replacement template names a missing group or ends in "$" or "\"
    matchFailure,    // ICU stopped during a match (stack or time limit)
};

struct TextError : std::runtime_error {
    TextError(TextErrorKind kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
    TextErrorKind kind;
};

// --- Conversion ----------------------------------------------------------------

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Unicode scalar values; an unpaired surrogate in UTF-16 or a bad UTF-8
// sequence becomes U+FFFD.
std::u32string toScalars(std::string_view utf8);
std::string fromScalars(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

// Well-formed UTF-8: no bad lead or continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// `bytes` after a leading UTF-8 byte-order mark, if it starts with one.
inline std::string_view withoutByteOrderMark(std::string_view bytes) {
    return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// What a well-formed UTF-8 sequence that begins with the byte `lead` is: its
// length (1 for ASCII, 0 when none begins so) and the bounds of its second
// byte; any later ones are continuation bytes, 0x80 to 0xBF.
struct Utf8Lead {
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
};
constexpr Utf8Lead utf8Lead(unsigned char lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

// How many line feeds `bytes` holds.
size_t lineFeedsIn(std::string_view bytes);

// Text a stored field may hold: U+001F separates the fields of an Anki note
// and NUL ends a C string, so no C0 control but tab and line feed stays.
// `firstControl` is the first other than those and carriage return (a line
// end); none when the text has none.
std::optional<char32_t> firstControl(std::string_view text);
// Carriage returns made line feeds (a CR LF pair one line feed), and every
// other control but tab a space. `replaced`, when given, gains the number of
// spaces put in.
std::string withoutControls(std::string_view text, size_t* replaced = nullptr);
// "U+001F", as an error names a character.
std::string codePointName(char32_t scalar);

// "%XX" sequences decoded; none when a "%" is not followed by two hexadecimal
// digits or the decoded bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// --- Lengths -------------------------------------------------------------------

int32_t utf16Length(std::string_view utf8);

// Extended grapheme clusters (characters as the user perceives them).
int64_t graphemeCount(std::string_view utf8);
// The first / last `count` grapheme clusters; a shorter text comes back whole.
std::string graphemePrefix(std::string_view utf8, int64_t count);
std::string graphemeSuffix(std::string_view utf8, int64_t count);

// --- Normalization, case and folding -------------------------------------------

std::string nfd(std::string_view utf8);
std::string nfc(std::string_view utf8);

// Unicode default lower-casing, no locale (the root locale's rules).
std::string lowercased(std::string_view utf8);

// For comparisons only, never for display: full case folding, NFD, then every
// nonspacing mark (Mn) dropped. "Élève" and "eleve" fold alike; "ß" folds to
// "ss". The result stays decomposed.
std::string folded(std::string_view utf8);

// Removes White_Space scalars (spaces, tabs, line ends, U+0085, U+00A0, ...)
// from both ends.
std::string trimmed(std::string_view utf8);

// Outside text (a service's message) as a label shows it: on one line, without
// the characters that would reorder or hide the text around it, and at most
// `longest` characters, an ellipsis marking the cut.
std::string shownLine(std::string_view text, int64_t longest = 300);

// Text made safe inside HTML elements and quoted attributes: & < > " escaped.
std::string escapedHTML(std::string_view text);

// --- General categories (u_charType) -------------------------------------------

// The UCharCategory value of the scalar (U_UPPERCASE_LETTER, ...).
int8_t generalCategory(char32_t scalar);
bool isLetter(char32_t scalar);         // Lu Ll Lt Lm Lo
bool isNumber(char32_t scalar);         // Nd Nl No
bool isLetterOrNumber(char32_t scalar); // L* N*
bool isMark(char32_t scalar);           // Mn Mc Me
bool isPunctuation(char32_t scalar);    // Pc Pd Ps Pe Pi Pf Po
bool isSpaceSeparator(char32_t scalar); // Zs Zl Zp
bool isWhitespace(char32_t scalar);     // the White_Space property
bool isAlphabetic(char32_t scalar);     // the Alphabetic property

// --- Regular expressions -------------------------------------------------------

// One capture group of a match; start and end are UTF-16 offsets into the
// searched text. A group that took no part in the match has start == end == -1
// and an empty text.
struct MatchGroup {
    int32_t start = -1;
    int32_t end = -1;
    std::string text;
    bool matched() const { return start >= 0; }
};

// groups[0] is the whole match, groups[n] capture group n.
struct RegexMatch {
    std::vector<MatchGroup> groups;
    int32_t start() const { return groups[0].start; }
    int32_t end() const { return groups[0].end; }
    const std::string& text() const { return groups[0].text; }
};

// A compiled ICU regular expression (inline flags such as "(?is)", "\b", lazy
// quantifiers, back references). Compiled once; copies share the compiled
// pattern, and every call makes its own matcher, so one Regex may be used from
// many threads at once.
class Regex {
public:
    // Throws TextError(invalidPattern) with ICU's error name and the offset.
    explicit Regex(std::string_view pattern);

    const std::string& pattern() const { return pattern_; }

    // A match anywhere in the text.
    bool contains(std::string_view text) const;
    // The whole text matches.
    bool matchesWhole(std::string_view text) const;

    // The first match starting at or after UTF-16 offset `fromUtf16`.
    std::optional<RegexMatch> firstMatch(std::string_view text, int32_t fromUtf16 = 0) const;
    // Every non-overlapping match, in order.
    std::vector<RegexMatch> allMatches(std::string_view text) const;

    // Every match replaced by the ICU template ("$1", "${name}", "\$" for a
    // dollar sign). Throws TextError(invalidTemplate) on a bad template.
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

    // The pieces between matches, in order, empty pieces kept (a text with no
    // match is one piece; the empty text is one empty piece). Capture groups
    // are not added to the pieces.
    std::vector<std::string> split(std::string_view text) const;

    // `literal` with every metacharacter escaped, for building a pattern.
    static std::string escaped(std::string_view literal);
    // `literal` escaped for use inside a replacement template ("$" and "\").
    static std::string escapedTemplate(std::string_view literal);

private:
    std::string pattern_;
    std::shared_ptr<const icu::RegexPattern> compiled_;
};

} // namespace vellorin::text
