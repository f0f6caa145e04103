// Installing, starting and replacing collections in the support folder.
//
// Moves are renameat2 with RENAME_NOREPLACE: like the platform's move, a move
// onto an existing item fails instead of replacing it, which is what keeps a
// replacement's undo and a racing install from overwriting anything. On a
// file system that lacks the flag the target is checked first.
#include "core/anki/CollectionSetup.hpp"

#include "core/anki/EmptyBundle.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Files.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/collection/StrictOnDemand.hpp"
#include "core/content/ContentStore.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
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

bool replaceable(const fs::path& support, const SetupSources& sources) {
    const auto origin = bundleOrigin(support);
    return origin && *origin == AnkiImport::madeHereSource &&
           CollectionSetup::detail::sharedFolderAllowsReplacement(support, sources);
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

} // namespace

CollectionSetupRefusal::CollectionSetupRefusal(Reason reason)
    : ImportFailure(ImportFailure::Kind::invalidCollectionMetadata, refusalText(reason)), reason(reason) {}

namespace CollectionSetup {

void install(const PreparedCollection& prepared, const fs::path& support) {
    const fs::path data = support / "data";
    if (itemExists(data)) throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::collectionPresent);
    const ReviewBundle bundle = ReviewBundle::read(prepared.directory / "bundle.json");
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

void startEmpty(const fs::path& support, const SetupSources& given) {
    const SetupSources sources = given.withDefaults();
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
    writeFileAtomically(staging / "bundle.json", AnkiImport::emptyBundle(sources));
    install(prepared, support);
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
    if (!replaceable(support, sources))
        throw CollectionSetupRefusal(CollectionSetupRefusal::Reason::notMadeHere);

    const fs::path folder = makeSetAsideFolder(support / "set-aside", localStamp(at, sources.timeZone));
    std::vector<std::pair<fs::path, fs::path>> moved;
    try {
        for (std::string_view item : collectionItems) {
            const fs::path from = support / item;
            if (!itemExists(from)) continue;
            const fs::path to = folder / item;
            moveItem(from, to);
            moved.emplace_back(from, to);
        }
        install(prepared, support);
    } catch (...) {
        undoMoves(moved, folder);
        throw;
    }
    return folder;
}

bool isMadeHere(const fs::path& support, const SetupSources& given) {
    return replaceable(support, given.withDefaults());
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
