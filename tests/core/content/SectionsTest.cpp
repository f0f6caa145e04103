// Template sections resolved by the scanner against the backtracking
// expression it replaces, repeated until nothing changes: both must give the
// same text on generated templates full of near misses, and a deep or long
// hostile template must resolve in a moment.
#include "core/content/Renderer.hpp"

#include "core/base/Text.hpp"
#include "core/content/ReplaceEach.hpp"
#include "core/content/RichText.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

using namespace vellorin;

namespace {

const FieldMap fields = {{"A", "a"}, {"B", " \t"}, {"A ", "x"}, {"{", "y"}, {"\xC3\xA9", "z"}};

std::string byExpression(std::string text) {
    static const text::Regex section(R"((?s)\{\{([#^])([^}]+)\}\}(.*?)\{\{/\2\}\})");
    while (true) {
        std::string next = content::replaceEach(section, text, [&](const text::RegexMatch& match) {
            const auto value = fields.find(match.groups[2].text);
            const bool filled =
                value != fields.end() && !richtext::trimmedBy(value->second, richtext::isSpaceType).empty();
            const bool shown = match.groups[1].text == "#" ? filled : !filled;
            return shown ? match.groups[3].text : std::string();
        });
        if (next == text) return text;
        text = std::move(next);
    }
}

TEST(Sections, TheScannerMatchesTheExpressionOnEdgeCases) {
    const char* cases[] = {
        "{{#A}}shown{{/A}}", "{{^A}}hidden{{/A}}", "{{#B}}blank{{/B}}", "{{^B}}blank{{/B}}", "{{#C}}missing{{/C}}",
        "{{#A}}{{#B}}in{{/B}}out{{/A}}", "{{#A}}{{^A}}x{{/A}}y{{/A}}", "{{#A}}unclosed", "{{/A}}{{#A}}late",
        "{{{#A}}}x{{/A}}}", "{{#A }}sp{{/A }}", "{{#A}x}}", "{{#}}e{{/}}", "{{#{}}b{{/{}}", "{{#A}}\nline\n{{/A}}",
        "{{#\xC3\xA9}}\xC3\xA9{{/\xC3\xA9}}", "{{#A}}{{/A}}{{/A}}", "{{#A}}a{{#A}}b{{/A}}c{{/A}}", "{{#A}}}}{{/A}}",
        "{{#A}}x{{/A}", "{{^C}}{{#A}}both{{/A}}{{/C}}", "{{#B}}{{/A}}{{/B}}", "", "{{", "}}", "{{#",
    };
    for (const char* text : cases) EXPECT_EQ(Renderer::sections(text, fields), byExpression(text)) << text;
}

TEST(Sections, TheScannerMatchesTheExpressionOnGeneratedTemplates) {
    const char* pieces[] = {"{{#A}}", "{{^A}}", "{{/A}}", "{{#B}}", "{{^B}}", "{{/B}}", "{{#C}}", "{{/C}}",
                            "{{#A }}", "{{/A }}", "{{", "}}", "{", "}", "#", "^", "/", "A", "x", "\n",
                            "\xC3\xA9", "{{#\xC3\xA9}}", "{{/\xC3\xA9}}", "{{#}}", "{{/}}", "{{{"};
    std::mt19937 random(12);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 20'000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
        ASSERT_EQ(Renderer::sections(text, fields), byExpression(text)) << text;
    }
}

TEST(Sections, HostileTemplatesResolveInAMoment) {
    std::string deep;
    for (int i = 0; i < 20'000; ++i) deep += "{{#A}}";
    deep += "x";
    for (int i = 0; i < 20'000; ++i) deep += "{{/A}}";
    std::string unclosed;
    for (int i = 0; i < 100'000; ++i) unclosed += "{{#A}}{{/B";
    const auto start = std::chrono::steady_clock::now();
    const std::string resolved = Renderer::sections(deep, fields);
    EXPECT_EQ(Renderer::sections(unclosed, fields), unclosed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The first hundred levels are resolved; what is deeper stands as written.
    EXPECT_EQ(resolved.size(), deep.size() - 200 * 6);
}

// A template naming a large field many times would need gigabytes; what is
// filled in stops at the side's budget, and the references past it are empty.
TEST(Expand, AFieldNamedManyTimesFillsAtMostTheSideBudget) {
    const std::string big(4 << 20, 'x');
    BundleCard card;
    card.fields = {{"Front", big}};
    std::string manyTimes;
    for (int i = 0; i < 400; ++i) manyTimes += "{{Front}}|";
    const std::string side = Renderer::expand(manyTimes, card.fields, card, std::nullopt);
    EXPECT_EQ(side.size(), 32u * big.size() + 400);
    std::string frontTimes;
    for (int i = 0; i < 40; ++i) frontTimes += "{{FrontSide}}";
    const std::string back = Renderer::expand(frontTimes, card.fields, card, big);
    EXPECT_EQ(back.size(), 32u * big.size());
}

} // namespace
