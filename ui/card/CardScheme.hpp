// The card web view's own scheme: what a request's address stands for. Kept
// apart from the view so that it needs nothing of the web engine.
#pragma once

#include "core/content/Renderer.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vellorin {

// What the card scheme serves: the address of a request resolved to a file.
namespace CardScheme {
inline constexpr const char* name = "vellorin-card";

// One page name's files: its page file and the media folders its page was rendered with.
struct Page {
    std::filesystem::path file;
    Renderer::MediaMap media;
    // The page itself when its file could not be written (a full or read-only disk).
    std::optional<std::string> held;
};

// The file a request path of a page stands for ("/page.html" or "/media/<name>",
// the name percent-encoded): the page file, or a regular file the media
// resolver finds for that name. None for anything else.
std::optional<std::filesystem::path> resolve(const Page& page, const std::string& path);

// The media map whose addresses are served for `page` instead of file URLs.
Renderer::MediaMap served(Renderer::MediaMap media, const std::string& page);

// Whether a page needs scripts to work: it has a script element or an event handler attribute.
bool needsScripts(const std::string& html);
} // namespace CardScheme

} // namespace vellorin
