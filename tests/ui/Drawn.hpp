// What a drawn widget looks like, for telling a real picture from a blank one.
#pragma once

#include <QImage>
#include <cstdint>
#include <set>

namespace vellorin::testing_support {

struct Drawn {
    size_t colours = 0;  // distinct colours over every other pixel
    int64_t unlike = 0;  // sampled pixels that differ from the bottom-right corner's
    int64_t sampled = 0;

    // Drawn with more than `minimumColours` colours, and more than a twentieth of it unlike the background.
    bool looksDrawn(size_t minimumColours = 20) const { return colours > minimumColours && unlike * 20 > sampled; }
};

inline Drawn drawn(const QImage& image) {
    Drawn result;
    if (image.isNull()) return result;
    std::set<QRgb> colours;
    const QRgb background = image.pixel(image.width() - 2, image.height() - 2);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            ++result.sampled;
            if (pixel != background) ++result.unlike;
        }
    result.colours = colours.size();
    return result;
}

} // namespace vellorin::testing_support
