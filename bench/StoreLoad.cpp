// Loading a large collection: 100,000 cards and 1,000,000 review lines over
// three devices' logs (this device's log also published, as after a push),
// generated once from a fixed seed into a private folder.
//
// Counters per load: seconds and peak resident memory above the start of the
// load for each stage ("bundle" read and decoded; "logs" content and review
// logs read, decoded and merged; "fold" schedulers, content fold, states and
// the initial due load; "replay"), and the resident size of the loaded Store.
// Peak memory is reset before each load through /proc/self/clear_refs.
#include "bench/BenchCollection.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

using bench::resetPeak;
using bench::statusMegabytes;

struct Collection {
    Collection() {
        fs::create_directories(folder.path() / "home");
        environment = std::make_unique<Environment::Override>(
            std::map<std::string, std::string>{{"HOME", (folder.path() / "home").string()},
                                               {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                               {"VERUDUVA_HOME", (folder.path() / "support").string()}});
        settings = std::make_unique<Settings>(folder.path() / "config" / "settings.json",
                                              std::vector<std::string>{}, [](const std::string&) {});
        sharedSettings = std::make_unique<Settings::SharedOverride>(*settings);
        SyntheticCollection plan;
        plan.seed = 2026;
        plan.cardCount = 100'000;
        plan.reviewCount = 1'000'000;
        plan.deviceCount = 3;
        plan.contentEditCount = 3'000;
        files = plan.write(folder.path() / "support", folder.path() / "shared");
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(folder.path() / "support", folder.path() / "shared",
                                        DeviceIdentity{files.deviceIDs[0], "bench"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {},
                         [] { return std::optional<fs::path>(); }});
    }

    TemporaryFolder folder{"vellorin-bench-"};
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings::SharedOverride> sharedSettings;
    SyntheticCollection::Files files;
    std::unique_ptr<SyncManager> sync;
};

void StoreLoadOfALargeCollection(benchmark::State& state) {
    static Collection collection;
    std::map<std::string, double> seconds;
    std::map<std::string, double> peaks;
    double storeMegabytes = 0;
    size_t steps = 0;
    for (auto _ : state) {
        resetPeak();
        const double baseline = statusMegabytes("VmRSS");
        auto last = std::chrono::steady_clock::now();
        const auto stageEnded = [&](std::string_view stage) {
            const auto now = std::chrono::steady_clock::now();
            seconds[std::string(stage)] += std::chrono::duration<double>(now - last).count();
            peaks[std::string(stage)] =
                std::max(peaks[std::string(stage)], statusMegabytes("VmHWM") - baseline);
            resetPeak();
            last = std::chrono::steady_clock::now();
        };
        Store store = StoreLoader::load(
            *collection.sync, {}, [] { return 1'797'300'000.0; }, stageEnded);
        state.PauseTiming();
        storeMegabytes = statusMegabytes("VmRSS") - baseline;
        steps = store.replay.size();
        benchmark::DoNotOptimize(store.states.size());
        { Store gone = std::move(store); }
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    for (const auto& [stage, total] : seconds)
        state.counters[stage + "_s"] = total / runs;
    for (const auto& [stage, peak] : peaks)
        state.counters[stage + "_peak_MB"] = peak;
    state.counters["store_MB"] = storeMegabytes;
    state.counters["replayed"] = static_cast<double>(steps);
    state.counters["log_lines"] = static_cast<double>(collection.files.reviewLines);
}

BENCHMARK(StoreLoadOfALargeCollection)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace vellorin
