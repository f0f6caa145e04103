// libvips behind the image codec face. libvips is started once per process
// with its operation cache off: every call here is one-shot, and a cached
// result keyed on a buffer address could outlive the bytes it was made from.
//
// Built both into a library that programs link and into the module the
// executable loads; either way only the table at the end is visible outside.
#include "core/media/ImageCodec.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace vellorin::VipsCodec {

using ImageCodec::Encoded;
using ImageCodec::Format;
using ImageCodec::Pixels;
using ImageCodec::Size;

namespace {

using vips::VImage;

void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("vellorin") != 0) throw std::runtime_error("libvips could not start");
        vips_cache_set_max(0);
    });
}

enum class Loader { none, heif, other };

// The loader libvips would pick for the bytes, limited to the picture formats
// we take in. BMP has no loader of its own in this libvips and goes through
// ImageMagick, which is only let near bytes that really start as a BMP.
Loader loaderFor(std::string_view bytes) {
    const char* name = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (name == nullptr) {
        vips_error_clear();
        return Loader::none;
    }
    const std::string_view loader(name);
    if (loader.starts_with("VipsForeignLoadHeif")) return Loader::heif;
    for (std::string_view accepted :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadSpng", "VipsForeignLoadNsgif",
          "VipsForeignLoadGif", "VipsForeignLoadWebp", "VipsForeignLoadTiff"})
        if (loader.starts_with(accepted)) return Loader::other;
    if (loader.starts_with("VipsForeignLoadMagick") && bytes.substr(0, 2) == "BM") return Loader::other;
    return Loader::none;
}

// A blob over bytes the caller keeps alive; libvips does not copy it.
struct Blob {
    explicit Blob(std::string_view bytes) : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
    ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    VipsBlob* blob;
};

VImage scaledUpright(std::string_view bytes, Loader loader, int maxPixels, const Blob& blob) {
    auto fit = [maxPixels](vips::VOption* options) {
        return options->set("height", maxPixels)->set("size", VIPS_SIZE_DOWN);
    };
    if (loader == Loader::heif) {
        // Decoded whole, so that an embedded preview is never taken for the picture.
        VImage full = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                              VImage::option()->set("thumbnail", false));
        return full.autorot().thumbnail_image(maxPixels, fit(VImage::option())->set("no_rotate", true));
    }
    // Shrink-on-load reads the full image data at a reduced scale, and the
    // orientation tag is applied to the pixels.
    return VImage::thumbnail_buffer(blob.blob, maxPixels, fit(VImage::option()));
}

// 8-bit sRGB or grey, with the source's colour profile applied to the pixels
// first, since the profile itself is not written out.
VImage eightBitSRGB(VImage image) {
    if (vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) != 0) {
        try {
            image = image.icc_transform("srgb", VImage::option()->set("embedded", true));
        } catch (const vips::VError&) {
            vips_error_clear();
        }
    }
    const auto interpretation = image.interpretation();
    if (image.format() != VIPS_FORMAT_UCHAR ||
        (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_B_W))
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    return image;
}

// Fully opaque: no alpha channel, or every alpha value at its maximum.
bool isOpaque(const VImage& image) {
    if (!image.has_alpha()) return true;
    if (image.width() < 1 || image.height() < 1) return false;
    return image.extract_band(image.bands() - 1).min() >= 255;
}

std::string takeBlob(VipsBlob* blob) {
    size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    std::string bytes(static_cast<const char*>(data), length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// A libvips failure, or libvips failing to start, reads as no result.
template <typename Body> auto guarded(Body body) -> decltype(body()) {
    try {
        startVips();
        return body();
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<Encoded> thumbnail(std::string_view bytes, int maxPixels, double jpegQuality) {
    return guarded([&]() -> std::optional<Encoded> {
        const Loader loader = loaderFor(bytes);
        if (loader == Loader::none) return std::nullopt;
        const Blob blob(bytes);
        // Held in memory: the loaders read their input once, in order, and the
        // opacity check and the encoder each read the thumbnail.
        VImage image = eightBitSRGB(scaledUpright(bytes, loader, maxPixels, blob)).copy_memory();
        Encoded out;
        if (isOpaque(image)) {
            if (image.has_alpha())
                image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
            const int quality = std::clamp(static_cast<int>(std::lround(jpegQuality * 100)), 1, 100);
            out.bytes =
                takeBlob(image.jpegsave_buffer(VImage::option()->set("Q", quality)->set("strip", true)));
            out.format = Format::jpeg;
        } else {
            out.bytes = takeBlob(image.pngsave_buffer(VImage::option()->set("strip", true)));
            out.format = Format::png;
        }
        out.widthPixels = image.width();
        out.heightPixels = image.height();
        return out;
    });
}

std::optional<Pixels> pixels(std::string_view bytes, int maxPixels) {
    return guarded([&]() -> std::optional<Pixels> {
        const Loader loader = loaderFor(bytes);
        if (loader == Loader::none) return std::nullopt;
        const Blob blob(bytes);
        VImage image = eightBitSRGB(scaledUpright(bytes, loader, maxPixels, blob));
        if (image.has_alpha())
            image = image.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        if (image.bands() == 1) image = image.bandjoin({image, image});
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
        image = image.copy_memory();
        if (image.bands() != 3) return std::nullopt;
        size_t length = 0;
        void* data = image.write_to_memory(&length);
        Pixels out{image.width(), image.height(), std::string(static_cast<const char*>(data), length)};
        g_free(data);
        if (out.rgb.size() != static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3) return std::nullopt;
        return out;
    });
}

// The pixels as an sRGB image over their bytes, or none when their size is wrong.
static std::optional<VImage> imageOf(const Pixels& pixels) {
    if (pixels.width < 1 || pixels.height < 1 ||
        pixels.rgb.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 3)
        return std::nullopt;
    return VImage::new_from_memory(const_cast<char*>(pixels.rgb.data()), pixels.rgb.size(), pixels.width,
                                   pixels.height, 3, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::optional<std::string> jpeg(const Pixels& pixels, double quality) {
    return guarded([&]() -> std::optional<std::string> {
        const std::optional<VImage> made = imageOf(pixels);
        if (!made) return std::nullopt;
        VImage image = *made;
        const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
        return takeBlob(image.jpegsave_buffer(VImage::option()->set("Q", q)->set("strip", true)));
    });
}

std::optional<std::string> png(const Pixels& pixels, int compression) {
    return guarded([&]() -> std::optional<std::string> {
        const std::optional<VImage> image = imageOf(pixels);
        if (!image) return std::nullopt;
        return takeBlob(image->pngsave_buffer(
            VImage::option()->set("strip", true)->set("compression", std::clamp(compression, 0, 9))));
    });
}

std::optional<Size> probe(std::string_view bytes) {
    try {
        startVips();
        if (loaderFor(bytes) == Loader::none) return std::nullopt;
        VImage image = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        Size size{image.width(), image.height(), image.has_alpha()};
        int orientation = 1;
        if (vips_image_get_typeof(image.get_image(), VIPS_META_ORIENTATION) != 0)
            orientation = image.get_int(VIPS_META_ORIENTATION);
        if (orientation >= 5 && orientation <= 8) std::swap(size.widthPixels, size.heightPixels);
        return size;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

} // namespace vellorin::VipsCodec

extern "C" __attribute__((visibility("default"))) const vellorin::ImageCodec::Codec vellorin_picture_codec = {
    &vellorin::VipsCodec::thumbnail, &vellorin::VipsCodec::pixels, &vellorin::VipsCodec::jpeg,
    &vellorin::VipsCodec::probe, &vellorin::VipsCodec::png};
