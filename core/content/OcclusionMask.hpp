// Image occlusion: the rectangles written as cloze deletions in the
// "Occlusion" field of an "Image Occlusion" note, the page body of one of its
// cards, and the guessing mode kept as the ":oi=1" flag inside every mask.
//
// Plain value code over field text; no files, no state.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/RendererSide.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct OcclusionMask {
    // The shapes Anki writes; each is placed by its bounding box.
    enum class Shape : uint8_t { rect, ellipse, polygon, text };

    int64_t ord = 0; // the cloze number of the mask's opener
    double left = 0; // fractions of the picture's width and height, from its top-left corner
    double top = 0;
    double width = 0;
    double height = 0;
    double angle = 0;             // degrees clockwise
    bool occludeInactive = false; // stays drawn while another mask is asked
    Shape shape = Shape::rect;
    // A polygon's corners, as fractions of its bounding box, in order.
    std::vector<std::pair<double, double>> points = {};
    std::string text = {}; // what a text mask hides

    friend bool operator==(const OcclusionMask&, const OcclusionMask&) = default;
};

// The guessing mode of an occlusion note: every mask drawn and one asked, or
// only the asked mask drawn.
struct OcclusionMode {
    enum class Code : uint8_t { hideAll, hideOne };
    Code code;

    static const OcclusionMode hideAll;
    static const OcclusionMode hideOne;

    bool operator==(const OcclusionMode&) const = default;

    // "hideAll" or "hideOne".
    std::string_view rawValue() const;
    static std::optional<OcclusionMode> fromRawValue(std::string_view text);
    static std::array<OcclusionMode, 2> allCases();

    // The mode of an "Occlusion" field: none without masks, or when flagged
    // and unflagged masks are mixed. Masks of every shape count.
    static std::optional<OcclusionMode> of(std::string_view field);
    // The field with every mask's flag rewritten to this mode; text outside
    // the masks is kept.
    std::string apply(std::string_view field) const;
    // The mode's name in the teacher language.
    std::string_view label() const;
};

inline constexpr OcclusionMode OcclusionMode::hideAll{OcclusionMode::Code::hideAll};
inline constexpr OcclusionMode OcclusionMode::hideOne{OcclusionMode::Code::hideOne};

namespace Renderer {

// Every mask of an "Occlusion" field, in order: rectangles, ellipses (their
// bounding box from "left", "top", "rx" and "ry"), polygons (their corners in
// "points", "x,y" pairs apart by spaces) and texts (placed at "left" and
// "top", sized from the text, "fs" and "scale"). Unknown shapes are not listed.
std::vector<OcclusionMask> occlusionMasks(std::string_view field);

// The page body of one side of an occlusion card: the header, the picture
// with its masks placed in percentages of a wrapper (an ellipse rounded, a
// polygon clipped to its corners), and on the back the extra text.
std::string occlusionBody(const BundleCard& card, Side side);

} // namespace Renderer
} // namespace vellorin
