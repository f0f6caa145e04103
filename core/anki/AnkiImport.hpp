// Unpacking an Anki package (.colpkg or .apkg) into a fresh staging folder.
//
// A package is a ZIP archive of top-level plain files: the collection
// database ("collection.anki21b" as one zstd stream, else "collection.anki21"
// or "collection.anki2" stored as is), an optional media map "media" and the
// media files "0", "1", ... A package holding "collection.anki21b" is modern:
// its collection, media map (a protobuf message) and media files are each
// zstd-compressed; in a legacy package they are raw and the map is JSON.
// Every limit is checked against the archive's directory before a byte is
// extracted. The staging folder is private (mkdtemp, mode 0700) and nothing is
// written outside it; a failure removes it before the error reaches the
// caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

class FileDescriptor;
class ImportDatabase;

// A staged import. `directory` holds exactly "bundle.json", "source.anki2"
// (the package's database, decompressed) and the folder "media" (one file per
// media map entry, named as the map names it). The caller owns the folder.
struct PreparedCollection {
    std::filesystem::path directory;
    std::int64_t cards = 0;
    std::int64_t reviews = 0;
    std::int64_t media = 0; // entries of the media map, all extracted
    std::int64_t decks = 0;
    // Keeps the folder locked while the staged value lives, so that no sweep
    // takes it for the leftover of a killed import.
    std::shared_ptr<FileDescriptor> hold;
    // The preset values moved into the range the scheduler accepts, one text
    // per preset: "Default: w4, maximum interval".
    std::vector<std::string> adjustedPresets;
};

namespace AnkiImport {

// What converting the collection database returns: the complete bundle.json
// bytes and the counts it reports.
struct Converted {
    std::string data;
    // Or the bytes in pieces, in order, with `data` empty: a large bundle is
    // never copied into one text.
    std::vector<std::string> pieces;
    std::int64_t cards = 0;
    std::int64_t reviews = 0;
    std::int64_t decks = 0;
    std::vector<std::string> adjustedPresets; // as PreparedCollection's
};

// Turns the open collection database into the bundle; its errors reach the
// caller of prepare unchanged.
using Converter = std::function<Converted(ImportDatabase& database)>;

// Unpacks `package` into a new folder "import-" + random letters inside
// `parent` (created when missing, and swept of stale staging folders first),
// held for as long as the result lives, converts its database with `convert` and
// writes the bundle. Throws ImportFailure with the package texts, and passes
// on unchanged the errors of the file system (FileError, filesystem_error),
// of the ZIP reader (ZipError, except that a CRC or size mismatch becomes
// ImportFailure(integrityCheckFailed)), an allocation failure as
// ImportFailure(outOfMemory), of the JSON reader (JsonReadError for
// a legacy media map), of ImportDatabase and of `convert`.
PreparedCollection prepare(const std::filesystem::path& package, const std::filesystem::path& parent,
                           const Converter& convert);

// Checks the bundle bytes of a conversion that left that to the caller: the
// pieces in order are the bytes.
using BundleCheck = std::function<void(const std::vector<std::string_view>& bundle)>;

// The same, with `check` run on the converted bundle beside its write; its
// errors reach the caller unchanged, before those of the write.
PreparedCollection prepare(const std::filesystem::path& package, const std::filesystem::path& parent,
                           const Converter& convert, const BundleCheck& check);

// The same with the collection conversion of core/anki/AnkiConversion.hpp.
PreparedCollection prepare(const std::filesystem::path& package, const std::filesystem::path& parent);

// The lock that marks a staging folder as in use, held until the last copy of
// the returned value goes. Throws FileError when the folder cannot be opened.
std::shared_ptr<FileDescriptor> holdStaging(const std::filesystem::path& folder);

// Removes the staging folders ("import-...", "empty-...") directly inside
// `parent` that no live process holds: what a killed import or start left.
// Failures are ignored; the sweep never follows a link.
void sweepStaging(const std::filesystem::path& parent);
// The same for the folders whose names begin with one of `prefixes`.
void sweepStaging(const std::filesystem::path& parent, const std::vector<std::string_view>& prefixes);

// A ZIP entry or media file name that may become a file name: not empty, not
// starting with ".", and without "/", "\", ":" or NUL.
bool safeName(std::string_view name);

namespace detail {
// zstd-decompresses `source` into the new file `target`, refusing an output
// above `maximumBytes`. Exposed for tests of the size limit.
void inflate(const std::filesystem::path& source, const std::filesystem::path& target,
             std::uint64_t maximumBytes = 2'000'000'000);
} // namespace detail

} // namespace AnkiImport
} // namespace vellorin
