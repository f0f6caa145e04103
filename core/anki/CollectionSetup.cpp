// Installing, starting and replacing collections in the support folder.
//
// Moves are renameat2 with RENAME_NOREPLACE: like the platform's move, a move
// onto an existing item fails instead of replacing it, which is what keeps a
// replacement's undo and a racing install from overwriting anything. On a
// file system that lacks the flag the target is checked first.
#include "core/anki/CollectionSetup.hpp"

#include "core/anki/EmptyBundle.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/collection/StrictOnDemand.hpp"
#include "core/content/ContentStore.hpp"
#include "core/media/PhonePack.hpp"
#include "core/media/UserMedia.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

const char* refusalText(CollectionSetupRefusal::Reason reason) {
    switch (reason) {
    case CollectionSetupRefusal::Reason::collectionPresent:
        return "This device already has a collection. It has been left untouched.";
    case CollectionSetupRefusal::Reason::nothingShared:
        return "The shared folder holds no collection of another device. Nothing was changed.";
    case CollectionSetupRefusal::Reason::sharedUnreadable:
        return "The collection in the shared folder could not be read: it may still be arriving from the other "
               "device. Nothing was changed; try again in a moment.";
    case CollectionSetupRefusal::Reason::notMadeHere:
        return "This device's collection was not made here, so it cannot be replaced. It has been left "
               "untouched.";
    }
    return "";
}

[[noreturn]] void failWith(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Whether anything (a folder, a file, a link, even a dangling one) is at `path`.
// Throws when the question cannot be answered, e.g. a folder that may not be read.
bool itemExists(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    failWith("Couldn't look at", path, errno);
}

void moveItem(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        if (itemExists(to))
            error = EEXIST;
        else if (::rename(from.c_str(), to.c_str()) == 0)
            return;
        else
            error = errno;
    }
    throw fs::filesystem_error("Couldn't move", from, to, std::error_code(error, std::generic_category()));
}

// One member of the JSON object in the file, every other member parsed and
// dropped, so a file that is not JSON throughout does not decode. A null
// member reads as absent. Throws FileError or JsonReadError.
std::optional<std::string> readMember(const fs::path& file, std::string_view key) {
    namespace od = simdjson::ondemand;
    const std::string bytes = readFile(file);
    simdjson::padded_string copy;
    const simdjson::padded_string_view input = strict::padded(bytes, copy);
    od::parser parser;
    od::document document;
    if (auto error = parser.iterate(input).get(document)) strict::fail(error, file.filename().string());
    od::object root;
    if (auto error = document.get_object().get(root)) {
        if (error == simdjson::INCORRECT_TYPE) strict::wrongType(file.filename().string(), "an object");
        strict::fail(error, file.filename().string());
    }
    std::optional<std::string> found;
    strict::forEachField(root, [&](std::string_view name, od::value& value) {
        if (name != key) return strict::skip(value);
        if (strict::takeNull(value, key))
            found.reset();
        else
            found = std::string(strict::string(value, key));
    });
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS)
        strict::fail(simdjson::TRAILING_CONTENT, file.filename().string());
    return found;
}

// The bundle's `source`; none when absent or when the file cannot be read or decoded.
std::optional<std::string> bundleOrigin(const fs::path& support) {
    try {
        return readMember(support / "data" / "bundle.json", "source");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool replaceable(const std::optional<std::string>& origin, const fs::path& support,
                 const SetupSources& sources) {
    return origin && *origin == AnkiImport::madeHereSource &&
           CollectionSetup::detail::sharedFolderAllowsReplacement(support, sources);
}

bool replaceable(const fs::path& support, const SetupSources& sources) {
    return replaceable(bundleOrigin(support), support, sources);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The path without a trailing separator, so its last component is a name.
fs::path withoutTrailingSeparator(fs::path path) {
    while (path.has_relative_path() && path.filename().empty())
        path = path.parent_path();
    return path;
}

// Makes the first free one of "<stamp>", "<stamp>-2", "<stamp>-3", ... in `folder`.
fs::path makeSetAsideFolder(const fs::path& folder, const std::string& stamp) {
    createPrivateFolders(folder);
    for (int n = 1;; ++n) {
        const fs::path candidate = folder / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
        if (itemExists(candidate)) continue;
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
        if (errno != EEXIST) failWith("Couldn't create", candidate, errno);
    }
}

// Puts the moved items back, last first; what cannot be moved back stays in
// the set-aside folder, which is removed only when that leaves it empty.
void undoMoves(const std::vector<std::pair<fs::path, fs::path>>& moved, const fs::path& folder) noexcept {
    for (auto pair = moved.rbegin(); pair != moved.rend(); ++pair) {
        try {
            moveItem(pair->second, pair->first);
        } catch (...) {
        }
    }
    std::error_code error;
    if (fs::is_empty(folder, error) && !error) fs::remove(folder, error);
}

void removeQuietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Whether a set-aside folder still holds one of the collection's items.
bool holdsCollectionItem(const fs::path& folder) {
    for (std::string_view item : CollectionSetup::collectionItems) {
        try {
            if (itemExists(folder / item)) return true;
        } catch (const std::exception&) {
            return true;
        }
    }
    return false;
}

} // namespace

CollectionSetupRefusal::CollectionSetupRefusal(Reason reason)
    : ImportFailure(ImportFailure::Kind::invalidCollectionMetadata, refusalText(reason)), reason(reason) {}

namespace CollectionSetup {

namespace {

void renameInBundle(const fs::path& bundle, const std::map<std::string, std::string>& renamed) {
    nlohmann::json tree = nlohmann::json::parse(readFile(bundle));
    for (auto& card : tree.at("cards")) {
        const auto fields = card.find("fields");
        if (fields == card.end() || !fields->is_object()) continue;
        for (auto& value : *fields) {
            if (!value.is_string()) continue;
            std::string html = value.get<std::string>();
            for (const auto& [name, to] : renamed) UserMedia::renameReferences(html, name, to);
            value = std::move(html);
        }
    }
    writeFileAtomically(bundle, writeJson(tree));
}

// A package exported from here carries the learner's attached files among its
// media, but "vd-" names are looked up in the user media folder: they move
// there. The shared copy is left to the next push, which knows the new
// collection's shared folder.
void adoptUserMedia(const fs::path& staged) {
    const fs::path media = staged / "media";
    const fs::path userMedia = UserMedia::localDirectory(media);
    const UserMedia::SharedRoot noSharedCopy = [] { return std::optional<fs::path>(); };
    std::map<std::string, std::string> renamed;
    std::vector<fs::path> adopted;
    std::error_code error;
    for (fs::directory_iterator entry(media, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code kind;
        if (!name.starts_with(UserMedia::namePrefix) || entry->is_symlink(kind) || !entry->is_regular_file(kind))
            continue;
        try {
            const std::string kept = UserMedia::adopt(entry->path(), name, userMedia, {}, noSharedCopy);
            if (kept != name) renamed.emplace(name, kept);
            adopted.push_back(entry->path());
        } catch (const UserMedia::AttachError&) {
            // It stays among the collection's media: shown as absent, but not lost.
        }
    }
    if (!renamed.empty()) renameInBundle(staged / "bundle.json", renamed);
    for (const fs::path& file : adopted) fs::remove(file, error);
}

void installStaged(const PreparedCollection& prepared, const fs::path& support) {
    const fs::path data = support / "data";
    if (itemExists(data)) throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::collectionPresent);
    adoptUserMedia(prepared.directory);
    const ReviewBundle bundle = readBundle(prepared.directory / "bundle.json");
    if (bundle.collection_id)
        writeFileAtomically(prepared.directory / "collection-id", *bundle.collection_id);
    try {
        moveItem(prepared.directory, data);
    } catch (const fs::filesystem_error& failure) {
        // Another setup installed its collection since the check above.
        const int code = failure.code().value();
        if (failure.code().category() == std::generic_category() && (code == EEXIST || code == ENOTEMPTY))
            throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::collectionPresent);
        throw;
    }
}

} // namespace

void install(const PreparedCollection& prepared, const fs::path& support) {
    recover(support);
    installStaged(prepared, support);
}

namespace {

// Stages a collection in a new "empty-<UUID>" folder of the support folder,
// filled by `fill` beside an empty "media" folder, and installs it. The
// staging folder is gone on every outcome.
void startWith(const fs::path& support, const SetupSources& sources,
               const std::function<void(const fs::path& staging)>& fill) {
    createPrivateFolders(support);
    AnkiImport::sweepStaging(support);
    const fs::path staging = support / ("empty-" + sources.newUUID());
    // Made here and new, so that removing it afterwards can only remove what this call made.
    if (::mkdir(staging.c_str(), 0700) != 0) failWith("Couldn't create", staging, errno);
    struct Cleanup {
        const fs::path& folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{staging};

    PreparedCollection prepared{staging, 0, 0, 0, 0, AnkiImport::holdStaging(staging), {}};
    createPrivateFolders(staging / "media");
    fill(staging);
    install(prepared, support);
}

} // namespace

void startEmpty(const fs::path& support, const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
    startWith(support, sources, [&](const fs::path& staging) {
        writeFileAtomically(staging / "bundle.json", AnkiImport::emptyBundle(sources));
    });
}

std::optional<fs::path> sharedCollection(const std::optional<fs::path>& root) {
    if (!root) return std::nullopt;
    const fs::path bundle = *root / "bundle.json";
    std::error_code error;
    if (!fs::is_regular_file(bundle, error)) return std::nullopt;
    return bundle;
}

void startFromSharedFolder(const fs::path& support, const fs::path& root, const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
    const std::optional<fs::path> shared = sharedCollection(root);
    if (!shared) throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::nothingShared);
    try {
        startWith(support, sources, [&](const fs::path& staging) {
            // Another device may rewrite it meanwhile: the copy is taken whole, then read by install.
            fs::copy_file(*shared, staging / "bundle.json");
            // The cards' pictures and sounds live only on the device that imported them; the phone pack
            // carries a copy of each.
            MediaPack::unpack(root, staging / "media");
        });
    } catch (const JsonReadError&) {
        // A file-sync tool still writing the file leaves it cut short: the decoder's words would not say so.
        throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::sharedUnreadable);
    }
}

void startSample(const fs::path& support, TeacherLanguage language, const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
    startEmpty(support, sources);
    // The deck is one import: its lines go in one write, so a failure never leaves half of it.
    ContentStore::append(StarterDeck::records(language, sources.now()), support / "content.jsonl");
}

fs::path replace(const PreparedCollection& prepared, const fs::path& support, double at,
                 const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
    recover(support);
    if (!replaceable(support, sources))
        throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::notMadeHere);
    auto reached = [&](std::string_view step) {
        if (sources.reached) sources.reached(step);
    };

    const fs::path folder = makeSetAsideFolder(support / "set-aside", localStamp(at, sources.timeZone));
    // Held until the journal is gone: recover() leaves a replacement that still runs alone.
    const std::shared_ptr<FileDescriptor> running = AnkiImport::holdStaging(folder);
    reached("set-aside folder");
    const fs::path journal = support / replacementJournal;
    std::vector<std::pair<fs::path, fs::path>> moved;
    try {
        // Before the first move: from here a kill is finished or undone by recover().
        writeFileAtomically(journal, folder.filename().string());
        reached("journal");
        for (std::string_view item : collectionItems) {
            const fs::path from = support / item;
            if (!itemExists(from)) continue;
            const fs::path to = folder / item;
            moveItem(from, to);
            moved.emplace_back(from, to);
            reached(item);
        }
        installStaged(prepared, support);
        reached("installed");
    } catch (...) {
        undoMoves(moved, folder);
        // An item that could not go back keeps the journal, for recover() to try again.
        if (!holdsCollectionItem(folder)) removeQuietly(journal);
        throw;
    }
    removeQuietly(journal);
    reached("done");
    return folder;
}

bool recover(const fs::path& support) {
    const fs::path journal = support / replacementJournal;
    if (!itemExists(journal)) return false;
    std::string name;
    try {
        name = std::string(trimmed(readFile(journal)));
    } catch (const std::exception&) {
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        // Not a journal this program wrote: there is no set-aside folder to look in.
        removeQuietly(journal);
        return true;
    }
    const fs::path folder = support / "set-aside" / name;
    FileDescriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false; // still running
    if (itemExists(folder / "data") && itemExists(support / "data")) {
        Diag::log("collection: the replacement that set the old collection aside in " + name +
                  " was cut short after its install; it stands");
        removeQuietly(journal);
        return true;
    }
    // The old collection's "data" goes back last, so a kill on the way back leaves this to do again.
    for (auto item = collectionItems.rbegin(); item != collectionItems.rend(); ++item) {
        const fs::path from = support / *item;
        const fs::path to = folder / *item;
        if (itemExists(to) && !itemExists(from)) moveItem(to, from);
    }
    std::error_code error;
    if (fs::is_empty(folder, error) && !error) fs::remove(folder, error);
    Diag::log("collection: a replacement cut short before its install was undone; the collection made here is back");
    removeQuietly(journal);
    return true;
}

void recoverOrLog(const fs::path& support) {
    try {
        recover(support);
    } catch (const std::exception& failure) {
        Diag::log(std::string("collection: an interrupted replacement could not be settled (") + failure.what() + ")");
    }
    // A package staged when the program quit or was killed stays whole otherwise, until the next
    // import; one still being staged or shown holds its lock and is left alone.
    AnkiImport::sweepStaging(support);
}

namespace {

// Whether no replacement is left cut short (a kill's is settled first).
bool settled(const fs::path& support) {
    try {
        recover(support);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool isMadeHere(const fs::path& support, const SetupSources& given) {
    return settled(support) && replaceable(support, given.withDefaults());
}

bool isMadeHere(const fs::path& support, const std::optional<std::string>& bundleSource,
                const SetupSources& given) {
    return settled(support) && replaceable(bundleSource, support, given.withDefaults());
}

bool matches(const std::optional<fs::path>& local, const fs::path& remote) {
    if (!local) return true;
    struct stat info {};
    if (::lstat(local->c_str(), &info) != 0) return true;
    std::optional<std::string> localID;
    std::optional<std::string> remoteID;
    try {
        localID = readMember(*local, "collection_id");
        remoteID = readMember(remote, "collection_id");
    } catch (const std::exception&) {
        return false;
    }
    return localID == remoteID;
}

namespace {

// A private folder in the support folder for staging a package; the staged
// collection inside it is either moved out by the install or removed with it.
TemporaryFolder packageStaging(const fs::path& support) {
    createPrivateFolders(support);
    return TemporaryFolder("staging-", support);
}

} // namespace

PreparedCollection installPackage(const fs::path& package, const fs::path& support,
                                  const PackageStager& stage) {
    recover(support);
    if (itemExists(support / "data"))
        throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::collectionPresent);
    const TemporaryFolder staging = packageStaging(support);
    PreparedCollection prepared = stage(package, staging.path());
    install(prepared, support);
    prepared.directory = support / "data";
    return prepared;
}

fs::path replaceWithPackage(const fs::path& package, const fs::path& support, double at,
                            const PackageStager& stage, const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
    if (!replaceable(support, sources))
        throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::notMadeHere);
    const TemporaryFolder staging = packageStaging(support);
    return replace(stage(package, staging.path()), support, at, sources);
}

namespace detail {

bool sharedFolderAllowsReplacement(const fs::path& support, const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
    const std::optional<fs::path> found = sources.resolveSyncRoot();
    if (!found) return true;
    const fs::path root = withoutTrailingSeparator(*found);

    std::string idText;
    try {
        idText = readFile(support / "data" / "collection-id");
    } catch (const std::exception&) {
        return false;
    }
    if (!simdjson::validate_utf8(idText.data(), idText.size())) return false;
    if (root.filename() != trimmed(idText) || root.parent_path().filename() != "Collections") return false;

    std::optional<std::string> deviceID;
    try {
        deviceID = readMember(support / "device.json", "deviceID");
    } catch (const std::exception&) {
    }

    std::error_code error;
    for (fs::directory_iterator entry(root / "devices", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with(".")) continue;
        if (!deviceID || !name.starts_with(*deviceID + ".")) return false;
    }
    return true;
}

} // namespace detail
} // namespace CollectionSetup
} // namespace vellorin
