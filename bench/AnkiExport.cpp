// Exporting the heavy collection back to Anki: 100,000 imported cards whose
// Anki file is kept beside the bundle, 1,000,000 review lines over three
// devices and 3,000 content edits, and 1,000 media files of 50 kB each.
//
// The kept Anki file is the bundle as it was imported, before any review or
// edit here: the Anki collection built from the bundle alone. Each export
// patches a copy of it with every review and edit done here, then packs it
// with the media. Counters: the time of one export and of its phases (load and
// plan until "collected", patching until the first media file is packed, then
// packing), its peak resident memory above the process before it, the
// package's size and the reviews done here that it carries.
#include "bench/BenchCollection.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/AnkiExportScratch.hpp"
#include "core/anki/ExportFailure.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>
#include <chrono>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

constexpr int mediaFiles = 1'000;
constexpr size_t mediaBytes = 50'000;

struct Heavy {
    bench::Collection collection{1'000'000};

    Heavy() {
        const fs::path support = collection.folder.path() / "support";
        // The bundle alone: a sync manager whose logs and shared folder hold nothing.
        SyncConfig bare = collection.sync->config;
        bare.localLogURL = collection.folder.path() / "none" / "review_log.jsonl";
        bare.contentURL = collection.folder.path() / "none" / "content.jsonl";
        bare.syncRoot = std::nullopt;
        SyncManager imported(bare, SyncServices{nullptr, nullptr, [](const std::string&) {},
                                                [] { return std::optional<fs::path>(); }});
        AnkiExport::Plan asImported(Store::load(imported), {}, {});
        AnkiExport::Report ignored;
        AnkiExportScratch::build(asImported, support / "data" / "source.anki2", ignored);

        // Incompressible media, as pictures and sounds are.
        const fs::path media = asImported.store.mediaDir;
        fs::create_directories(media);
        uint64_t seed = 11;
        std::string bytes(mediaBytes, '\0');
        for (int n = 0; n < mediaFiles; ++n) {
            for (char& byte : bytes) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                byte = char(seed >> 56);
            }
            writeFileAtomically(media / ("picture-" + std::to_string(n) + ".jpg"), bytes);
        }
    }
};

Heavy& heavy() {
    static Heavy made;
    return made;
}

void ExportOfTheHeavyCollection(benchmark::State& state, AnkiExport::Format format) {
    Heavy& h = heavy();
    const fs::path destination =
        h.collection.folder.path() / ("export." + AnkiExport::rawValue(format));
    double seconds = 0, peak = 0, collected = 0, patched = 0;
    AnkiExport::Report report;
    for (auto _ : state) {
        fs::remove(destination);
        bench::resetPeak();
        const double baseline = bench::statusMegabytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        double collectedAt = 0, patchedAt = 0;
        report = AnkiExport::write(destination, *h.collection.sync, {format, true}, std::nullopt,
                                   [&](const std::string& label, int64_t, int64_t) {
                                       if (label.starts_with("Collecting") && collectedAt == 0) collectedAt = since();
                                       if (label.starts_with("Packing") && patchedAt == 0) patchedAt = since();
                                   });
        seconds += since();
        collected += collectedAt;
        patched += patchedAt - collectedAt;
        peak = std::max(peak, bench::statusMegabytes("VmHWM") - baseline);
    }
    const double runs = double(state.iterations());
    state.counters["export_s"] = seconds / runs;
    state.counters["collect_s"] = collected / runs;
    state.counters["patch_s"] = patched / runs;
    state.counters["peak_MB"] = peak;
    state.counters["package_MB"] = double(report.bytes) / 1e6;
    state.counters["cards"] = double(report.cards);
    state.counters["reviews_here"] = double(report.veruduva_reviews);
    state.counters["media"] = double(report.media_files);
}

BENCHMARK_CAPTURE(ExportOfTheHeavyCollection, colpkg, AnkiExport::Format::colpkg)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(ExportOfTheHeavyCollection, apkg, AnkiExport::Format::apkg)->Unit(benchmark::kSecond)->Iterations(1);

// A device that does not hold the kept Anki file refuses the export; it should
// know that before reading the reviews. Beside it, the load it no longer waits for.
void RefusedExportWithoutTheKeptFile(benchmark::State& state) {
    Heavy& h = heavy();
    const fs::path kept = h.collection.folder.path() / "support" / "data" / "source.anki2";
    const fs::path aside = h.collection.folder.path() / "source.anki2.aside";
    fs::rename(kept, aside);
    double peak = 0;
    for (auto _ : state) {
        bench::resetPeak();
        const double baseline = bench::statusMegabytes("VmRSS");
        try {
            AnkiExport::write(h.collection.folder.path() / "refused.colpkg", *h.collection.sync,
                              {AnkiExport::Format::colpkg, true});
            state.SkipWithError("the export was not refused");
        } catch (const ExportFailure&) {
        }
        peak = std::max(peak, bench::statusMegabytes("VmHWM") - baseline);
    }
    fs::rename(aside, kept);
    state.counters["peak_MB"] = peak;
}

void LoadOfTheHeavyCollection(benchmark::State& state) {
    Heavy& h = heavy();
    for (auto _ : state) benchmark::DoNotOptimize(Store::load(*h.collection.sync).cards.size());
}

BENCHMARK(RefusedExportWithoutTheKeptFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LoadOfTheHeavyCollection)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellorin
