// The image codec's calls, each passed to the libvips codec: linked into the
// program when it links core/media/vips, else loaded as a module on first use.
#include "core/media/ImageCodec.hpp"

#include "core/base/Modules.hpp"

extern "C" const vellorin::ImageCodec::Codec vellorin_picture_codec __attribute__((weak));

namespace vellorin::ImageCodec {

namespace {

const Codec& codec() {
    static const Codec& found =
        Modules::linkedOr(&vellorin_picture_codec, "libvellorin_pictures.so", "vellorin_picture_codec");
    return found;
}

} // namespace

std::optional<Encoded> thumbnail(std::string_view bytes, int maxPixels, double jpegQuality) {
    return codec().thumbnail(bytes, maxPixels, jpegQuality);
}

std::optional<Pixels> pixels(std::string_view bytes, int maxPixels) {
    return codec().pixels(bytes, maxPixels);
}

std::optional<std::string> jpeg(const Pixels& pixels, double quality) {
    return codec().jpeg(pixels, quality);
}

std::optional<Size> probe(std::string_view bytes) {
    return codec().probe(bytes);
}

std::optional<std::string> png(const Pixels& pixels, int compression) {
    return codec().png(pixels, compression);
}

} // namespace vellorin::ImageCodec
