/*
 * Checks how pictures are framed on the walk screen, first the grid alone and then a model of the
 * whole screen. The grid is run over sets of one to six pictures in five spaces, and each frame
 * must lie inside the space, keep its picture's proportions and stay clear of the others. The same
 * grid then scores two arrangements of the screen, pictures above the words or beside them, for a
 * few known window sizes. The first broken rule throws a TestFailure; one line is printed when
 * everything holds.
 */
#include "cli/selftest/PictureLayoutCheck.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/TutorTestLines.hpp"

#include <algorithm>
#include <cmath>

namespace vellorin::CLI {

namespace {

std::string text(LayoutSize size) { return "(" + seconds(size.width) + ", " + seconds(size.height) + ")"; }
std::string text(const LayoutRect& rect) {
    return "(" + seconds(rect.x) + ", " + seconds(rect.y) + ", " + seconds(rect.width) + ", " + seconds(rect.height) + ")";
}
std::string text(const std::vector<LayoutRect>& rects) {
    std::string joined = "[";
    for (size_t i = 0; i < rects.size(); ++i) joined += (i ? ", " : "") + text(rects[i]);
    return joined + "]";
}

// A negative amount grows the rectangle instead, which is how the check allows half a unit of
// rounding at the edges.
LayoutRect inset(const LayoutRect& rect, double by) {
    return {rect.x + by, rect.y + by, rect.width - 2 * by, rect.height - 2 * by};
}

bool contains(const LayoutRect& outer, const LayoutRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

// The comparisons are strict, so rectangles that only share an edge do not count as overlapping.
bool intersects(const LayoutRect& a, const LayoutRect& b) {
    return std::min(a.maxX(), b.maxX()) > std::max(a.x, b.x) && std::min(a.maxY(), b.maxY()) > std::max(a.y, b.y);
}

// The walk screen's arrangement as the check models it: top bar, picture
// area, words, button row; the pictures beside the words only when that
// shows them strictly larger.
std::vector<LayoutRect> plan(const GridLayout& grid, const std::vector<LayoutSize>& pictures, LayoutSize area,
                             double bleed, double words) {
    const double W = area.width, H = area.height;
    // The words are given as their height at a width of 390 and scaled by area: 300 becomes 150 in
    // a window 780 wide.
    double w = words * 390 / W;
    const double free = H - 20 - 14 * 3;
    // Words and the 44-high button row together may take two thirds of the free height; what goes
    // beyond is cut from the words. At 640 high, 578 is free, so words of 1000 shrink to about 341
    // and the pictures keep about 193, one third.
    const double overflow = w + 44 - 2 * free / 3;
    if (overflow > 0) w = std::max(w - overflow, 0.0);
    const double band = std::max(free - w - 44, 0.0);
    const std::vector<LayoutRect> stacked = {
        {0, 0, W, 20}, {-bleed, 34, W + 2 * bleed, band}, {0, 48 + band, W, w}, {0, 62 + band + w, W, 44}};
    // The words' column takes half the width less the gap, up to 340. Below 300 it is too narrow
    // to be considered: a 358-wide phone would get 172 and stays stacked.
    const double column = std::min((W - 14) / 2, 340.0);
    if (column < 300) return stacked;
    const std::vector<LayoutRect> beside = {{W - column, 0, column, 20},
                                            {-bleed, 0, bleed + W - column - 14, H},
                                            {W - column, 34, column, std::max(H - 92, 0.0)},
                                            {W - column, H - 44, column, 44}};
    auto score = [&](const std::vector<LayoutRect>& parts) {
        return grid(pictures, {parts[1].width, parts[1].height}, 6).score;
    };
    // On an equal score the stacked arrangement wins.
    return score(beside) > score(stacked) ? beside : stacked;
}

// Reads the arrangement off the rectangles: stacked words start at x 0, left of the picture area's
// right edge, while a words column starts 14 past it.
bool besideWords(const std::vector<LayoutRect>& parts) { return parts[2].x >= parts[1].maxX(); }

} // namespace

void pictureLayoutCheck(std::ostream& out, const GridLayout& given) {
    // An empty function means the real grid; a caller can hand in another one to see whether the
    // check catches it.
    const GridLayout grid = given ? given : GridLayout(&PictureGrid::best);
    const LayoutSize shapes[] = {{1600, 1000}, {400, 1200}, {3000, 700}, {900, 900}, {700, 1000}, {1200, 800}};
    const LayoutSize spaces[] = {{390, 300}, {390, 120}, {430, 330}, {780, 420}, {440, 640}};
    int layouts = 0;
    for (int n = 1; n <= 6; ++n) {
        for (int r = 0; r < 6; ++r) {
            std::vector<LayoutSize> pictures;
            // Rotating the start varies which shapes meet and in what order, with none repeated in
            // a set. Three pictures from r = 5 take shapes 5, 0 and 1.
            for (int i = 0; i < n; ++i) pictures.push_back(shapes[(i + r) % 6]);
            for (const LayoutSize& space : spaces) {
                ++layouts;
                const auto frames = grid(pictures, space, 6).frames;
                if (int(frames.size()) != n) {
                    throw TestFailure(std::to_string(n) + " pictures got " + std::to_string(frames.size()) + " frames");
                }
                const LayoutRect room = inset({0, 0, space.width, space.height}, -0.5);
                for (size_t k = 0; k < frames.size(); ++k) {
                    const LayoutRect& frame = frames[k];
                    const double wanted = pictures[k].width / pictures[k].height;
                    // The size tests come before the division, so the height is above 1 by then.
                    // The proportion test is negated so that a result that is not a number fails
                    // as well.
                    if (!contains(room, frame) || frame.width <= 1 || frame.height <= 1 ||
                        !(std::abs(frame.width / frame.height - wanted) < wanted / 100)) {
                        throw TestFailure("picture " + std::to_string(k + 1) + " of " + std::to_string(n) + " in " +
                                          text(space) + " is framed " + text(frame));
                    }
                    for (size_t later = k + 1; later < frames.size(); ++later) {
                        // Shrinking one of the two frames by half a unit forgives a rounding
                        // overlap but not a real one.
                        if (intersects(inset(frame, 0.5), frames[later])) {
                            throw TestFailure("pictures overlap in " + text(space) + ": " + text(frame) + ", " +
                                              text(frames[later]));
                        }
                    }
                }
            }
        }
    }

    const std::vector<LayoutSize> infobox = {{400, 1200}};
    const std::vector<LayoutSize> frieze = {{3000, 700}};
    const auto upright = plan(grid, infobox, {358, 680}, 16, 300);
    // The width of 390 is the 358 of the area plus a bleed of 16 on each side.
    if (besideWords(upright) || upright[1].width != 390 || upright[1].maxY() > upright[2].y) {
        throw TestFailure("a phone held upright should show its pictures above: " + text(upright));
    }
    const auto window = plan(grid, frieze, {780, 640}, 0, 300);
    // The same window must go both ways. Stacked, the pictures get 780 × 384, beside the words 426
    // × 640: the tall infobox can be 640 high instead of 384, while the frieze would shrink from
    // 780 wide to 426.
    if (!besideWords(plan(grid, infobox, {780, 640}, 0, 300)) || besideWords(window)) {
        throw TestFailure("in a Mac window a tall infobox goes beside the words and a frieze above them");
    }
    // At 330 high the stacked band is only about 89, which holds the frieze at some 383 wide; the
    // side area offers 406.
    if (!besideWords(plan(grid, frieze, {760, 330}, 0, 300))) {
        throw TestFailure("a phone held sideways should put the words beside a frieze");
    }
    if (window[2].height != 150) throw TestFailure("words that fit were cut to " + seconds(window[2].height) + " of 150");
    const auto longWords = plan(grid, frieze, {780, 640}, 0, 2000);
    // The limit is one third of the 578 free, about 192.67, less half a unit for rounding.
    if (longWords[1].height < 192.16666666666666) {
        throw TestFailure("pictures squeezed to " + seconds(longWords[1].height) + " under long words");
    }
    proved(out, "the pictures are laid out whole and apart (" + std::to_string(layouts) +
                    " layouts); above the words or beside them, whichever shows them larger");
}

} // namespace vellorin::CLI
