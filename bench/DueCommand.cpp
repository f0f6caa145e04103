// The `due` command on a collection of 100,000 cards: the load as the command
// does it (bundle, content logs, every device's review log, replay) and the
// due listing, printed into a discarding stream. The argument is the number
// of review lines over three devices; the collection is generated once per
// argument from a fixed seed into a private folder.
//
// Counters per run: "load_s" and "listing_s" (the due queue, recall and the
// printed lines), and the size of the due queue.
#include "bench/BenchCollection.hpp"
#include "cli/Inspect.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/store/Store.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace vellorin {
namespace {

using bench::Collection;
using bench::CountingBuffer;

constexpr double now = 1'797'300'000.0; // just after the last generated review

void DueCommandOn100000Cards(benchmark::State& state) {
    static std::map<int64_t, std::unique_ptr<Collection>> collections;
    auto& collection = collections[state.range(0)];
    if (!collection) collection = std::make_unique<Collection>(state.range(0));

    double loadSeconds = 0;
    double listingSeconds = 0;
    size_t queued = 0;
    CountingBuffer printed;
    std::ostream out(&printed);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Store store = Store::load(*collection->sync, {}, [] { return now; });
        const auto loaded = std::chrono::steady_clock::now();
        CLI::printDue(store, now, out);
        const auto listed = std::chrono::steady_clock::now();
        loadSeconds += std::chrono::duration<double>(loaded - start).count();
        listingSeconds += std::chrono::duration<double>(listed - loaded).count();
        state.PauseTiming();
        queued = store.dueQueue(now, std::nullopt, true, 0, std::nullopt).size();
        { Store gone = std::move(store); }
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["load_s"] = loadSeconds / runs;
    state.counters["listing_s"] = listingSeconds / runs;
    state.counters["due_cards"] = static_cast<double>(queued);
    state.counters["printed_chars"] = static_cast<double>(printed.characters) / runs;
}

BENCHMARK(DueCommandOn100000Cards)
    ->ArgName("reviews")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace vellorin
