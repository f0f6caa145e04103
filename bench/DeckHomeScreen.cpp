// Switching decks over the heavy generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices): from a deck chosen to its home painted,
// for each top deck and the whole collection, and the longest stall of the
// main thread while it is made (the sidebar's choice makes a deck screen anew).
#include "bench/BenchCollection.hpp"
#include "bench/PaintCounter.hpp"
#include "bench/StallWatch.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/study/DeckScreen.hpp"

#include <QElapsedTimer>
#include <QScrollArea>
#include <benchmark/benchmark.h>

namespace {

using namespace vellorin;
using testing_support::waitFor;

// The home scrolls where it is shorter than its content: its paints are those of the content inside.
QWidget* drawn(QWidget* home) {
    auto* area = qobject_cast<QScrollArea*>(home);
    return area && area->widget() ? area->widget() : home;
}

void DeckSwitchOnTheHeavyCollection(benchmark::State& state) {
    testing_support::ensureApplication();
    bench::Collection heavy(1'000'000);
    AppModel model(*heavy.sync);
    model.reload();
    StudyMode mode(*heavy.settings);
    std::vector<std::optional<std::string>> decks{std::nullopt};
    for (const std::string& deck : model.store()->topDecks())
        decks.emplace_back(deck);
    double totalMs = 0, worstMs = 0, stallMs = 0, stallCPUMs = 0, wholeMs = 0;
    int64_t switches = 0;
    {
        // The process's first screen loads fonts and style; the window has done so long before.
        DeckScreen warm(model, mode, decks.front(), {});
        warm.show();
        bench::PaintCounter painted;
        drawn(warm.home())->installEventFilter(&painted);
        waitFor([&] { return painted.paints > 0; }, 10'000);
    }
    for (auto _ : state) {
        for (const auto& deck : decks) {
            bench::StallWatch watch;
            QElapsedTimer timer;
            timer.start();
            auto screen = std::make_unique<DeckScreen>(model, mode, deck, DeckScreen::Actions{});
            screen->resize(1000, 760);
            bench::PaintCounter painted;
            drawn(screen->home())->installEventFilter(&painted);
            screen->show();
            if (!waitFor([&] { return painted.paints > 0; }, 10'000)) {
                state.SkipWithError("the home never painted");
                return;
            }
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            totalMs += ms;
            if (!deck) wholeMs += ms;
            worstMs = std::max(worstMs, ms);
            stallMs = std::max(stallMs, watch.longestMs());
            stallCPUMs = std::max(stallCPUMs, watch.longestCPUMs());
            ++switches;
        }
    }
    state.counters["decks"] = double(decks.size());
    state.counters["switch_to_paint_ms"] = totalMs / double(std::max<int64_t>(switches, 1));
    state.counters["worst_switch_ms"] = worstMs;
    // The whole collection's home, which reads every card.
    state.counters["whole_switch_ms"] = wholeMs / double(std::max<int64_t>(int64_t(state.iterations()), 1));
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["longest_stall_cpu_ms"] = stallCPUMs;
}
BENCHMARK(DeckSwitchOnTheHeavyCollection)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();


} // namespace
