/*
 * Holds the JSON writer and readers to exact texts and error kinds. Doubles, quoted strings and
 * whole trees are written out and compared byte for byte, so a change in key order, spacing or
 * escaping fails here. Reading goes two ways: json::parse works on a simdjson parser and feeds the
 * strict key readers, while json::parseTree builds an nlohmann tree. Both ways must refuse the
 * same excessive nesting and report bad input as JsonReadError.
 */
#include "core/base/Json.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace vellorin {
namespace {

struct DoubleCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    double value;
    const char* text;
};

class FormatDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDoubleTest, PrintsShortestRoundTrip) {
    EXPECT_EQ(formatDouble(GetParam().value), GetParam().text);
}

// The cases sit on the borders between notations: 1234567890123456.0 is still written out and 1e16
// is not; 0.0001 is and 0.00001 is not. Whole numbers keep ".0", which marks them as doubles, but
// the exponent form goes without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDoubleTest,
    ::testing::Values(DoubleCase{"WholeKeepsPointZero", 1700000000.0, "1700000000.0"},
                    DoubleCase{"Fraction", 1700000000.5, "1700000000.5"},
                    DoubleCase{"ShortestNotPrintf", 0.1, "0.1"}, DoubleCase{"Zero", 0.0, "0.0"},
                    DoubleCase{"NegativeZero", -0.0, "-0.0"}, DoubleCase{"Negative", -2.25, "-2.25"},
                    DoubleCase{"LargestFixed", 1234567890123456.0, "1234567890123456.0"},
                    DoubleCase{"ExponentAbove", 1e16, "1e+16"}, DoubleCase{"SmallFixed", 0.0001, "0.0001"},
                    DoubleCase{"ExponentBelow", 0.00001, "1e-05"},
                    DoubleCase{"ExponentFraction", 1.5e-7, "1.5e-07"}),
    [](const auto& info) { return info.param.name; });

TEST(WriteJson, SortsKeysAndLeavesSlashesUnescapedByDefault) {
    nlohmann::json value = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", 2.0}, {"list", {true, nullptr}}};
    // The integer 1 and the double 2.0 stay distinct in the text.
    EXPECT_EQ(writeJson(value), R"({"alpha":"a/b","list":[true,null],"mid":2.0,"zeta":1})");
    EXPECT_EQ(writeJson(value, SlashEscaping::escaped),
              R"({"alpha":"a\/b","list":[true,null],"mid":2.0,"zeta":1})");
}

TEST(WriteJson, KeepsInsertionOrderOfOrderedTrees) {
    nlohmann::ordered_json value;
    value["b"] = 1;
    value["a"] = 2;
    EXPECT_EQ(writeJson(value), R"({"b":1,"a":2})");
}

TEST(WriteJson, EscapesControlCharactersAndKeepsUnicode) {
    nlohmann::json value = std::string("quote\" back\\ nl\n tab\t bell\x07 é");
    EXPECT_EQ(writeJson(value), "\"quote\\\" back\\\\ nl\\n tab\\t bell\\u0007 é\"");
}

// Escapes at either end, side by side or nowhere; appended after what is there.
TEST(WriteJson, QuotesTextWhereverItsEscapesLie) {
    struct Case {
        std::string text;
        const char* plain;
        const char* slashesEscaped;
    };
    // "\x1f" and "b" are separate literals because a hex escape would swallow the "b" as another
    // digit. The text with a zero byte gives its length, or it would end at that byte. 7F is not
    // escaped.
    const Case cases[] = {
        {"", R"("")", R"("")"},
        {"word", R"("word")", R"("word")"},
        {"\"", R"("\"")", R"("\"")"},
        {"\\a/", R"("\\a/")", R"("\\a\/")"},
        {std::string("a\r\b\f\x1f") + "b", R"("a\r\b\f\u001fb")", R"("a\r\b\f\u001fb")"},
        {std::string("x\0y", 3), R"("x\u0000y")", R"("x\u0000y")"},
        {"\x7f é</b>", "\"\x7f é</b>\"", "\"\x7f é<\\/b>\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonQuoted(c.text), c.plain);
        EXPECT_EQ(jsonQuoted(c.text, SlashEscaping::escaped), c.slashesEscaped);
        std::string out = "[";
        appendQuoted(out, c.text);
        EXPECT_EQ(out, std::string("[") + c.plain);
    }
}

TEST(WriteJson, PrettyLayout) {
    nlohmann::json value = {{"a", {1, 2}}, {"b", nlohmann::json::object()}};
    // Spaces stand on both sides of the colon, an empty object stays on one line, and no line feed
    // ends the text.
    EXPECT_EQ(writeJson(value, SlashEscaping::unescaped, JsonLayout::pretty),
              "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : {}\n}");
}

TEST(WriteJson, RefusesWhatJsonCannotHold) {
    EXPECT_THROW(writeJson(nlohmann::json(std::nan(""))), JsonWriteError);
    EXPECT_THROW(writeJson(nlohmann::json(std::numeric_limits<double>::infinity())), JsonWriteError);
    EXPECT_THROW(writeJson(nlohmann::json(std::string("\xff\xfe"))), JsonWriteError);
}

TEST(ReadJson, BothReadersRefuseNestingBeyondTheLimit) {
    // nested(2) gives "[[]]".
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    simdjson::dom::parser parser;
    EXPECT_NO_THROW(json::parse(parser, nested(jsonDepthLimit)));
    EXPECT_NO_THROW(json::parseTree(nested(jsonDepthLimit)));
    // One level too many tests the border; 200,000 levels must be refused before recursion could
    // use up the stack.
    for (size_t depth : {jsonDepthLimit + 1, size_t{200'000}}) {
        SCOPED_TRACE(depth);
        EXPECT_THROW(json::parse(parser, nested(depth)), JsonReadError);
        EXPECT_THROW(json::parseTree(nested(depth)), JsonReadError);
    }
    EXPECT_THROW(json::parseTree("{\"a\":"), JsonReadError);
    // The member whose value is null still counts as a member.
    EXPECT_EQ(json::parseTree(R"({"a":[1,{"b":null}]})")["a"][1].size(), 1u);
    // A number no double holds is the reader's error too, never the parser's own.
    EXPECT_THROW(json::parseTree(R"({"s":1e999})"), JsonReadError);
    EXPECT_TRUE(json::parseTreeOrDiscarded("[-1e400]").is_discarded());
}

class StrictReadTest : public ::testing::Test {
protected:
    json::Object object(std::string_view text) { return json::asObject(json::parse(parser, text)); }
    // Owns the memory the parsed objects point into, so it has to outlive them; parsing again
    // makes earlier objects invalid.
    simdjson::dom::parser parser;
};

TEST_F(StrictReadTest, RequiredKeys) {
    auto o = object(R"({"s":"x","i":3,"w":3.0,"f":3.5,"b":true,"n":null})");
    EXPECT_EQ(json::requiredString(o, "s"), "x");
    EXPECT_EQ(json::requiredInt64(o, "i"), 3);
    // 3.0 is accepted as an integer because it is whole; 3.5 below is a wrong type.
    EXPECT_EQ(json::requiredInt64(o, "w"), 3);
    EXPECT_EQ(json::requiredDouble(o, "i"), 3.0);
    EXPECT_TRUE(json::requiredBool(o, "b"));

    // Gives the kind of the error that read throws. Without an error it records a failure and
    // returns malformed, which no check below expects.
    auto kindOf = [&](auto&& read) {
        try {
            read();
        } catch (const JsonReadError& error) {
            return error.kind;
        }
        ADD_FAILURE() << "no error";
        return JsonReadError::Kind::malformed;
    };
    EXPECT_EQ(kindOf([&] { json::requiredInt64(o, "f"); }), JsonReadError::Kind::wrongType);
    EXPECT_EQ(kindOf([&] { json::requiredString(o, "i"); }), JsonReadError::Kind::wrongType);
    // For a required key, null counts as missing and not as a wrong type.
    EXPECT_EQ(kindOf([&] { json::requiredString(o, "n"); }), JsonReadError::Kind::missingKey);
    EXPECT_EQ(kindOf([&] { json::requiredString(o, "absent"); }), JsonReadError::Kind::missingKey);
}

TEST_F(StrictReadTest, OptionalKeysAcceptNullAndMissingButNotWrongTypes) {
    auto o = object(R"({"n":null,"i":12.5})");
    EXPECT_EQ(json::optionalString(o, "n"), std::nullopt);
    EXPECT_EQ(json::optionalString(o, "absent"), std::nullopt);
    // A wrong type is an error even for an optional key: 12.5 is not quietly turned into "no
    // value".
    EXPECT_THROW(json::optionalInt64(o, "i"), JsonReadError);
    EXPECT_EQ(json::optionalDouble(o, "i"), 12.5);
}

TEST_F(StrictReadTest, MalformedTextAndInvalidUtf8AreErrors) {
    EXPECT_THROW(json::parse(parser, "{\"a\":"), JsonReadError);
    EXPECT_THROW(json::parse(parser, "\"\xff\""), JsonReadError);
    // The text itself is valid JSON; asObject refuses it because the top level is an array.
    EXPECT_THROW(json::asObject(json::parse(parser, "[1]")), JsonReadError);
}

} // namespace
} // namespace vellorin
