// The phone media pack: a lighter copy of the cards' media in the shared
// folder's "media-phone", with a manifest that maps each media name to its
// packed file. Pictures are scaled to at most 1200 pixels and re-encoded when
// that makes them smaller; everything else is copied as it is. User media
// ("vd-…") never goes in: it travels in "media-user".
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct MediaPackManifest {
    struct Entry {
        std::string name;       // as the card fields reference it
        std::string file;       // inside "media-phone"
        int64_t bytes = 0;      // of the packed file
        int64_t srcBytes = 0;   // of the source when it was packed
        double srcModified = 0; // the source's modification time then
        bool operator==(const Entry&) const = default;
    };

    int version = 1;
    std::string built;
    int maxPixels = 1200;
    double quality = 0.68;
    std::vector<Entry> entries;

    // Name to entry; with two entries of one name, the first.
    std::map<std::string, Entry> byName() const;
    int64_t totalBytes() const;

    std::string encode() const;
    // None when the text is not JSON or lacks a key.
    static std::optional<MediaPackManifest> decode(const std::string& text);
};

namespace MediaPack {

inline constexpr const char* directoryName = "media-phone";
inline constexpr const char* manifestName = "manifest.json";
inline constexpr int maxPixels = 1200;
inline constexpr double jpegQuality = 0.68;

struct Progress {
    std::string phase; // "Listing media…", "Converting…", "Writing manifest…", "Done"
    int64_t done = 0;
    int64_t total = 0;
    int64_t bytes = 0;
    bool operator==(const Progress&) const = default;
};

struct Status {
    bool exists = false;
    int64_t packed = 0;
    int64_t referenced = 0;
    int64_t bytes = 0;
    std::optional<std::string> built;
    int64_t stale = 0;
};

// allReferences without user media.
std::vector<std::string> packable(const std::vector<BundleCard>& cards);

// Builds or refreshes the pack under `root` and returns the manifest written.
// An entry whose source is missing here is kept as it is: another device may
// have packed it.
// Blocks the caller; conversions run on 2 to 8 worker threads, and `progress`
// is called on the calling thread, one report at a time. Throws FileError when
// the pack folder cannot be made or the manifest cannot be written; a source
// that is missing, undecodable or cannot be copied is left out or copied.
MediaPackManifest build(const std::vector<BundleCard>& cards, const std::filesystem::path& sourceDir,
                        const std::filesystem::path& root, const std::function<void(const Progress&)>& progress,
                        std::optional<int> processors = std::nullopt);

// Copies the pack's files under `root` into `mediaDir` under the names the
// cards use, for a device that joins a collection another device made:
// pictures come at the pack's size. A name `mediaDir` already holds is left
// as it is. Returns how many were copied; never fails.
int64_t unpack(const std::filesystem::path& root, const std::filesystem::path& mediaDir);

// How complete the pack is, without building it. Never fails.
Status status(const std::vector<BundleCard>& cards, const std::filesystem::path& sourceDir,
              const std::filesystem::path& root);

// How many conversions run at once for `processors` active processors.
int conversionWidth(int processors);

} // namespace MediaPack
} // namespace vellorin
