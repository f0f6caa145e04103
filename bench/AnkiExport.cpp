// Exporting the generated collection (100,000 cards, 1,000,000 reviews over 3
// devices, 500 media files of 100 KB) as a collection package and as a deck
// package built from nothing: time and peak resident memory above the start.
#include "BenchCollection.hpp"

#include "core/anki/AnkiExport.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

bench::Collection& heavy() {
    static bench::Collection* collection = [] {
        auto* made = new bench::Collection(1'000'000);
        const fs::path media = made->files.bundle.parent_path() / "media";
        fs::create_directories(media);
        std::mt19937 random(7);
        std::string bytes(100'000, '\0');
        for (int i = 0; i < 500; ++i) {
            for (char& c : bytes) c = static_cast<char>(random());
            std::ofstream(media / ("sound-" + std::to_string(i) + ".mp3"), std::ios::binary) << bytes;
        }
        return made;
    }();
    return *collection;
}

void exportAs(benchmark::State& state, AnkiExport::Format format) {
    auto& collection = heavy();
    const fs::path out = collection.folder.path() / (format == AnkiExport::Format::colpkg ? "out.colpkg" : "out.apkg");
    const double start = bench::statusMegabytes("VmRSS");
    bench::resetPeak();
    AnkiExport::Report report;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        report = AnkiExport::write(out, *collection.sync, AnkiExport::Options{format, true});
    }
    state.counters["peak_MiB_above_start"] = bench::statusMegabytes("VmHWM") - start;
    state.counters["package_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
    state.counters["cards"] = static_cast<double>(report.cards);
    state.counters["media_files"] = static_cast<double>(report.media_files);
}

void BM_ExportCollectionPackage(benchmark::State& state) {
    exportAs(state, AnkiExport::Format::colpkg);
}
BENCHMARK(BM_ExportCollectionPackage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ExportDeckPackage(benchmark::State& state) {
    exportAs(state, AnkiExport::Format::apkg);
}
BENCHMARK(BM_ExportDeckPackage)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
} // namespace vellorin
