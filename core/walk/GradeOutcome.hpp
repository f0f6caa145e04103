// One graded spoken answer as the walk keeps it: the tutor's verdict, its
// words for speech, and the grade after the walk's timing rules.
#pragma once

#include "core/collection/Grade.hpp"

#include <optional>
#include <string>

namespace vellorin {

struct GradeOutcome {
    std::string verdict;  // the service's content verdict as received
    std::string feedback; // plain words for speech
    std::optional<std::string> enrichment;
    double confidence = 0;
    Grade finalGrade = Grade::again;
    bool timingCapped = false;

    bool operator==(const GradeOutcome&) const = default;
};

} // namespace vellorin
