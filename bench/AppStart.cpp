// The application's start on the heavy generated collection (100,000 cards,
// 1,000,000 review lines over three devices): from building the app model and
// the main window to the window's first drawn frame, and to the deck list
// drawn holding the loaded decks. The window is drawn on the offscreen
// platform with the application's study screens (the whole collection's deck
// screen beside the list); the collection is read off the main thread and the
// load starts when the application starts it.
//
// Counters per start: "firstDrawSeconds" and "deckListSeconds", measured from
// the moment the app model is built. The application runs with a heap of
// huge pages where the system gives them on request (core/base/HugePages.hpp):
// run this with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 to compare with it.
#include "bench/BenchCollection.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "ui/MainWindow.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/study/StudyScreens.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <functional>
#include <optional>

namespace vellorin {
namespace {

void ensureApplication() {
    static int argc = 3;
    static char name[] = "bench_AppStart";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    if (QApplication::instance()) return;
    // As the application: the deck screen starts a card face behind its home.
    CardWebView::prepareApplication();
    new QApplication(argc, argv);
}

// Notes the first paint of the widget it watches for which `counts` holds.
struct PaintClock : QObject {
    std::optional<qint64> at;
    QElapsedTimer* clock = nullptr;
    std::function<bool()> counts = [] { return true; };
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !at && counts()) at = clock->nsecsElapsed();
        return false;
    }
};

void BM_StartToDrawnWindowAndDeckList(benchmark::State& state) {
    ensureApplication();
    static bench::Collection collection(1'000'000);
    collection.settings->setString("teacherLanguage", "en");
    double firstDraw = 0, deckList = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        AppModel model(*collection.sync);
        // As the application does: the load starts before the window is built.
        model.load();
        ScreenRegistry screens;
        StudyMode mode(*collection.settings);
        registerStudyScreens(screens, mode);
        MainWindow window(model, mode, screens);
        PaintClock paint;
        paint.clock = &clock;
        window.installEventFilter(&paint);
        // The list's own paint: its rows are drawn, not only held.
        PaintClock listed;
        listed.clock = &clock;
        listed.counts = [&window] {
            return window.content() == WindowContent::collection && window.deckList()->count() > 0;
        };
        window.deckList()->viewport()->installEventFilter(&listed);
        window.show();
        // The loop sleeps between events, as the application's does: a loop
        // that polls would take a core from the load. The timer bounds each sleep.
        QTimer awake;
        awake.start(50);
        while (!listed.at || !paint.at) {
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (clock.elapsed() > 120'000) {
                state.SkipWithError("the collection did not load within 120 s");
                return;
            }
        }
        firstDraw += *paint.at / 1e9;
        deckList += *listed.at / 1e9;
        state.SetIterationTime(*listed.at / 1e9);
    }
    state.counters["firstDrawSeconds"] = benchmark::Counter(firstDraw, benchmark::Counter::kAvgIterations);
    state.counters["deckListSeconds"] = benchmark::Counter(deckList, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_StartToDrawnWindowAndDeckList)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vellorin
