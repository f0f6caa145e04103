// The geometry of the walk screen when the card being asked has pictures.
//
// PictureGrid places n pictures, each at its own aspect ratio and never larger
// than its justified size, in justified rows or justified columns, and keeps
// the arrangement under which the pictures together show the most: the
// largest sum of the square roots of their shown areas. WalkPictureLayout
// sets the screen's four parts (header, grid, text column, grade-fix bar)
// either top to bottom or with the pictures on the left and the rest in a
// column on the right, whichever lets the grid score higher.
//
// Pure computations over sizes in points; nothing is cached between calls.
#pragma once

#include <functional>
#include <vector>

namespace vellorin {

struct LayoutSize {
    double width = 0;
    double height = 0;
    bool operator==(const LayoutSize&) const = default;
};

// Origin at the top-left corner of the area being filled.
struct LayoutRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const LayoutRect&) const = default;
};

namespace PictureGrid {

// Pictures lower (included) to upper (excluded): one row, or one column.
struct Range {
    int lower = 0;
    int upper = 0;
    int count() const { return upper - lower; }
    bool operator==(const Range&) const = default;
};
using Cutting = std::vector<Range>;

struct Arrangement {
    std::vector<LayoutRect> frames; // one per picture, in the pictures' order
    double score = 0;
};

// Width over height; a shape without a positive width and height counts as a square.
double aspect(LayoutSize shape);

// The cuttings to try, in the order they are tried: every cutting up to 12
// pictures (bit i of the mask ends a row after picture i), one square-ish
// cutting beyond, none for n ≤ 0.
std::vector<Cutting> cuttings(int n);

// The best row arrangement of pictures of these aspect ratios in `size`; an
// equal score keeps the cutting tried first.
Arrangement rows(const std::vector<double>& aspects, LayoutSize size, double spacing);

// The better of the row and the column arrangement; an equal score keeps rows.
Arrangement best(const std::vector<LayoutSize>& shapes, LayoutSize size, double spacing);

} // namespace PictureGrid

struct WalkPictureLayout {
    // The parts in the order the screen gives them.
    enum Part { header = 0, grid = 1, text = 2, bar = 3 };
    // The height part `part` asks for when offered `width` and an open height.
    using HeightFor = std::function<double(int part, double width)>;

    std::vector<LayoutSize> shapes; // one per picture shown, in pixels
    double spacing = 16;            // between the parts and around the side column
    double column = 340;            // the widest the side column may be
    double narrowest = 300;         // the side column's least width for side by side to be tried
    double bleed = 0;               // how far the pictures reach past the left (stacked: both) edges

    // Spacing of the grid inside its area when the two arrangements are compared.
    static constexpr double gridSpacing = 6;

    // One frame per part: none with fewer than three parts; a fourth (the
    // bar) only when `parts` is more than three.
    std::vector<LayoutRect> place(LayoutRect bounds, int parts, const HeightFor& heightFor) const;
};

} // namespace vellorin
