// The export driver: load, plan, build the Anki database, pack, report.
#include "core/anki/AnkiExport.hpp"

#include "core/anki/AnkiExportPatch.hpp"
#include "core/anki/AnkiExportScratch.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/anki/ExportDatabase.hpp"
#include "core/anki/ExportFailure.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/collection/StoreError.hpp"
#include "core/store/Corrections.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vellorin::AnkiExport {

namespace {

namespace fs = std::filesystem;

constexpr const char* otherDevice =
    "This device does not hold the original Anki file this collection was imported from, so it cannot hand "
    "everything back. Export from the device the import was done on — nothing is missing there.";

// Whether bundle.json lists a card, read as it streams by: the bundle is the whole collection. Its
// source must be text or null and each card must carry an integer id, as a load demands, but neither
// is kept.
bool listsCards(const fs::path& bundle) {
    simdjson::padded_string bytes;
    if (simdjson::padded_string::load(bundle.string()).get(bytes) != simdjson::SUCCESS)
        throw FileError("Couldn't read " + bundle.string());
    namespace od = simdjson::ondemand;
    od::parser parser;
    bool sawSource = false;
    bool sawCards = false;
    bool cards = false;
    try {
        od::document document = parser.iterate(bytes);
        od::object root = document.get_object();
        for (auto member : root) {
            const std::string_view key = member.unescaped_key().value();
            od::value value = member.value();
            if (key == "source" && !sawSource) {
                // A null one leaves a later source to be read.
                if (!value.is_null()) {
                    (void)value.get_string().value();
                    sawSource = true;
                }
            } else if (key == "cards" && !sawCards) {
                sawCards = true;
                for (od::value card : value.get_array()) {
                    bool sawID = false;
                    for (auto field : card.get_object()) {
                        if (sawID || field.unescaped_key().value() != "cid") continue;
                        (void)field.value().get_int64().value();
                        sawID = true;
                    }
                    if (!sawID) throw JsonReadError(JsonReadError::Kind::missingKey, "missing key \"cid\"");
                    cards = true;
                }
            }
        }
        // A location left means tokens after the root.
        const char* left = nullptr;
        if (document.current_location().get(left) == simdjson::SUCCESS)
            throw JsonReadError(JsonReadError::Kind::malformed, "not valid JSON: trailing content");
    } catch (const simdjson::simdjson_error& error) {
        throw JsonReadError(JsonReadError::Kind::malformed, std::string("not valid JSON: ") + error.what());
    }
    if (!sawCards) throw JsonReadError(JsonReadError::Kind::missingKey, "missing key \"cards\"");
    return cards;
}

void copySnapshot(const fs::path& source, const fs::path& destination) {
    copyPrivately(source, destination);
    fs::path wal = source;
    wal += "-wal";
    std::error_code missing;
    if (auto size = fs::file_size(wal, missing); !missing && size > 0) {
        fs::path target = destination;
        target += "-wal";
        copyPrivately(wal, target);
    }
    fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// Standing answers to cards the collection does not have, from the lines its own load merged
// (what a fresh load was given is all there), rather than every log read and decoded again.
// The copy and its write-ahead log gone, so another can take their place.
void removeCopy(const fs::path& copy) {
    fs::path wal = copy;
    wal += "-wal";
    for (const fs::path& file : {copy, wal}) {
        std::error_code error;
        fs::remove(file, error);
        if (error) throw FileError("Couldn't remove " + file.string());
    }
}

int64_t orphans(const Store& store) {
    const std::shared_ptr<const MergedReviews> merged = store.replay.mergedReviews();
    if (!merged) return 0;
    const BasicCorrections<CompactReview> corrections(merged->reviews);
    int64_t count = 0;
    for (const CompactReview& line : merged->reviews)
        if (corrections.stands(line) && !store.cardsByID.contains(line.card_id)) ++count;
    return count;
}

bool unsafeMediaName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos;
}

} // namespace

std::optional<fs::path> snapshotURL(const fs::path& bundle) {
    const fs::path folder = bundle.parent_path();
    std::error_code ignored;
    if (fs::exists(folder / "source.anki2", ignored)) return folder / "source.anki2";
    if (fs::exists(folder / "source" / "collection.anki2", ignored)) return folder / "source" / "collection.anki2";
    return std::nullopt;
}

std::vector<MediaFile> mediaFiles(const Store& store) {
    std::vector<MediaFile> files;
    std::unordered_set<std::string> taken;
    for (const fs::path& folder : {store.mediaDir, store.userMediaDir()}) {
        if (folder.empty()) continue;
        std::vector<std::pair<std::string, std::string>> names; // NFC for ordering, name on disk
        std::error_code listing;
        for (fs::directory_iterator entry(folder, listing), end; !listing && entry != end; entry.increment(listing))
            names.emplace_back(text::nfc(entry->path().filename().string()), entry->path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto& [composed, name] : names) {
            if (name.starts_with(".")) continue;
            std::error_code status;
            if (!fs::is_regular_file(folder / name, status)) continue;
            if (unsafeMediaName(composed)) continue;
            if (!taken.insert(text::lowercased(composed)).second) continue;
            files.push_back({composed, folder / name});
        }
    }
    return files;
}

namespace {

// A version of bundle.json, told apart by what a rewrite changes.
struct BundleVersion {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    bool operator==(const BundleVersion&) const = default;
};

std::optional<BundleVersion> versionOf(const fs::path& bundle) {
    std::error_code error;
    BundleVersion version{bundle, fs::file_size(bundle, error), {}};
    if (!error) version.modified = fs::last_write_time(bundle, error);
    if (error) return std::nullopt;
    return version;
}

// The last answer to whether a version of the bundle lists no card.
std::mutex emptyLock;
std::optional<std::pair<BundleVersion, bool>> lastEmpty;

// Whether the bundle lists no card, from the last answer when the file is the same; none when that
// needs a read and `mayRead` is false.
std::optional<bool> listsNoCard(const fs::path& bundle, bool mayRead) {
    const std::optional<BundleVersion> version = versionOf(bundle);
    {
        std::lock_guard guard(emptyLock);
        if (version && lastEmpty && lastEmpty->first == *version) return lastEmpty->second;
    }
    if (!mayRead) return std::nullopt;
    bool empty = false;
    try {
        empty = !listsCards(bundle);
    } catch (const std::exception&) {
    }
    if (version) {
        std::lock_guard guard(emptyLock);
        lastEmpty.emplace(*version, empty);
    }
    return empty;
}

std::optional<Readiness> readinessReading(bool mayRead) {
    const bool french = !inEnglish();
    auto bundle = Store::locateBundle();
    if (!bundle) return Readiness{false, french ? "Il n’y a pas encore de collection." : "There is no collection yet."};
    if (snapshotURL(*bundle)) return Readiness{true, std::nullopt};
    const std::optional<bool> empty = listsNoCard(*bundle, mayRead);
    if (!empty) return std::nullopt;
    if (*empty) return Readiness{true, std::nullopt};
    return Readiness{false, french ? "Le fichier Anki d’origine se trouve sur l’appareil où l’import a été fait. Exporte depuis "
                            "cet appareil pour ne rien perdre."
                          : "The original Anki file lives on the device the import was done on. Export from there and "
                            "nothing is left behind."};
}

} // namespace

Readiness readiness() { return *readinessReading(true); }

std::optional<Readiness> knownReadiness() { return readinessReading(false); }

Report write(const fs::path& destination, SyncManager& sync, const Options& options,
             const std::optional<fs::path>& expectations, const Progress& progress) {
    // Without the kept Anki file an imported collection cannot be handed back: that is
    // known from the bundle alone, so it is refused before the reviews are read.
    const std::optional<fs::path> bundleAtStart = Store::locateBundle();
    const std::optional<fs::path> keptAtStart = bundleAtStart ? snapshotURL(*bundleAtStart) : std::nullopt;
    if (bundleAtStart && !keptAtStart && listsCards(*bundleAtStart)) throw ExportFailure(otherDevice);

    // A killed export's working folder, with its copy of the Anki file, goes at the next one.
    std::error_code noTemporaryFolder;
    const fs::path temporaryParent = fs::temp_directory_path(noTemporaryFolder);
    if (!noTemporaryFolder) AnkiImport::sweepStaging(temporaryParent, {"veruduva-export-"});
    TemporaryFolder work("veruduva-export-");
    const auto holding = AnkiImport::holdStaging(work.path());
    const fs::path database = work.path() / "collection.anki2";
    // The kept Anki file is copied and its cards and notes read while the collection loads.
    std::future<AnkiExportPatch::Held> held;
    if (keptAtStart) {
        try {
            held = std::async(std::launch::async, [kept = *keptAtStart, &database] {
                copySnapshot(kept, database);
                return AnkiExportPatch::read(database);
            });
        } catch (const std::system_error&) {
        }
    }

    std::vector<Store::ReplayStep> steps;
    Store store = Store::load(sync, [&](const Store::ReplayStep& step) { steps.push_back(step); });
    auto bundle = Store::locateBundle();
    if (!bundle) throw ExportFailure("There is no collection to export.");
    // The cards the bundle lists are those the load kept first, from the file it read.
    std::unordered_set<int64_t> listed;
    listed.reserve(store.bundleCardCount);
    for (size_t place = 0; place < store.bundleCardCount; ++place)
        listed.insert(store.cards[place].cid);

    Report report;
    report.format = rawValue(options.format);
    report.source = "snapshot";
    const int64_t orphanCount = orphans(store);
    Plan plan(std::move(store), std::move(steps), std::move(listed));
    report.orphan_reviews = orphanCount;
    if (progress) progress("Collecting your cards and reviews", 0, 1);

    const std::optional<fs::path> snapshot = snapshotURL(*bundle);
    std::optional<AnkiExportPatch::Held> rows;
    if (held.valid() && snapshot == keptAtStart) {
        rows = held.get();
    } else if (held.valid()) {
        // A copy of a file the collection no longer keeps (it was replaced meanwhile) is not the one to patch.
        try {
            held.get();
        } catch (const std::exception&) {
        }
        removeCopy(database);
    }
    if (snapshot) {
        if (!rows) {
            copySnapshot(*snapshot, database);
            rows = AnkiExportPatch::read(database);
        }
        AnkiExportPatch::apply(plan, database, std::move(*rows), report);
    } else if (!plan.imported.empty()) {
        throw ExportFailure(otherDevice);
    } else {
        report.source = "rebuilt";
        AnkiExportScratch::build(plan, database, report);
    }

    // SQLite's check of the file runs beside the packing; the package takes its name only once the check passed.
    auto check = [&database] { ExportDatabase::check(database); };
    std::future<void> checking;
    try {
        checking = std::async(std::launch::async, check);
    } catch (const std::system_error&) {
        check();
    }
    const auto checked = [&checking] {
        if (checking.valid()) checking.get();
    };
    const std::vector<MediaFile> media = options.includeMedia ? mediaFiles(plan.store) : std::vector<MediaFile>();
    AnkiPackage::Packed packed;
    try {
        packed = AnkiPackage::write(database, media, destination, work.path(), progress, checked);
    } catch (...) {
        // A failed check outranks what packing met, as when it ran first.
        checked();
        throw;
    }
    report.media_files = packed.mediaFiles;
    report.media_bytes = packed.mediaBytes;
    report.bytes = packed.bytes;

    if (!options.includeMedia)
        report.remarks.push_back("Pictures and sounds were left out. Anki keeps its own media folder, so a collection "
                                 "going back to the Anki it came from still finds them.");
    if (report.orphan_reviews >= 1)
        report.remarks.push_back(std::to_string(report.orphan_reviews) +
                                 " answers belong to cards this collection no longer has, and a review has to point "
                                 "at a card. They stay in the JSON and CSV exports.");
    if (options.format == Format::apkg)
        report.remarks.push_back("An .apkg is merged, and Anki's merge only adds: cards that still exist in the "
                                 "collection you import into keep the schedule Anki had for them. To bring everything "
                                 "back, import the .colpkg — or delete those decks in Anki first.");
    if (expectations) writeFileAtomically(*expectations, writeJson(plan.expectations().toJson()));
    return report;
}

} // namespace vellorin::AnkiExport
