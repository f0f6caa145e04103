// Picture decoding, scaling and encoding over libvips: the stand-in for the
// platform's image source and destination. Every libvips call of the program
// and the translation of its failures live behind this face.
//
// libvips is slow to load, so the program keeps the codec in the module
// libvellorin_pictures.so, loaded by the first call here (core/base/Modules.hpp);
// each function throws std::runtime_error when that module cannot be loaded.
//
// Only the picture formats the program takes in are decoded (JPEG, PNG, GIF,
// WebP, TIFF, HEIC/HEIF, BMP), whatever the bytes claim to be; anything else
// reads as undecodable rather than reaching a general-purpose loader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorin::ImageCodec {

enum class Format { jpeg, png };

struct Encoded {
    std::string bytes;
    Format format = Format::jpeg;
    int widthPixels = 0;
    int heightPixels = 0;
};

// The first image of `bytes`, its orientation applied to the pixels, scaled
// down (never up) to fit `maxPixels` × `maxPixels` keeping its proportions,
// computed from the full image, and encoded without any of the source's
// metadata: as JPEG at `jpegQuality` (0 to 1) when fully opaque, else as PNG.
// None when the bytes do not decode or the encoding fails.
std::optional<Encoded> thumbnail(std::string_view bytes, int maxPixels, double jpegQuality);

// Opaque 8-bit sRGB pixels, three bytes each, rows top to bottom.
struct Pixels {
    int width = 0;
    int height = 0;
    std::string rgb; // width * height * 3 bytes
};

// The first image of `bytes` as thumbnail() scales it, flattened onto white.
// None when the bytes do not decode.
std::optional<Pixels> pixels(std::string_view bytes, int maxPixels);

// The pixels as JPEG at `quality` (0 to 1), no metadata; none when encoding fails.
std::optional<std::string> jpeg(const Pixels& pixels, double quality);

// The pixels as one PNG image at zlib `compression` (0, stored, to 9), no
// metadata; none when encoding fails.
std::optional<std::string> png(const Pixels& pixels, int compression);

// Width and height of the decoded first image, orientation applied; for tests
// and checks. None when the bytes do not decode.
struct Size {
    int widthPixels = 0;
    int heightPixels = 0;
    bool hasAlpha = false;
};
std::optional<Size> probe(std::string_view bytes);

// The functions above as the libvips codec provides them, linked in or loaded.
struct Codec {
    std::optional<Encoded> (*thumbnail)(std::string_view bytes, int maxPixels, double jpegQuality);
    std::optional<Pixels> (*pixels)(std::string_view bytes, int maxPixels);
    std::optional<std::string> (*jpeg)(const Pixels& pixels, double quality);
    std::optional<Size> (*probe)(std::string_view bytes);
    std::optional<std::string> (*png)(const Pixels& pixels, int compression);
};

} // namespace vellorin::ImageCodec
