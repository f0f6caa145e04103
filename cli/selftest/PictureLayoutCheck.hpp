// tutortest's check of a walk's picture layouts: the grid shows every picture
// whole, undistorted, inside its space and apart, and the walk screen puts the
// pictures above the words or beside them, whichever shows them larger.
#pragma once

#include "core/walk/WalkPictureLayout.hpp"

#include <functional>
#include <ostream>
#include <vector>

namespace vellorin::CLI {

// `grid` lays pictures out (tests hand in broken ones).
using GridLayout = std::function<PictureGrid::Arrangement(const std::vector<LayoutSize>&, LayoutSize, double)>;
void pictureLayoutCheck(std::ostream& out, const GridLayout& grid = {});

} // namespace vellorin::CLI
