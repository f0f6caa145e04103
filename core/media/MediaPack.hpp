// The media names that card HTML refers to, as the phone media pack, the
// renderer, thumbnails and field editing see them.
//
// A name comes from a double-quoted src attribute (lower-case "src", also the
// end of data-src; not a web, data or file address; percent-decoded when that
// decodes) or from a sound marker "[sound:name]" (as written). Names that are
// empty, hold "/" or begin with "." are dropped; joining a name to a folder
// still goes through resolveMediaName.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vellorin::MediaPack {

// The names one field's or page's HTML refers to: every picture reference in
// text order, then every sound marker; a name referenced twice comes twice.
std::vector<std::string> scan(std::string_view html);

// The card's media names, each once (fields in key order); a src attribute in
// single quotes names one too.
std::vector<std::string> references(const BundleCard& card);

// Every card's names, each once, in first-seen order; no card is left out.
std::vector<std::string> allReferences(const std::vector<BundleCard>& cards);

} // namespace vellorin::MediaPack
