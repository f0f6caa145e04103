// `vellorin bench` on the heavy generated collection (100,000 cards, 1,000,000
// reviews over three devices), beside a bare read of the same files with
// simdjson in the same run (bench/BareRead.hpp): each iteration runs the
// command's steps, its lines parsed back, then the bare read.
//
// Counters: each step's milliseconds as the command printed them, the bare
// read's ("bare_ms"), the whole load against the bare read ("load_to_bare":
// "Store.load — all of it" over "bare_ms") and the load's steps added up
// against the whole load ("steps_to_load").
#include "bench/BareRead.hpp"
#include "bench/BenchCollection.hpp"
#include "cli/Bench.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <sstream>
#include <string>

namespace vellorin {
namespace {

constexpr double now = 1'797'300'000.0; // just after the last generated review

// The command's labels and the counters that carry their figures.
const std::map<std::string, std::string>& counterOf() {
    static const std::map<std::string, std::string> names = {
        {"read bundle.json", "read_ms"},
        {"decode → ReviewBundle", "decode_ms"},
        {"ContentStore.load", "content_ms"},
        {"fold content over cards", "fold_ms"},
        {"merge the review logs", "merge_ms"},
        {"replay the reviews", "replay_ms"},
        {"read dates (fast)", "dates_fast_ms"},
        {"read dates (formatter)", "dates_formatter_ms"},
        {"Store.load — all of it", "load_ms"},
    };
    return names;
}

// Adds each timed line's milliseconds to its counter; false when a label is unknown.
bool addFigures(const std::string& printed, std::map<std::string, double>& sums) {
    std::istringstream lines(printed);
    size_t timed = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.ends_with(" ms")) continue;
        const size_t end = line.find("  ");
        const auto counter = counterOf().find(line.substr(0, end));
        if (counter == counterOf().end()) return false;
        sums[counter->second] += std::stod(line.substr(end));
        ++timed;
    }
    return timed == counterOf().size();
}

void BenchCommandAgainstBareRead(benchmark::State& state) {
    static bench::Collection collection(1'000'000);
    const auto support = collection.folder.path() / "support";
    const auto shared = collection.folder.path() / "shared";
    std::map<std::string, double> sums;
    double bareMilliseconds = 0;
    for (auto _ : state) {
        std::ostringstream out;
        Bench::run(out, *collection.sync);
        if (!addFigures(out.str(), sums)) {
            state.SkipWithError(("the command printed something else:\n" + out.str()).c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const auto bare = bench::BareRead::run(support, shared, now);
        bareMilliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(bare.dueCount);
    }
    const double runs = static_cast<double>(state.iterations());
    for (const auto& [name, sum] : sums)
        state.counters[name] = sum / runs;
    state.counters["bare_ms"] = bareMilliseconds / runs;
    state.counters["load_to_bare"] = sums["load_ms"] / bareMilliseconds;
    // The load's own steps (the date readings are not among them) against the whole load.
    double steps = 0;
    for (const char* step : {"read_ms", "decode_ms", "content_ms", "fold_ms", "merge_ms", "replay_ms"})
        steps += sums[step];
    state.counters["steps_to_load"] = steps / sums["load_ms"];
}

BENCHMARK(BenchCommandAgainstBareRead)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellorin
