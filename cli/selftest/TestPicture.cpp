#include "cli/selftest/TestPicture.hpp"

#include "core/media/ImageCodec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vellorin::CLI {

std::optional<std::string> drawTestImage(int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    ImageCodec::Pixels pixels{width, height, std::string(static_cast<size_t>(width) * height * 3, '\0')};
    const auto byte = [](double fraction) { return static_cast<char>(std::lround(fraction * 255)); };
    for (int band = 0; band < 20; ++band) {
        const int bottom = band * height / 20;
        const int top = std::min(height, bottom + height / 20 + 1);
        const char colour[3] = {byte(0.05 * band), byte(0.4), byte(0.8)};
        // Rows are stored top first; y grows upwards from the bottom row.
        for (int y = bottom; y < top; ++y) {
            char* row = pixels.rgb.data() + static_cast<size_t>(height - 1 - y) * width * 3;
            for (int x = 0; x < width; ++x) std::copy(colour, colour + 3, row + static_cast<size_t>(x) * 3);
        }
    }
    // Stored without compression, so that its bytes grow with its size and
    // a large one always costs more than its shrunken copy.
    return ImageCodec::png(pixels, 0);
}

} // namespace vellorin::CLI
