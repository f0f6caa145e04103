// Test pictures made with libvips.
#pragma once

#include <vips/vips8>

#include <string>
#include <vector>

namespace vellorin::testing {

// The static runs the start once for the process, and later calls return its result. VIPS_INIT
// returns 0 on success.
inline bool startVips() {
    static const bool started = VIPS_INIT("media-tests") == 0;
    return started;
}

// The suffix picks the format and can carry options, as in ".jpg[Q=95]". The buffer belongs to
// GLib, so it is copied into the string before g_free.
inline std::string save(const vips::VImage& image, const char* suffix) {
    void* data = nullptr;
    size_t length = 0;
    image.write_to_buffer(suffix, &data, &length);
    std::string bytes(static_cast<const char*>(data), length);
    g_free(data);
    return bytes;
}

// Noise compresses badly losslessly, so a re-encoded JPEG is reliably smaller.
inline vips::VImage noise(int width, int height, int bands = 3) {
    using vips::VImage;
    // One grey plane is used for all bands; the cast later clips its values to 0 to 255.
    VImage out = VImage::gaussnoise(width, height, VImage::option()->set("mean", 128)->set("sigma", 40));
    std::vector<VImage> channels(bands, out);
    return VImage::bandjoin(channels)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation",
                                    bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

} // namespace vellorin::testing
