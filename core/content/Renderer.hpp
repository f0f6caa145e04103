// The card template renderer: one side of a card as the note type's templates
// show it, and the whole page around it with the system's style sheets and
// the card's media turned into local file addresses.
//
// A namespace without instances: every operation is a pure function of the
// card, the collection and which media files exist; nothing is cached. Text that a
// field brings in is never read again as template syntax, so a field holding
// "{{Back}}" shows those characters rather than the answer. Media names go
// through the one media-name resolver; a name that is not a plain file name
// in the media folders is drawn as a missing picture and never addressed.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/OcclusionMask.hpp"
#include "core/content/RendererSide.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct CollectionContent;

namespace Renderer {

// Where a card's media files are.
struct MediaMap {
    std::filesystem::path dir;                             // the collection's media folder
    std::map<std::string, std::string, std::less<>> names; // name in the HTML to file name in `dir`
    std::optional<std::filesystem::path> userDir;          // the user media folder ("vd-" names)
    // When set, a file is addressed as this prefix followed by its name as the
    // page gives it, percent-encoded, instead of by its file URL: the card web
    // view serves those addresses itself, through `url`.
    std::optional<std::string> served = std::nullopt;

    // The file of a media name: "vd-" names in `userDir` when set, others in
    // `dir` under their mapped name. None when the name (or its mapped name)
    // is not a plain file name.
    std::optional<std::filesystem::path> url(std::string_view name) const;
    // The address the page uses for `name`, which `url` resolved to `file`.
    std::string address(std::string_view name, const std::filesystem::path& file) const;
};

// The collection's own media folders, addressed by file URL.
MediaMap storeMedia(const CollectionContent& store);

// "file://" and the absolute path, percent-encoded as a file URL is.
std::string fileURL(const std::filesystem::path& path);
// The text with every byte outside the plain characters of a URL path percent-encoded.
std::string percentEncoded(std::string_view text);

enum class Revealed { no, yes };

// The body HTML of one side.
std::string body(const BundleCard& card, Side side, const CollectionContent& store);
// The whole page; without a media map, the store's media folders.
std::string html(const BundleCard& card, Side side, const CollectionContent& store,
                 const std::optional<MediaMap>& media = std::nullopt);
// Whether a media name is a picture, by its extension in any letter case.
bool isPictureName(std::string_view name);

// The picture names the side shows, each once, in order; no file need exist.
std::vector<std::string> pictures(const BundleCard& card, Side side, const CollectionContent& store);
// Source attributes and sound markers turned into file addresses; missing
// pictures get the labelled absent box.
std::string rewriteMedia(std::string_view html, const MediaMap& media);
// The template's "{{#name}}…{{/name}}" and "{{^name}}…{{/name}}" sections
// resolved against the fields, nested ones included (up to 100 levels); a
// section named `filledName` counts as filled.
std::string sections(std::string_view templateText, const FieldMap& fields,
                     const std::optional<std::string>& filledName = std::nullopt);
// The template with its sections, clozes, front side and fields filled in; a
// section named `filledSection` counts as filled (a cloze card's own number).
std::string expand(std::string_view templateText, const FieldMap& fields, const BundleCard& card,
                   const std::optional<std::string>& frontSide,
                   const std::optional<std::string>& filledSection = std::nullopt);
// The field's cloze deletions: the target one hidden or revealed, others plain.
std::string clozeRender(std::string_view text, std::optional<int64_t> targetOrd, Revealed revealed);

// The system's style sheets of every page (without the note type's CSS).
std::string_view fixedStyleSheet();
std::string_view occlusionStyleSheet();

} // namespace Renderer
} // namespace vellorin
