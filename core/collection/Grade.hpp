// A review's grade and its card's id as they travel from the key press or the
// grader's reply to the log line. A grade is the engine's rating (again 1 to
// easy 4); a number becomes one only where it comes in (a key, a command-line
// word, a log line), so a value out of range stops at the place that read it.
#pragma once

#include "engine/FSRS.hpp"

#include <cstdint>
#include <optional>

namespace vellorin {

using Grade = fsrs::FSRSRating;

// 1 to 4 give a grade; any other number none.
inline std::optional<Grade> gradeOf(int64_t raw) {
    return fsrs::ratingFromRaw(raw);
}

// The number a review line holds for the grade.
constexpr int gradeNumber(Grade grade) {
    return fsrs::rawValue(grade);
}

// A card's id where it is passed beside other numbers: made only on purpose,
// so that a call with its arguments swapped does not compile.
struct CardID {
    constexpr explicit CardID(int64_t id) : value(id) {}
    int64_t value;
    friend constexpr bool operator==(CardID, CardID) = default;
};

} // namespace vellorin
