// The cloze scanner against the backtracking expression it replaces: both
// must find the same deletions, with the same number, text and hint, and leave
// the same pieces between them, on generated texts full of near misses.
#include "core/content/Cloze.hpp"

#include "core/base/Text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vellorin;

namespace {

struct Found {
    std::string whole, number, text;
    bool hasHint = false;
    std::string hint;
    bool operator==(const Found&) const = default;
};

struct Scan {
    std::vector<Found> found;
    std::vector<std::string> between;
    bool operator==(const Scan&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Scan& scan) {
    for (const Found& f : scan.found)
        out << "[" << f.whole << " | " << f.number << " | " << f.text << " | " << (f.hasHint ? f.hint : "-")
            << "] ";
    out << "between:";
    for (const std::string& piece : scan.between) out << " <" << piece << ">";
    return out;
}

Scan byExpression(const std::string& text) {
    static const text::Regex reference(R"((?s)\{\{c(\d+)::(.*?)(?:::([^}]*))?\}\})");
    Scan scan;
    for (const text::RegexMatch& match : reference.allMatches(text))
        scan.found.push_back({match.text(), match.groups[1].text, match.groups[2].text, match.groups[3].matched(),
                              match.groups[3].text});
    scan.between = reference.split(text);
    return scan;
}

Scan byScanner(const std::string& text) {
    Scan scan;
    size_t copied = 0;
    for (const CardText::Cloze& cloze : CardText::clozes(text)) {
        scan.between.emplace_back(text.substr(copied, cloze.start - copied));
        copied = cloze.end;
        scan.found.push_back({std::string(text.substr(cloze.start, cloze.end - cloze.start)),
                              std::string(cloze.number), std::string(cloze.text), cloze.hint.has_value(),
                              std::string(cloze.hint.value_or(""))});
    }
    scan.between.emplace_back(text.substr(copied));
    return scan;
}

TEST(ClozeScanner, FindsWhatTheExpressionFinds) {
    const std::vector<std::string> cases{
        "",
        "no deletion",
        "{{c1::Paris}}",
        "{{c1::Paris::capital}} et {{c2::Rome}}",
        "{{c1::a::b::c}}",
        "{{c1::a:::b}}",
        "{{c1::a}b::c}}",
        "{{c1::a::b}c}}",
        "{{c1::a::}}",
        "{{c1::::}}",
        "{{c1::x",
        "{{c1::x {{c2::y}}",
        "{{c::x}}",
        "{{c1:x}}",
        "{{c12::x}}}",
        "{{c\u0663::x}}",                 // ARABIC-INDIC DIGIT THREE
        "{{c1\u096A::x}}",                // DEVANAGARI DIGIT FOUR after an ASCII one
        "{{c\u2463::x}}",                 // CIRCLED DIGIT FOUR is not a decimal digit
        "{{c1::line\r\n::hint}}",
        "{{c1::caf\u00E9::th\u00E9 \U0001F600}} \U0001F600",
        "{{{c1::x}}}",
        "{{c1::{{c2::x}}}}",
    };
    for (const std::string& text : cases) EXPECT_EQ(byScanner(text), byExpression(text)) << text;
}

TEST(ClozeScanner, AgreesOnGeneratedTexts) {
    // Pieces chosen to make near misses: openings without digits or "::",
    // lone braces before and after a "::", hints that never close, digits of
    // other scripts, line ends and characters of several UTF-8 lengths.
    const std::vector<std::string> pieces{"{{c", "{{c", "{{c1::", "{{c2::", "1", "23", "\u0663", "\u096A",
                                          "\u2463", "::", ":", "}", "}}", "{", "{{", "c", "x", "\u00E9",
                                          "\U0001F600", "\r\n", "\n", " "};
    std::mt19937 random(12);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
        const Scan expected = byExpression(text);
        const Scan scanned = byScanner(text);
        ASSERT_EQ(scanned, expected) << "text: " << text;
    }
}

TEST(ClozeScanner, UnclosedDeletionsTakeLinearTime) {
    // The expression needed hours for 56 KB of these; the scanner passes once.
    std::string text;
    while (text.size() < 4'000'000) text += "{{c1::x::y}";
    EXPECT_TRUE(CardText::clozes(text).empty());
    text += "}}";
    const auto found = CardText::clozes(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 0u);
    EXPECT_EQ(found[0].hint, "x::y");
}

} // namespace
