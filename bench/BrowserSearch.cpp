// The card browser over the heavy generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices): from opening it to its first rows drawn,
// the background folding of every card's search text, and from a keystroke in
// the search field to the filtered list drawn again.
#include "bench/BenchCollection.hpp"
#include "live/app/AppModel.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/decks/CardBrowserView.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <benchmark/benchmark.h>

namespace {

using namespace vellorin;
using testing_support::waitFor;

double millisecondsOf(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// Draws the list now, as the window would at its next paint.
void drawNow(QTableView* table) { table->viewport()->repaint(); }

void BrowserOpenAndType(benchmark::State& state) {
    testing_support::ensureApplication();
    bench::Collection heavy(1'000'000);
    AppModel model(*heavy.sync);
    model.reload();
    double openMs = 0, indexMs = 0, keyMs = 0;
    int64_t rounds = 0, keys = 0;
    // The first letters of a card's question, typed one by one.
    const QString typed = QString::fromStdString(model.store()->cards[500].spoken_question).left(5);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        CardBrowserView browser(model, std::nullopt, [](std::optional<int64_t>) {});
        browser.resize(900, 700);
        browser.show();
        drawNow(browser.table());
        openMs += millisecondsOf(timer);
        if (!waitFor([&] { return !browser.cards()->indexing(); })) {
            state.SkipWithError("the search texts were never folded");
            return;
        }
        indexMs += millisecondsOf(timer);
        QApplication::processEvents();
        for (QChar letter : typed) {
            timer.restart();
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
            QApplication::sendEvent(browser.searchField(), &press);
            drawNow(browser.table());
            const double took = millisecondsOf(timer);
            keyMs += took;
            ++keys;
        }
        state.SetIterationTime(keyMs / 1e3 / double(keys));
        ++rounds;
        state.counters["rows_left"] = benchmark::Counter(browser.cards()->rowCount());
    }
    state.counters["open_to_rows_ms"] = benchmark::Counter(openMs / double(rounds));
    state.counters["open_to_searchable_ms"] = benchmark::Counter(indexMs / double(rounds));
    state.counters["key_to_redraw_ms"] = benchmark::Counter(keyMs / double(keys));
}

} // namespace

BENCHMARK(BrowserOpenAndType)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
