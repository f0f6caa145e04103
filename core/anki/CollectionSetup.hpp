// The one place that gives this device a collection, takes a collection made
// here away again, or tells whether it may be taken away.
//
// Support folder, as used here: "data" (the collection: bundle.json, media,
// collection-id, and for imports source.anki2), the device's logs and side
// files, "device.json" and "set-aside" (folders of replaced collections).
//
// States of the support folder:
//   no collection   no "data". install, startEmpty and startSample lead to
//                   an installed collection.
//   made here       data/bundle.json has the source "veruduva-empty" (an
//                   empty or starter start). replace moves the collection's
//                   items into a new set-aside folder and installs the import
//                   in their place, when the shared folder allows it.
//   from Anki       any other source: permanent; install and replace refuse.
// A replacement writes the journal ".replacing" (the set-aside folder's
// name) before its first move and removes it after the install; recover()
// finishes or undoes a replacement that a kill cut short, so that whatever
// moment it stopped at, the old collection or the new one loads whole.
// Invariants: install moves the staged folder only as its last step, so a
// failed install leaves both the staged folder and the support folder as they
// were. A failed replace moves every item it had set aside back; nothing is
// ever deleted, and every move refuses to replace what is at its target, so
// no item can be lost to an overwrite. Set-aside folders are never read or
// removed again (except an empty one that a failed replace made).
//
// Synchronous, on the caller's thread, no locks: the callers (the welcome
// flow and the command line) run before a collection is loaded or restart
// after a replacement. The moves are renames inside the support folder.
#pragma once

#include "core/anki/AnkiImport.hpp"
#include "core/anki/ImportFailure.hpp"
#include "core/anki/SetupSources.hpp"
#include "core/base/TeacherLanguage.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vellorin {

// The two refusals of collection setup: ImportFailure values with their fixed
// English texts, told apart by `reason`. ImportFailure has no kinds for them
// yet; until it does, the inherited `kind` is invalidCollectionMetadata and
// only `reason` should be tested.
struct CollectionSetupRefusal : ImportFailure {
    enum class Reason {
        collectionPresent, // "This device already has a collection. It has been left untouched."
        notMadeHere,       // "This device's collection was not made here, so it cannot be replaced. ..."
        nothingShared,     // "The shared folder holds no collection of another device. Nothing was changed."
        sharedUnreadable,  // "The collection in the shared folder could not be read: ..."
    };
    explicit CollectionSetupRefusal(Reason reason);
    Reason reason;
};

// Turns a package file into a staged collection: a new folder inside
// `parent` holding bundle.json and the folder media (and, for an Anki
// package, source.anki2), returned with its counts. The package import plugs
// in here (AnkiImport::prepare with its converter); its errors pass through.
using PackageStager = std::function<PreparedCollection(const std::filesystem::path& package,
                                                       const std::filesystem::path& parent)>;

namespace CollectionSetup {

// What a replacement sets aside, in this order; each a name directly in the
// support folder, skipped when absent. Everything else stays with the device.
inline constexpr std::array<std::string_view, 9> collectionItems = {
    "data",        "review_log.jsonl", "content.jsonl",          "variants.jsonl", "mnemonics.jsonl",
    "dives.jsonl", "snapshots",        "anki-history.published", "unheard.jsonl",
};

// Moves the staged folder (`prepared.directory`; the counts are for display)
// to "data" in the support folder, after writing the bundle's collection_id
// into it as "collection-id". Throws CollectionSetupRefusal(collectionPresent)
// when anything exists at "data" (nothing touched); FileError or
// JsonReadError when the staged bundle.json cannot be read or decoded, or the
// id cannot be written; std::filesystem::filesystem_error when the move fails.
void install(const PreparedCollection& prepared, const std::filesystem::path& support);

// Stages a new empty collection in "empty-<UUID>" inside the support folder
// (made with its parents) and installs it. The staging folder is gone on
// every outcome. Throws what install throws, and the file system's errors.
void startEmpty(const std::filesystem::path& support, const SetupSources& sources = {});

// Starts empty, then appends the starter deck in `language` to "content.jsonl"
// in the support folder as one write, stamped with `sources.now`. A failed
// start writes nothing to the log; a failed append (SyncError, JsonWriteError)
// leaves the empty collection installed.
void startSample(const std::filesystem::path& support, TeacherLanguage language,
                 const SetupSources& sources = {});

// The collection file that other devices' pushes keep in the shared folder
// `root` ("bundle.json" at its top), when one is there.
std::optional<std::filesystem::path> sharedCollection(const std::optional<std::filesystem::path>& root);

// Takes the collection of the devices that share `root`: a copy of its
// bundle.json is staged beside an empty media folder and installed, so the
// next load folds every device's edits and reviews over it. Throws
// CollectionSetupRefusal(nothingShared) when the folder holds none,
// CollectionSetupRefusal(sharedUnreadable) when the copy does not read as a
// whole collection (nothing is installed), and what install throws otherwise.
void startFromSharedFolder(const std::filesystem::path& support, const std::filesystem::path& root,
                           const SetupSources& sources = {});

// Replaces a collection made here by the staged one and returns the set-aside
// folder that received the old collection's items: "set-aside/<stamp>", or
// "<stamp>-2", "-3", ... when taken, the stamp being `at` (Unix seconds) as
// "yyyy-MM-dd-HHmmss" in the local zone. Throws CollectionSetupRefusal
// (notMadeHere) when the collection is not made here or the shared folder
// forbids it (nothing touched). Any later failure moves every item back, last
// first, removes the set-aside folder when that leaves it empty, and passes on
// the failing move's or install's error; the staged folder stays the caller's.
std::filesystem::path replace(const PreparedCollection& prepared, const std::filesystem::path& support,
                              double at, const SetupSources& sources = {});

// The journal of a replacement under way, in the support folder.
inline constexpr std::string_view replacementJournal = ".replacing";

// Finishes a replacement that was cut short (a journal is present): when both
// the old collection's "data" in its set-aside folder and a new "data" are
// there, the install had happened and only the journal goes; otherwise every
// item still set aside goes back to the support folder, the set-aside folder
// goes when that empties it, then the journal. A replacement still running
// (its set-aside folder locked) is left alone. Returns whether it finished
// one. Nothing to do is one stat. Throws the file system's error when an
// item cannot be moved back (the journal then stays for the next try).
bool recover(const std::filesystem::path& support);
// The same before a load: a failure goes to the diagnostic log and the
// collection is read as it is. Staging folders no import holds go too.
void recoverOrLog(const std::filesystem::path& support);

// Whether the current collection was made here and the shared folder allows
// replacing it. False without a readable data/bundle.json.
bool isMadeHere(const std::filesystem::path& support, const SetupSources& sources = {});
// The same, given the `source` of data/bundle.json as a load already decoded
// it (none: absent, or the file did not decode), so the file is not read again.
bool isMadeHere(const std::filesystem::path& support, const std::optional<std::string>& bundleSource,
                const SetupSources& sources = {});

// Whether the bundle.json at `remote` belongs to the collection at `local`:
// true without a local file; false when either cannot be read or decoded;
// then equal collection_id values, both absent counting as equal.
bool matches(const std::optional<std::filesystem::path>& local, const std::filesystem::path& remote);

// Stages `package` with `stage` in a private folder inside the support folder
// (so the final move is a rename on one file system) and installs it. Refuses
// before staging when a collection is present. The staging folder is removed
// on every outcome; the package file is only read. Returns the counts, with
// the installed "data" folder as directory.
PreparedCollection installPackage(const std::filesystem::path& package, const std::filesystem::path& support,
                                  const PackageStager& stage);

// The same for a replacement: refuses before staging when replace would, then
// stages and replaces. Returns the set-aside folder.
std::filesystem::path replaceWithPackage(const std::filesystem::path& package,
                                         const std::filesystem::path& support, double at,
                                         const PackageStager& stage, const SetupSources& sources = {});

namespace detail {

// Whether the shared folder, if any, belongs to this collection and to this
// device alone: no root; or a root named by data/collection-id (trimmed) inside
// a folder named "Collections", whose "devices" folder holds only hidden names
// and names that begin with this device's id and ".".
bool sharedFolderAllowsReplacement(const std::filesystem::path& support, const SetupSources& sources);

} // namespace detail
} // namespace CollectionSetup
} // namespace vellorin
