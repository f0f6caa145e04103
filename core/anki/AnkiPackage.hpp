// Writing an Anki collection package: a ZIP of stored entries "meta" (08 03),
// "collection.anki21b" (the database as one zstd frame), one zstd frame per
// media file named "0", "1", ... and last "media", the zstd-compressed
// protobuf media map (name, size, SHA-1 per file, in entry order).
//
// The package is written to a hidden temporary file beside the destination
// (".<name>.<8 letters>.partial"), flushed to disk, and renamed over the
// destination only when complete: a failure leaves no partial file and an
// existing destination as it was. Each compressed payload waits in a private
// folder inside `work` until the archive is closed, so only the media files
// being compressed side by side, one per core, are in memory at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellorin {

namespace AnkiExport {
// One media file to pack: its name in the package and where it lies.
struct MediaFile {
    std::string name;
    std::filesystem::path url;
    bool operator==(const MediaFile&) const = default;
};
// A label, units done, units in total.
using Progress = std::function<void(const std::string& label, std::int64_t done, std::int64_t total)>;
} // namespace AnkiExport

namespace AnkiPackage {

struct Packed {
    std::int64_t mediaFiles = 0;
    std::int64_t mediaBytes = 0;
    std::int64_t bytes = 0; // the package's size; 0 when it cannot be read back
};

// `beforeShown` runs once the archive is complete and before it takes the
// destination's name; what it throws leaves the destination as it was.
// Throws ExportFailure "The package could not be compressed." when zstd fails,
// FileError for the file system and the ZIP writer. Media files that cannot
// be read, or of 4 GiB or more, are left out silently.
Packed write(const std::filesystem::path& database, const std::vector<AnkiExport::MediaFile>& media,
             const std::filesystem::path& destination, const std::filesystem::path& work,
             const AnkiExport::Progress& progress = {}, const std::function<void()>& beforeShown = {});

// zstd at level 3, one frame.
std::string compress(std::string_view bytes);

} // namespace AnkiPackage
} // namespace vellorin
