// One graded spoken answer as the walk keeps it.
#pragma once

#include <optional>
#include <string>

namespace vellorin {

struct GradeOutcome {
    std::string verdict;                   // the reply's contentVerdict, as received
    std::string feedback;                  // spokenFeedback reduced to plain words
    std::optional<std::string> enrichment; // reduced the same way; none when the reply has none
    double confidence = 0;
    int finalGrade = 1;                    // 1 to 4, after the timing rules
    bool timingCapped = false;             // the timing rules lowered a "correct" answer to 2
    friend bool operator==(const GradeOutcome&, const GradeOutcome&) = default;
};

} // namespace vellorin
