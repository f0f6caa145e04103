// The content side of a collection load at scale: a generated collection of
// 100,000 cards and 100,000 content edits (field edits, moves, deletions,
// new notes, deck settings), folded over the bundle; and the merged read of
// the logs that feeds the fold.
#include "core/base/Files.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/content/ContentStore.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace vellorin;

namespace {

// Holds the one generated collection that three benchmarks share: reading the bundle, loading the
// content logs and folding the loaded edits over the bundle's cards. The constructor's order
// matters: the files are written first, since both the bundle read and manager() take their paths
// from the result. The benchmarks only read from it, so they can run in any order or alone.
struct Fixture {
    TemporaryFolder folder{"vellorin-bench-"};
    SyntheticCollection::Files files;
    ReviewBundle bundle;
    std::map<std::string, NotetypeMeta> notetypes;
    ContentStore content;

    Fixture() {
        const SyntheticCollection plan{
            .seed = 7, .cardCount = 100'000, .reviewCount = 0, .deviceCount = 2, .contentEditCount = 100'000};
        files = plan.write(folder.path() / "support", folder.path() / "root");
        bundle = readBundle(files.bundle);
        // A bundle without notetypes gives an empty map, so the fold always has one to work with.
        notetypes = bundle.notetypes.value_or(std::map<std::string, NotetypeMeta>{});
        content = ContentStore::load(manager());
    }

    // Usable only once the files are generated, as it copies their paths. The resolver returns no
    // folder, which leaves the generated sync root as the only one named here.
    SyncManager manager() const {
        SyncConfig config;
        config.contentURL = files.contentLog;
        config.syncRoot = files.syncRoot;
        SyncServices services;
        services.resolveSyncRoot = [] { return std::optional<std::filesystem::path>(); };
        return SyncManager(config, services);
    }
};

// Built on the first call and kept until the process ends. Each benchmark calls it ahead of its
// loop, so the building is never timed.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_ContentFold(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::vector<BundleCard> cards = f.bundle.cards; // the fold consumes its cards; copying is not timed
        const auto start = std::chrono::steady_clock::now();
        ContentStore::Folded folded = f.content.fold(std::move(cards), f.notetypes);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(folded.cards.data());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // The shared cards are still complete here, because each fold was handed a copy.
    state.counters["cards"] = static_cast<double>(f.bundle.cards.size());
    state.counters["lines"] = static_cast<double>(f.content.records.size());
}
BENCHMARK(BM_ContentFold)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ContentLoad(benchmark::State& state) {
    Fixture& f = fixture();
    const SyncManager sync = f.manager();
    for (auto _ : state) {
        ContentStore content = ContentStore::load(sync);
        benchmark::DoNotOptimize(content.records.data());
    }
    // This is the generator's own count of lines written, while the fold's "lines" counts the
    // records held after loading.
    state.counters["fileLines"] = static_cast<double>(f.files.contentLines);
}
BENCHMARK(BM_ContentLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BundleRead(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        ReviewBundle bundle = readBundle(f.files.bundle);
        benchmark::DoNotOptimize(bundle.cards.data());
    }
    // Decimal megabytes: a file of 50,000,000 bytes is reported as 50.
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(f.files.bundle)) / 1e6;
}
BENCHMARK(BM_BundleRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
