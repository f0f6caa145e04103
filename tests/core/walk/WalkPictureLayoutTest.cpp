// The picture grid's search over cuttings and the walk screen's choice
// between stacking its parts and setting the pictures beside a column.
#include "core/walk/WalkPictureLayout.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vellorin {

void PrintTo(const LayoutRect& r, std::ostream* out) {
    *out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

using PictureGrid::Cutting;
using PictureGrid::Range;

TEST(PictureGridCuttings, EveryCuttingUpToTwelveThenOneSquareCutting) {
    EXPECT_TRUE(PictureGrid::cuttings(0).empty());
    EXPECT_TRUE(PictureGrid::cuttings(-3).empty());
    EXPECT_EQ(PictureGrid::cuttings(1), (std::vector<Cutting>{{{0, 1}}}));
    EXPECT_EQ(PictureGrid::cuttings(3),
              (std::vector<Cutting>{{{0, 3}}, {{0, 1}, {1, 3}}, {{0, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}}}));
    auto twelve = PictureGrid::cuttings(12);
    EXPECT_EQ(twelve.size(), 2048u);
    EXPECT_EQ(twelve.front(), (Cutting{{0, 12}}));
    EXPECT_EQ(twelve.back().size(), 12u);
    EXPECT_EQ(PictureGrid::cuttings(13), (std::vector<Cutting>{{{0, 4}, {4, 8}, {8, 12}, {12, 13}}}));
}

TEST(PictureGridBest, OneRowCentredNeverTallerThanItsJustifiedHeight) {
    auto best = PictureGrid::best({{100, 100}, {200, 100}}, {300, 200}, 6);
    ASSERT_EQ(best.frames.size(), 2u);
    EXPECT_EQ(best.frames[0], (LayoutRect{0, 51, 98, 98}));
    EXPECT_EQ(best.frames[1], (LayoutRect{104, 51, 196, 98}));
    EXPECT_NEAR(best.score, 98 + 98 * std::sqrt(2.0), 1e-9);
}

TEST(PictureGridBest, TiesKeepRowsAndTheCuttingTriedFirst) {
    // One row of two squares, two rows, and the two column arrangements all score 100.
    auto best = PictureGrid::best({{50, 50}, {70, 70}}, {100, 100}, 0);
    ASSERT_EQ(best.frames.size(), 2u);
    EXPECT_EQ(best.frames[0], (LayoutRect{0, 25, 50, 50}));
    EXPECT_EQ(best.frames[1], (LayoutRect{50, 25, 50, 50}));
    EXPECT_DOUBLE_EQ(best.score, 100);
}

TEST(PictureGridBest, ColumnsWinWhereNoRowsFitAsWell) {
    // A portrait beside two stacked landscapes fills 300 x 200 exactly; no row cutting comes close.
    auto best = PictureGrid::best({{100, 200}, {200, 100}, {400, 200}}, {300, 200}, 0);
    EXPECT_EQ(best.frames,
              (std::vector<LayoutRect>{{0, 0, 100, 200}, {100, 0, 200, 100}, {100, 100, 200, 100}}));
    EXPECT_NEAR(best.score, 3 * std::sqrt(20'000.0), 1e-9);
}

TEST(PictureGridBest, DegenerateShapesAndAreas) {
    auto square = PictureGrid::best({{0, 80}}, {100, 100}, 6);
    ASSERT_EQ(square.frames.size(), 1u);
    EXPECT_EQ(square.frames[0], (LayoutRect{0, 0, 100, 100}));
    EXPECT_EQ(PictureGrid::aspect({80, -1}), 1);

    auto none = PictureGrid::best({{10, 10}, {20, 10}}, {0, 100}, 6);
    EXPECT_EQ(none.frames, (std::vector<LayoutRect>{{}, {}}));
    EXPECT_EQ(none.score, 0);
    EXPECT_TRUE(PictureGrid::best({}, {100, 100}, 6).frames.empty());
}

// Parts of fixed heights, whatever the width offered.
WalkPictureLayout::HeightFor heights(double header, double text, double bar) {
    return [=](int part, double) {
        switch (part) {
        case WalkPictureLayout::header:
            return header;
        case WalkPictureLayout::text:
            return text;
        default:
            return bar;
        }
    };
}

WalkPictureLayout screen(std::vector<LayoutSize> shapes) {
    return {std::move(shapes), 16, 340, 300, 0};
}

TEST(WalkPictureLayoutPlace, StacksWhenTooNarrowForAColumn) {
    auto frames = screen({{300, 600}}).place({0, 0, 600, 600}, 4, heights(20, 100, 30));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], (LayoutRect{0, 0, 600, 20}));
    EXPECT_EQ(frames[1], (LayoutRect{0, 36, 600, 402}));
    EXPECT_EQ(frames[2], (LayoutRect{0, 454, 600, 100}));
    EXPECT_EQ(frames[3], (LayoutRect{0, 570, 600, 30}));
}

TEST(WalkPictureLayoutPlace, PortraitGoesBesideTheColumnLandscapeStaysStacked) {
    auto side = screen({{300, 600}}).place({0, 0, 1000, 600}, 4, heights(20, 100, 30));
    ASSERT_EQ(side.size(), 4u);
    EXPECT_EQ(side[0], (LayoutRect{660, 0, 340, 20}));
    EXPECT_EQ(side[1], (LayoutRect{0, 0, 644, 600}));
    EXPECT_EQ(side[2], (LayoutRect{660, 36, 340, 600 - 20 - 16 - 16 - 30}));
    EXPECT_EQ(side[3], (LayoutRect{660, 570, 340, 30}));

    auto stacked = screen({{2000, 500}}).place({0, 0, 1000, 600}, 4, heights(20, 100, 30));
    ASSERT_EQ(stacked.size(), 4u);
    EXPECT_EQ(stacked[1], (LayoutRect{0, 36, 1000, 402}));
}

TEST(WalkPictureLayoutPlace, ThreeTwoAndOversizedParts) {
    auto three = screen({{300, 600}}).place({0, 0, 1000, 600}, 3, heights(20, 100, 30));
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2], (LayoutRect{660, 36, 340, 600 - 20 - 16}));
    EXPECT_TRUE(screen({{300, 600}}).place({0, 0, 1000, 600}, 2, heights(20, 100, 30)).empty());

    // A text column over two thirds of the free height is cut down to leave the grid a third.
    auto tall = screen({{2000, 500}}).place({0, 0, 600, 600}, 4, heights(20, 900, 30));
    const double free = 600 - 20 - 16 * 3;
    EXPECT_NEAR(tall[2].height + 30, 2 * free / 3, 1e-9);
    EXPECT_NEAR(tall[1].height, free / 3, 1e-9);

    auto huge = screen({{2000, 500}}).place({0, 0, 600, 600}, 4, heights(900, 10, 30));
    EXPECT_EQ(huge[1].height, 0);
}

TEST(WalkPictureLayoutPlace, BleedWidensThePictureArea) {
    WalkPictureLayout layout{{{300, 600}}, 16, 340, 300, 8};
    auto stacked = layout.place({10, 5, 600, 600}, 4, heights(20, 100, 30));
    EXPECT_EQ(stacked[1], (LayoutRect{2, 41, 616, 402}));
    auto side = layout.place({10, 5, 1000, 600}, 4, heights(20, 100, 30));
    EXPECT_EQ(side[1], (LayoutRect{2, 5, 652, 600}));
    EXPECT_EQ(side[3].maxY(), 605);
}

} // namespace
} // namespace vellorin
