// Attaching user media: normalising pictures through the image codec,
// minting free names, writing the local and the shared copy, and the field
// tags of a file.
#include "core/media/UserMedia.hpp"

#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/MediaName.hpp"
#include "core/base/Text.hpp"
#include "core/log/SharedRoot.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/media/ImageCodec.hpp"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace vellorin::UserMedia {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> normalisedExtensions = {"png",  "jpg",  "jpeg", "tif",
                                                                  "tiff", "heic", "heif", "bmp"};
constexpr std::array<std::string_view, 9> pictureExtensions = {"png", "jpg",  "jpeg", "gif", "webp",
                                                               "tif", "tiff", "heic", "bmp"};
constexpr int maxPicturePixels = 1600;
constexpr double jpegQuality = 0.82;

template <size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The extension goes into a file name, so only a short run of letters and digits is kept.
bool isPlainExtension(std::string_view extension) {
    if (extension.empty() || extension.size() > 10) return false;
    return std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The path extension of a file name, without its dot ("" for ".hidden" or "name.").
std::string_view pathExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

fs::path write(std::string_view data, std::string_view name, const fs::path& folder) {
    try {
        createPrivateFolders(folder);
    } catch (const FileError& failure) {
        throw AttachError::noRoom(failure.what());
    }
    const auto target = resolveMediaName(folder, name);
    if (!target) throw AttachError::noRoom("\"" + std::string(name) + "\" is not a plain file name");
    try {
        writeFileAtomically(*target, data);
    } catch (const FileError& failure) {
        throw AttachError::noRoom(failure.what());
    }
    return *target;
}

double systemNowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string picturePattern(std::string_view name) {
    return "<img[^>]*src=\"" + text::Regex::escaped(name) + "\"[^>]*>";
}

std::string soundPattern(std::string_view name) {
    return "\\[sound:" + text::Regex::escaped(name) + "\\]";
}

const text::Regex& trailingPictureRE() {
    static const text::Regex re(R"((?i)<img\b[^>]*>$)");
    return re;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

bool beginsWithImg(std::string_view tag) {
    return tag.size() >= 4 && text::lowercased(tag.substr(0, 4)) == "<img";
}

} // namespace

AttachError::AttachError(Kind kind, std::string text, const std::string& message)
    : std::runtime_error(message), kind(kind), text(std::move(text)) {}

AttachError AttachError::noRoom(const std::string& text) {
    return AttachError(Kind::noRoom, text, "Couldn't save the attachment: " + text);
}

AttachError AttachError::unreadable() {
    return AttachError(Kind::unreadable, "", "That file could not be read.");
}

bool isNormalisedPicture(std::string_view extension) {
    return listed(normalisedExtensions, extension);
}

Normalised normalise(std::string_view data, std::string_view extension) {
    if (isNormalisedPicture(extension)) {
        const auto encoded = ImageCodec::thumbnail(data, maxPicturePixels, jpegQuality);
        if (!encoded) return {std::string(data), std::string(extension)};
        std::string ext = encoded->format == ImageCodec::Format::jpeg ? "jpg" : "png";
        if (encoded->bytes.size() < data.size() || extension == "heic" || extension == "heif")
            return {encoded->bytes, std::move(ext)};
        return {std::string(data), std::string(extension)};
    }
    return {std::string(data), isPlainExtension(extension) ? std::string(extension) : std::string("bin")};
}

namespace detail {

std::string mintName(std::string_view extension, const fs::path& folder, double atSeconds) {
    // Truncated toward zero; a time outside the 64-bit range is held at its edge.
    constexpr double limit = 9.2e18;
    const double ms =
        std::isfinite(atSeconds) ? std::clamp(std::trunc(atSeconds * 1000.0), -limit, limit) : 0;
    int64_t millis = static_cast<int64_t>(ms);
    for (;; ++millis) {
        std::string candidate =
            std::string(namePrefix) + std::to_string(millis) + "." + std::string(extension);
        const auto path = resolveMediaName(folder, candidate);
        std::error_code error;
        if (!path || !fs::exists(*path, error)) return candidate;
    }
}

} // namespace detail

namespace {

void store(std::string_view data, std::string_view name, const fs::path& localDirectory,
           const SharedRoot& sharedRoot) {
    write(data, name, localDirectory);
    const auto root = sharedRoot ? sharedRoot() : currentRoot();
    if (root) {
        try {
            write(data, name, directory(*root));
        } catch (const AttachError&) {
            // The local file stands; the shared copy is best effort.
        }
    }
}

std::string readOrUnreadable(const fs::path& file) {
    try {
        return readFile(file);
    } catch (const FileError&) {
        throw AttachError::unreadable();
    }
}

} // namespace

std::string attach(std::string_view data, std::string_view extension, const fs::path& localDirectory,
                   double atSeconds, const SharedRoot& sharedRoot) {
    const Normalised stored = normalise(data, extension);
    const std::string name = detail::mintName(stored.ext, localDirectory, atSeconds);
    store(stored.data, name, localDirectory, sharedRoot);
    return name;
}

namespace {

// What a folder holds under a name, for adopting a file of these bytes there.
enum class Holding { nothing, same, other };

Holding holding(const fs::path& folder, std::string_view name, const std::string& bytes) {
    const auto at = resolveMediaName(folder, name);
    if (!at) return Holding::other;
    std::error_code error;
    const auto status = fs::symlink_status(*at, error);
    if (!fs::exists(status)) return Holding::nothing;
    try {
        if (fs::is_regular_file(status) && readFile(*at) == bytes) return Holding::same;
    } catch (const FileError&) {
        // Unreadable: treated as another file, which is left as it is.
    }
    return Holding::other;
}

} // namespace

std::string adopt(const fs::path& file, std::string_view name, const fs::path& localDirectory,
                  const Clock& clock, const SharedRoot& sharedRoot) {
    const std::string bytes = readOrUnreadable(file);
    if (!resolveMediaName(localDirectory, name))
        throw AttachError::noRoom("\"" + std::string(name) + "\" is not a plain file name");
    std::optional<fs::path> shared;
    if (const auto root = sharedRoot ? sharedRoot() : currentRoot()) shared = directory(*root);
    // Another device's file under this name may be in the shared folder before it is here: writing over
    // it would give that device's cards these bytes, so a clash on either side takes a fresh name.
    auto freeOrSame = [&](std::string_view candidate) {
        return holding(localDirectory, candidate, bytes) != Holding::other &&
               (!shared || holding(*shared, candidate, bytes) != Holding::other);
    };
    std::string kept(name);
    if (!freeOrSame(kept)) {
        std::string extension(pathExtension(name));
        if (!isPlainExtension(extension)) extension = "bin";
        double at = clock ? clock() : systemNowSeconds();
        do {
            kept = detail::mintName(extension, localDirectory, at);
            at += 0.001;
        } while (!freeOrSame(kept));
    }
    if (holding(localDirectory, kept, bytes) == Holding::nothing) write(bytes, kept, localDirectory);
    if (shared && holding(*shared, kept, bytes) == Holding::nothing) {
        try {
            write(bytes, kept, *shared);
        } catch (const AttachError&) {
            // The local file stands; the shared copy is best effort.
        }
    }
    return kept;
}

std::string attach(const fs::path& contentsOf, const fs::path& localDirectory, const Clock& clock,
                   const SharedRoot& sharedRoot) {
    const std::string bytes = readOrUnreadable(contentsOf);
    const std::string extension = text::lowercased(pathExtension(contentsOf.filename().string()));
    return attach(bytes, extension, localDirectory, clock ? clock() : systemNowSeconds(), sharedRoot);
}

std::string tag(std::string_view name) {
    const std::string extension = text::lowercased(pathExtension(name));
    if (listed(pictureExtensions, extension)) return "<img src=\"" + std::string(name) + "\">";
    return "[sound:" + std::string(name) + "]";
}

void renameReferences(std::string& html, std::string_view name, std::string_view to) {
    const std::string from(name), into(to);
    replaceAll(html, "src=\"" + from + "\"", "src=\"" + into + "\"");
    replaceAll(html, "src='" + from + "'", "src='" + into + "'");
    replaceAll(html, "[sound:" + from + "]", "[sound:" + into + "]");
}

std::string appending(std::string_view tag, std::string_view field) {
    const std::string trimmed = text::trimmed(field);
    if (trimmed.empty()) return std::string(tag);
    const bool sideBySide = beginsWithImg(tag) && trailingPictureRE().contains(trimmed);
    return trimmed + (sideBySide ? "" : "<br>") + std::string(tag);
}

namespace {

// The length of the white space character at `at` as the expressions read
// "\s" (tab, line feed, form feed, carriage return, the separators), else 0.
size_t spaceAt(std::string_view text, size_t at) {
    const char c = text[at];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return 1;
    if (static_cast<unsigned char>(c) < 0x80) return 0;
    int32_t offset = static_cast<int32_t>(at);
    UChar32 scalar = 0;
    U8_NEXT(text.data(), offset, static_cast<int32_t>(text.size()), scalar);
    if (scalar < 0) return 0;
    const int8_t type = u_charType(scalar);
    const bool space = type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
    return space ? static_cast<size_t>(offset) - at : 0;
}

size_t spacesFrom(std::string_view text, size_t at) {
    while (at < text.size()) {
        const size_t length = spaceAt(text, at);
        if (length == 0) break;
        at += length;
    }
    return at;
}

// The end of a "<br>" tag ("<br", white space, an optional "/", ">") at `at`, else none.
std::optional<size_t> breakAt(std::string_view text, size_t at) {
    if (text.substr(at, 3) != "<br") return std::nullopt;
    size_t end = spacesFrom(text, at + 3);
    if (end < text.size() && text[end] == '/') ++end;
    if (end < text.size() && text[end] == '>') return end + 1;
    return std::nullopt;
}

// Line breaks and the white space around them taken from both ends of a
// field, one scan instead of the expression "^\s*(<br\s*/?>\s*)+|(\s*<br\s*/?>)+\s*$",
// whose second branch restarts at every white space character of a long run.
std::string withoutEndBreaks(std::string_view text) {
    // The leading run: white space, then one or more breaks each followed by white space.
    size_t front = spacesFrom(text, 0);
    bool leading = false;
    while (const auto end = breakAt(text, front)) {
        front = spacesFrom(text, *end);
        leading = true;
    }
    if (!leading) front = 0;
    // The trailing run starts at the white space before its first break: the
    // rest, scanned forward, must be breaks and white space with one break at least.
    size_t back = text.size();
    size_t candidate = std::string_view::npos; // where the current run of breaks and spaces began
    bool sawBreak = false;
    for (size_t at = front; at < text.size();) {
        if (const size_t length = spaceAt(text, at)) {
            if (candidate == std::string_view::npos) candidate = at;
            at += length;
        } else if (const auto end = breakAt(text, at)) {
            if (candidate == std::string_view::npos) candidate = at;
            sawBreak = true;
            at = *end;
        } else {
            candidate = std::string_view::npos;
            sawBreak = false;
            at += 1;
        }
    }
    if (candidate != std::string_view::npos && sawBreak) back = candidate;
    return std::string(text.substr(front, back - front));
}

} // namespace

std::string removing(std::string_view name, std::string_view html) {
    static const text::Regex breakRuns(R"((<br\s*/?>\s*){2,})");
    std::string out = text::Regex(picturePattern(name)).replaceAll(html, "");
    out = text::Regex(soundPattern(name)).replaceAll(out, "");
    out = breakRuns.replaceAll(out, "<br>");
    return text::trimmed(withoutEndBreaks(out));
}

std::vector<std::string> tags(std::string_view name, std::string_view html) {
    std::vector<std::pair<int32_t, std::string>> found;
    for (const std::string& pattern : {picturePattern(name), soundPattern(name)}) {
        try {
            for (auto& match : text::Regex(pattern).allMatches(html))
                found.emplace_back(match.start(), std::move(match.groups[0].text));
        } catch (const text::TextError&) {
            // A pattern that does not compile finds nothing.
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [position, tag] : found)
        out.push_back(std::move(tag));
    return out;
}

} // namespace vellorin::UserMedia
