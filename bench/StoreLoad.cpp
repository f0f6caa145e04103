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
#include "core/store/StoreFold.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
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

// The time a fold's copy and the fold itself took, each averaged over the folds.
struct FoldTimes {
    double copyMs = 0, foldMs = 0;
    int64_t folds = 0;
    void add(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point copied,
             std::chrono::steady_clock::time_point done) {
        copyMs += std::chrono::duration<double, std::milli>(copied - start).count();
        foldMs += std::chrono::duration<double, std::milli>(done - copied).count();
        ++folds;
    }
    void report(benchmark::State& state) const {
        state.counters["copy_ms"] = copyMs / static_cast<double>(folds);
        state.counters["fold_ms"] = foldMs / static_cast<double>(folds);
    }
};

// A retirement on the heavy collection and its undo, as the window folds them:
// the published collection copied (its cards shared, as when no spare copy
// is ready, or its own, as the spare's, made before the key and not timed),
// then the line folded into the copy (ms each, a card of the preset answers
// are balanced against).
void RetirementFoldOfALargeCollection(benchmark::State& state) {
    static Collection collection;
    constexpr double now = 1'797'300'000.0;
    const bool spare = state.range(0) != 0;
    const Store loaded = StoreLoader::load(*collection.sync, {}, [] { return now; });
    int64_t retired = 0;
    for (size_t k = loaded.replay.size(); k-- > 0 && retired == 0;) {
        const BundleCard* card = loaded.card(loaded.replay.cardID(k));
        if (card && !card->deleted && loaded.replay.at(k) > Store::schedulerSwitchAt) retired = card->cid;
    }
    FoldTimes times;
    double at = now;
    std::shared_ptr<const Store> shown = std::make_shared<const Store>(loaded);
    for (auto _ : state) {
        for (const char* op : {"delete", "restore"}) {
            std::optional<Store> folded;
            if (spare) {
                state.PauseTiming();
                folded.emplace(*shown);
                folded->cards = std::vector<BundleCard>(folded->cards.get());
                state.ResumeTiming();
            }
            const auto start = std::chrono::steady_clock::now();
            if (!spare) folded.emplace(*shown);
            const auto copied = std::chrono::steady_clock::now();
            at += 1;
            if (!StoreFold::content(*folded, {ContentRecord::cardLine(retired, op, at)}, now)) {
                state.SkipWithError("the fold refused");
                return;
            }
            times.add(start, copied, std::chrono::steady_clock::now());
            state.PauseTiming();
            shown = std::make_shared<const Store>(std::move(*folded));
            state.ResumeTiming();
        }
    }
    times.report(state);
}

BENCHMARK(RetirementFoldOfALargeCollection)->ArgName("spare")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// An edit of one note's text on the heavy collection, as the window folds it:
// the collection copied (its cards shared, as when no spare copy is ready, or
// its own, as the spare's), then the update folded in (ms each).
void EditFoldOfALargeCollection(benchmark::State& state) {
    static bench::Collection collection(1'000'000);
    constexpr double now = 1'797'300'000.0;
    const bool spare = state.range(0) != 0;
    const Store loaded = StoreLoader::load(*collection.sync, {}, [] { return now; });
    const BundleCard* edited = nullptr;
    for (const BundleCard& card : loaded.cards)
        if (!card.deleted && card.notetype == "Basic" && card.fields.contains("Back")) {
            edited = &card;
            break;
        }
    if (!edited) {
        state.SkipWithError("no Basic card");
        return;
    }
    const int64_t id = edited->cid;
    FoldTimes times;
    double at = std::max(now, loaded.latestContentTs) + 1;
    std::shared_ptr<const Store> shown = std::make_shared<const Store>(loaded);
    for (auto _ : state) {
        const BundleCard& card = *shown->card(id);
        FieldMap fields = card.fields;
        fields["Back"] += "x";
        ContentRecord line = ContentRecord::cardLine(id, "update", at += 1);
        line.fields = FieldMap{{"Back", fields["Back"]}};
        line.deck = card.home_deck;
        std::optional<Store> folded;
        if (spare) {
            state.PauseTiming();
            folded.emplace(*shown);
            folded->cards = std::vector<BundleCard>(folded->cards.get());
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        if (!spare) folded.emplace(*shown);
        const auto copied = std::chrono::steady_clock::now();
        if (!StoreFold::content(*folded, {line}, now)) {
            state.SkipWithError("the fold refused");
            return;
        }
        times.add(start, copied, std::chrono::steady_clock::now());
        state.PauseTiming();
        shown = std::make_shared<const Store>(std::move(*folded));
        state.ResumeTiming();
    }
    times.report(state);
}

BENCHMARK(EditFoldOfALargeCollection)->ArgName("spare")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// A run of the whole heavy collection lined up again, as after a retirement
// in the window: the candidates gathered from every card, then the day's
// queue built from them (ms each).
void LineUpOfALargeCollection(benchmark::State& state) {
    static bench::Collection collection(1'000'000);
    constexpr double now = 1'797'300'000.0;
    const Store loaded = StoreLoader::load(*collection.sync, {}, [] { return now; });
    const StudyQueues queues(loaded);
    double planMs = 0, buildMs = 0;
    size_t queued = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const StudyQueues::Plan plan = queues.plan(std::nullopt, now, StudyScope::all);
        const auto planned = std::chrono::steady_clock::now();
        const fsrs::AnkiQueue::Built built = fsrs::AnkiQueue::build(plan.candidates, plan.nextDayAt, plan.limits, plan.decks);
        const auto done = std::chrono::steady_clock::now();
        planMs += std::chrono::duration<double, std::milli>(planned - start).count();
        buildMs += std::chrono::duration<double, std::milli>(done - planned).count();
        queued = built.learning.size() + built.main.size();
        benchmark::DoNotOptimize(built);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["plan_ms"] = benchmark::Counter(planMs / runs);
    state.counters["build_ms"] = benchmark::Counter(buildMs / runs);
    state.counters["queued"] = benchmark::Counter(static_cast<double>(queued));
}

BENCHMARK(LineUpOfALargeCollection)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace vellorin
