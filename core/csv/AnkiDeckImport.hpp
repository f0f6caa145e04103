// An Anki deck package added to the collection card by card: its Basic and
// Cloze notes become one tab-separated CSV file (deck, type, front, back), so
// that the add-cards flow previews, plans and writes them like any file; the
// package's pictures and sounds are then copied into the user media folder for
// the rows that are written.
//
// The package is unpacked into a private staging folder (mkdtemp) that the
// caller owns through LoadedPackage and removes with cleanup(); a failed read
// removes it before the error reaches the caller. Media names from field HTML
// join the package's media folder only through the one media-name resolver.
#pragma once

#include "core/csv/CSVFile.hpp"
#include "core/csv/CSVImportPlan.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vellorin::AnkiDeckImport {

struct LoadedPackage {
    CSVFile csv;
    std::filesystem::path stagingRoot;
    std::filesystem::path mediaDir;

    // Removes the staging folder; never throws, a failed removal is ignored.
    void cleanup() const;
};

// Unpacks and reads the package; notes without a deck of their own go to
// `defaultDeck` when it is a usable name, else the file's name. Throws the
// package reader's, the bundle decoder's and the CSV reader's errors. The
// staging folder is made in `stagingParent` (the system's temporary folder
// when empty).
LoadedPackage read(const std::filesystem::path& package, const std::optional<std::string>& defaultDeck,
                   const std::filesystem::path& stagingParent = {});

// The package's CSV file with each question that is only pictures or sounds
// referring to the copies of them that the user media folder already holds
// (the same stored bytes), so that a package imported again finds those
// questions already there and copies nothing twice. The same file when no
// such copy exists.
CSVFile reusingMedia(const CSVFile& file, const std::filesystem::path& mediaDir,
                     const std::filesystem::path& userMediaDir);

// The plan with the media its added and updated rows refer to copied into
// `userMediaDir` under new names and the references rewritten; a file already
// named as attached here keeps its name unless the folder holds another file
// of that name (UserMedia::adopt). Never fails: a
// name that is not a plain file of the package's media folder, or whose copy
// fails, is left as it was.
CSVImport::Plan attachMedia(CSVImport::Plan plan, const std::filesystem::path& mediaDir,
                            const std::filesystem::path& userMediaDir);

} // namespace vellorin::AnkiDeckImport
