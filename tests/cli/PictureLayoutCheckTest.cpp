/*
 * Runs CLI::pictureLayoutCheck with its own grid, which must pass, and with three broken grids,
 * each of which must be caught with a message that names the fault. A grid is a function from
 * picture shapes, an area and a spacing to frames and a score.
 */
#include "cli/CLI.hpp"
#include "cli/selftest/PictureLayoutCheck.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace vellorin {
namespace {

std::string failureOf(const CLI::GridLayout& grid) {
    std::ostringstream out;
    try {
        CLI::pictureLayoutCheck(out, grid);
    } catch (const CLI::TestFailure& failure) {
        // Nothing may be printed before a failure, so the ✓ line stands for the whole check.
        EXPECT_EQ(out.str(), "");
        return failure.failure;
    }
    return "(it passed)";
}

TEST(PictureLayoutCheck, TheGridAndTheScreensArrangementHold) {
    std::ostringstream out;
    CLI::pictureLayoutCheck(out);
    EXPECT_EQ(out.str(), "  ✓ the pictures are laid out whole and apart (180 layouts); above the words or beside them, "
                         "whichever shows them larger\n");
}

TEST(PictureLayoutCheck, AGridThatStretchesOverlapsOrScoresNothingIsCaught) {
    auto stretched = [](const std::vector<LayoutSize>& shapes, LayoutSize size, double) {
        PictureGrid::Arrangement made;
        // Every picture gets the whole area whatever its shape, so a single one already fails.
        for (size_t i = 0; i < shapes.size(); ++i) made.frames.push_back({0, 0, size.width, size.height});
        return made;
    };
    EXPECT_EQ(failureOf(stretched), "picture 1 of 1 in (390.0, 300.0) is framed (0.0, 0.0, 390.0, 300.0)");
    auto piled = [](const std::vector<LayoutSize>& shapes, LayoutSize size, double spacing) {
        auto made = PictureGrid::best(shapes, size, spacing);
        // One picture is left unchanged, so the fault first shows with two: as a wrong frame if
        // their shapes differ, else as an overlap.
        for (auto& frame : made.frames) frame = made.frames.front();
        return made;
    };
    const std::string overlap = failureOf(piled);
    EXPECT_TRUE(overlap.starts_with("picture 2 of 2 in ") || overlap.starts_with("pictures overlap in ")) << overlap;
    // Without scores both arrangements tie and the pictures always go above.
    auto unscored = [](const std::vector<LayoutSize>& shapes, LayoutSize size, double spacing) {
        auto made = PictureGrid::best(shapes, size, spacing);
        // The frames stay right, so the failure comes from choosing between arrangements.
        made.score = 0;
        return made;
    };
    EXPECT_EQ(failureOf(unscored), "in a Mac window a tall infobox goes beside the words and a frieze above them");
}

} // namespace
} // namespace vellorin
