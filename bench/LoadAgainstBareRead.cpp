// The whole load against a bare read of the same files (bench/BareRead.hpp),
// side by side in one run: each iteration loads the collection as `due` does
// (bundle, content logs, every device's review log, replay, due listing with
// recall) and then reads it bare, which must list the same first cards with
// the same recall values. Two generated collections: the heavy one (100,000
// cards, 1,000,000 reviews over three devices) and an average one (20,800
// cards, 72,800 reviews); and the heavy one as an imported collection carries
// the Anki history it was imported with, 616,437 rows answered before any
// review here, in its bundle.
//
// Counters: "load_s" and "bare_s" and their ratio "time_ratio"; the peak
// resident memory above the start of each ("load_peak_MB", "bare_peak_MB"),
// the size of the files read ("files_MB") and each peak against it
// ("load_peak_per_file", "bare_peak_per_file"); "free_s", the time to free the
// loaded Store, which commands that exit after printing do not pay.
#include "bench/BareRead.hpp"
#include "bench/BenchCollection.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <malloc.h>
#include <memory>

namespace vellorin {
namespace {

using bench::BareRead;
using bench::Collection;

constexpr double now = 1'797'300'000.0; // just after the last generated review
constexpr size_t listed = 5;            // as `due` prints

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak above the resident size at the start, in MiB.
template <typename F> double peakOf(F&& run) {
    malloc_trim(0);
    bench::resetPeak();
    const double baseline = bench::statusMegabytes("VmRSS");
    run();
    return bench::statusMegabytes("VmHWM") - baseline;
}

BareRead::Result loadAndList(const Collection& collection, double& loadSeconds, double& freeSeconds) {
    const auto start = std::chrono::steady_clock::now();
    auto store = std::make_unique<Store>(Store::load(*collection.sync, {}, [] { return now; }));
    // As `due` lists them: places in the store, not copies.
    const auto queue = store->dueCards(now, std::nullopt, true, 0, std::nullopt);
    BareRead::Result result;
    result.dueCount = queue.size();
    for (size_t i = 0; i < queue.size() && i < listed; ++i)
        result.first.push_back(
            {queue[i]->cid, store->schedulerFor(*queue[i]).retrievability(store->states.at(queue[i]->cid), now)});
    result.replayed = store->replay.size();
    loadSeconds += secondsSince(start);
    const auto freeing = std::chrono::steady_clock::now();
    store.reset();
    freeSeconds += secondsSince(freeing);
    return result;
}

// Puts an Anki history of `rows` rows in the collection's bundle, as an import
// leaves it: each row a past answer of one of the cards.
void carryHistory(const Collection& collection, int64_t rows) {
    const auto bundle = collection.folder.path() / "support" / "data" / "bundle.json";
    const std::string bytes = readFile(bundle);
    std::string history = R"({"anki_history":[)";
    for (int64_t row = 0; row < rows; ++row) {
        if (row > 0) history += ',';
        history += fmt::format(R"({{"id":{},"cid":{},"usn":-1,"ease":{},"ivl":{},"lastIvl":{},"factor":2500,)"
                               R"("time":{},"type":1}})",
                               1'600'000'000'000 + row * 1'000, 1'600'000'000'000 + row % 100'000 * 7, 1 + row % 4,
                               1 + row % 90, row % 45, 2'000 + row % 9'000);
    }
    history += "],";
    writeFileAtomically(bundle, history + bytes.substr(bytes.find('{') + 1));
}

void compare(benchmark::State& state, int64_t cards, int64_t reviews, int64_t edits, int64_t historyRows = 0) {
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Collection>> collections;
    auto& collection = collections[{cards, historyRows}];
    if (!collection) {
        collection = std::make_unique<Collection>(reviews, cards, edits);
        // A kept folder is shared with the collection of the same size without a history.
        if (historyRows > 0 && collection->keptFolder) {
            state.SkipWithError("an imported history needs a private collection: unset VELLORIN_BENCH_KEEP");
            return;
        }
        if (historyRows > 0) carryHistory(*collection, historyRows);
    }
    const auto support = collection->folder.path() / "support";
    const auto shared = collection->folder.path() / "shared";

    double loadSeconds = 0, bareSeconds = 0, freeSeconds = 0;
    double loadPeak = 0, barePeak = 0;
    BareRead::Result loaded, bare;
    for (auto _ : state) {
        loadPeak = std::max(loadPeak, peakOf([&] { loaded = loadAndList(*collection, loadSeconds, freeSeconds); }));
        barePeak = std::max(barePeak, peakOf([&] {
            const auto start = std::chrono::steady_clock::now();
            bare = BareRead::run(support, shared, now, listed);
            bareSeconds += secondsSince(start);
        }));
        if (loaded.dueCount != bare.dueCount || loaded.first != bare.first || loaded.replayed != bare.replayed) {
            std::string why = "the bare read lists other due cards than the load: due " +
                              std::to_string(loaded.dueCount) + " against " + std::to_string(bare.dueCount) +
                              ", replayed " + std::to_string(loaded.replayed) + " against " +
                              std::to_string(bare.replayed);
            for (size_t i = 0; i < loaded.first.size() && i < bare.first.size(); ++i)
                why += fmt::format(", {} {:.17g} against {} {:.17g}", loaded.first[i].cid, loaded.first[i].recall,
                                   bare.first[i].cid, bare.first[i].recall);
            state.SkipWithError(why.c_str());
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    const double filesMegabytes = static_cast<double>(bare.fileBytes) / (1024.0 * 1024.0);
    state.counters["load_s"] = loadSeconds / runs;
    state.counters["bare_s"] = bareSeconds / runs;
    state.counters["time_ratio"] = loadSeconds / bareSeconds;
    state.counters["free_s"] = freeSeconds / runs;
    state.counters["load_peak_MB"] = loadPeak;
    state.counters["bare_peak_MB"] = barePeak;
    state.counters["files_MB"] = filesMegabytes;
    state.counters["load_peak_per_file"] = loadPeak / filesMegabytes;
    state.counters["bare_peak_per_file"] = barePeak / filesMegabytes;
    state.counters["due_cards"] = static_cast<double>(loaded.dueCount);
    state.counters["replayed"] = static_cast<double>(loaded.replayed);
}

void LoadAgainstBareReadHeavy(benchmark::State& state) {
    compare(state, 100'000, 1'000'000, 3'000);
}
void LoadAgainstBareReadAverage(benchmark::State& state) {
    compare(state, 20'800, 72'800, 624);
}
void LoadAgainstBareReadHeavyWithImportedHistory(benchmark::State& state) {
    compare(state, 100'000, 1'000'000, 3'000, 616'437);
}

BENCHMARK(LoadAgainstBareReadAverage)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(LoadAgainstBareReadHeavy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LoadAgainstBareReadHeavyWithImportedHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellorin
