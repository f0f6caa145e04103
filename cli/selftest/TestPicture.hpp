// The self-tests' fixture picture: a vertical ramp of twenty flat colour
// bands, made in memory at any size, so that a shrunken copy or a thumbnail
// still differs from a blank image.
#pragma once

#include <optional>
#include <string>

namespace vellorin::CLI {

// PNG bytes of `width` × `height` sRGB pixels: band k (0 to 19, counted from
// the bottom) starts k·height/20 rows up, is height/20 + 1 rows tall and has
// red 0.05·k, green 0.4, blue 0.8; a later band covers an earlier one where
// they meet. None when the size is not positive or encoding fails.
std::optional<std::string> drawTestImage(int width, int height);

} // namespace vellorin::CLI
