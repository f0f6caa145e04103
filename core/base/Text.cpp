// ICU behind the text helpers. Every ICU object that holds a reference to its
// input (RegexMatcher, BreakIterator) is given a named UnicodeString that
// outlives it; nothing here passes a temporary.
#include "core/base/Text.hpp"

#include <cstring>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace vellorin::text {

namespace {

// U8_NEXT counts in int32_t; longer texts are walked in the same way with a
// 64-bit index.
template <typename F> void forEachScalar(std::string_view utf8, F&& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const int64_t length = static_cast<int64_t>(utf8.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t begin = i;
        UChar32 c;
        // The macro moves i past the sequence it read, so f receives the scalar with its byte
        // range [begin, i): "é" at offset 0 gives 0 and 2. An ill-formed sequence arrives as
        // U+FFFD, still with the range of the bytes it covers.
        U8_NEXT_OR_FFFD(s, i, length, c);
        f(static_cast<char32_t>(c), begin, i);
    }
}

std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern,
                                               const icu::UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    // Each call gets a matcher of its own, so the const methods of one Regex share no match state.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        throw TextError(TextErrorKind::matchFailure,
                        fmt::format("cannot start a regular expression match: {}", u_errorName(status)));
    return matcher;
}

void checkMatchStatus(UErrorCode status) {
    // ICU's find and matches return false on an error as well as on no match. Callers must
    // therefore come here before they trust a false result.
    if (U_FAILURE(status))
        throw TextError(TextErrorKind::matchFailure,
                        fmt::format("regular expression match failed: {}", u_errorName(status)));
}

RegexMatch currentMatch(const icu::RegexMatcher& matcher, const icu::UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = matcher.groupCount();
    RegexMatch match;
    // Group 0 is the whole match, so there is one entry more than the pattern has groups.
    match.groups.resize(static_cast<size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        checkMatchStatus(status);
        MatchGroup& group = match.groups[static_cast<size_t>(g)];
        // A group that took no part reports -1 without an error and keeps its default entry. For
        // "(a)|(b)" on "b", group 1 is left so and group 2 holds "b". Offsets are in UTF-16 units,
        // not bytes.
        if (start < 0) continue;
        group.start = start;
        group.end = end;
        group.text = toUtf8(input.tempSubStringBetween(start, end));
    }
    return match;
}

const icu::Normalizer2& normalizer(UNormalization2Mode mode) {
    UErrorCode status = U_ZERO_ERROR;
    // Any mode other than decompose gives NFC. ICU owns both instances, so they must not be
    // deleted.
    const icu::Normalizer2* n = mode == UNORM2_DECOMPOSE ? icu::Normalizer2::getNFDInstance(status)
                                                         : icu::Normalizer2::getNFCInstance(status);
    // The data is built into libicudata; failing here means a broken install.
    if (U_FAILURE(status) || !n) throw std::logic_error("ICU normalization data is missing");
    return *n;
}

std::string normalized(std::string_view utf8, UNormalization2Mode mode) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toUnicode(utf8);
    const icu::UnicodeString out = normalizer(mode).normalize(input, status);
    if (U_FAILURE(status)) throw std::logic_error("ICU normalization failed");
    return toUtf8(out);
}

// Break iterators are costly to make and not safe to share, so each thread
// keeps one.
icu::BreakIterator& characterIterator() {
    // The lambda runs at a thread's first use. The root locale keeps the boundaries independent of
    // the user's region. Since all callers on a thread share the iterator, each sets its own text
    // before moving it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::logic_error("ICU break iterator data is missing");
        return it;
    }();
    return *iterator;
}

bool inCategories(char32_t scalar, uint32_t mask) {
    // The macro turns the category into a single bit, so a mask may join several categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

} // namespace

// --- Conversion ----------------------------------------------------------------

icu::UnicodeString toUnicode(std::string_view utf8) {
    // ICU strings count in int32_t, so the text must be shorter than 2 GB. Ill-formed sequences
    // become U+FFFD, so a round trip through toUtf8 does not bring the original bytes back.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::u32string toScalars(std::string_view utf8) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is always room enough.
    out.reserve(utf8.size());
    forEachScalar(utf8, [&](char32_t c, int64_t, int64_t) { out.push_back(c); });
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates and values above the Unicode range are replaced, so what is appended is
    // well-formed whatever the caller passes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // The lead byte holds the top bits and each following byte six more: U+20AC gives 0xE2,
        // 0x82, 0xAC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        appendUtf8(out, c);
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        // c turns negative for truncated, overlong and surrogate sequences alike. Empty input
        // never gets here and counts as valid.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// --- Lengths -------------------------------------------------------------------

int32_t utf16Length(std::string_view utf8) {
    int64_t units = 0;
    // Scalars above U+FFFF take a surrogate pair, so "a" followed by U+1F600 has length 3.
    forEachScalar(utf8, [&](char32_t c, int64_t, int64_t) { units += c > 0xFFFF ? 2 : 1; });
    return static_cast<int32_t>(units);
}

int64_t graphemeCount(std::string_view utf8) {
    const icu::UnicodeString input = toUnicode(utf8);
    icu::BreakIterator& it = characterIterator();
    it.setText(input);
    int64_t count = 0;
    // setText leaves the iterator at the start, so each next() ends one grapheme: "e" with a
    // combining accent counts once, and empty text gives 0 at once.
    for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next())
        ++count;
    it.setText(icu::UnicodeString()); // drop the reference to `input`
    return count;
}

std::string graphemePrefix(std::string_view utf8, int64_t count) {
    const icu::UnicodeString input = toUnicode(utf8);
    icu::BreakIterator& it = characterIterator();
    it.setText(input);
    int32_t end = 0;
    for (int64_t n = 0; n < count; ++n) {
        const int32_t b = it.next();
        // The end moves only to a real boundary, so a count beyond the text returns all of it, and
        // a count of zero or less returns nothing.
        if (b == icu::BreakIterator::DONE) break;
        end = b;
    }
    it.setText(icu::UnicodeString());
    return toUtf8(input.tempSubStringBetween(0, end));
}

std::string graphemeSuffix(std::string_view utf8, int64_t count) {
    const icu::UnicodeString input = toUnicode(utf8);
    icu::BreakIterator& it = characterIterator();
    it.setText(input);
    // Starts at the end of the text and steps back one boundary per grapheme: for "abcd" and 2,
    // start goes 4, 3, 2 and "cd" is returned. Too large a count stops at the beginning.
    int32_t start = it.last();
    for (int64_t n = 0; n < count; ++n) {
        const int32_t b = it.previous();
        if (b == icu::BreakIterator::DONE) break;
        start = b;
    }
    it.setText(icu::UnicodeString());
    return toUtf8(input.tempSubString(start));
}

// --- Normalization, case and folding -------------------------------------------

std::string nfd(std::string_view utf8) {
    return normalized(utf8, UNORM2_DECOMPOSE);
}
std::string nfc(std::string_view utf8) {
    return normalized(utf8, UNORM2_COMPOSE);
}

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString s = toUnicode(utf8);
    // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
    // become a dotless "ı".
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

std::string folded(std::string_view utf8) {
    icu::UnicodeString s = toUnicode(utf8);
    // Folding comes first, then decomposition splits accents off so that the loop can drop them:
    // "É" becomes "é", then "e" and U+0301, then "e". Full folding can lengthen the text, as "ß"
    // becomes "ss". Letters that do not decompose, such as "ø", stay.
    s.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer(UNORM2_DECOMPOSE).normalize(s, status);
    if (U_FAILURE(status)) throw std::logic_error("ICU normalization failed");
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Only non-spacing marks go; spacing marks remain. The result is not composed again, so
        // compare it only with other folded text.
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        i += U16_LENGTH(c);
    }
    return toUtf8(out);
}

// "&" first, so that the other references are not escaped twice.
std::string escapedHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    // Going byte by byte is enough, since these four characters are ASCII and never occur inside a
    // longer UTF-8 sequence. An apostrophe passes unchanged, so the result fits attributes in
    // double quotes.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string trimmed(std::string_view utf8) {
    int64_t first = -1;
    int64_t last = 0;
    forEachScalar(utf8, [&](char32_t c, int64_t begin, int64_t end) {
        // Whitespace moves neither end, so inner spaces survive: in "  a b " first is 2 and last
        // is 5, giving "a b". The result is cut from the original bytes, so ill-formed ones are
        // kept as they are.
        if (isWhitespace(c)) return;
        if (first < 0) first = begin;
        last = end;
    });
    if (first < 0) return {};
    return std::string(utf8.substr(static_cast<size_t>(first), static_cast<size_t>(last - first)));
}

std::string shownLine(std::string_view text, int64_t longest) {
    std::string shown;
    for (char32_t scalar : toScalars(text)) {
        const bool bidiControl = scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
                                 (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
        // Direction controls vanish without leaving a space, so that the text cannot reorder what
        // is displayed around it.
        if (bidiControl) continue;
        if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0) || scalar == 0x2028 || scalar == 0x2029) {
            // A run of controls gives one space, so "a\r\nb" becomes "a b". An ordinary space
            // after the run is still appended.
            if (!shown.empty() && shown.back() != ' ') shown += ' ';
            continue;
        }
        appendUtf8(shown, scalar);
    }
    shown = trimmed(shown);
    // The ellipsis counts toward the limit, hence one grapheme fewer is kept. The second trim
    // avoids a space before it: "abc defgh" with 5 is cut to "abc " and shown as "abc…". With a
    // limit of 0, any non-empty text becomes the ellipsis alone.
    if (graphemeCount(shown) > longest) shown = trimmed(graphemePrefix(shown, longest - 1)) + "\u2026";
    return shown;
}

// --- General categories --------------------------------------------------------

int8_t generalCategory(char32_t scalar) {
    return u_charType(static_cast<UChar32>(scalar));
}
bool isLetter(char32_t scalar) {
    return inCategories(scalar, U_GC_L_MASK);
}
bool isNumber(char32_t scalar) {
    return inCategories(scalar, U_GC_N_MASK);
}
bool isLetterOrNumber(char32_t scalar) {
    return inCategories(scalar, U_GC_L_MASK | U_GC_N_MASK);
}
bool isMark(char32_t scalar) {
    return inCategories(scalar, U_GC_M_MASK);
}
bool isPunctuation(char32_t scalar) {
    // Symbols are a separate category, so "$" and "+" are not punctuation here.
    return inCategories(scalar, U_GC_P_MASK);
}
bool isSpaceSeparator(char32_t scalar) {
    // Tab and line feed are control characters, not separators, so they fail here but pass
    // isWhitespace.
    return inCategories(scalar, U_GC_Z_MASK);
}
bool isWhitespace(char32_t scalar) {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}
bool isAlphabetic(char32_t scalar) {
    // Wider than isLetter: the property also covers letter-like numbers such as Roman numeral
    // signs, and some marks.
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

// --- Regular expressions -------------------------------------------------------

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toUnicode(pattern), 0, where, status));
    // A rejected pattern throws, which is why the match methods dereference compiled_ without
    // testing it.
    if (U_FAILURE(status) || !compiled)
        throw TextError(TextErrorKind::invalidPattern,
                        fmt::format("invalid regular expression \"{}\": {} at offset {}", pattern_,
                                    u_errorName(status), where.offset));
    compiled_ = std::move(compiled);
}

bool Regex::contains(std::string_view text) const {
    const icu::UnicodeString input = toUnicode(text);
    auto matcher = makeMatcher(*compiled_, input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->find(0, status);
    checkMatchStatus(status);
    return found;
}

bool Regex::matchesWhole(std::string_view text) const {
    const icu::UnicodeString input = toUnicode(text);
    auto matcher = makeMatcher(*compiled_, input);
    UErrorCode status = U_ZERO_ERROR;
    // The match must span the whole text: the pattern "b" is contained in "abc" but does not match
    // it whole.
    const bool found = matcher->matches(status);
    checkMatchStatus(status);
    return found;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, int32_t fromUtf16) const {
    const icu::UnicodeString input = toUnicode(text);
    // ICU reports an offset outside the text as an error, which would throw below; here it means
    // no match. An offset equal to the length is allowed, because an empty match can stand at the
    // end.
    if (fromUtf16 < 0 || fromUtf16 > input.length()) return std::nullopt;
    auto matcher = makeMatcher(*compiled_, input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->find(fromUtf16, status);
    checkMatchStatus(status);
    if (!found) return std::nullopt;
    return currentMatch(*matcher, input);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    const icu::UnicodeString input = toUnicode(text);
    auto matcher = makeMatcher(*compiled_, input);
    std::vector<RegexMatch> matches;
    UErrorCode status = U_ZERO_ERROR;
    // Each find goes on from the end of the last match and steps ahead after an empty one, so the
    // loop ends: "x*" on "ab" gives empty matches at 0, 1 and 2. An error also ends it, hence the
    // check afterwards.
    while (matcher->find(status))
        matches.push_back(currentMatch(*matcher, input));
    checkMatchStatus(status);
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    const icu::UnicodeString input = toUnicode(text);
    const icu::UnicodeString replacement = toUnicode(replacementTemplate);
    auto matcher = makeMatcher(*compiled_, input);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = matcher->replaceAll(replacement, status);
    // These codes come from the matching itself and are reported as a match failure. Any other
    // failure is put down to the template, for example "$3" when the pattern has only one group.
    if (status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER)
        checkMatchStatus(status);
    if (U_FAILURE(status))
        throw TextError(TextErrorKind::invalidTemplate,
                        fmt::format("invalid replacement template \"{}\" for \"{}\": {}",
                                    std::string(replacementTemplate), pattern_, u_errorName(status)));
    return toUtf8(out);
}

std::vector<std::string> Regex::split(std::string_view text) const {
    const icu::UnicodeString input = toUnicode(text);
    auto matcher = makeMatcher(*compiled_, input);
    std::vector<std::string> pieces;
    int32_t pieceStart = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        checkMatchStatus(status);
        // The piece runs from the end of the previous match to the start of this one, so "a,,b"
        // split on "," gives "a", "" and "b". Text captured by groups is not added.
        pieces.push_back(toUtf8(input.tempSubStringBetween(pieceStart, start)));
        pieceStart = end;
    }
    checkMatchStatus(status);
    // The rest is always added, even when empty, so there is one piece more than there are
    // matches; empty text usually gives one empty piece.
    pieces.push_back(toUtf8(input.tempSubString(pieceStart)));
    return pieces;
}

std::string Regex::escaped(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // A backslash before any ASCII character that is not a letter or digit
        // makes it literal in ICU, also under the (?x) flag.
        const bool alphanumeric = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        // Bytes from 0x80 up are copied bare, which keeps longer UTF-8 sequences whole. "a.b"
        // becomes "a\.b".
        const bool quote = u >= 0x20 && u < 0x7F && !alphanumeric && c != '_';
        if (quote) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Regex::escapedTemplate(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() + 8);
    for (char c : literal) {
        // In a replacement template "$" names a group and a backslash makes the next character
        // literal. "$5" therefore becomes "\$5", and replaceAll inserts it as "$5".
        if (c == '\\' || c == '$') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lies outside 0 to 15, so callers can tell a bad digit with a test below zero.
    return -1;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The bounds tests turn an escape cut off by the end, such as "%4", into a failure of the
        // whole text. A "+" is not an escape and stays.
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // One character may be spread over several escapes, so only the finished bytes can be judged:
    // "%C3%A9" gives 195 and 169, together "é", while "%C3" alone gives none.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

std::optional<char32_t> firstControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return char32_t(c);
    return std::nullopt;
}

std::string withoutControls(std::string_view text, size_t* replaced) {
    std::string out;
    out.reserve(text.size());
    size_t spaces = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            // Skips the line feed of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc". Line ends
            // changed this way are not counted as replaced.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
            out += ' ';
            ++spaces;
        } else {
            out += c;
        }
    }
    // Adds to the caller's count instead of setting it, so one counter can run over several texts;
    // it must be initialised first.
    if (replaced) *replaced += spaces;
    return out;
}

std::string codePointName(char32_t scalar) {
    // Four digits are the minimum, not the limit: a tab gives "U+0009" and 0x1F600 gives
    // "U+1F600".
    return fmt::format("U+{:04X}", static_cast<uint32_t>(scalar));
}

size_t lineFeedsIn(std::string_view bytes) {
    size_t count = 0;
    // An empty view may hold no pointer, which memchr must not get.
    const char* end = bytes.data() + bytes.size();
    // The bound is tested before memchr, so an empty view never reaches it. After a hit, ++p steps
    // past the line feed just found. Line feeds are counted, not lines: "a\nb" gives 1.
    for (const char* p = bytes.data();
         p < end && (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
        ++count;
    return count;
}

} // namespace vellorin::text
