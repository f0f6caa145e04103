// Answer pictures: the record of a freely licensed picture chosen to
// illustrate a card's answer, the picture tag that carries the whole record
// inside a card field, and the credit lines shown under a rendered card.
//
// A record is only usable when both of its addresses stay on the picture
// library's own hosts; the tag is read back strictly (base64, then JSON with
// every key present), and a damaged or foreign tag is ignored, never an error.
// Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

// Standard Base64 of bytes, without line breaks.
std::string base64(std::string_view bytes);

struct WebCardImage {
    int64_t pageId = 0;      // the picture's page id in the library; usable when above 0
    std::string title;       // alt text, tooltip and credit link text
    std::string description; // carried along, never shown
    std::string imageURL;    // absolute address of the picture file
    std::string sourceURL;   // absolute address of the picture's file page
    std::string artist;      // may be empty
    std::string license;     // may be empty
    std::string licenseURL;  // may be empty

    friend bool operator==(const WebCardImage&, const WebCardImage&) = default;

    // The library's file-page host and its two file hosts.
    static constexpr std::string_view pageHost = "commons.wikimedia.org";
    static constexpr std::string_view uploadHost = "upload.wikimedia.org";
    // The library serves its scaled copies (the "/thumb/" paths) from the
    // upload host too, so both file hosts are that one host.
    static constexpr std::string_view thumbnailHost = "upload.wikimedia.org";

    // Both addresses are on the library's hosts and the page id is set.
    bool valid() const;
    // https, no user, password or port, a file host, a path under "/wikipedia/commons/".
    static bool isImageURL(std::string_view url);

    // `artist` and `license`, the empty ones left out, joined by " · ".
    std::string credit() const;

    // The picture tag stored in a field for the file `name`: `src`, `alt`,
    // `title` and `data-veruduva-image` (the record's JSON in base64).
    // Throws JsonWriteError when a text is not valid UTF-8.
    std::string tag(std::string_view name) const;

    // The record's JSON, keys in declaration order.
    std::string json() const;
    // A record from its JSON; none unless every key is present with its type.
    static std::optional<WebCardImage> fromJSON(std::string_view json);

    // The usable records carried by the picture tags of `html`, the first of
    // each page id, in order of appearance.
    static std::vector<WebCardImage> credits(std::string_view html);
    // `html` followed by one credit block per record of credits(html).
    static std::string creditedHTML(std::string_view html);
};

} // namespace vellorin
