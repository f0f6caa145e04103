#include "core/collection/ReviewLogEntry.hpp"

#include "core/base/Json.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vellorin {
namespace {

ReviewLogEntry visualAnswer() {
    ReviewLogEntry entry;
    entry.ts = 1789743600.25;
    entry.iso = "2026-09-18T15:00:00Z";
    entry.card_id = 1600000000123;
    entry.mode = "visual";
    entry.grade_source = "self";
    entry.final_grade = 3;
    return entry;
}

ReviewLogEntry walkAnswer() {
    ReviewLogEntry entry = visualAnswer();
    entry.mode = "voice";
    entry.grade_source = "ai";
    entry.transcript = "la tour Eiffel / Paris";
    entry.onset_ms = 1200;
    entry.total_ms = 4100;
    entry.repeat_used = false;
    entry.question = "Où est \"la tour\" ?";
    entry.verdict = "correct";
    entry.confidence = 0.85;
    entry.timing_capped = true;
    entry.overrides_ts = 1789743000.0;
    return entry;
}

TEST(ReviewLogEntryCoding, VisualAnswerHoldsExactlyTheSixRequiredKeys) {
    EXPECT_EQ(
        encodeJsonLine(visualAnswer()),
        R"({"card_id":1600000000123,"final_grade":3,"grade_source":"self","iso":"2026-09-18T15:00:00Z",)"
        R"("mode":"visual","ts":1789743600.25})");
}

TEST(ReviewLogEntryCoding, EveryKeySortedSlashUnescapedAndReadsBackEqual) {
    const std::string line = encodeJsonLine(walkAnswer());
    EXPECT_EQ(line,
              R"({"card_id":1600000000123,"confidence":0.85,"final_grade":3,"grade_source":"ai",)"
              R"("iso":"2026-09-18T15:00:00Z","mode":"voice","onset_ms":1200,"overrides_ts":1789743000.0,)"
              R"("question":"Où est \"la tour\" ?","repeat_used":false,"timing_capped":true,"total_ms":4100,)"
              R"("transcript":"la tour Eiffel / Paris","ts":1789743600.25,"verdict":"correct"})");
    EXPECT_EQ(decodeJsonLine(line), walkAnswer());
    EXPECT_EQ(decodeJsonLine(encodeJsonLine(visualAnswer())), visualAnswer());
}

TEST(ReviewLogEntryCoding, NonFiniteNumbersCannotBeWritten) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        ReviewLogEntry entry = visualAnswer();
        entry.ts = bad;
        EXPECT_THROW(encodeJsonLine(entry), JsonWriteError);
        entry = walkAnswer();
        entry.confidence = bad;
        EXPECT_THROW(encodeJsonLine(entry), JsonWriteError);
        entry = walkAnswer();
        entry.overrides_ts = -bad;
        EXPECT_THROW(encodeJsonLine(entry), JsonWriteError);
    }
}

TEST(ReviewLogEntryCoding, ReaderTakesAnyKeyOrderSpacingNullOptionalsAndUnknownKeys) {
    const std::string line =
        R"(  { "ts" : 1789743600 , "mode":"visual", "iso":"x", "extra": {"a":[1,2,{"b":null}]},)"
        R"( "card_id": 7, "grade_source":"self", "final_grade": 4.0, "verdict": null,)"
        R"( "overrides_ts": 12, "onset_ms": null, "total_ms": null, "confidence": null, "t\u0073x": true } )";
    auto entry = decodeJsonLine(line);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->ts, 1789743600.0);
    EXPECT_EQ(entry->card_id, 7);
    EXPECT_EQ(entry->final_grade, 4);
    EXPECT_EQ(entry->verdict, std::nullopt);
    EXPECT_EQ(entry->overrides_ts, 12.0);
    EXPECT_EQ(entry->onset_ms, std::nullopt);
    EXPECT_EQ(entry->total_ms, std::nullopt);
    // An unknown key is dropped when the entry is written again.
    EXPECT_EQ(encodeJsonLine(*entry).find("extra"), std::string::npos);
}

TEST(ReviewLogEntryCoding, LinesThatDoNotDecode) {
    const std::string good = encodeJsonLine(visualAnswer());
    ASSERT_TRUE(decodeJsonLine(good));
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"final_grade as text",
         R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":"3"})"},
        {"onset_ms with a fraction",
         R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3,"onset_ms":12.5})"},
        {"card_id beyond 64 bits",
         R"({"ts":1,"iso":"x","card_id":9223372036854775808,"mode":"v","grade_source":"s","final_grade":3})"},
        {"required key missing", R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s"})"},
        {"required key null",
         R"({"ts":null,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3})"},
        {"optional of the wrong type",
         R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3,"timing_capped":"yes"})"},
        {"ts as text", R"({"ts":"1","iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3})"},
        {"cut short", good.substr(0, good.size() - 3)},
        {"missing brace", good.substr(0, good.size() - 1)},
        {"text after the object", good + " x"},
        {"second object", good + good},
        {"bad token in an ignored key",
         R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3,"z":tru})"},
        {"bad nesting in an ignored key",
         R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3,"z":[1,}]})"},
        {"an array", "[1,2]"},
        {"a number", "3"},
        {"empty", ""},
        {"invalid UTF-8",
         "{\"ts\":1,\"iso\":\"\xff\",\"card_id\":1,\"mode\":\"v\",\"grade_source\":\"s\",\"final_grade\":3}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeJsonLine(c.line), std::nullopt);
    }
}

TEST(ReviewLogEntryCoding, NestingBeyondTheLimitIsAnUndecodableLine) {
    const auto withExtra = [](size_t depth) {
        return R"({"ts":1,"iso":"x","card_id":1,"mode":"v","grade_source":"s","final_grade":3,"z":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(decodeJsonLine(withExtra(jsonDepthLimit - 1)));
    EXPECT_EQ(decodeJsonLine(withExtra(jsonDepthLimit + 1)), std::nullopt);
    EXPECT_EQ(decodeJsonLine(withExtra(200'000)), std::nullopt);
}

TEST(ReviewLogEntryIdentity, KeyUsesTheShortestExactTime) {
    ReviewLogEntry entry = visualAnswer();
    entry.card_id = 5;
    entry.ts = 1700000000;
    EXPECT_EQ(identityKey(entry), "1700000000.0|5");
    entry.ts = 1700000000.1;
    EXPECT_EQ(identityKey(entry), "1700000000.1|5");
    entry.ts = std::nextafter(1700000000.1, 2e9);
    EXPECT_NE(identityKey(entry), "1700000000.1|5");
    entry.card_id = -3;
    entry.ts = 0.5;
    EXPECT_EQ(identityKey(entry), "0.5|-3");
}

} // namespace
} // namespace vellorin
