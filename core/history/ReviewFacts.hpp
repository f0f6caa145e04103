// The small line of facts above a review in a row or its detail sheet: how
// it was answered, when, the tutor's call, when the card comes back, whether
// the grade was corrected. A plain value; the line is built afresh for each
// moment, so a relative time stays true.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct ReviewFacts {
    bool voice = false;                    // answered aloud on a walk, else on screen
    std::optional<double> when;            // Unix seconds; history entries only
    std::optional<std::string> verdict;    // the tutor's call as recorded
    std::optional<double> confidence;      // 0 to 1
    std::optional<std::string> interval;   // when the card comes back; walk recap only
    bool corrected = false;                // the grade in force corrects the tutor's
    bool unheard = false;                  // a walk's turn whose answer was not heard: no review, no grade

    // The pieces after the symbol, in order, in the current teacher language;
    // the last one is the "corrected" word when `corrected` is set.
    std::vector<std::string> pieces(double now) const;
    // The inline symbol's name: the voice or the screen mark.
    std::string symbol() const;

    friend bool operator==(const ReviewFacts&, const ReviewFacts&) = default;
};

// The review whose detail sheet a screen keeps open: the Unix-seconds stamp of
// the review as first recorded (a walk result: its first grading).
struct OpenedReview {
    double id = 0;
    friend bool operator==(const OpenedReview&, const OpenedReview&) = default;
};

} // namespace vellorin
