/*
 * Pins down the text form of a review log entry from three sides: the exact bytes of the encoder,
 * what the decoder takes or refuses, and the quick readers that pick a time and a card out of a
 * line. Two sample entries, one bare and one with its optional fields filled, are the base for
 * much of the data. The quick readers are held to a rule, not to a table of answers: a line is the
 * writer's when decoding and encoding it gives the same bytes. Those later tests therefore lean on
 * the encoder and decoder checked first. The tests share no changing state, so their order is
 * free.
 */
#include "core/collection/ReviewLogEntry.hpp"

#include "core/base/Json.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace vellorin {
namespace {

// Sets the required fields alone, so that a test can tell an unset optional from a set one. The
// time ends in .25, which a double holds exactly, and `iso` is the same moment with the fraction
// dropped. Tests compare against these values literally, so a change here must be carried into the
// expected lines.
ReviewLogEntry visualAnswer() {
    ReviewLogEntry entry;
    entry.ts = 1789743600.25;
    entry.iso = "2026-09-18T15:00:00Z";
    entry.card_id = CardID(1600000000123);
    entry.mode = "visual";
    entry.grade_source = "self";
    entry.final_grade = 3;
    return entry;
}

// Starts from the visual answer and fills the optional fields too, so time, card and `iso` stay
// equal between the two. The texts hold a slash, quotes and an accented letter to exercise
// escaping, and `repeat_used` is false because a set false must still be written, unlike an unset
// field.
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

// An unset optional leaves no key at all, not a null. The whole line is compared, so an added key,
// a changed order or a stray space fails here.
TEST(ReviewLogEntryCoding, VisualAnswerHoldsExactlyTheSixRequiredKeys) {
    EXPECT_EQ(
        encodeJsonLine(visualAnswer()),
        R"({"card_id":1600000000123,"final_grade":3,"grade_source":"self","iso":"2026-09-18T15:00:00Z",)"
        R"("mode":"visual","ts":1789743600.25})");
}

// A made line names one moment twice: `iso` is the second `ts` falls in, even at its last microsecond.
TEST(ReviewLogEntryMaking, NewAnswersAndCorrectionsAsTheirLinesShowThem) {
    // Rounding to the nearest second would give 15:00:01 in `iso`; the expected lines say
    // 15:00:00, so the fraction must be cut off. Doubles of this size lie about 0.00000024 apart,
    // fine enough for six decimals to come back unchanged.
    const double lastMicrosecond = 1789743600.999999;
    // Grades again, hard and easy are expected as 1, 2 and 4, and a correction without a grade as
    // 0, which is how a cancellation is told from a regrade. A correction takes no source:
    // "override" is filled in for it, and the last argument becomes `overrides_ts`.
    const struct {
        const char* name;
        ReviewLogEntry entry;
        const char* line;
    } cases[] = {
        {"an answer", ReviewLogEntry::make(lastMicrosecond, CardID(42), "visual", ReviewLogEntry::Source::self,
                                           Grade::hard),
         R"({"card_id":42,"final_grade":2,"grade_source":"self","iso":"2026-09-18T15:00:00Z","mode":"visual",)"
         R"("ts":1789743600.999999})"},
        {"a graded answer", ReviewLogEntry::make(lastMicrosecond, CardID(42), "voice", ReviewLogEntry::Source::ai,
                                                 Grade::easy),
         R"({"card_id":42,"final_grade":4,"grade_source":"ai","iso":"2026-09-18T15:00:00Z","mode":"voice",)"
         R"("ts":1789743600.999999})"},
        {"a correction", ReviewLogEntry::correction(lastMicrosecond, CardID(42), "voice", Grade::again, 1789743000.5),
         R"({"card_id":42,"final_grade":1,"grade_source":"override","iso":"2026-09-18T15:00:00Z","mode":"voice",)"
         R"("overrides_ts":1789743000.5,"ts":1789743600.999999})"},
        {"a cancellation", ReviewLogEntry::correction(lastMicrosecond, CardID(42), "visual", std::nullopt, 1789743000.5),
         R"({"card_id":42,"final_grade":0,"grade_source":"override","iso":"2026-09-18T15:00:00Z","mode":"visual",)"
         R"("overrides_ts":1789743000.5,"ts":1789743600.999999})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeJsonLine(c.entry), c.line) << c.name;
        // The decoder returns an optional, and an empty one is unequal to any entry, so a line
        // that fails to decode fails here without a check of its own.
        EXPECT_EQ(decodeJsonLine(c.line), c.entry) << c.name;
    }
}

// Sorting goes by the bytes of the keys, so "transcript" comes before "ts" and "timing_capped"
// before "total_ms". A whole-number time keeps its ".0", as in 1789743000.0, while the accented
// letters stand as plain UTF-8 and only the quotes inside the text get a backslash.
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

// Stored logs and peers compare lines by their bytes: a line the writer made
// reads back into the entry that writes it again unchanged.
TEST(ReviewLogEntryCoding, WrittenLinesReadAndWriteBackByteForByte) {
    const char* lines[] = {
        R"({"card_id":1600000000123,"final_grade":3,"grade_source":"self","iso":"2026-09-18T15:00:00Z",)"
        R"("mode":"visual","total_ms":60000,"ts":1789743600.25})",
        R"({"card_id":1700000000001,"confidence":0.9,"final_grade":4,"grade_source":"ai",)"
        R"("iso":"2026-09-18T15:00:07Z","mode":"voice","onset_ms":1840,"question":"L’été, c’est quelle saison ?",)"
        R"("repeat_used":true,"total_ms":5230,"transcript":"l'été \"chaud\" / summer\n\u0001","ts":1789743607.123456,)"
        R"("verdict":"partial"})",
        R"({"card_id":-4,"final_grade":0,"grade_source":"override","iso":"2026-09-18T15:10:00Z","mode":"visual",)"
        R"("overrides_ts":1789743600.25,"timing_capped":false,"ts":1789744200.0})",
    };
    for (const char* line : lines) {
        const std::optional<ReviewLogEntry> entry = decodeJsonLine(line);
        // Must stop the test on failure, since the next line dereferences the optional.
        ASSERT_TRUE(entry) << line;
        EXPECT_EQ(encodeJsonLine(*entry), line);
    }
}

// JSON has no spelling for NaN or infinity, so the writer must throw and not produce a line no
// reader could take. The entry is made afresh before each bad field; otherwise the bad `ts` left
// from the first check would cause the later throws and hide a missing check on the other fields.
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

// The reader is looser than the writer. A whole number serves as a time, 4.0 serves as the integer
// 4 because it has no fraction, and a null optional reads the same as an absent one.
TEST(ReviewLogEntryCoding, ReaderTakesAnyKeyOrderSpacingNullOptionalsAndUnknownKeys) {
    const std::string line =
        R"(  { "ts" : 1789743600 , "mode":"visual", "iso":"x", "extra": {"a":[1,2,{"b":null}]},)"
        R"( "card_id": 7, "grade_source":"self", "final_grade": 4.0, "verdict": null,)"
        R"( "overrides_ts": 12, "onset_ms": null, "total_ms": null, "confidence": null, "t\u0073x": true } )";
    auto entry = decodeJsonLine(line);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->ts, 1789743600.0);
    EXPECT_EQ(entry->card_id.value, 7);
    EXPECT_EQ(entry->final_grade, 4);
    EXPECT_EQ(entry->verdict, std::nullopt);
    EXPECT_EQ(entry->overrides_ts, 12.0);
    EXPECT_EQ(entry->onset_ms, std::nullopt);
    EXPECT_EQ(entry->total_ms, std::nullopt);
    // An unknown key is dropped when the entry is written again.
    EXPECT_EQ(encodeJsonLine(*entry).find("extra"), std::string::npos);
}

// The uncut line is first shown to decode, so the cases built from it can fail only through what
// was cut off or added. Cutting three bytes leaves the time as "1789743600." with no digit after
// the point; cutting one removes just the closing brace.
TEST(ReviewLogEntryCoding, LinesThatDoNotDecode) {
    const std::string good = encodeJsonLine(visualAnswer());
    ASSERT_TRUE(decodeJsonLine(good));
    // Each handwritten object is complete but for the fault its name gives. 9223372036854775808 is
    // one more than a signed 64-bit integer can hold. The two ignored-key cases show that an
    // unknown key is dropped only after its value has proved to be valid JSON.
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

// The outer object counts as a level too: `jsonDepthLimit - 1` arrays inside it make exactly
// `jsonDepthLimit` levels, which must still decode. The run of 200,000 must come back as an
// ordinary refusal; a parser recursing without a bound could exhaust the stack there.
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
    entry.card_id = CardID(5);
    entry.ts = 1700000000;
    EXPECT_EQ(identityKey(entry), "1700000000.0|5");
    entry.ts = 1700000000.1;
    EXPECT_EQ(identityKey(entry), "1700000000.1|5");
    entry.ts = std::nextafter(1700000000.1, 2e9);
    EXPECT_NE(identityKey(entry), "1700000000.1|5");
    entry.card_id = CardID(-3);
    entry.ts = 0.5;
    EXPECT_EQ(identityKey(entry), "0.5|-3");
}

// A line is told as the writer's exactly when it decodes and its entry
// encodes back to the same bytes, and then it shows that entry's time and card.
void expectToldAsTheWritersExactly(const std::string& line) {
    const std::optional<ReviewLogEntry> decoded = decodeJsonLine(line);
    bool writers = false;
    try {
        // If encoding throws, the assignment does not happen and `writers` stays false: an entry
        // that cannot be written has no writer's line. The `&&` keeps an empty optional from being
        // dereferenced.
        writers = decoded && encodeJsonLine(*decoded) == line;
    } catch (const JsonWriteError&) {
    }
    const std::optional<WrittenLine> shown = readWrittenLine(line);
    // Besides comparing the verdicts, this guards the lines below: a shown line implies `writers`,
    // which implies that `decoded` holds an entry. On failure it leaves only this helper, and the
    // caller's loop goes on.
    ASSERT_EQ(shown.has_value(), writers) << line;
    if (shown) {
        // Compared by bits because 0.0 == -0.0 holds for doubles, and a lost sign would otherwise
        // pass.
        EXPECT_EQ(std::bit_cast<uint64_t>(shown->ts), std::bit_cast<uint64_t>(decoded->ts)) << line;
        EXPECT_EQ(shown->card_id, decoded->card_id.value) << line;
    }
    // Told the same, and its end found, at the start of a log's bytes: the line
    // is what comes before the first "\n", whatever follows it.
    const std::string first = line.substr(0, line.find('\n'));
    // Read again from the cut text, since the verdict can differ from the one above. A good line
    // with "\n" at its end is refused as a whole, yet is a proper first line of a log. Cutting
    // there is sound because a line feed inside a text is written as an escape.
    const std::optional<WrittenLine> alone = readWrittenLine(first);
    for (const std::string& bytes : {line, line + "\n" + encodeJsonLine(visualAnswer())}) {
        size_t length = 0;
        const std::optional<WrittenLine> at = readWrittenLineAt(bytes, length);
        ASSERT_EQ(at.has_value(), alone.has_value()) << bytes;
        if (at) {
            EXPECT_EQ(length, first.size()) << bytes;
            EXPECT_EQ(std::bit_cast<uint64_t>(at->ts), std::bit_cast<uint64_t>(alone->ts)) << bytes;
        }
    }
}

// Entries chosen for the edges of number and text writing. The times include both zeros, the
// smallest and largest positive doubles, values around 1e-4 and 1e16 where exponents tend to
// appear, and 0.1 + 0.2, which needs seventeen digits.
std::vector<ReviewLogEntry> variedEntries() {
    std::vector<ReviewLogEntry> entries = {visualAnswer(), walkAnswer()};
    const double times[] = {0.0,
                            -0.0,
                            1e-4,
                            0.00009999,
                            1e15,
                            1e16,
                            123456789012345.0,
                            1750000017.624,
                            1234567890.1234567,
                            -1750000017.5,
                            0.1 + 0.2,
                            5e-324,
                            1.7976931348623157e308,
                            std::nextafter(1700000000.1, 2e9),
                            999999999999999.9,
                            1000000000000000.0};
    // The same value goes into `confidence`, near the start of the line, and `ts`, near its end,
    // so each number is tried in two places.
    for (double ts : times) {
        ReviewLogEntry entry = walkAnswer();
        entry.ts = ts;
        entry.confidence = ts;
        entries.push_back(entry);
    }
    const int64_t cards[] = {0,
                             -1,
                             7,
                             std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(),
                             1000000000000000000};
    for (int64_t card : cards) {
        ReviewLogEntry entry = visualAnswer();
        entry.card_id = CardID(card);
        // Flipping the bits gives a grade of the opposite sign without overflow: 7 becomes -8, and
        // the lowest 64-bit value becomes the highest, where plain negation would overflow.
        entry.final_grade = ~card;
        entries.push_back(entry);
    }
    ReviewLogEntry texts = walkAnswer();
    texts.transcript =
        std::string("controls \x01\x1f\x7f and \n\t\b\f\r, \"quoted\" \\ / past sixteen bytes");
    texts.question = "é à ü — 日本語 😀 then \"a quote\" at the end\"";
    texts.verdict = "";
    // Ends in a backslash, which is written doubled just before the closing quote. A scanner that
    // looked only one byte back would take that quote for an escaped one and run on into the next
    // key.
    texts.iso = std::string(40, 'x') + "\\";
    entries.push_back(texts);
    return entries;
}

TEST(WrittenLines, TheWritersLinesAreToldWithoutDecodingThem) {
    for (const ReviewLogEntry& entry : variedEntries()) {
        const std::string line = encodeJsonLine(entry);
        const std::optional<WrittenLine> shown = readWrittenLine(line);
        ASSERT_TRUE(shown) << line;
        EXPECT_EQ(std::bit_cast<uint64_t>(shown->ts), std::bit_cast<uint64_t>(entry.ts)) << line;
        EXPECT_EQ(shown->card_id, entry.card_id.value);
    }
    // Times and confidences of any bits.
    std::mt19937_64 random(2026);
    // The generator has a fixed seed, so a failure repeats on the next run. Random bits are drawn
    // again when they form NaN or an infinity, which the writer refuses. Confidence gets
    // thousandths below 1e10, so that short decimals are tried beside the mostly long random
    // times.
    for (int i = 0; i < 20000; ++i) {
        ReviewLogEntry entry = walkAnswer();
        do {
            entry.ts = std::bit_cast<double>(random());
        } while (!std::isfinite(entry.ts));
        entry.confidence = static_cast<double>(random() % 10'000'000'000'000ull) / 1000.0;
        entry.card_id = CardID(static_cast<int64_t>(random()));
        const std::string line = encodeJsonLine(entry);
        const std::optional<WrittenLine> shown = readWrittenLine(line);
        ASSERT_TRUE(shown) << line;
        ASSERT_EQ(std::bit_cast<uint64_t>(shown->ts), std::bit_cast<uint64_t>(entry.ts)) << line;
        ASSERT_EQ(shown->card_id, entry.card_id.value);
    }
}

TEST(WrittenLines, AnyOtherTextIsNotTakenForTheWritersEvenWhenItDecodes) {
    const std::string visual = encodeJsonLine(visualAnswer());
    // Edits the first match in a fresh copy of the line. The text looked for must be present: if
    // it is not, the expectation reports it and `replace` then throws on the bad position.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string line = visual;
        const size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return line.replace(at, from.size(), to);
    };
    // Not every edit here spoils the line, which is why the helper works out the verdict. ":3.0,"
    // decodes to grade 3 but is written back as ":3,", so it must be refused; "600.5" is written
    // back as it stands, so it must be told as the writer's.
    for (const std::string& line : {replaced("600.25", "600.250"),
                                    replaced("600.25", "600.25e0"),
                                    replaced("1789743600.25", "1.78974360025e9"),
                                    replaced(":3,", ":3.0,"),
                                    replaced(":3,", ":03,"),
                                    replaced(":3,", ": 3,"),
                                    replaced("123,", "123 ,"),
                                    replaced("1600000000123", "-0"),
                                    replaced("1600000000123", "0"),
                                    replaced("1600000000123", "+1"),
                                    replaced("1600000000123", "99999999999999999999"),
                                    replaced("\"self\"", "\"s\\u0065lf\""),
                                    replaced("\"self\"", "\"s/lf\""),
                                    replaced("\"self\"", "\"s\\/lf\""),
                                    replaced("\"self\"", "\"s\\u001Flf\""),
                                    replaced("\"self\"", "\"s\\u001flf\""),
                                    replaced("\"self\"", "\"s\\u000alf\""),
                                    replaced("\"self\"", "\"s\\nlf\""),
                                    replaced("\"self\"", "\"s\tlf\""),
                                    replaced("\"self\"", "\"s\xff"
                                                         "lf\""),
                                    replaced("\"self\"", "\"s\xc3\xa9lf\""),
                                    replaced(",\"iso\"", ",\"zzz\":null,\"iso\""),
                                    replaced(",\"mode\"", ",\"onset_ms\":null,\"mode\""),
                                    replaced("{\"card_id\":1600000000123,\"final_grade\":3,",
                                             "{\"final_grade\":3,\"card_id\":1600000000123,"),
                                    replaced("1789743600.25", "1789743600.25,\"ts\":1789743600.25"),
                                    replaced("600.25", "600.5"),
                                    replaced("600.25", "600.0"),
                                    replaced("1789743600.25", "1789743600"),
                                    replaced("1789743600.25", "0.00001"),
                                    replaced("1789743600.25", "1e-05"),
                                    replaced("1789743600.25", "1e+16"),
                                    replaced("1789743600.25", "-0.0"),
                                    replaced("1789743600.25", "00.5"),
                                    replaced("1789743600.25", "NaN"),
                                    visual + " ",
                                    visual + "\n",
                                    visual.substr(0, visual.size() - 1),
                                    "\xEF\xBB\xBF" + visual,
                                    std::string(),
                                    std::string("{}")}) {
        SCOPED_TRACE(line);
        expectToldAsTheWritersExactly(line);
    }
    // Every byte of the writer's lines changed to a few others.
    for (const ReviewLogEntry& entry : variedEntries()) {
        const std::string line = encodeJsonLine(entry);
        // Each position gets every listed byte twice over: first in place of the old byte, then
        // doubled. With '9', a grade of 3 becomes 9 and then 99, both lines the writer could make,
        // while a quote or brace usually breaks the line. A replacement may also equal the old
        // byte and leave the line intact.
        for (size_t at = 0; at < line.size(); ++at)
            for (char other : {'0', '9', '.', '-', 'e', '"', '\\', ' ', '\x01', '\x80', 'u', ',', '}', '\n'}) {
                std::string changed = line;
                changed[at] = other;
                expectToldAsTheWritersExactly(changed);
                // Works on the already changed copy, so the line is now one byte longer than the
                // writer's and shifts all that follows.
                changed.insert(at, 1, other);
                expectToldAsTheWritersExactly(changed);
            }
    }
}

} // namespace
} // namespace vellorin
