// The card editor over the heavy generated collection (100,000 cards,
// 1,000,000 reviews over 3 devices): opening it on a card until its preview
// page is drawn, a keystroke until the preview text and the preview page show
// it, and saving the edit (the content line appended and the collection
// loaded again).
#include "bench/BenchCollection.hpp"
#include "bench/StallWatch.hpp"
#include "live/app/AppModel.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/editor/CardEditorView.hpp"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

namespace {

using namespace vellorin;
using testing_support::waitFor;

double secondsOf(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

void EditorOpenTypeSave(benchmark::State& state) {
    testing_support::ensureApplication();
    bench::Collection heavy(1'000'000);
    AppModel model(*heavy.sync);
    model.reload();
    const Store* store = model.store();
    const BundleCard* card = nullptr;
    for (const BundleCard& candidate : store->cards)
        if (!candidate.deleted && candidate.notetype == "Basic" && candidate.fields.contains("Back")) {
            card = &candidate;
            break;
        }
    if (!card) {
        state.SkipWithError("no Basic card in the heavy collection");
        return;
    }
    const int64_t id = card->cid;
    double openSeconds = 0, keyTextSeconds = 0, keyPageSeconds = 0, clickSeconds = 0, saveSeconds = 0;
    double longestStall = 0, longestStallCPU = 0, longestStallQueued = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto editor = std::make_unique<CardEditorView>(model, CardEditorView::Mode::edit(*model.store()->card(id)));
        int loads = 0;
        QObject::connect(editor->webPreview()->webView(), &QWebEngineView::loadFinished, [&] { ++loads; });
        editor->resize(600, 720);
        editor->show();
        if (!waitFor([&] { return loads > 0; })) {
            state.SkipWithError("the preview page did not load");
            return;
        }
        openSeconds += secondsOf(timer);

        FieldTextView* back = editor->box("Back")->text();
        back->setFocus();
        QTest::keyClick(back, Qt::Key_End, Qt::ControlModifier);
        const QString before = editor->previewAnswer()->text();
        const int loaded = loads;
        timer.restart();
        QTest::keyClick(back, Qt::Key_X);
        if (editor->previewAnswer()->text() == before) {
            state.SkipWithError("the preview did not follow the keystroke");
            return;
        }
        keyTextSeconds += secondsOf(timer);
        if (!waitFor([&] { return loads > loaded; })) {
            state.SkipWithError("the preview page did not load again");
            return;
        }
        keyPageSeconds += secondsOf(timer);

        // The click writes and returns; the collection is read again on the pool
        // while the event loop runs, its longest gap the longest the window stood still.
        bench::StallWatch watch;
        timer.restart();
        editor->confirmButton()->click();
        clickSeconds += secondsOf(timer);
        // An event loop that sleeps between events, as the window's does: a loop
        // that polls would take a core from the read on two.
        QEventLoop waiting;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!editor->saving() || timer.elapsed() > 30'000) waiting.quit();
        });
        poll.start(5);
        waiting.exec();
        if (editor->saving()) {
            state.SkipWithError("the save was not read back");
            return;
        }
        saveSeconds += secondsOf(timer);
        if (watch.longestMs() > longestStall) {
            longestStall = watch.longestMs();
            longestStallCPU = watch.longestCPUMs();
            longestStallQueued = watch.longestQueuedMs();
        }
        if (editor->error()) {
            state.SkipWithError(editor->error()->c_str());
            return;
        }
        state.SetIterationTime(openSeconds / double(rounds + 1));
        ++rounds;
    }
    state.counters["open_to_page_ms"] = benchmark::Counter(openSeconds * 1e3 / double(rounds));
    state.counters["key_to_preview_text_ms"] = benchmark::Counter(keyTextSeconds * 1e3 / double(rounds));
    state.counters["key_to_preview_page_ms"] = benchmark::Counter(keyPageSeconds * 1e3 / double(rounds));
    state.counters["save_click_ms"] = benchmark::Counter(clickSeconds * 1e3 / double(rounds));
    state.counters["save_to_read_back_ms"] = benchmark::Counter(saveSeconds * 1e3 / double(rounds));
    state.counters["longest_stall_while_saving_ms"] = benchmark::Counter(longestStall);
    // Of that stall, the main thread's own work and its wait for a core; the rest it was blocked.
    state.counters["longest_stall_cpu_ms"] = benchmark::Counter(longestStallCPU);
    state.counters["longest_stall_queued_ms"] = benchmark::Counter(longestStallQueued);
}

} // namespace

BENCHMARK(EditorOpenTypeSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
