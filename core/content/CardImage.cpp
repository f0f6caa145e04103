/*
 * Turns a card's picture file into a small JPEG, with occlusion masks drawn on it where the card
 * has them. answerSide reads and decodes the file, has annotate draw straight into the decoded
 * pixels, then encodes them. Each mask becomes a Placed in pixel units, and paint colours the
 * pixels whose centres pass a test in the mask's own unrotated axes. A failed read or decode gives
 * none.
 */
#include "core/content/CardImage.hpp"

#include "core/base/Files.hpp"
#include "core/media/MediaPack.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace vellorin::CardImage {

namespace {

struct Colour {
    unsigned char r, g, b;
};

constexpr Colour grey{153, 158, 166}; // 0.6, 0.62, 0.65
constexpr Colour red{230, 26, 26};    // 0.9, 0.1, 0.1

// A mask's rectangle on the picture: it hangs below and right of its top-left
// corner and turns clockwise about that corner by its angle.
struct Placed {
    double x0, y0, width, height, cosine, sine;

    // Mask positions and sizes are multiplied by the picture's own size, so masks can be placed
    // after the picture has been scaled. The angle is in degrees.
    Placed(const OcclusionMask& mask, int W, int H)
        : x0(mask.left * W), y0(mask.top * H), width(mask.width * W), height(mask.height * H),
          cosine(std::cos(mask.angle * std::numbers::pi / 180)), sine(std::sin(mask.angle * std::numbers::pi / 180)) {}

    // The point in the rectangle's own axes.
    std::pair<double, double> local(double x, double y) const {
        // Undoes the rotation. With an angle of 90, a point 10 pixels straight below the corner
        // gives u = 10, v = 0, so it lies along the width edge.
        const double dx = x - x0, dy = y - y0;
        return {dx * cosine + dy * sine, -dx * sine + dy * cosine};
    }

    bool within(double u, double v, double grow) const {
        return u >= -grow && u <= width + grow && v >= -grow && v <= height + grow;
    }
};

void paint(ImageCodec::Pixels& picture, const Placed& mask, Colour colour, auto covers) {
    // Only the pixels inside the rotated rectangle's bounding box are visited.
    const double reach = std::hypot(mask.width, mask.height) + 8 + std::max(picture.width, picture.height) / 200.0 + 3;
    // Clamped to the picture, because a mask may reach past its edges and the pixel writes below
    // have no bounds check.
    const int xFrom = std::max(0, static_cast<int>(std::floor(mask.x0 - reach)));
    const int xTo = std::min(picture.width, static_cast<int>(std::ceil(mask.x0 + reach)) + 1);
    const int yFrom = std::max(0, static_cast<int>(std::floor(mask.y0 - reach)));
    const int yTo = std::min(picture.height, static_cast<int>(std::ceil(mask.y0 + reach)) + 1);
    for (int y = yFrom; y < yTo; ++y)
        for (int x = xFrom; x < xTo; ++x) {
            // The half steps test the pixel's centre, not its corner.
            const auto [u, v] = mask.local(x + 0.5, y + 0.5);
            if (!covers(u, v)) continue;
            char* pixel = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
            pixel[0] = static_cast<char>(colour.r);
            pixel[1] = static_cast<char>(colour.g);
            pixel[2] = static_cast<char>(colour.b);
        }
}

} // namespace

void annotate(ImageCodec::Pixels& picture, const std::vector<OcclusionMask>& masks, int64_t target) {
    const int W = picture.width, H = picture.height;
    // paint indexes the buffer from width and height alone, so a buffer of any other size is left
    // untouched.
    if (W <= 0 || H <= 0 || picture.rgb.size() != static_cast<size_t>(W) * H * 3) return;
    const double line = std::max(std::max(W, H) / 200.0, 3.0);
    for (const OcclusionMask& mask : masks) {
        if (mask.ord == target || !mask.occludeInactive) continue;
        const Placed placed(mask, W, H);
        paint(picture, placed, grey, [&](double u, double v) { return placed.within(u, v, 0); });
    }
    // A second pass, so that no grey fill covers a red frame where masks overlap.
    for (const OcclusionMask& mask : masks) {
        if (mask.ord != target) continue;
        const Placed placed(mask, W, H);
        // The frame's line is centred on the rectangle grown by 2 pixels.
        paint(picture, placed, red, [&](double u, double v) {
            // For a 1000 by 600 picture line is 5, so the band runs from 0.5 pixels inside the
            // rectangle's edge to 4.5 outside.
            return placed.within(u, v, 2 + line / 2) && !placed.within(u, v, 2 - line / 2);
        });
    }
}

bool isImage(std::string_view name) {
    static constexpr std::string_view extensions[] = {"png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "heic", "bmp"};
    // Only the text after the last dot counts: "a.b.PNG" is a picture, a bare "png" is not.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(extensions), std::end(extensions), extension) != std::end(extensions);
}

std::optional<std::string> picture(const BundleCard& card) {
    for (std::string& name : MediaPack::references(card))
        if (isImage(name)) return std::move(name);
    return std::nullopt;
}

std::optional<std::string> answerSide(const BundleCard& card, const std::filesystem::path& file, int maxPixels) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file);
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (!bytes || maxPixels < 1) return std::nullopt;
    std::optional<ImageCodec::Pixels> picture = ImageCodec::pixels(*bytes, maxPixels);
    if (!picture) return std::nullopt;
    if (card.notetype == "Image Occlusion") {
        const auto field = card.fields.find("Occlusion");
        const auto masks = Renderer::occlusionMasks(field == card.fields.end() ? std::string_view() : field->second);
        // Mask numbers start at 1 and ordinals at 0, so ordinal 0, or none, asks mask 1.
        if (!masks.empty()) annotate(*picture, masks, card.ord.value_or(0) + 1);
    }
    return ImageCodec::jpeg(*picture, 0.72);
}

} // namespace vellorin::CardImage
