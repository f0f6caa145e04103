// Handing the collection back to Anki: the export itself, over its plan
// (AnkiExportPlan) and ending in its report (AnkiExportReport), and whether
// this device can export at all.
#pragma once

#include "core/anki/AnkiExportPlan.hpp"
#include "core/anki/AnkiExportReport.hpp"
#include "core/anki/AnkiPackage.hpp"
#include "core/store/Store.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorin {

class SyncManager;

namespace AnkiExport {

struct Options {
    Format format = Format::colpkg;
    bool includeMedia = true;
};

struct Readiness {
    bool ready = false;
    std::optional<std::string> reason;
};

// The whole export: load, plan, patch the kept Anki file or build one from
// nothing in a private working folder, pack, report. Nothing of the
// collection, its logs or the kept Anki file changes; the destination appears
// only when the package is complete. Throws ExportFailure, StoreError and
// file errors.
Report write(const std::filesystem::path& destination, SyncManager& sync, const Options& options,
             const std::optional<std::filesystem::path>& expectations = std::nullopt,
             const Progress& progress = {});

// Whether this device can export the collection: a collection exists, and it
// was made here or its kept Anki file is here. Reads the bundle's card list
// the first time for each version of the bundle (a second or so for a large
// one), and only a file check after: `knownReadiness` gives the answer when it
// needs no read, for a caller that must not wait.
Readiness readiness();
std::optional<Readiness> knownReadiness();

// "source.anki2" beside the bundle, else "source/collection.anki2", else none.
std::optional<std::filesystem::path> snapshotURL(const std::filesystem::path& bundle);

// The imported media folder, then the user media folder, each sorted; hidden
// names, folders, unsafe names and names repeated up to letter case left out.
std::vector<MediaFile> mediaFiles(const Store& store);

} // namespace AnkiExport
} // namespace vellorin
