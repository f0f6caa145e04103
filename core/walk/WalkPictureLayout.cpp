/*
 * Fits pictures into an area by trying ways to cut them into consecutive rows, scoring each by how
 * large the pictures come out, and reusing the same row search with width and height swapped to
 * get columns. The screen layout builds a stacked and, where the width allows, a side-by-side set
 * of frames, then runs that search on the grid area of both. It takes only the score from the
 * search, so the picture frames found there are dropped.
 */
#include "core/walk/WalkPictureLayout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vellorin {

namespace PictureGrid {

double aspect(LayoutSize shape) {
    if (shape.width > 0 && shape.height > 0) return shape.width / shape.height;
    return 1;
}

std::vector<Cutting> cuttings(int n) {
    std::vector<Cutting> all;
    if (n <= 0) return all;
    if (n > 12) {
        // For 13 pictures k is 4, which gives rows of 4, 4, 4 and 1.
        const int k = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
        Cutting one;
        for (int lower = 0; lower < n; lower += k)
            one.push_back({lower, std::min(lower + k, n)});
        all.push_back(std::move(one));
        return all;
    }
    // Each of the n - 1 gaps between pictures either ends a row or doesn't, so 12 pictures give
    // 2048 cuttings. Mask 0, a single row, comes first and so wins ties. For n = 3, mask 2 gives
    // {0, 2} and {2, 3}.
    const unsigned masks = 1u << (n - 1);
    all.reserve(masks);
    for (unsigned mask = 0; mask < masks; ++mask) {
        Cutting cutting;
        int lower = 0;
        for (int i = 0; i + 1 < n; ++i) {
            if (mask & (1u << i)) {
                cutting.push_back({lower, i + 1});
                lower = i + 1;
            }
        }
        cutting.push_back({lower, n});
        all.push_back(std::move(cutting));
    }
    return all;
}

Arrangement rows(const std::vector<double>& aspects, LayoutSize size, double spacing) {
    const double W = size.width, H = size.height, s = spacing;
    // Starting below zero lets a cutting that scores 0 still supply one frame per picture.
    Arrangement bestSoFar{{}, -1};
    std::vector<double> heights;
    std::vector<double> sums;
    for (const Cutting& cutting : cuttings(static_cast<int>(aspects.size()))) {
        heights.assign(cutting.size(), 0);
        sums.assign(cutting.size(), 0);
        for (size_t j = 0; j < cutting.size(); ++j) {
            const Range row = cutting[j];
            sums[j] = std::accumulate(aspects.begin() + row.lower, aspects.begin() + row.upper, 0.0);
            // The height at which the row exactly fills the width: with W = 306, spacing 6 and
            // aspects 1 and 2, (306 - 6) / 3 = 100, so the pictures are 100 and 200 wide.
            heights[j] = (W - s * (row.count() - 1)) / sums[j];
        }
        const double g = H - s * (static_cast<double>(cutting.size()) - 1);
        // One factor shrinks all rows alike when they are too tall together; rows that already fit
        // are never enlarged.
        double f = g / std::accumulate(heights.begin(), heights.end(), 0.0);
        if (!(f < 1)) f = 1; // also a NaN
        if (f < 0) f = 0;
        double score = 0;
        for (size_t j = 0; j < cutting.size(); ++j) {
            heights[j] *= f;
            for (int i = cutting[j].lower; i < cutting[j].upper; ++i)
                score += heights[j] * std::sqrt(aspects[i]);
        }
        // Written as a negation so that a NaN score is skipped along with equal and lower ones.
        if (!(bestSoFar.score < score)) continue;
        bestSoFar.score = score;
        bestSoFar.frames.assign(aspects.size(), LayoutRect{});
        double y = (g - std::accumulate(heights.begin(), heights.end(), 0.0)) * 0.5;
        for (size_t j = 0; j < cutting.size(); ++j) {
            const double h = heights[j];
            const double w = h * sums[j];
            // Shrunk rows no longer fill the width, so each is centred on its own.
            double x = (W - (s * (cutting[j].count() - 1) + w)) * 0.5;
            for (int i = cutting[j].lower; i < cutting[j].upper; ++i) {
                bestSoFar.frames[i] = {x, y, h * aspects[i], h};
                x += s + h * aspects[i];
            }
            y += s + h;
        }
    }
    return bestSoFar;
}

Arrangement best(const std::vector<LayoutSize>& shapes, LayoutSize size, double spacing) {
    if (shapes.empty()) return {};
    if (!(size.width > 0) || !(size.height > 0)) return {std::vector<LayoutRect>(shapes.size()), 0};
    std::vector<double> aspects;
    std::vector<double> reciprocals;
    for (LayoutSize shape : shapes) {
        aspects.push_back(aspect(shape));
        // With the axes swapped a picture's aspect is inverted, while its area, and so the score,
        // stays comparable with that of the rows.
        reciprocals.push_back(1 / aspects.back());
    }
    Arrangement byRows = rows(aspects, size, spacing);
    Arrangement byColumns = rows(reciprocals, {size.height, size.width}, spacing);
    if (!(byRows.score < byColumns.score)) return byRows;
    for (LayoutRect& frame : byColumns.frames)
        frame = {frame.y, frame.x, frame.height, frame.width};
    return byColumns;
}

} // namespace PictureGrid

std::vector<LayoutRect> WalkPictureLayout::place(LayoutRect bounds, int parts,
                                                 const HeightFor& heightFor) const {
    if (parts < 3) return {};
    const double W = bounds.width, H = bounds.height, s = spacing, b = bleed;
    const bool hasBar = parts > 3;

    // Stacked: header, grid, text column, bar.
    const double h0 = heightFor(header, W);
    std::vector<double> heights{heightFor(text, W)};
    if (hasBar) heights.push_back(heightFor(bar, W));
    const double free = H - h0 - s * (static_cast<double>(heights.size()) + 1);
    // Only the text gives way; the bar keeps its height. With 600 free, text 500 and bar 60, the
    // excess is 560 - 400 = 160, so the text gets 340 and the grid 200.
    const double excess = std::accumulate(heights.begin(), heights.end(), 0.0) - 2 * free / 3;
    // The text column scrolls: with the bar it takes no more than two thirds of the free height.
    if (excess > 0) heights[0] = std::max(heights[0] - excess, 0.0);
    const double gridHeight = std::max(free - std::accumulate(heights.begin(), heights.end(), 0.0), 0.0);
    std::vector<LayoutRect> stacked{{bounds.x, bounds.y, W, h0},
                                    {bounds.x - b, bounds.y + h0 + s, W + 2 * b, gridHeight}};
    double y = bounds.y + h0 + s + gridHeight + s;
    for (double h : heights) {
        stacked.push_back({bounds.x, y, W, h});
        y += s + h;
    }

    // Side by side: pictures on the left, a column on the right.
    const double cw = std::min((W - s) * 0.5, column);
    // With the default sizes this needs a width of at least 616, since (616 - 16) / 2 = 300; the
    // column reaches its full 340 at 696.
    if (!(narrowest <= cw)) return stacked;
    const double x = bounds.maxX() - cw;
    const double h1 = heightFor(header, cw);
    const double hb = hasBar ? heightFor(bar, cw) : 0;
    const double textHeight = std::max(hasBar ? H - h1 - s - (s + hb) : H - h1 - s, 0.0);
    // The bleed widens the grid to the left only; its right edge stays one spacing short of the
    // column.
    std::vector<LayoutRect> side{{x, bounds.y, cw, h1},
                                 {bounds.x - b, bounds.y, b + (W - cw - s), H},
                                 {x, bounds.y + h1 + s, cw, textHeight}};
    if (hasBar) side.push_back({x, bounds.maxY() - hb, cw, hb});

    const auto sideScore =
        PictureGrid::best(shapes, {side[grid].width, side[grid].height}, gridSpacing).score;
    const auto stackedScore =
        PictureGrid::best(shapes, {stacked[grid].width, stacked[grid].height}, gridSpacing).score;
    // A tie stays stacked, which includes having no shapes, as both scores are then 0.
    return stackedScore < sideScore ? side : stacked;
}

} // namespace vellorin
