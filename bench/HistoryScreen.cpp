// The history screen over the heavy generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices): from the screen shown to its first rows
// painted (the newest reviews) and to the whole history listed, then, once the search index is built (off the
// main thread), each keystroke of a query typed letter by letter to the filtered list painted, and the bytes
// the thumbnail cache holds after a scroll through the list.
#include "bench/BenchCollection.hpp"
#include "bench/PaintCounter.hpp"
#include "core/history/HistorySearch.hpp"
#include "core/history/ReviewHistory.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/CardThumbnails.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/history/HistoryView.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string_view>

namespace {

using namespace vellorin;
using testing_support::waitFor;

using bench::PaintCounter;

double msSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Runs the event loop until the widget has painted once more.
bool paintedAgain(QWidget* widget, PaintCounter& counter) {
    const int before = counter.paints;
    widget->update();
    return waitFor([&] { return counter.paints > before; }, 10'000);
}

// Sleeps in the event loop until the finder shows the matches of its query.
bool searched(HistoryFinder& finder) {
    QEventLoop loop;
    QObject::connect(&finder, &HistoryFinder::changed, &loop, [&] {
        if (!finder.searching()) loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (finder.searching()) loop.exec();
    return !finder.searching();
}

// The process's first widgets load its fonts and style; the app has done so
// long before its history screen is opened.
void warmWidgets() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit("warm"));
    layout->addWidget(new QLabel("<b>warm</b> <span style='color:gray'>up</span>"));
    layout->addWidget(new QPushButton("Good"));
    PaintCounter painted;
    window.installEventFilter(&painted);
    window.show();
    waitFor([&] { return painted.paints > 0; }, 10'000);
}

// With VELLORIN_SCREENSHOT_DIR naming a folder: the screen as it is, and the whole display when there is one.
void screenshot(QWidget* view, const char* name) {
    const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR");
    if (!dir) return;
    view->grab().save(QString("%1/%2.png").arg(dir, name));
    if (std::getenv("DISPLAY") && QApplication::platformName() == "xcb")
        std::system(QString("import -window root '%1/%2-display.png'").arg(dir, name).toLocal8Bit().constData());
}

void HistoryScreenOfTheHeavyCollection(benchmark::State& state) {
    testing_support::ensureApplication();
    bench::Collection heavy(1'000'000);
    AppModel model(*heavy.sync);
    model.reload();
    warmWidgets();
    double firstMs = 0, wholeMs = 0, indexMs = 0, worstKeyMs = 0, keysMs = 0, keys = 0;
    int64_t runs = 0;
    size_t shownAll = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = std::make_unique<HistoryView>(model);
        view->resize(1000, 800);
        PaintCounter painted;
        view->list()->viewport()->installEventFilter(&painted);
        view->show();
        if (!waitFor([&] { return painted.paints > 0; }, 60'000)) {
            state.SkipWithError("no rows painted");
            return;
        }
        firstMs += msSince(timer);
        // The newest rows come first; the whole history follows.
        if (!waitFor([&] { return view->finder().complete(); }, 60'000)) {
            state.SkipWithError("the whole history never came");
            return;
        }
        wholeMs += msSince(timer);
        shownAll = static_cast<size_t>(view->list()->model()->rowCount());
        // The index: the first query with words waits for it.
        timer.restart();
        view->searchField()->setText("a");
        if (!waitFor([&] { return !view->finder().indexing(); }, 120'000)) {
            state.SkipWithError("no index");
            return;
        }
        indexMs += msSince(timer);
        view->searchField()->clear();
        // A query as typed: every keystroke filters the whole history and paints.
        for (const char* typed : {"r", "ri", "riv", "rivi", "rivie", "riviere", "riviere s", "riviere so", "riviere sonata", "riviere", ""}) {
            timer.restart();
            view->searchField()->setText(typed);
            // The search runs off the main thread; its matches are painted once found.
            if (!searched(view->finder()) || !paintedAgain(view->list()->viewport(), painted)) {
                state.SkipWithError("no paint after a keystroke");
                return;
            }
            const double ms = msSince(timer);
            keysMs += ms;
            worstKeyMs = std::max(worstKeyMs, ms);
            ++keys;
            if (std::string_view(typed) == "riviere sonata" && runs == 0) screenshot(view.get(), "history-heavy-search");
        }
        // A scroll through a few screens asks for the thumbnails of the rows it shows.
        for (int page = 0; page < 20; ++page) {
            view->list()->verticalScrollBar()->setValue(page * 800);
            paintedAgain(view->list()->viewport(), painted);
        }
        model.thumbnails()->waitForRenderings();
        ++runs;
    }
    const double n = double(std::max<int64_t>(runs, 1));
    state.counters["reviews"] = double(shownAll);
    state.counters["first_rows_ms"] = firstMs / n;
    state.counters["whole_history_ms"] = wholeMs / n;
    state.counters["index_ms"] = indexMs / n;
    state.counters["keystroke_mean_ms"] = keysMs / std::max(keys, 1.0);
    state.counters["keystroke_worst_ms"] = worstKeyMs;
    state.counters["thumbnail_kib"] = double(model.thumbnails()->bytesHeld()) / 1024.0;
    state.counters["peak_mib"] = bench::statusMegabytes("VmHWM");
}
BENCHMARK(HistoryScreenOfTheHeavyCollection)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The search index alone, as the screen builds it off the main thread once the whole history is read:
// every card and every review's asked and heard text folded, then where each row finds its texts.
void HistoryIndexOfTheHeavyCollection(benchmark::State& state) {
    bench::Collection heavy(1'000'000);
    const Store store = Store::load(*heavy.sync);
    const ReviewHistory rows = ReviewHistory::of(store);
    size_t texts = 0;
    for (auto _ : state) {
        const auto [index, places] = HistorySearch::withPlaces(rows, store.cards.get(), store.cardsByID);
        benchmark::DoNotOptimize(places);
        texts = index.textCount();
    }
    state.counters["reviews"] = double(rows.size());
    state.counters["texts"] = double(texts);
}
// Its CPU time is that of every thread, as the index is built on all the cores there are.
BENCHMARK(HistoryIndexOfTheHeavyCollection)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace
