// Answer picture records, their tag and their credit blocks. Base64 and the
// address checks are written out here: nothing else in the program needs
// them, and the checks must read an address exactly as the peer does.
#include "core/media/WebCardImage.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"

#include <array>
#include <cctype>
#include <vector>

namespace vellorin {

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

// Three bytes become four characters of six bits each; a short last group is filled with zero bits
// and padded with '='. The single byte "M" (77) gives indexes 19 and 16, so "TQ==".
std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because the size is unsigned: size - 2 would wrap round for input
    // shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast to uint8_t matters where char is signed: a byte from 0x80 up would otherwise
        // spread its sign bit over the neighbouring bits.
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += base64Alphabet[(n >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += base64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict: whole groups of four, padding only at the very end.
namespace {

std::optional<std::string> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::array<int, 256> value{};
    // -1 marks a character outside the alphabet, which '=' also is unless the padding rule below
    // accepts it.
    value.fill(-1);
    for (size_t i = 0; i < base64Alphabet.size(); ++i)
        value[uint8_t(base64Alphabet[i])] = int(i);
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        const bool last = i + 4 == text.size();
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int v = value[uint8_t(c)];
            // Padding stands for zero bits only in the final places of the last group. In "TQ=A"
            // one '=' is counted, but it sits at j = 2, below 4 - 1, so the text is refused.
            if (c == '=' && last && j >= 4 - padding) v = 0;
            if (v < 0) return std::nullopt;
            n = (n << 6) | uint32_t(v);
        }
        out += char((n >> 16) & 0xFF);
        // Padding drops the bytes it stands for: "TQ==" yields one byte and "TWE=" two.
        if (!(last && padding == 2)) out += char((n >> 8) & 0xFF);
        if (!(last && padding >= 1)) out += char(n & 0xFF);
    }
    return out;
}

// The parts of an absolute hierarchical address the checks look at.
struct Address {
    std::string_view scheme;
    bool userInfo = false;
    bool port = false;
    std::string_view host;
    std::string_view path;
};

// Splits without changing letter case or copying: the views point into `url`, whose characters
// must outlive the result. None unless a non-empty scheme is followed by "://".
std::optional<Address> parseAddress(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Address address;
    address.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        address.userInfo = true;
        authority.remove_prefix(at + 1);
    }
    const size_t bracket = authority.rfind(']');
    const size_t portColon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 host: in "[::1]" the last colon is at 2, before
    // the bracket at 4, while in "[::1]:80" it is at 5 and starts a port.
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
        address.port = true;
        authority = authority.substr(0, portColon);
    }
    address.host = authority;
    // Query and fragment are cut off, so a required prefix cannot be met by text after '?' or '#'.
    address.path = tail.substr(0, tail.find_first_of("?#"));
    return address;
}

// The path a server serves for `path`: percent-encoded dots and slashes
// decoded, backslashes taken as slashes, and "." and ".." segments resolved.
// A prefix checked on anything less is passed by ".../commons/../../etc".
std::string resolvedPath(std::string_view path) {
    std::string plain;
    plain.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            const char high = path[i + 1], low = char(std::tolower(static_cast<unsigned char>(path[i + 2])));
            // Only the second hex digit can be a letter here, so only it is lower-cased. Decoding
            // is a single pass: "%252e" stays as it is, and so do all other escapes.
            const char decoded = high == '2' && low == 'e' ? '.' : high == '2' && low == 'f' ? '/'
                               : high == '5' && low == 'c' ? '/' : '\0';
            if (decoded) {
                plain += decoded;
                i += 2;
                continue;
            }
        }
        plain += path[i] == '\\' ? '/' : path[i];
    }
    // These views point into `plain`, which must not change from here on.
    std::vector<std::string_view> kept;
    bool trailing = false;
    std::string_view rest(plain);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // A path that ends in a dot segment names a folder and gets a closing slash: "/a/b/.."
        // becomes "/a/".
        trailing = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." with nothing left to remove is dropped, so the path cannot climb above the
            // root. "/wikipedia/commons/../../etc" empties the list and then resolves to "/etc".
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string resolved;
    for (std::string_view segment : kept) {
        resolved += '/';
        resolved += segment;
    }
    if (trailing || resolved.empty()) resolved += '/';
    return resolved;
}

// The expression below spells this name out again; the two must change together, or credits will
// not find what tag writes.
constexpr std::string_view dataAttribute = "data-veruduva-image";

const text::Regex& pictureTagRE() {
    // Since "[^>]*" stops at '>', attributes ahead of the record must not hold a raw one.
    static const text::Regex re(R"re(<img\b[^>]*\bdata-veruduva-image="([A-Za-z0-9+/=]+)"[^>]*>)re");
    return re;
}

} // namespace

// Scheme and host are compared exactly, letter case included, and an explicit port is refused even
// if it is the default 443.
bool WebCardImage::isImageURL(std::string_view url) {
    const auto address = parseAddress(url);
    return address && address->scheme == "https" && !address->userInfo && !address->port &&
           (address->host == uploadHost || address->host == thumbnailHost) &&
           resolvedPath(address->path).starts_with("/wikipedia/commons/");
}

// fromJSON only requires the keys to be present, so a decoded record must pass here before use.
// The source page is checked too because creditedHTML links to it.
bool WebCardImage::valid() const {
    if (!isImageURL(imageURL) || pageId <= 0) return false;
    const auto source = parseAddress(sourceURL);
    return source && source->scheme == "https" && !source->userInfo && !source->port &&
           source->host == pageHost && resolvedPath(source->path).starts_with("/wiki/");
}

std::string WebCardImage::credit() const {
    if (artist.empty()) return license;
    if (license.empty()) return artist;
    return artist + " · " + license;
}

// The ordered object keeps the keys as inserted, so equal records give equal text and therefore
// equal base64 in the tag.
std::string WebCardImage::json() const {
    nlohmann::ordered_json object;
    object["pageId"] = pageId;
    object["title"] = title;
    object["description"] = description;
    object["imageURL"] = imageURL;
    object["sourceURL"] = sourceURL;
    object["artist"] = artist;
    object["license"] = license;
    object["licenseURL"] = licenseURL;
    return writeJson(object, SlashEscaping::escaped);
}

std::optional<WebCardImage> WebCardImage::fromJSON(std::string_view text) {
    try {
        // The parser owns the parsed document that `object` refers to, so it must live until the
        // last field is read.
        simdjson::dom::parser parser;
        const auto object = json::asObject(json::parse(parser, text));
        WebCardImage image;
        image.pageId = json::requiredInt64(object, "pageId");
        image.title = json::requiredString(object, "title");
        image.description = json::requiredString(object, "description");
        image.imageURL = json::requiredString(object, "imageURL");
        image.sourceURL = json::requiredString(object, "sourceURL");
        image.artist = json::requiredString(object, "artist");
        image.license = json::requiredString(object, "license");
        image.licenseURL = json::requiredString(object, "licenseURL");
        return image;
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

// The whole record travels inside the field's HTML. Base64 keeps quotes and angle brackets out of
// the attribute, so it needs no escaping.
std::string WebCardImage::tag(std::string_view name) const {
    std::string tooltip = title + " — " + credit() + " — " + sourceURL;
    if (!licenseURL.empty()) tooltip += " — " + licenseURL;
    const std::string data = base64(json());
    return "<img src=\"" + text::escapedHTML(name) + "\" alt=\"" + text::escapedHTML(title) + "\" title=\"" + text::escapedHTML(tooltip) +
           "\" " + std::string(dataAttribute) + "=\"" + data + "\">";
}

// Gives the pictures in the order they stand, the first one for each page id. A tag whose record
// cannot be decoded or is not valid is skipped without stopping the rest.
std::vector<WebCardImage> WebCardImage::credits(std::string_view html) {
    std::vector<WebCardImage> found;
    // A plain search spares fields without such pictures the regular expression.
    if (html.find(dataAttribute) == std::string_view::npos) return found;
    for (const auto& match : pictureTagRE().allMatches(html)) {
        const auto bytes = unbase64(match.groups[1].text);
        if (!bytes) continue;
        auto image = fromJSON(*bytes);
        if (!image || !image->valid()) continue;
        bool seen = false;
        for (const auto& earlier : found)
            seen = seen || earlier.pageId == image->pageId;
        if (!seen) found.push_back(std::move(*image));
    }
    return found;
}

// Blocks are appended after the unchanged HTML, whose picture tags remain. Running this on its own
// output would therefore add the same credits again.
std::string WebCardImage::creditedHTML(std::string_view html) {
    std::string out(html);
    for (const auto& image : credits(html))
        out += "<div style=\"font-size:11px;line-height:1.4;margin-top:8px;opacity:0.7\"><a href=\"" +
               text::escapedHTML(image.sourceURL) + "\">" + text::escapedHTML(image.title) + " · " + text::escapedHTML(image.credit()) +
               "</a></div>";
    return out;
}

} // namespace vellorin
