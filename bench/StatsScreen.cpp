// The statistics screen over the heavy generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices), opened as the window opens it: from the
// screen shown to its first section painted (the basis is computed off the
// main thread), to every section made and drawn (the whole page rendered once), and
// the switch to another deck (a report from the kept basis) and to another
// period (nothing derived), each to its next paint. A timer ticking every
// 5 ms on the main thread measures the longest stall of the event loop from
// the report's arrival until every section is made, and while the screen
// switches and closes (the whole page rendered at once by the benchmark itself
// is left out).
#include "bench/BenchCollection.hpp"
#include "bench/PaintCounter.hpp"
#include "bench/StallWatch.hpp"
#include "live/app/AppModel.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/stats/StatsView.hpp"

#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace vellorin;
using testing_support::waitFor;

using bench::PaintCounter;
using bench::StallWatch;

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

void StatsScreenOfTheHeavyCollection(benchmark::State& state) {
    testing_support::ensureApplication();
    bench::Collection heavy(1'000'000);
    AppModel model(*heavy.sync);
    model.reload();
    const StatsCalendar calendar{"en_US", "UTC"};
    double firstMs = 0, builtMs = 0, allMs = 0, deckMs = 0, deckReportMs = 0, periodMs = 0, stallMs = 0;
    double openStallMs = 0, wholeOpenStallMs = 0, closeMs = 0;
    double openStallCPUMs = 0, sectionsStallCPUMs = 0, switchStallCPUMs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto watch = std::make_unique<StallWatch>();
        QElapsedTimer timer;
        timer.start();
        auto owned = std::make_unique<StatsView>(model, std::nullopt, calendar);
        StatsView& view = *owned;
        view.resize(1100, 900);
        double shownAt = 0;
        int shown = 0;
        PaintCounter headline;
        int paintsAtShown = 0;
        view.reportShown = [&] {
            if (shownAt == 0) shownAt = msSince(timer);
            ++shown;
            paintsAtShown = headline.paints;
        };
        view.show();
        if (!waitFor([&] { return view.body() != nullptr; }, 120'000)) {
            state.SkipWithError("no report");
            return;
        }
        wholeOpenStallMs = std::max(wholeOpenStallMs, watch->longestMs());
        openStallCPUMs = std::max(openStallCPUMs, watch->longestCPUMs());
        // From here on the main thread does the screen's own work: the sections, made one per turn.
        watch = std::make_unique<StallWatch>();
        view.body()->headline()->installEventFilter(&headline);
        waitFor([&] { return headline.paints > 0; }, 10'000);
        const double first = msSince(timer);
        // Every section made, then drawn, including those below the visible part of the page.
        waitFor([&] { return view.body()->complete(); }, 10'000);
        openStallMs = std::max(openStallMs, watch->longestMs());
        sectionsStallCPUMs = std::max(sectionsStallCPUMs, watch->longestCPUMs());
        const double made = msSince(timer);
        QElapsedTimer drawing;
        drawing.start();
        const QImage page = view.body()->grab().toImage();
        benchmark::DoNotOptimize(page.bits());
        const double all = made + msSince(drawing);
        watch = std::make_unique<StallWatch>(); // the page rendered at once is this benchmark's, not the screen's

        // The deck's report is made off the main thread: the switch ends with the first paint after it is shown.
        const int shownBefore = shown;
        timer.restart();
        view.setDeck(std::string("Deutsch"));
        waitFor([&] { return shown > shownBefore; }, 10'000);
        const double report = msSince(timer);
        waitFor([&] { return headline.paints > paintsAtShown; }, 10'000);
        const double deck = msSince(timer);

        int before = headline.paints;
        timer.restart();
        view.setPeriod(StatsPeriod::year);
        view.body()->headline()->update();
        waitFor([&] { return headline.paints > before; }, 10'000);
        const double period = msSince(timer);
        QApplication::processEvents();

        state.SetIterationTime(first / 1e3);
        firstMs += first;
        builtMs += shownAt;
        allMs += all;
        deckReportMs += report;
        deckMs += deck;
        periodMs += period;
        view.body()->headline()->removeEventFilter(&headline);
        timer.restart();
        owned.reset();
        QApplication::processEvents();
        closeMs += msSince(timer);
        stallMs = std::max(stallMs, watch->longestMs());
        switchStallCPUMs = std::max(switchStallCPUMs, watch->longestCPUMs());
        ++runs;
    }
    const double n = double(std::max<int64_t>(runs, 1));
    state.counters["report_shown_ms"] = builtMs / n;
    state.counters["first_section_ms"] = firstMs / n;
    state.counters["all_sections_ms"] = allMs / n;
    state.counters["deck_report_ms"] = deckReportMs / n;
    state.counters["deck_switch_ms"] = deckMs / n;
    state.counters["period_switch_ms"] = periodMs / n;
    state.counters["close_ms"] = closeMs / n;
    state.counters["sections_stall_ms"] = openStallMs;
    state.counters["open_stall_ms"] = wholeOpenStallMs;
    state.counters["switch_stall_ms"] = stallMs;
    // The main thread's own CPU time in each longest stall.
    state.counters["open_stall_cpu_ms"] = openStallCPUMs;
    state.counters["sections_stall_cpu_ms"] = sectionsStallCPUMs;
    state.counters["switch_stall_cpu_ms"] = switchStallCPUMs;
}

BENCHMARK(StatsScreenOfTheHeavyCollection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
