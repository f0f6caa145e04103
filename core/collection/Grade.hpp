// A review's grade as it travels from the key press or the grader's reply to
// the log line: the engine's rating (again 1 to easy 4). A number becomes one
// only where it comes in (a key, a command-line word, a log line), so a value
// out of range stops at the place that read it.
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

} // namespace vellorin
