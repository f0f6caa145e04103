// Anki's derived values: guid, stripped text, checksum, card data and the
// decoding of character references.
#include "core/content/AnkiText.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vellorin;
using AnkiText::NoBreakSpaces;

// Pins the values AnkiText derives from note ids and field HTML against fixed literals, so a
// change in hashing, stripping, rounding or decoding shows up here. Stripping and entity decoding
// run as parameterized suites, where a row of a case table becomes a test named after its first
// member. The guid, checksum and card data tests call the functions directly. No state passes
// between the tests, so they can run in any order.
TEST(AnkiTextGuid, IsStableShortAndFromTheAlphabet) {
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&()*+,-./:;<=>?@[]^_`{|}~";
    std::set<std::string> seen;
    // Small, present-day millisecond and negative ids are covered, and the set at the end proves
    // that the four give four different guids.
    for (int64_t nid : {int64_t{1}, int64_t{2}, int64_t{1700000000000}, int64_t{-5}}) {
        const std::string guid = AnkiText::guid(nid);
        EXPECT_EQ(guid, AnkiText::guid(nid));
        EXPECT_GE(guid.size(), 1u);
        // Eight digest bytes stay below 2^64, about 1.8e19, and 91^10 is about 3.9e19, so ten base
        // 91 digits are enough.
        EXPECT_LE(guid.size(), 10u);
        EXPECT_EQ(guid.find_first_not_of(alphabet), std::string::npos) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(AnkiTextGuid, MatchesTheDigestInBase91) {
    // First 8 bytes of SHA-256("veruduva-note-1") are 7b8301a9cc5e0c8f (sha256sum),
    // written in base 91 over Anki's alphabet.
    EXPECT_EQ(AnkiText::guid(1), "u-1/+I6SVp");
    EXPECT_EQ(AnkiText::guid(0), "joG(FPO#iH");
}

// The name becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
struct StrippedCase {
    const char* name;
    const char* html;
    const char* expected;
};

class AnkiTextStripped : public ::testing::TestWithParam<StrippedCase> {};

TEST_P(AnkiTextStripped, GivesAnkisPlainText) {
    EXPECT_EQ(AnkiText::stripped(GetParam().html), GetParam().expected);
}

// A media tag leaves its file name with a space on both sides, whether the attribute is double
// quoted, single quoted or bare. Other tags leave nothing, and style, script and comments go
// together with their content. White space in the text survives, unlike in CardText::plain, which
// collapses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnkiTextStripped,
    ::testing::Values(StrippedCase{"doubleQuotedSource", R"(a<img src="cat dog.jpg">b)", "a cat dog.jpg b"},
                    StrippedCase{"singleQuotedSource", "a<IMG alt=x SRC='x.png'>b", "a x.png b"},
                    StrippedCase{"bareSource", "<audio src=s.mp3 controls>", " s.mp3 "},
                    StrippedCase{"objectData", "<object data=\"f.svg\"></object>", " f.svg "},
                    StrippedCase{"nbspBetweenWords", "one&nbsp;two", "one two"},
                    StrippedCase{"tagsVanish", "<b>bold</b> <i>it</i>", "bold it"},
                    StrippedCase{"styleScriptAndComments",
                                 "x<style>p{}</style><script>\nalert(1)\n</script><!-- note\n -->y", "xy"},
                    StrippedCase{"whiteSpaceKept", "  a \n b ", "  a \n b "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnkiTextChecksum, IsTheFirstFourBytesOfSha1) {
    // The SHA-1 of abc begins a9993e36, which read with the high byte first is 2845392438. That is
    // above the signed 32-bit range, so the result needs an unsigned or wider type.
    EXPECT_EQ(AnkiText::checksum("abc"), 2845392438);
    // Markup is stripped before hashing, so formatting alone does not change the checksum.
    EXPECT_EQ(AnkiText::checksum("<b>abc</b>"), 2845392438);
}

TEST(AnkiTextCardData, EmptyInputGivesAnEmptyObject) {
    // Without the values written as s and d, the dr and decay arguments are left out too, although
    // they are always passed.
    EXPECT_EQ(AnkiText::cardData("", std::nullopt, std::nullopt, 0.9, 0.1542, std::nullopt, std::nullopt),
              "{}");
    // JSON that is valid but not an object is dropped, and writing starts from an empty object.
    EXPECT_EQ(
        AnkiText::cardData("[1,2]", std::nullopt, std::nullopt, 0.9, 0.1542, std::nullopt, std::nullopt),
        "{}");
}

TEST(AnkiTextCardData, WritesOwnValuesInOrder) {
    // The s value is rounded to four decimals and decay to three, so 0.1542 gives 0.154. The time
    // is cut to whole seconds, so 1700000000.7 ends in 0, not 1. Whole numbers in s and d keep
    // their ".0".
    EXPECT_EQ(AnkiText::cardData("", 3.14159, 5.0, 0.9, 0.1542, 1700000000.7, 12),
              R"({"pos":12,"s":3.1416,"d":5.0,"dr":0.9,"decay":0.154,"lrt":1700000000})");
    EXPECT_EQ(AnkiText::cardData("", 12.34567, 1.0, 0.9, 0.1, std::nullopt, std::nullopt),
              R"({"s":12.3457,"d":1.0,"dr":0.9,"decay":0.1})");
}

TEST(AnkiTextCardData, KeepsExistingMembersAndTheirPosition) {
    // Members the function does not own come first, here b before cd although the input had them
    // the other way round. The stored pos 7 wins over the 12 passed in, while s is overwritten.
    // Slashes inside strings come out escaped.
    EXPECT_EQ(AnkiText::cardData(R"({"s":1.5,"pos":7,"cd":{"a/b":"x"},"b":true})", 2.0, 4.0, 0.9, 0.5,
                                 std::nullopt, 12),
              R"({"b":true,"cd":{"a\/b":"x"},"pos":7,"s":2.0,"d":4.0,"dr":0.9,"decay":0.5})");
    // With no new s and d, the stored ones stay and neither dr nor decay is added beside them.
    EXPECT_EQ(AnkiText::cardData(R"({"s":2.5,"d":4.1})", std::nullopt, std::nullopt, 0.9, 0.5, std::nullopt,
                                 std::nullopt),
              R"({"s":2.5,"d":4.1})");
}

// One input has two expected texts, one for each way of treating no-break spaces.
struct EntityCase {
    const char* name;
    const char* input;
    const char* replaced;
    const char* kept;
};

class AnkiTextEntities : public ::testing::TestWithParam<EntityCase> {};

TEST_P(AnkiTextEntities, DecodesReferences) {
    EXPECT_EQ(AnkiText::decodeEntities(GetParam().input, NoBreakSpaces::replaced), GetParam().replaced);
    EXPECT_EQ(AnkiText::decodeEntities(GetParam().input, NoBreakSpaces::kept), GetParam().kept);
}

// A reference that cannot be decoded stays as written: a surrogate, 1114112 (one past U+10FFFF), a
// number too large, an unlisted name or a missing semicolon. A literal no-break space is replaced
// only when the text also holds an ampersand, as the two literalNbsp rows show; without one it
// stays in both modes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnkiTextEntities,
    ::testing::Values(
        EntityCase{"amp", "a&amp;b", "a&b", "a&b"},
        EntityCase{"decimalAndHex", "&#233;&#xE9;&#XE9;&#xe9;", "\u00E9\u00E9\u00E9\u00E9",
                   "\u00E9\u00E9\u00E9\u00E9"},
        EntityCase{"surrogateStays", "&#xD800;", "&#xD800;", "&#xD800;"},
        EntityCase{"aboveUnicodeStays", "&#1114112;", "&#1114112;", "&#1114112;"},
        EntityCase{"overflowStays", "&#99999999999;", "&#99999999999;", "&#99999999999;"},
        EntityCase{"largestScalar", "&#x10FFFF;", "\U0010FFFF", "\U0010FFFF"},
        EntityCase{"namesAreCaseSensitive", "&Eacute;&eacute;", "&Eacute;\u00E9", "&Eacute;\u00E9"},
        EntityCase{"unknownNameStays", "&bogus; &hearts;", "&bogus; &hearts;", "&bogus; &hearts;"},
        EntityCase{"bareAmpersand", "salt & pepper &amp", "salt & pepper &amp", "salt & pepper &amp"},
        EntityCase{"nbspReference", "a&nbsp;b", "a b", "a\u00A0b"},
        EntityCase{"literalNbspWithoutAmpersand", "a\u00A0b", "a\u00A0b", "a\u00A0b"},
        EntityCase{"literalNbspWithAmpersand", "a\u00A0b&", "a b&", "a\u00A0b&"},
        EntityCase{"quotesAndDashes", "&ldquo;&quot;&apos;&rdquo;&mdash;&hellip;",
                   "\u201C\"'\u201D\u2014\u2026", "\u201C\"'\u201D\u2014\u2026"},
        EntityCase{"nonAsciiAround", "\u00E9t\u00E9 &lt;b&gt; \U0001F600", "\u00E9t\u00E9 <b> \U0001F600",
                   "\u00E9t\u00E9 <b> \U0001F600"}),
    [](const auto& info) { return std::string(info.param.name); });
