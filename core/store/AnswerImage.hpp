// Where an answer picture goes and the content lines that put it there or
// take it away. The answer field is the one whose content the card shows on
// its answer side and none of its live sibling cards shows on its question
// side (found by trial renderings with a probe picture), so a picture never
// gives an answer away. Every card of the note gets the same new field value.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/media/WebCardImage.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct Store;

namespace AnswerImage {

// Only trial renderings name it; it is never written.
inline constexpr std::string_view probeName = "vd-answer-image-probe.jpg";

// Unix seconds, read once per record; the default reads the system clock.
using Clock = std::function<double()>;

// The card's answer-only field, or none.
std::optional<std::string> field(const BundleCard& card, const Store& store);

// A question or an answer to illustrate, not image occlusion, and an answer field.
bool canAdd(const BundleCard& card, const Store& store);

// One "update" line per card of the note (deleted ones too) appending the tag
// of `image` for the file `name` to the answer field. Throws ImageError when
// there is no answer field, the picture is unusable or already on the answer,
// JsonWriteError when the record cannot be encoded.
std::vector<ContentRecord> records(int64_t cardID, const WebCardImage& image, std::string_view name,
                                   const Store& store, const Clock& clock = {});

// The lines removing every tag of the file `name` from every field of every
// card of the note; none for a card without one. The file itself stays.
std::vector<ContentRecord> removal(int64_t cardID, std::string_view name, const Store& store,
                                   const Clock& clock = {});

} // namespace AnswerImage
} // namespace vellorin
