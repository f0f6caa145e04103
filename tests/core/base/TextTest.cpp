// The ICU text helpers: UTF-16 positions, regular expression semantics and
// templates, normalization, case, folding and grapheme clusters.
#include "core/base/Text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <thread>

namespace vellorin::text {
namespace {

using namespace std::string_literals;

TEST(TextRegex, GroupRangesCountUtf16UnitsAndUnmatchedGroupsAreMarked) {
    // U+1F600 takes two UTF-16 units and four UTF-8 bytes, "é" one unit and two bytes.
    const Regex regex("(é)(x)?(\\d+)");
    // The emoji fills units 0 and 1 and the space unit 2, so é starts at 3, the digits start at 4
    // and the match ends at 6. Counted in bytes, é would start at 5.
    const auto match = regex.firstMatch("\U0001F600 é42");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start(), 3);
    EXPECT_EQ(match->end(), 6);
    EXPECT_EQ(match->text(), "é42");
    ASSERT_EQ(match->groups.size(), 4u);
    EXPECT_EQ(match->groups[1].start, 3);
    EXPECT_EQ(match->groups[1].text, "é");
    EXPECT_FALSE(match->groups[2].matched());
    // The -1 tells a group that took no part from one that matched empty text.
    EXPECT_EQ(match->groups[2].start, -1);
    EXPECT_EQ(match->groups[3].text, "42");
    EXPECT_EQ(match->groups[3].start, 4);
}

TEST(TextRegex, FirstMatchFromOffsetAndAllMatchesInOrder) {
    const Regex regex("\\{\\{c(\\d+)::");
    const std::string text = "{{c1::a}} \U0001F600 {{c12::b}} {{c3::c}}";
    const auto all = regex.allMatches(text);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].groups[1].text, "1");
    EXPECT_EQ(all[1].groups[1].text, "12");
    // The first marker ends at 9, then come a space, two units of emoji and another space: 9 + 1 +
    // 2 + 1 = 13.
    EXPECT_EQ(all[1].start(), 13);
    EXPECT_EQ(all[2].groups[1].text, "3");

    const auto second = regex.firstMatch(text, all[0].end());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start(), 13);
    // Starting one unit into the last marker leaves a single opening brace, so nothing is found.
    // An offset beyond the text also gives no match, not an error.
    EXPECT_FALSE(regex.firstMatch(text, all[2].start() + 1));
    EXPECT_FALSE(regex.firstMatch(text, 1000));
}

TEST(TextRegex, ZeroLengthMatchesAdvance) {
    // After an empty match the search has to step on by itself, or it would find the same place
    // forever. The empty match right after "xx" still counts.
    const auto matches = Regex("x*").allMatches("axxb");
    ASSERT_EQ(matches.size(), 4u); // "" at 0, "xx" at 1, "" at 3, "" at 4
    EXPECT_EQ(matches[1].text(), "xx");
    EXPECT_EQ(matches[3].start(), 4);
}

TEST(TextRegex, IcuSyntaxInlineFlagsBackReferencesAndLazyQuantifiers) {
    // The i flag lets STYLE be closed by style, in the back reference too, and s lets the dot
    // cross the line break. The \s* takes the space in the first closing tag.
    const Regex styleOrScript("(?is)<(style|script)[^>]*>.*?</\\1\\s*>");
    EXPECT_EQ(styleOrScript.replaceAll("a<STYLE>x\ny</style >b<script>1</script>c", " "), "a b c");
    // The back reference keeps a <style> open until its own closing tag.
    EXPECT_EQ(styleOrScript.replaceAll("<style>a</script>b</style>c", ""), "c");

    EXPECT_TRUE(Regex("(?i)<img[^>]*>").contains("x <IMG src=\"a.png\"> y"));
    EXPECT_FALSE(Regex("<img[^>]*>").contains("x <IMG src=\"a.png\"> y"));
    // \s is ICU white space: it takes the no-break space.
    EXPECT_EQ(Regex("\\s+").replaceAll("a \u00A0\tb", ""), "ab");
    EXPECT_TRUE(Regex("\\bcat\\b").contains("le cat."));
    EXPECT_FALSE(Regex("\\bcat\\b").contains("concatène"));
}

TEST(TextRegex, ReplaceAllTemplates) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* text;
        const char* replacement;
        const char* expected;
    };
    // The first row cuts a fraction to three digits: $1 is .123 and 456 is dropped. In the second,
    // $1 is empty for the opening tag and a slash for the closing one, so one template writes
    // both.
    const Case cases[] = {
        {"group reference", "(\\.\\d{3})\\d+", "2026-09-18T15:00:00.123456Z", "$1",
         "2026-09-18T15:00:00.123Z"},
        {"empty group", "(?i)<(/?)(?:b|strong)\\b[^>]*>", "<strong class=x>a</STRONG>", "<$1b>", "<b>a</b>"},
        {"named group", "(?<word>\\w+)@", "ab@ cd@", "[${word}]", "[ab] [cd]"},
        {"escaped dollar", "x", "axb", "\\$1", "a$1b"},
        {"no match", "q", "abc", "Z", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected) << c.name;
}

TEST(TextRegex, ErrorsCarryTheirKind) {
    try {
        Regex("(unclosed");
        // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
        FAIL() << "compiled";
    } catch (const TextError& e) {
        EXPECT_EQ(e.kind, TextErrorKind::invalidPattern);
        EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
    }
    try {
        // The pattern is valid but has a single group, so the error comes from the replacement and
        // not from the constructor.
        Regex("(a)").replaceAll("a", "$2");
        FAIL() << "replaced";
    } catch (const TextError& e) {
        EXPECT_EQ(e.kind, TextErrorKind::invalidTemplate);
    }
}

TEST(TextRegex, ContainsAndMatchesWhole) {
    const Regex regex("<img\\b[^>]*>$");
    EXPECT_TRUE(regex.contains("a<br><img src=x>"));
    // The $ in the pattern anchors only the end; matchesWhole also needs the match to begin where
    // the text begins.
    EXPECT_FALSE(regex.matchesWhole("a<br><img src=x>"));
    EXPECT_TRUE(regex.matchesWhole("<img src=x>"));
    EXPECT_FALSE(regex.contains("<img src=x> a"));
}

TEST(TextRegex, SplitKeepsEmptyPieces) {
    const Regex comma(",");
    // Three commas give four pieces, and a text without a comma gives one piece, even when it is
    // empty.
    EXPECT_EQ(comma.split("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(comma.split(""), (std::vector<std::string>{""}));
    // ICU's own split puts captured separators among the pieces; here the captured hyphen must
    // stay out.
    EXPECT_EQ(Regex("(-)").split("x-y"), (std::vector<std::string>{"x", "y"}));
}

TEST(TextRegex, EscapedLiteralMatchesItselfOnly) {
    const std::string name = "a.b(1)[x]{2}+*?^$|\\/#- c.mp3";
    const Regex exact("\\[sound:" + Regex::escaped(name) + "\\]");
    EXPECT_TRUE(exact.matchesWhole("[sound:" + name + "]"));
    EXPECT_FALSE(exact.contains("[sound:aXb(1)[x]{2}+*?^$|\\/#- c.mp3]"));
    // In (?x) mode bare spaces are skipped and # opens a comment, so both must be escaped as well.
    EXPECT_TRUE(Regex("(?x)" + Regex::escaped("a b#c")).matchesWhole("a b#c"));

    EXPECT_EQ(Regex("x").replaceAll("x", Regex::escapedTemplate("$1 \\n")), "$1 \\n");
}

TEST(TextRegex, OneRegexServesManyThreads) {
    const Regex regex("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    // One slot for each thread, sized before they start, so they can write without a lock. The
    // slots are read only after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // The text differs by thread and round, so match state shared between threads
                // would show up as wrong numbers.
                const std::string text = "x " + std::to_string(t) + "-" + std::to_string(i) + " y";
                const auto match = regex.firstMatch(text);
                if (!match || match->groups[1].text != std::to_string(t) ||
                    match->groups[2].text != std::to_string(i))
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(TextUnicode, NormalizationForms) {
    EXPECT_EQ(nfd("\u00E9"), "e\u0301");
    EXPECT_EQ(nfc("e\u0301"), "\u00E9");
    EXPECT_EQ(nfd("\uD55C"), "\u1112\u1161\u11AB"); // Hangul syllable into jamo
    EXPECT_EQ(nfc(nfd("Ça déjà")), "Ça déjà");
}

TEST(TextUnicode, LowerCasingIsLocaleFree) {
    EXPECT_EQ(lowercased("ÉCOLE FR-fr"), "école fr-fr");
    // Root rules: dotted capital I keeps its dot as a combining mark.
    EXPECT_EQ(lowercased("\u0130"), "i\u0307");
    // Turkish rules would give a dotless ı here.
    EXPECT_EQ(lowercased("I"), "i");
    // Final sigma is chosen by context.
    EXPECT_EQ(lowercased("ΟΔΟΣ"), "οδος");
}

TEST(TextUnicode, FoldingIgnoresCaseAndDiacritics) {
    EXPECT_EQ(folded("Élève"), folded("eleve"));
    EXPECT_EQ(folded("Élève"), "eleve");
    EXPECT_EQ(folded("Straße"), "strasse");
    EXPECT_EQ(folded("ÇA"), "ca");
    EXPECT_EQ(folded("\uFB01n"), "fin"); // the ligature unfolds
    EXPECT_EQ(folded("\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD"), "\u05E9\u05DC\u05D5\u05DD"); // vowel points go
    EXPECT_NE(folded("resume"), folded("résumés"));
}

TEST(TextUnicode, GraphemesAndUtf16Lengths) {
    struct Case {
        const char* name;
        std::string text;
        int64_t graphemes;
        int32_t utf16;
    };
    // Units and characters part ways here: the family is three emoji of two units plus two
    // joiners, 3 * 2 + 2 = 8, yet one character. The flag is two regional indicators of two units
    // each.
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"ascii", "abc", 3, 3},
        {"combining accent", "e\u0301t\u00E9", 3, 4},
        {"astral emoji", "\U0001F600", 1, 2},
        {"flag", "\U0001F1EB\U0001F1F7", 1, 4},
        {"family with joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, 8},
        {"crlf is one", "a\r\nb", 3, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.graphemes) << c.name;
        EXPECT_EQ(utf16Length(c.text), c.utf16) << c.name;
    }
}

TEST(TextUnicode, GraphemeCutsNeverSplitACharacter) {
    // Four characters: é as two code points, the flag, x and y. Asking for more gives the whole
    // text, and asking for 0 gives none of it.
    const std::string text = "e\u0301\U0001F1EB\U0001F1F7xy";
    EXPECT_EQ(graphemePrefix(text, 2), "e\u0301\U0001F1EB\U0001F1F7");
    EXPECT_EQ(graphemeSuffix(text, 3), "\U0001F1EB\U0001F1F7xy");
    EXPECT_EQ(graphemePrefix(text, 10), text);
    EXPECT_EQ(graphemeSuffix(text, 10), text);
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemeSuffix(text, 0), "");
}

TEST(TextUnicode, Utf8ValidityAndScalars) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The s suffix keeps the NUL and what follows it in the string. The first three invalid rows
    // would decode to U+002F in too many bytes, U+D800 and U+110000; the last two are an
    // unfinished sequence and a continuation byte with no lead.
    const Case cases[] = {
        {"ascii and euro", "a\xE2\x82\xAC", true},
        {"astral", "\xF0\x9F\x98\x80", true},
        {"nul inside", "a\0b"s, true},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated", "\xE2\x82", false},
        {"lone continuation", "a\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;

    EXPECT_EQ(toScalars("a\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u20AC\U0001F600");
    // The literal is split because the hex escape would take the b as another digit. The bad byte
    // becomes one U+FFFD and the text after it is kept.
    EXPECT_EQ(toScalars("a\xFF"
                        "b"),
              U"a\uFFFDb");
    EXPECT_EQ(fromScalars(U"é\U0001F600"), "é\U0001F600");
    EXPECT_EQ(toUtf8(toUnicode("Ça \U0001F600")), "Ça \U0001F600");
    EXPECT_EQ(toUnicode("\U0001F600").length(), 2);
}

TEST(TextUnicode, ControlCharactersAFieldCannotHoldBecomeSpaces) {
    struct Case {
        std::string in, out;
        size_t replaced;
        std::optional<char32_t> first;
    };
    // Line ends turn into line feeds and do not count as replaced. The explicit length carries the
    // third text past its NUL: 2 + 1 + 4 + 1 + 5 = 13. In the last row three controls become
    // spaces, while U+007F and U+0085 stay.
    const Case cases[] = {
        {"tab\tand\nline feed", "tab\tand\nline feed", 0, std::nullopt},
        {"a\r\nb\rc", "a\nb\nc", 0, std::nullopt},
        {std::string("un\x1f" "deux\0trois", 13), "un deux trois", 2, U'\x1f'},
        {"\x01\x0b\x1b\x7f\xC2\x85", "   \x7f\xC2\x85", 3, U'\x01'},
    };
    for (const Case& c : cases) {
        size_t replaced = 0;
        EXPECT_EQ(text::withoutControls(c.in, &replaced), c.out);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(text::firstControl(c.in), c.first);
    }
    EXPECT_EQ(text::codePointName(U'\x1f'), "U+001F");
}

TEST(TextUnicode, TrimmedRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
    EXPECT_EQ(trimmed(" \t\u00A0\u0085a b\u2028\n"), "a b");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(trimmed("\u200Bx"), "\u200Bx"); // zero-width space is not white space
}

TEST(TextUnicode, GeneralCategories) {
    EXPECT_TRUE(isLetter(U'é'));
    EXPECT_TRUE(isLetter(U'\u05D0'));
    EXPECT_FALSE(isLetter(U'3'));
    EXPECT_TRUE(isNumber(U'\u00B2')); // No
    EXPECT_TRUE(isNumber(U'\u2163')); // Nl
    EXPECT_TRUE(isLetterOrNumber(U'\u0663'));
    EXPECT_FALSE(isLetterOrNumber(U'_'));
    EXPECT_TRUE(isMark(U'\u0301'));
    EXPECT_TRUE(isMark(U'\u0903')); // Mc
    EXPECT_TRUE(isPunctuation(U'\u00AB'));
    EXPECT_FALSE(isPunctuation(U'+'));
    EXPECT_TRUE(isSpaceSeparator(U'\u00A0'));
    // A tab is a control character by category, so it is white space without being a space
    // separator. The two tests cannot stand in for each other.
    EXPECT_FALSE(isSpaceSeparator(U'\t'));
    EXPECT_TRUE(isWhitespace(U'\t'));
    EXPECT_TRUE(isWhitespace(U'\u0085'));
    EXPECT_FALSE(isWhitespace(U'\u200B'));
    EXPECT_TRUE(isAlphabetic(U'\u05D0'));
    EXPECT_FALSE(isAlphabetic(U'1'));
    EXPECT_EQ(generalCategory(U'A'), U_UPPERCASE_LETTER);
}

} // namespace
} // namespace vellorin::text
