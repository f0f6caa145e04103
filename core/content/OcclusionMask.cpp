// Occlusion masks, the occlusion page body and the guessing mode. The
// expressions are compiled once and shared read-only.
#include "core/content/OcclusionMask.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardText.hpp"
#include "core/content/ReplaceEach.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace vellorin {

namespace {

// Turns the cloze-style masks of an occlusion field into boxes drawn over the picture, and reads
// or rewrites the guessing mode kept in them. For drawing, each mask's property list is split into
// keys and values, the box is filled in as fractions of the picture, polygons and texts work out
// their own size, and the page body prints the fractions as percentages. The mode functions work
// on the raw field text with the looser mask expression, so a mask of an unlisted shape counts for
// the mode but is not drawn. Unreadable numbers fall back to a default instead of failing the
// card.
const text::Regex& shapeRE() {
    static const text::Regex re(R"(\{\{c(\d+)::image-occlusion:(rect|ellipse|polygon|text):([^}]*)\}\})");
    return re;
}

// A mask of any shape.
const text::Regex& maskRE() {
    // No groups are captured because callers work on the whole match. The body stops at the first
    // "}", so one mask can't run on into the next.
    static const text::Regex re(R"(\{\{c\d+::image-occlusion:[^}]*\}\})");
    return re;
}

// Takes the flag with whatever value it has, up to the next ":" or "}", so ":oi=0" is removed as
// well as ":oi=1".
const text::Regex& flagRE() {
    static const text::Regex re(R"(:oi=[^:}]*)");
    return re;
}

// A whole decimal number ("0.25", ".25", "-3", "1e2"); anything else, the
// non-finite spellings included, is none, so a damaged mask reads as 0
// rather than placing a box at "nan%".
std::optional<double> decimal(std::string_view text) {
    // from_chars does not accept a leading plus, so one is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    bool digit = false;
    for (char c : text) {
        // This check is what turns away "nan" and "inf", which from_chars would read as numbers.
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != '-' && c != 'e' && c != 'E' && c != '+')
            return std::nullopt;
    }
    if (!digit) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "1-2" has only allowed characters, but from_chars stops
    // after the "1". A value out of range, such as "1e999", comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives 0 for anything but a whole number that fits. The caller passes digits only, so in practice
// 0 stands for a number too large for 64 bits.
int64_t integer(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// "left=.25:top=.5" as key to value; a later key wins, malformed pieces are skipped.
std::map<std::string_view, std::string_view> properties(std::string_view text) {
    // Keys and values are views into the given text, which must outlive the map.
    std::map<std::string_view, std::string_view> out;
    size_t start = 0;
    // The bound includes the size itself: after a trailing colon the last piece is empty, is
    // skipped, and the loop ends for want of another colon.
    while (start <= text.size()) {
        const size_t colon = text.find(':', start);
        const std::string_view piece =
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty()) {
            const size_t equals = piece.find('=');
            // Both sides must be non-empty, so "=5" and "left=" are dropped. The split is at the
            // first "=", so "text=a=b" keeps "a=b" as its value.
            if (equals != std::string_view::npos && equals > 0 && equals + 1 < piece.size())
                out[piece.substr(0, equals)] = piece.substr(equals + 1);
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

// A missing key and an unreadable value both read as 0; a caller that needs another default has to
// test for the key itself.
double numberOf(const std::map<std::string_view, std::string_view>& values, std::string_view key) {
    const auto found = values.find(key);
    if (found == values.end()) return 0;
    return decimal(found->second).value_or(0);
}

// The corners, "x,y" pairs apart by spaces, in fractions of the picture; the mask is their bounding box
// and keeps them in fractions of it. A polygon with fewer than three readable corners hides nothing.
void placePolygon(OcclusionMask& mask, const std::map<std::string_view, std::string_view>& values) {
    const auto found = values.find("points");
    std::vector<std::pair<double, double>> corners;
    if (found != values.end()) {
        std::string_view rest = found->second;
        while (!rest.empty()) {
            const size_t space = rest.find(' ');
            const std::string_view pair = rest.substr(0, space);
            // The rest moves on before the pair is checked, so skipping a piece without a comma
            // can't loop forever. Doubled spaces give such empty pieces.
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            const size_t comma = pair.find(',');
            if (comma == std::string_view::npos) continue;
            const auto x = decimal(pair.substr(0, comma));
            const auto y = decimal(pair.substr(comma + 1));
            if (x && y) corners.emplace_back(*x, *y);
        }
    }
    // Clears any size read from "width" and "height" beforehand, so that the early return below
    // leaves a box of no size.
    mask.width = mask.height = 0;
    if (corners.size() < 3) return;
    double left = corners[0].first, top = corners[0].second, right = left, bottom = top;
    for (const auto& [x, y] : corners) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    mask.left = left;
    mask.top = top;
    mask.width = right - left;
    mask.height = bottom - top;
    // With x running from 0.2 to 0.6, a corner at 0.4 becomes (0.4 - 0.2) / 0.4 = 0.5. Corners all
    // on one vertical or horizontal line would divide by zero, so that coordinate becomes 0.
    for (const auto& [x, y] : corners)
        mask.points.emplace_back(mask.width > 0 ? (x - left) / mask.width : 0, mask.height > 0 ? (y - top) / mask.height : 0);
}

// A text's box: "fs" is its line height in fractions of the picture's height, scaled by "scale"; its width
// is estimated from its characters, wide enough to cover the longest line.
void placeText(OcclusionMask& mask, const std::map<std::string_view, std::string_view>& values) {
    const auto found = values.find("text");
    mask.text = found == values.end() ? std::string() : std::string(found->second);
    const auto scaleFound = values.find("scale");
    const double scale = scaleFound == values.end() ? 1.0 : decimal(scaleFound->second).value_or(1.0);
    // Without "fs" and "scale" this is 0.04 * 1 * 1.2 = 0.048. An "fs" that is there but
    // unreadable counts as 0, not as 0.04.
    const double lineHeight = (values.contains("fs") ? numberOf(values, "fs") : 0.04) * scale * 1.2;
    size_t longest = 0, lines = 1, current = 0;
    for (size_t i = 0; i < mask.text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(mask.text[i]);
        if (c == '\n') {
            ++lines;
            // UTF-8 continuation bytes are passed over, so an accented letter of two bytes counts
            // as one character.
            current = 0;
        } else if ((c & 0xC0) != 0x80) {
            longest = std::max(longest, ++current);
        }
    }
    mask.height = lineHeight * double(lines);
    // For the lines "ab" and "cde" at a line height of 0.048, the height is 0.096 and the width
    // 0.048 * 0.6 * 3 = 0.0864. An empty text is sized as one character, and the width stops at
    // the full picture.
    mask.width = std::min(1.0, lineHeight * 0.6 * double(std::max<size_t>(longest, 1)));
}

// The pointer borrows from the card and is null when the field is absent.
const std::string* fieldOf(const BundleCard& card, const std::string& name) {
    const auto found = card.fields.find(name);
    return found == card.fields.end() ? nullptr : &found->second;
}

} // namespace

std::string_view OcclusionMode::rawValue() const {
    return code == Code::hideAll ? "hideAll" : "hideOne";
}

std::optional<OcclusionMode> OcclusionMode::fromRawValue(std::string_view text) {
    if (text == "hideAll") return hideAll;
    if (text == "hideOne") return hideOne;
    return std::nullopt;
}

std::array<OcclusionMode, 2> OcclusionMode::allCases() {
    return {hideAll, hideOne};
}

std::optional<OcclusionMode> OcclusionMode::of(std::string_view field) {
    const auto masks = maskRE().allMatches(field);
    if (masks.empty()) return std::nullopt;
    // Of three masks, three flagged give hideAll, none gives hideOne, and one or two give no mode.
    size_t flagged = 0;
    for (const auto& mask : masks)
        if (mask.text().find(":oi=1") != std::string::npos) ++flagged;
    if (flagged == masks.size()) return hideAll;
    if (flagged == 0) return hideOne;
    return std::nullopt;
}

std::string OcclusionMode::apply(std::string_view field) const {
    return content::replaceEach(maskRE(), field, [this](const text::RegexMatch& mask) {
        // The closing braces are cut off so that the new flag can go in before them. Old flags are
        // removed in both modes, so applying a mode twice gives the same text as applying it once.
        const std::string_view opened = std::string_view(mask.text()).substr(0, mask.text().size() - 2);
        std::string out = flagRE().replaceAll(opened, "");
        if (*this == hideAll) out += ":oi=1";
        out += "}}";
        return out;
    });
}

std::string_view OcclusionMode::label() const {
    const bool english = inEnglish();
    if (*this == hideAll) return english ? "Hide All, Guess One" : "Tout masquer, en deviner un";
    return english ? "Hide One, Guess One" : "En masquer un, en deviner un";
}

namespace Renderer {

std::vector<OcclusionMask> occlusionMasks(std::string_view field) {
    std::vector<OcclusionMask> masks;
    for (const auto& match : shapeRE().allMatches(field)) {
        // The views point into this match, so they are good for this round of the loop only; the
        // mask copies the text it keeps.
        const auto values = properties(match.groups[3].text);
        const std::string_view shape = match.groups[2].text;
        OcclusionMask mask;
        mask.ord = integer(match.groups[1].text);
        // The four common keys are read for every shape, and a key the mask lacks gives 0. The
        // branches below then replace what their shape stores differently.
        mask.left = numberOf(values, "left");
        mask.top = numberOf(values, "top");
        mask.width = numberOf(values, "width");
        mask.height = numberOf(values, "height");
        if (shape == "ellipse") {
            mask.shape = OcclusionMask::Shape::ellipse;
            // The field stores radii, so an "rx" of 0.1 makes a box 0.2 wide.
            mask.width = 2 * numberOf(values, "rx");
            mask.height = 2 * numberOf(values, "ry");
        } else if (shape == "polygon") {
            mask.shape = OcclusionMask::Shape::polygon;
            placePolygon(mask, values);
        } else if (shape == "text") {
            mask.shape = OcclusionMask::Shape::text;
            placeText(mask, values);
        }
        // The stored angle counts 10000 to a full turn.
        mask.angle = std::fmod(numberOf(values, "angle"), 10000.0) / 10000.0 * 360.0;
        const auto inactive = values.find("oi");
        mask.occludeInactive = inactive != values.end() && inactive->second == "1";
        masks.push_back(mask);
    }
    return masks;
}

std::string occlusionBody(const BundleCard& card, Side side) {
    // When no number is asked, no mask compares equal to it, and only masks with the inactive flag
    // are drawn.
    const std::optional<int64_t> asked = CardText::askedCloze(card.ord.value_or(0));
    const std::string* occlusion = fieldOf(card, "Occlusion");
    std::string boxes;
    for (const auto& mask : occlusionMasks(occlusion ? std::string_view(*occlusion) : std::string_view())) {
        std::string_view kind;
        // Masks sharing the asked number are all targets together. On the back the same masks are
        // kept as outlines, so the answer shows through.
        if (mask.ord == asked)
            kind = side == Side::front ? "io-target" : "io-revealed";
        else if (mask.occludeInactive)
            kind = "io-inactive";
        else
            continue;
        std::string style =
            mask.angle == 0 ? std::string()
                            : fmt::format(";transform:rotate({:.3f}deg);transform-origin:0 0", mask.angle);
        if (mask.shape == OcclusionMask::Shape::ellipse) {
            style += ";border-radius:50%";
        } else if (mask.shape == OcclusionMask::Shape::polygon) {
            // The corners are already fractions of the box, which is what clip-path percentages
            // are measured against; a point at 0.5 prints as 50.000%.
            std::string corners;
            for (const auto& [x, y] : mask.points)
                corners += fmt::format("{}{:.3f}% {:.3f}%", corners.empty() ? "" : ",", x * 100, y * 100);
            style += ";clip-path:polygon(" + corners + ")";
        }
        boxes +=
            fmt::format("<div class=\"io-mask {}\" "
                        "style=\"left:{:.3f}%;top:{:.3f}%;width:{:.3f}%;height:{:.3f}%{}\"></div>",
                        kind, mask.left * 100, mask.top * 100, mask.width * 100, mask.height * 100, style);
    }

    std::string body;
    if (const std::string* header = fieldOf(card, "Header"); header && !header->empty())
        body += "<div>" + *header + "</div>";
    // The wrapper holds just the picture and its boxes, because the percentages are measured
    // against it. A header inside would make it taller and shift the masks.
    body += "<div class=\"io-wrap\">";
    if (const std::string* image = fieldOf(card, "Image")) body += *image;
    body += boxes;
    body += "</div>";
    if (side == Side::back)
        if (const std::string* extra = fieldOf(card, "Back Extra"); extra && !extra->empty())
            body += "<hr id=answer>" + *extra;
    return body;
}

} // namespace Renderer
} // namespace vellorin
