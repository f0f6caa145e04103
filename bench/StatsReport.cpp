// The statistics over a heavy collection: 100,000 cards and 1,000,000 review
// lines over three devices, plus an imported Anki history of 500,000 rows.
//
// StatsReportOfTheHeavyCollection: the basis (every answer merged with the
// history, each card's Anki-style schedule) and the whole collection's report,
// with peak resident memory above the loaded store. HabitSnapshotAfterOneReview:
// one review recorded into the loaded store, then the snapshot rebuilt; its
// counter "of_load" is that rebuild's time over one load of the collection.
// StatsCommandBesideDue: the program's `cards stats` and `due`, each a fresh
// process, one after the other in every run, their wall times and peaks of
// resident memory side by side (the collection carries no Anki history).
#include "bench/BenchCollection.hpp"
#include "bench/Program.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/stats/CollectionStats.hpp"
#include "core/stats/HabitSnapshot.hpp"
#include "core/store/Store.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>

namespace vellorin {
namespace {

constexpr double now = 1'797'300'000.0;
const StatsCalendar calendar{"en_US", "UTC"};

bench::Collection& heavyCollection() {
    static bench::Collection made{1'000'000};
    return made;
}

struct Heavy {
    bench::Collection& collection = heavyCollection();
    double loadSeconds = 0;
    std::optional<Store> store;
    AnkiHistory history;

    Heavy() {
        const auto start = std::chrono::steady_clock::now();
        store = Store::load(*collection.sync, {}, [] { return now; });
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Anki answers over the two years before the first answer given here, to the cards of the collection.
        history.crt = int64_t(store->crt);
        history.source = AnkiHistory::Source::ankiFile;
        uint64_t seed = 7;
        const auto next = [&seed] {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return seed >> 33;
        };
        const int64_t first = int64_t(SyntheticCollection{}.firstReviewAt * 1000) - 2LL * 365 * 86'400'000;
        int64_t at = first;
        for (int64_t i = 0; i < 500'000; ++i) {
            at += 1 + int64_t(next() % 252'000);
            const auto& card = store->cards[next() % store->cards.size()];
            const int64_t type = int64_t(next() % 4);
            history.rows.push_back({at, card.cid, 1 + int64_t(next() % 4), type == 1 ? int64_t(next() % 400) + 1 : -600,
                                    int64_t(next() % 200), int64_t(next() % 60'000), type});
        }
    }
};

Heavy& heavy() {
    static Heavy made;
    return made;
}

void StatsReportOfTheHeavyCollection(benchmark::State& state) {
    Heavy& h = heavy();
    double basisSeconds = 0, reportSeconds = 0, peak = 0;
    int64_t answers = 0;
    for (auto _ : state) {
        bench::resetPeak();
        const double baseline = bench::statusMegabytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        CollectionStats::Basis basis(*h.store, h.history, now, calendar);
        const auto built = std::chrono::steady_clock::now();
        CollectionStats report(basis, std::nullopt);
        const auto reported = std::chrono::steady_clock::now();
        basisSeconds += std::chrono::duration<double>(built - start).count();
        reportSeconds += std::chrono::duration<double>(reported - built).count();
        peak = std::max(peak, bench::statusMegabytes("VmHWM") - baseline);
        answers = report.answersHere + report.answersInAnki;
        benchmark::DoNotOptimize(report.days.size());
    }
    const double runs = double(state.iterations());
    state.counters["basis_s"] = basisSeconds / runs;
    state.counters["report_s"] = reportSeconds / runs;
    state.counters["peak_MB"] = peak;
    state.counters["answers"] = double(answers);
    state.counters["load_s"] = h.loadSeconds;
}

void HabitSnapshotAfterOneReview(benchmark::State& state) {
    Heavy& h = heavy();
    Store& store = *h.store;
    double at = now;
    size_t next = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A card that the replay has a state for, answered Good a second after the last answer.
        while (!store.states.count(store.cards[next % store.cards.size()].cid)) ++next;
        const CardID card(store.cards[next++ % store.cards.size()].cid);
        store.record(
            ReviewLogEntry::make(at += 1, card, "visual", ReviewLogEntry::Source::self, Grade::good));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        HabitSnapshot snapshot = HabitSnapshot::build(store, h.history, std::nullopt, TeacherLanguage::en, at, calendar);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(snapshot.streakCurrent);
    }
    const double rebuild = seconds / double(state.iterations());
    state.counters["rebuild_s"] = rebuild;
    state.counters["load_s"] = h.loadSeconds;
    state.counters["of_load"] = rebuild / h.loadSeconds;
}

#ifdef VELLORIN_PROGRAM
void StatsCommandBesideDue(benchmark::State& state) {
    const std::filesystem::path& folder = heavyCollection().folder.path();
    const std::map<std::string, std::string> folders = {{"HOME", (folder / "home").string()},
                                                        {"XDG_CONFIG_HOME", (folder / "config").string()},
                                                        {"VERUDUVA_HOME", (folder / "support").string()},
                                                        {"VERUDUVA_SYNC_DIR", (folder / "shared").string()}};
    // Seconds and peak megabytes of one run of the program with `words`.
    const auto run = [&](std::vector<std::string> words) -> std::pair<double, double> {
        words.insert(words.begin(), VELLORIN_PROGRAM);
        struct rusage usage {};
        const auto start = std::chrono::steady_clock::now();
        if (bench::runProgram(words, folders, "/dev/null", &usage) != 0) return {-1, -1};
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                double(usage.ru_maxrss) / 1024};
    };
    double due = 0, stats = 0, duePeak = 0, statsPeak = 0;
    for (auto _ : state) {
        const auto [dueSeconds, dueMB] = run({"due"});
        const auto [statsSeconds, statsMB] = run({"cards", "stats"});
        if (dueSeconds < 0 || statsSeconds < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        due += dueSeconds, stats += statsSeconds;
        duePeak = std::max(duePeak, dueMB), statsPeak = std::max(statsPeak, statsMB);
        state.SetIterationTime(statsSeconds);
    }
    const double runs = double(state.iterations());
    state.counters["due_s"] = due / runs;
    state.counters["stats_s"] = stats / runs;
    state.counters["time_of_due"] = stats / due;
    state.counters["due_peak_MB"] = duePeak;
    state.counters["stats_peak_MB"] = statsPeak;
    state.counters["peak_of_due"] = statsPeak / duePeak;
}
BENCHMARK(StatsCommandBesideDue)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
#endif

BENCHMARK(StatsReportOfTheHeavyCollection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HabitSnapshotAfterOneReview)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace vellorin
