// A visual review in the application's window over the heavy generated
// collection (100,000 cards, 1,000,000 reviews over 3 devices): the time from
// the grade key to the next card's page loaded in the card web view, which
// covers recording the answer, the window's recount, the session's next card,
// its rendering and the page load. Also the key's own handling (everything
// but the page load) and Space, from the question to the answer's page; in
// the window, and on the deck screen alone (without the sidebar's recount).
#include "bench/BenchCollection.hpp"
#include "core/content/Authoring.hpp"
#include "core/store/StudyQueues.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/study/VisualSession.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/MainWindow.hpp"
#include "ui/ScreenRegistry.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/study/DeckScreen.hpp"
#include "ui/study/StudyScreens.hpp"
#include "ui/study/VisualReviewView.hpp"

#include <QKeyEvent>
#include <QPushButton>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

namespace {

using namespace vellorin;
using testing_support::waitFor;
using Authoring::nowSeconds;

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

void KeyToNextCardDrawn(benchmark::State& state) {
    testing_support::ensureApplication();
    bench::Collection heavy(1'000'000);
    AppModel model(*heavy.sync);
    QElapsedTimer loading;
    loading.start();
    model.reload();
    const double loadSeconds = static_cast<double>(loading.nsecsElapsed()) / 1e9;
    // What the sidebar's deck counts cost, measured once on their own: every
    // deck's summary, and the one pass the window counts with.
    QElapsedTimer probe;
    probe.start();
    const auto summaries = model.store()->summaries(nowSeconds(), false, StudyScope::all);
    const double summariesMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    probe.restart();
    const auto byTopDeck = StudyQueues(*model.store()).countsByTopDeck(nowSeconds(), StudyScope::all);
    const double sidebarCountsMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    probe.restart();
    const auto counts = model.store()->studyCounts(std::nullopt, nowSeconds(), StudyScope::all);
    const double countsMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    StudyMode mode(*heavy.settings);
    ScreenRegistry registry;
    registerStudyScreens(registry, mode);
    // With the whole window, every answer also recounts the sidebar's decks.
    const bool inWindow = state.range(0) == 1;
    std::optional<MainWindow> window;
    std::optional<DeckScreen> alone;
    DeckScreen* deck = nullptr;
    if (inWindow) {
        window.emplace(model, mode, registry);
        window->resize(1040, 720);
        window->show();
        deck = dynamic_cast<DeckScreen*>(window->currentScreen());
    } else {
        alone.emplace(model, mode, std::nullopt, DeckScreen::Actions{});
        alone->resize(760, 720);
        alone->show();
        deck = &*alone;
    }
    if (!deck || !deck->startVisualReview()) {
        state.SkipWithError("no visual review of the heavy collection");
        return;
    }
    VisualReviewView* view = deck->review();
    auto* face = view->findChild<CardWebView*>("cardFace");
    int loads = 0;
    QObject::connect(face->webView(), &QWebEngineView::loadFinished, [&] { ++loads; });
    if (!waitFor([&] { return loads > 0; })) {
        state.SkipWithError("the first card's page did not load");
        return;
    }

    double handledSeconds = 0;
    double revealSeconds = 0;
    int64_t keys = 0;
    for (auto _ : state) {
        if (view->session().finished()) {
            state.SkipWithError("the run ran out of cards");
            return;
        }
        QElapsedTimer timer;
        int before = loads;
        timer.start();
        press(view, Qt::Key_Space);
        if (!waitFor([&] { return loads > before; })) {
            state.SkipWithError("the answer's page did not load");
            return;
        }
        revealSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;

        before = loads;
        timer.restart();
        press(view, Qt::Key_4);
        handledSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (!waitFor([&] { return loads > before; })) {
            state.SkipWithError("the next card's page did not load");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        ++keys;
    }
    state.counters["key_handled_ms"] = benchmark::Counter(handledSeconds * 1e3 / static_cast<double>(keys));
    state.counters["space_to_answer_ms"] = benchmark::Counter(revealSeconds * 1e3 / static_cast<double>(keys));
    state.counters["load_s"] = benchmark::Counter(loadSeconds);
    state.counters["sidebar_summaries_ms"] = benchmark::Counter(summariesMs);
    state.counters["sidebar_counts_ms"] = benchmark::Counter(sidebarCountsMs);
    state.counters["whole_counts_ms"] = benchmark::Counter(countsMs);
}

} // namespace

BENCHMARK(KeyToNextCardDrawn)->ArgName("in_window")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
