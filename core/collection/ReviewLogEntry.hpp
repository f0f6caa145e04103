// One review as one line of a review log, and its JSON coding.
//
// The field names are the JSON keys. A line is one compact JSON object with
// sorted keys, "/" unescaped and absent optional keys left out (never null),
// so a written line reads back into an equal entry. Reading is strict about
// the six required keys (present, not null, of their JSON type; integers
// refuse 12.5) and about the type of any optional key present; other keys are
// ignored. A review's identity is its `ts` (and, across devices, `card_id`).
#pragma once

#include "core/collection/CardID.hpp"
#include "core/collection/Grade.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin {

struct ReviewLogEntry {
    double ts = 0;   // Unix seconds with fraction; the review's identity
    std::string iso; // the same moment for people; no reader uses it
    CardID card_id{0};
    std::string mode;         // "voice" or "visual"
    std::string grade_source; // "ai", "self" or "override"
    int64_t final_grade = 0;  // 1 to 4; in a correction 0 cancels the review
    std::optional<std::string> transcript;
    std::optional<int64_t> onset_ms;
    std::optional<int64_t> total_ms;
    std::optional<bool> repeat_used;
    std::optional<std::string> question;
    std::optional<std::string> verdict;
    std::optional<double> confidence;
    std::optional<bool> timing_capped;
    std::optional<double> overrides_ts; // on a correction: the `ts` of the review it corrects

    // Who chose the grade: "ai", "self" or "override".
    enum class Source { ai, self, override };

    // A new review's line: `ts` and `iso` both the one moment `at` (a clock
    // read twice could put `iso` in the next second), nothing optional set.
    static ReviewLogEntry make(double at, CardID card, std::string_view mode, Source source, Grade grade);
    // The override line that gives the review at `corrects` of `card` the
    // grade `grade`, or with none cancels it (a `final_grade` of 0).
    static ReviewLogEntry correction(double at, CardID card, std::string_view mode, std::optional<Grade> grade,
                                     double corrects);

    bool operator==(const ReviewLogEntry&) const = default;
};

// The longest an answer counts as taking, as Anki counts it by default: a
// learner who left the card on screen did not think for an hour.
inline constexpr int64_t answerTimeCapMs = 60'000;

// The entry as a JSON tree (keys sorted), absent optionals left out.
nlohmann::json toJson(const ReviewLogEntry& entry);

// One compact JSON object, keys sorted, "/" unescaped, no line feed. Throws
// JsonWriteError for a non-finite double or a text that is not UTF-8.
std::string encodeJsonLine(const ReviewLogEntry& entry);

// The key that makes two copies of one review one review when logs are
// merged: the shortest decimal text of `ts` that reads back ("1.0" for a whole
// number), "|", and `card_id` in decimal.
std::string identityKey(const ReviewLogEntry& entry);

// Decodes lines one after another with one reused parser (not thread-safe).
// The text must be valid UTF-8; invalid bytes make the line undecodable.
class ReviewLineDecoder {
public:
    ReviewLineDecoder();
    ~ReviewLineDecoder();
    ReviewLineDecoder(const ReviewLineDecoder&) = delete;
    ReviewLineDecoder& operator=(const ReviewLineDecoder&) = delete;

    // `readableAfter` is how many bytes after the line may be read (they are
    // never interpreted); with fewer than the parser's padding the line is copied.
    std::optional<ReviewLogEntry> decode(std::string_view line, size_t readableAfter = 0);
    // Decodes into `fresh`, a default entry; on false it holds whatever was read.
    bool decode(std::string_view line, size_t readableAfter, ReviewLogEntry& fresh);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a line shows when it is exactly the text encodeJsonLine writes for
// some entry: keys in order, no spaces, numbers and escapes as the writer
// gives them, valid UTF-8. Such a line decodes, and its entry encodes back to
// the same bytes; it is told without decoding it. Any other line gives none,
// though it may still decode.
struct WrittenLine {
    double ts = 0;
    int64_t card_id = 0;
    // The question's and the transcript's strings as the line spells them,
    // escapes kept and quotes left out; none where the key is absent.
    std::optional<std::string_view> question;
    std::optional<std::string_view> transcript;
};
std::optional<WrittenLine> readWrittenLine(std::string_view line);
// The same of the line that begins `bytes` and ends at their first "\n" (or
// with them), told without looking for that "\n" first: a line of the
// writer's holds none. Its length goes to `length` when it is the writer's.
std::optional<WrittenLine> readWrittenLineAt(std::string_view bytes, size_t& length);

// One line, decoded with a fresh decoder.
std::optional<ReviewLogEntry> decodeJsonLine(std::string_view line);

} // namespace vellorin
