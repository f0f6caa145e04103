// Importing a large Anki package: 50,000 notes with one card each and 500,000
// review-log rows, built once with the tests' package builder into a private
// folder, as a modern (zstd) package and as a legacy one.
//
// The review history lies on 40,000 cards answered every 20 days (the other
// 10,000 are new); most review cards carry Anki's memory state. Counters per
// import: the bundle's size and the peak resident memory above the start of
// the import (reset through /proc/self/clear_refs).
//
// The yardstick, side by side in the same run: a bare read of the same
// package, what a short script does with it: the collection entry unpacked
// (and zstd-decompressed), every row of every table fetched into memory one
// table at a time, each value kept as its type (texts and blobs copied), and
// every media file unpacked into memory, with none of the import's checks or
// conversion. Same counters.
//
// Beside them, the export of the modern package once imported and installed,
// with no review done here: an export to compare with the bare read of the
// package it writes.
#include "core/anki/AnkiImport.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/SetupSources.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Settings.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/anki/AnkiConversion.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/anki/ZipReader.hpp"
#include "core/base/Files.hpp"
#include "tests/core/anki/PackageBuilder.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>
#include <zstd.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr std::int64_t noteCount = 50'000;
constexpr std::int64_t reviewCount = 500'000;
constexpr std::int64_t answeredCards = 40'000;

double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Memory freed by the run before goes back to the system first, so that a
// run does not take its peak in pages the last one left resident.
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

AnkiCollection largeCollection() {
    AnkiCollection collection = sampleCollection(); // its note types, presets and decks
    constexpr std::int64_t basic = 1700000000001;
    constexpr std::int64_t cloze = 1700000000002;
    const std::int64_t decks[] = {1, 1700000000200, 1700000000201};
    collection.notes.clear();
    collection.cards.clear();
    collection.reviews.clear();
    collection.notes.reserve(noteCount);
    collection.cards.reserve(noteCount);
    collection.reviews.reserve(reviewCount);

    for (std::int64_t index = 0; index < noteCount; ++index) {
        const std::string number = std::to_string(index);
        AnkiNote note;
        note.id = 1600000000000 + index;
        if (index % 10 == 9) {
            note.noteTypeId = cloze;
            note.fields = {"{{c1::Paris}} est la capitale de la France (" + number + ")", "Géographie"};
        } else {
            note.noteTypeId = basic;
            note.fields = {"le mot " + number,
                           "the word <b>" + number + "</b> <img src=\"w" + number + ".jpg\">"};
        }
        collection.notes.push_back(std::move(note));

        AnkiCard card;
        card.id = 1650000000000 + index * 1000;
        card.noteId = 1600000000000 + index;
        card.deckId = decks[index % 3];
        if (index >= answeredCards) {
            card.due = index; // new: its position
        } else if (index % 10 == 0) {
            card.type = 1;
            card.queue = 1;
            card.due = 1700000000 + index;
            card.left = 2002;
        } else {
            card.type = 2;
            card.queue = index % 50 == 1 ? -1 : 2;
            card.due = 800 + index % 100;
            card.interval = 20;
            card.factor = 2500;
            card.data = index % 4 == 0 ? "{}"
                                       : R"({"s":)" + std::to_string(5 + index % 40) + R"(.5,"d":)" +
                                             std::to_string(1 + index % 9) + R"(.25,"dr":0.9})";
        }
        collection.cards.push_back(std::move(card));
    }

    // Rounds of answers 20 days apart; within a round each card a second after the last.
    for (std::int64_t round = 0; static_cast<std::int64_t>(collection.reviews.size()) < reviewCount;
         ++round) {
        for (std::int64_t index = 0; index < answeredCards; ++index) {
            if (static_cast<std::int64_t>(collection.reviews.size()) == reviewCount) break;
            AnkiReview review;
            review.id = 1660000000000 + round * 20 * 86'400'000 + index * 1000;
            review.cardId = 1650000000000 + index * 1000;
            review.ease = (index + round) % 11 == 0 ? 1 : (index + round) % 7 == 0 ? 4 : 3;
            review.type = round < 2 ? 0 : 1;
            review.interval = round < 2 ? -600 : 20;
            review.lastInterval = round < 3 ? -600 : 20;
            review.factor = 2500;
            collection.reviews.push_back(review);
        }
    }
    return collection;
}

struct Packages {
    Packages() {
        const AnkiCollection collection = largeCollection();
        std::vector<MediaFile> media;
        for (int index = 0; index < 20; ++index)
            media.push_back(
                {"w" + std::to_string(index) + ".jpg", std::string(4096, static_cast<char>(index))});
        writePackage(modern(), collection, PackageLayout::anki21b, media);
        writePackage(legacy(), collection, PackageLayout::anki21, media);
        writeAnkiDatabase(collection, AnkiSchema::legacy, database());
    }
    fs::path modern() const { return folder.path() / "large.colpkg"; }
    fs::path legacy() const { return folder.path() / "large-legacy.colpkg"; }
    fs::path database() const { return folder.path() / "large.anki2"; }
    fs::path staging() const { return folder.path() / "staging"; }

    TemporaryFolder folder{"bench-anki-import-"};
};

const Packages& packages() {
    static const Packages built;
    return built;
}

void importPackage(benchmark::State& state, const fs::path& package) {
    const Packages& built = packages();
    double bundleMegabytes = 0;
    double peakMegabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const double before = statusMegabytes("VmRSS");
        state.ResumeTiming();

        const PreparedCollection prepared = AnkiImport::prepare(package, built.staging());

        state.PauseTiming();
        peakMegabytes = statusMegabytes("VmHWM") - before;
        bundleMegabytes = static_cast<double>(fs::file_size(prepared.directory / "bundle.json")) / 1e6;
        if (prepared.cards != noteCount || prepared.reviews != reviewCount)
            state.SkipWithError("wrong counts");
        fs::remove_all(prepared.directory);
        state.ResumeTiming();
    }
    state.counters["bundle_MB"] = bundleMegabytes;
    state.counters["peak_MB"] = peakMegabytes;
}

void BM_ImportModernPackage(benchmark::State& state) {
    importPackage(state, packages().modern());
}
BENCHMARK(BM_ImportModernPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportLegacyPackage(benchmark::State& state) {
    importPackage(state, packages().legacy());
}
BENCHMARK(BM_ImportLegacyPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A fetched value: a number, or where its bytes lie in the table's text.
struct Cell {
    int type;
    union {
        sqlite3_int64 integer;
        double real;
        size_t offset;
    };
    size_t length = 0;
};

// Every row of every table of the database, one table in memory at a time; the rows fetched.
std::int64_t fetchEveryTable(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
    std::vector<std::string> tables;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    std::int64_t rows = 0;
    for (const std::string& table : tables) {
        std::vector<Cell> cells;
        std::string bytes;
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &statement, nullptr);
        const int width = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
            for (int column = 0; column < width; ++column) {
                Cell cell{};
                cell.type = sqlite3_column_type(statement, column);
                if (cell.type == SQLITE_INTEGER) {
                    cell.integer = sqlite3_column_int64(statement, column);
                } else if (cell.type == SQLITE_FLOAT) {
                    cell.real = sqlite3_column_double(statement, column);
                } else if (cell.type != SQLITE_NULL) {
                    const void* data = cell.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                                                : sqlite3_column_blob(statement, column);
                    cell.length = static_cast<size_t>(sqlite3_column_bytes(statement, column));
                    cell.offset = bytes.size();
                    bytes.append(static_cast<const char*>(data), cell.length);
                }
                cells.push_back(cell);
            }
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(cells.data());
    }
    sqlite3_close(db);
    return rows;
}

void bareRead(benchmark::State& state, const fs::path& package) {
    const Packages& built = packages();
    double peakMegabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const double before = statusMegabytes("VmRSS");
        const TemporaryFolder scratch("bench-bare-read-", built.folder.path());
        state.ResumeTiming();

        ZipReader archive(package);
        const ZipEntry* modern = archive.find("collection.anki21b");
        const ZipEntry* collection = modern != nullptr ? modern : archive.find("collection.anki21");
        const fs::path packed = scratch.path() / "collection.packed";
        const fs::path database = scratch.path() / "collection.anki2";
        archive.extract(*collection, modern != nullptr ? packed : database);
        if (modern != nullptr) AnkiImport::detail::inflate(packed, database);
        const std::int64_t rows = fetchEveryTable(database);
        for (const ZipEntry& entry : archive.entries()) {
            if (entry.name.starts_with("collection.") || entry.name == "meta" || entry.name == "media") continue;
            const fs::path file = scratch.path() / "media-file";
            archive.extract(entry, file);
            std::string bytes = readFile(file);
            if (modern != nullptr) {
                std::string plain(ZSTD_getFrameContentSize(bytes.data(), bytes.size()), '\0');
                ZSTD_decompress(plain.data(), plain.size(), bytes.data(), bytes.size());
                benchmark::DoNotOptimize(plain.data());
            }
            benchmark::DoNotOptimize(bytes.data());
            fs::remove(file);
        }

        state.PauseTiming();
        peakMegabytes = statusMegabytes("VmHWM") - before;
        if (rows < noteCount * 2 + reviewCount) state.SkipWithError("rows missing");
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMegabytes;
}

void BM_BareReadModernPackage(benchmark::State& state) {
    bareRead(state, packages().modern());
}
BENCHMARK(BM_BareReadModernPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BareReadLegacyPackage(benchmark::State& state) {
    bareRead(state, packages().legacy());
}
BENCHMARK(BM_BareReadLegacyPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The modern package imported into a collection of its own, with its environment.
struct Imported {
    Imported() {
        const fs::path root = folder.path();
        environment = std::make_unique<Environment::Override>(
            std::map<std::string, std::string>{{"HOME", (root / "home").string()},
                                               {"XDG_CONFIG_HOME", (root / "config").string()},
                                               {"VERUDUVA_HOME", (root / "support").string()}});
        fs::create_directories(root / "home");
        settings = std::make_unique<Settings>(root / "config" / "settings.json", std::vector<std::string>{},
                                              [](const std::string&) {});
        shared = std::make_unique<Settings::SharedOverride>(*settings);
        CollectionSetup::install(AnkiImport::prepare(packages().modern(), root / "support"), root / "support");
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(root / "support", root / "shared", DeviceIdentity{randomUUID(), "bench"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {}, [] { return std::optional<fs::path>(); }});
    }
    TemporaryFolder folder{"bench-anki-export-"};
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings::SharedOverride> shared;
    std::unique_ptr<SyncManager> sync;
};

void BM_ExportImportedPackage(benchmark::State& state) {
    static Imported imported;
    const fs::path destination = imported.folder.path() / "export.colpkg";
    double peakMegabytes = 0;
    AnkiExport::Report report;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(destination);
        resetPeak();
        const double before = statusMegabytes("VmRSS");
        state.ResumeTiming();

        report = AnkiExport::write(destination, *imported.sync, {AnkiExport::Format::colpkg, true});

        state.PauseTiming();
        peakMegabytes = statusMegabytes("VmHWM") - before;
        if (report.cards != noteCount) state.SkipWithError("wrong counts");
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peakMegabytes;
    state.counters["package_MB"] = static_cast<double>(report.bytes) / 1e6;
}
BENCHMARK(BM_ExportImportedPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The conversion alone, on a database already open.
void BM_ConvertLegacyDatabase(benchmark::State& state) {
    ImportDatabase database(packages().database());
    for (auto _ : state) {
        AnkiImport::Converted converted = AnkiImport::convert(database);
        benchmark::DoNotOptimize(converted.data.data());
    }
}
BENCHMARK(BM_ConvertLegacyDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace vellorin
