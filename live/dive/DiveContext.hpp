// The picture sent beside the card when a conversation opens.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellorin {

struct BundleCard;
struct Store;

namespace DiveContext {

// Finds a media file of the card by its name; none when it has no location.
using ImageFile = std::function<std::optional<std::filesystem::path>(const std::string& name, const Store& store)>;

// The answer side rendered from the card's first picture, at most 768 pixels
// on its long side, as JPEG; none when there is no picture or it cannot be read.
std::optional<QByteArray> picture(const BundleCard& card, const Store& store, const ImageFile& imageFile);

} // namespace DiveContext
} // namespace vellorin
