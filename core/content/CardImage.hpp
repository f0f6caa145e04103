// A card's answer-side picture as a small JPEG for the tutor service, the
// conversation and thumbnails; on an image occlusion card with the masks drawn
// as the learner sees them when that card is asked: the asked masks framed in
// red, the other masks that stay drawn filled grey. Pure, safe from any thread.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/OcclusionMask.hpp"
#include "core/media/ImageCodec.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::CardImage {

// The picture in `file`, its longer side at most `maxPixels`, masks drawn for
// "Image Occlusion" cards, as JPEG at quality 0.72; none when the picture
// cannot be read or encoded.
std::optional<std::string> answerSide(const BundleCard& card, const std::filesystem::path& file, int maxPixels);

// Whether a media name is a picture by its extension, letter case ignored.
bool isImage(std::string_view name);

// The card's picture: the first media name its fields reference that is a
// picture; none when it references none.
std::optional<std::string> picture(const BundleCard& card);

// Draws the masks onto the pixels: fills grey every mask of another number
// that stays drawn, then frames in red every mask numbered `target`.
void annotate(ImageCodec::Pixels& picture, const std::vector<OcclusionMask>& masks, int64_t target);

} // namespace vellorin::CardImage
