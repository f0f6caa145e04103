// The facts line above a review: what each place tells, in order.
#include "core/history/ReviewFacts.hpp"

#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

// Each row's facts are turned into pieces and a symbol under forced English, then two rows are
// read again in French, where only the last piece is compared.
TEST(ReviewFacts, PiecesInOrder) {
    // A fixed now keeps the ages exact: 300 seconds before it reads "5 min ago", 30 seconds "Just
    // now".
    const double now = 1'767'400'000.0;
    struct Case {
        const char* name;
        ReviewFacts facts;
        std::vector<std::string> english;
        std::string symbol;
    };
    // French checks below pick rows by position, so the corrected review must stay second and the
    // turn not heard last.
    const std::vector<Case> cases = {
        {"a screen review with no call", {false, now - 30, {}, {}, {}, false}, {"Just now"}, "rectangle.on.rectangle"},
        {"a history voice review, corrected",
         {true, now - 300, "correct", 0.92, {}, true},
         {"5 min ago", "correct \u00B7 conf 0.92", "corrected"},
         "waveform.and.mic"},
        {"a recap row: no time, the interval", {true, {}, "partial", 0.5, "3 days", false}, {"partial \u00B7 conf 0.50", "3 days"}, "waveform.and.mic"},
        {"nothing at all", {false, {}, {}, {}, {}, false}, {}, "rectangle.on.rectangle"},
        {"a walk's turn not heard", {true, now - 300, {}, {}, {}, false, true}, {"5 min ago", "not heard"}, "waveform.and.mic"},
    };
    TeacherLanguage::setOverride(TeacherLanguage::en);
    for (const Case& test : cases) {
        EXPECT_EQ(test.facts.pieces(now), test.english) << test.name;
        EXPECT_EQ(test.facts.symbol(), test.symbol) << test.name;
    }
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(cases[1].facts.pieces(now).back(), "corrig\u00E9e");
    EXPECT_EQ(cases.back().facts.pieces(now).back(), "non entendue");
    // The override outlives the test body unless cleared, and later tests in the same process
    // would get French.
    TeacherLanguage::setOverride(std::nullopt);
}

} // namespace
} // namespace vellorin
