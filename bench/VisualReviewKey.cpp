// A visual review in the application's window over the heavy generated
// collection (100,000 cards, 1,000,000 reviews over 3 devices): the time from
// the grade key to the next card drawn (its page loaded in the card web view
// and the next frame painted), which covers recording the answer, the
// window's counts, the session's next card, its rendering and the page load.
// The learner glances at each side for 300 ms before the next key, so a page
// made ahead meanwhile is ready, as it would be in use.
// Also the key's own handling (everything but the page load), Space, from the
// question to the answer's page, and the longest stall of the event loop over
// the session of 50 answers (with the main thread's own CPU time in it and
// its wait for a core; the rest it was blocked); in the window, and on the deck screen alone
// (without the sidebar's counts). Over the session, the CPU time of the main
// thread, of the process's other threads and of the web engine's processes,
// which compete with it for a core; the other threads' by name on the error
// output. Two more benchmarks time Study Now, from the button to the first
// card drawn: in a window over a loaded collection, and as the process's
// first click on the home as the application shows it.
#include "bench/BenchCollection.hpp"
#include "bench/PaintCounter.hpp"
#include "bench/StallWatch.hpp"
#include "bench/ThreadTimes.hpp"
#include "core/content/Authoring.hpp"
#include "core/store/StudyQueues.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/study/VisualSession.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/study/DeckScreen.hpp"
#include "ui/study/StudyScreens.hpp"
#include "ui/study/VisualReviewView.hpp"

#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vellorin;
using testing_support::waitFor;
using Authoring::nowSeconds;

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
}

// Watches the paints of a card face's engine views: a card is drawn once the
// view on screen holds its loaded page and has painted a frame since the key
// (the frame may come before the load's signal, and a page prepared ahead has
// loaded before the key).
struct FaceWatch {
    explicit FaceWatch(CardWebView* face) : face(face) { watch(); }
    // Notes the counts before a key.
    void mark() {
        watch();
        for (auto& [view, counter] : paints)
            before[view] = counter->paints;
    }
    bool drawn() {
        return waitFor([&] {
            watch();
            QWebEngineView* shown = face->webView();
            return face->loaded() && paints[shown]->paints > before[shown];
        });
    }
    // Counts the paints of every engine view the face has made so far, on
    // the widget that draws its frames (made with its first page).
    void watch() {
        for (QWebEngineView* view : face->findChildren<QWebEngineView*>()) {
            auto& counter = paints[view];
            QWidget* frames = view->focusProxy() ? view->focusProxy() : view;
            if (!counter) counter = std::make_unique<bench::PaintCounter>();
            if (watched[view] == frames) continue;
            if (watched[view]) watched[view]->removeEventFilter(counter.get());
            frames->installEventFilter(counter.get());
            watched[view] = frames;
        }
    }
    CardWebView* face;
    std::map<QWebEngineView*, std::unique_ptr<bench::PaintCounter>> paints;
    std::map<QWebEngineView*, QWidget*> watched;
    std::map<QWebEngineView*, int> before;
};

// The learner reads each side before the next key, as the screen expects:
// a short glance, the event loop waiting for events meanwhile as it does in
// use (a loop polling for them would keep one core busy, which on two cores
// takes half the machine from the work the screen hands to other threads).
void look() {
    constexpr int glanceMs = 300;
    QEventLoop glance;
    QTimer::singleShot(glanceMs, &glance, &QEventLoop::quit);
    glance.exec();
}

// Whether a benchmark of this process has made a card face, which starts the web engine for good.
bool engineStarted = false;

void KeyToNextCardDrawn(benchmark::State& state) {
    testing_support::ensureApplication();
    engineStarted = true;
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
    const auto summaries = StudyQueues(*model.store()).summaries(nowSeconds(), false, StudyScope::all);
    const double summariesMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    probe.restart();
    const auto byTopDeck = StudyQueues(*model.store()).countsByTopDeck(nowSeconds(), StudyScope::all);
    const double sidebarCountsMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    probe.restart();
    const auto counts = StudyQueues(*model.store()).studyCounts(std::nullopt, nowSeconds(), StudyScope::all);
    const double countsMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    // A whole copy of the collection, as a synchronous reload makes for the twin snapshots are taken from.
    probe.restart();
    std::optional<Store> copied(*model.store());
    const double copyMs = static_cast<double>(probe.nsecsElapsed()) / 1e6;
    copied.reset();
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
    FaceWatch face(view->findChild<CardWebView*>("cardFace"));
    if (!face.drawn()) {
        state.SkipWithError("the first card was not drawn");
        return;
    }

    double handledSeconds = 0;
    double handledCPUSeconds = 0;
    double revealSeconds = 0;
    double longestKeyMs = 0;
    std::vector<double> keyMs;
    int64_t keys = 0;
    bench::StallWatch stalls;
    const bench::ThreadTimes sessionStart = bench::ThreadTimes::now();
    const double mainCPUStart = static_cast<double>(bench::StallWatch::threadCPU()) / 1e6;
    // The first question is read too, as every later one is, inside the session.
    look();
    for (auto _ : state) {
        if (view->session().finished()) {
            state.SkipWithError("the run ran out of cards");
            return;
        }
        QElapsedTimer timer;
        face.mark();
        timer.start();
        press(view, Qt::Key_Space);
        if (!face.drawn()) {
            state.SkipWithError("the answer's page was not drawn");
            return;
        }
        revealSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        look();

        face.mark();
        timer.restart();
        const double cpuBefore = static_cast<double>(bench::StallWatch::threadCPU()) / 1e9;
        press(view, Qt::Key_4);
        handledSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        handledCPUSeconds += static_cast<double>(bench::StallWatch::threadCPU()) / 1e9 - cpuBefore;
        if (!face.drawn()) {
            state.SkipWithError("the next card was not drawn");
            return;
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        longestKeyMs = std::max(longestKeyMs, seconds * 1e3);
        keyMs.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
        ++keys;
        look();
    }
    const double mainCPUMs = static_cast<double>(bench::StallWatch::threadCPU()) / 1e6 - mainCPUStart;
    const bench::ThreadTimes sessionEnd = bench::ThreadTimes::now();
    bench::ThreadTimes::print(sessionEnd.since(sessionStart), inWindow ? "CPU over the session, in the window, by thread:"
                                                                       : "CPU over the session, deck screen alone, by thread:");
    // VELLORIN_SCREENSHOTS names a folder for the screen as the session left it.
    if (const char* folder = std::getenv("VELLORIN_SCREENSHOTS"))
        view->screen()->grabWindow(0).save(QString("%1/visual-review-%2.png").arg(folder, inWindow ? "window" : "deck"));
    state.counters["key_handled_cpu_ms"] = benchmark::Counter(handledCPUSeconds * 1e3 / static_cast<double>(keys));
    state.counters["longest_key_ms"] = benchmark::Counter(longestKeyMs);
    // On a busy machine a few keys wait for a core: the middle key says what a
    // key costs, the ninth decile how often one is slow.
    std::sort(keyMs.begin(), keyMs.end());
    auto decile = [&](size_t tenths) {
        return keyMs.empty() ? 0 : keyMs[std::min(keyMs.size() - 1, keyMs.size() * tenths / 10)];
    };
    state.counters["median_key_ms"] = benchmark::Counter(decile(5));
    state.counters["p90_key_ms"] = benchmark::Counter(decile(9));
    state.counters["longest_stall_ms"] = benchmark::Counter(stalls.longestMs());
    state.counters["longest_stall_cpu_ms"] = benchmark::Counter(stalls.longestCPUMs());
    state.counters["longest_stall_queued_ms"] = benchmark::Counter(stalls.longestQueuedMs());
    state.counters["longest_stall_at_s"] = benchmark::Counter(stalls.longestAtSeconds());
    // What competed with the main thread for a core over the session.
    state.counters["main_cpu_ms"] = benchmark::Counter(mainCPUMs);
    state.counters["others_cpu_ms"] = benchmark::Counter(sessionEnd.othersMs(sessionStart));
    state.counters["children_cpu_ms"] = benchmark::Counter(sessionEnd.childrenMs(sessionStart));
    state.counters["key_handled_ms"] = benchmark::Counter(handledSeconds * 1e3 / static_cast<double>(keys));
    state.counters["space_to_answer_ms"] = benchmark::Counter(revealSeconds * 1e3 / static_cast<double>(keys));
    state.counters["load_s"] = benchmark::Counter(loadSeconds);
    state.counters["sidebar_summaries_ms"] = benchmark::Counter(summariesMs);
    state.counters["sidebar_counts_ms"] = benchmark::Counter(sidebarCountsMs);
    state.counters["whole_counts_ms"] = benchmark::Counter(countsMs);
    state.counters["store_copy_ms"] = benchmark::Counter(copyMs);
}

} // namespace

BENCHMARK(KeyToNextCardDrawn)->ArgName("in_window")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The application's window with its study screens over `model`, shown at the benchmarks' size.
struct StudyWindow {
    StudyWindow(AppModel& model, Settings& settings) : mode(settings) {
        registerStudyScreens(registry, mode);
        window.emplace(model, mode, registry);
        window->resize(1040, 720);
        window->show();
    }
    DeckScreen* deck() const { return dynamic_cast<DeckScreen*>(window->currentScreen()); }
    StudyMode mode;
    ScreenRegistry registry;
    std::optional<MainWindow> window;
};

// The heavy collection loaded, in that window.
struct HeavyWindow {
    bench::Collection heavy{1'000'000};
    AppModel model{*heavy.sync};
    bool loaded = (model.reload(), true); // read before the window is made
    StudyWindow shown{model, *heavy.settings};
};

// Ctrl+Backspace on the card on screen, Ctrl+Z bringing it back, then Ctrl+Z
// taking an answer back, in the window: how long the key holds the main
// thread, the longest gap of the event loop from the key till the run shows
// the change (the collection read back with the line), and that whole wait.
// The wait is an event loop that sleeps between events, as the window's does.
void DeleteAndUndoInTheWindow(benchmark::State& state) {
    testing_support::ensureApplication();
    engineStarted = true;
    HeavyWindow heavy;
    DeckScreen* deck = heavy.shown.deck();
    if (!deck || !deck->startVisualReview()) {
        state.SkipWithError("no visual review of the heavy collection");
        return;
    }
    VisualReviewView* view = deck->review();
    VisualSession& run = view->session();
    FaceWatch face(view->findChild<CardWebView*>("cardFace"));
    if (!face.drawn()) {
        state.SkipWithError("the first card was not drawn");
        return;
    }
    struct Figures {
        double keyMs = 0, longestStallMs = 0, longestStallCPUMs = 0, shownMs = 0;
        int64_t count = 0;
    };
    Figures deleting, undoingDeletion, undoingAnswer;
    // False when the change did not show within 30 s.
    auto act = [&](Figures& figures, int key, const std::function<bool()>& shows) {
        bench::StallWatch watch;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuBefore = bench::StallWatch::threadCPU();
        press(view, key, Qt::ControlModifier);
        const double keyMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        const double keyCPUMs = static_cast<double>(bench::StallWatch::threadCPU() - cpuBefore) / 1e6;
        figures.keyMs += keyMs;
        if (!shows()) {
            QEventLoop waiting;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (shows() || timer.elapsed() > 30'000) waiting.quit();
            });
            poll.start(5);
            waiting.exec();
        }
        if (!shows()) return false;
        figures.shownMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // The key's own handling is a gap of the loop too, which no tick ends when the change shows at once.
        if (keyMs > std::max(figures.longestStallMs, watch.longestMs())) {
            figures.longestStallMs = keyMs;
            figures.longestStallCPUMs = keyCPUMs;
        } else if (watch.longestMs() > figures.longestStallMs) {
            figures.longestStallMs = watch.longestMs();
            figures.longestStallCPUMs = watch.longestCPUMs();
        }
        ++figures.count;
        return true;
    };
    look();
    for (auto _ : state) {
        if (!run.current()) {
            state.SkipWithError("the run ran out of cards");
            return;
        }
        const int64_t id = run.current()->cid;
        const int64_t reviewed = run.reviewed();
        QElapsedTimer whole;
        whole.start();
        if (!act(deleting, Qt::Key_Backspace, [&] { return run.current() && run.current()->cid != id; })) {
            state.SkipWithError("the deletion did not show");
            return;
        }
        look();
        if (!act(undoingDeletion, Qt::Key_Z, [&] { return run.current() && run.current()->cid == id; })) {
            state.SkipWithError("the deletion was not undone");
            return;
        }
        look();
        press(view, Qt::Key_Space);
        press(view, Qt::Key_4);
        look();
        if (!act(undoingAnswer, Qt::Key_Z,
                 [&] { return run.reviewed() == reviewed && run.current() && run.current()->cid == id; })) {
            state.SkipWithError("the answer was not undone");
            return;
        }
        state.SetIterationTime(static_cast<double>(whole.nsecsElapsed()) / 1e9);
        // On to the next card.
        press(view, Qt::Key_4);
        look();
    }
    for (const auto& [name, figures] :
         {std::pair{"delete", &deleting}, std::pair{"undo_delete", &undoingDeletion},
          std::pair{"undo_answer", &undoingAnswer}}) {
        const double count = static_cast<double>(std::max<int64_t>(figures->count, 1));
        state.counters[std::string(name) + "_key_ms"] = benchmark::Counter(figures->keyMs / count);
        state.counters[std::string(name) + "_longest_stall_ms"] = benchmark::Counter(figures->longestStallMs);
        // The main thread's own CPU time in that gap; the rest it waited for a core or was blocked.
        state.counters[std::string(name) + "_longest_stall_cpu_ms"] =
            benchmark::Counter(figures->longestStallCPUMs);
        state.counters[std::string(name) + "_shown_ms"] = benchmark::Counter(figures->shownMs / count);
    }
}

BENCHMARK(DeleteAndUndoInTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Study Now on the deck's home, timed from the button's click: the session
// made (the run shows; it may wait for the line-up under way), the first card
// drawn, and its text seen (the frame after the load may still be the empty
// page: the text is seen once the view's own picture has more than the page's
// colours). None, with the benchmark skipped, when it fails.
struct FirstCard {
    double madeMs = 0, drawnSeconds = 0, textMs = 0;
};
std::optional<FirstCard> studyNow(DeckScreen* deck, benchmark::State& state) {
    auto* button = deck ? deck->findChild<QPushButton*>("studyButton") : nullptr;
    QElapsedTimer timer;
    timer.start();
    if (button) button->click();
    // The loop sleeps between events, as the application's does: a spin would take a core from the line-up.
    QTimer awake;
    awake.start(5);
    while (button && !deck->review() && timer.elapsed() < 10'000)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (!button || !deck->review()) {
        state.SkipWithError("no visual review of the heavy collection");
        return std::nullopt;
    }
    FirstCard first;
    first.madeMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    FaceWatch face(deck->review()->findChild<CardWebView*>("cardFace"));
    if (!face.drawn()) {
        state.SkipWithError("the first card was not drawn");
        return std::nullopt;
    }
    first.drawnSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    CardWebView* shown = deck->review()->findChild<CardWebView*>("cardFace");
    waitFor([&] { return testing_support::drawn(shown->webView()->grab().toImage()).colours > 2; }, 10'000);
    first.textMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return first;
}

// Study Now in the window, from the button to the first card drawn; Escape
// returns to the deck's home between two runs. With `looked` the learner
// looks at the home before the click (until the home has the next run ready,
// at most a few seconds), as one does; without, the click comes at once, so
// nothing is ready and the run starts as from a cold home.
void StudyNowToFirstCardDrawn(benchmark::State& state) {
    testing_support::ensureApplication();
    engineStarted = true;
    HeavyWindow heavy;
    MainWindow& window = *heavy.shown.window;
    DeckScreen* deck = heavy.shown.deck();
    const bool looked = state.range(0) == 1;
    constexpr int readyWithinMs = 8'000;
    double longestMs = 0, madeMs = 0, readyMs = 0, textSeenMs = 0, longestTextMs = 0, firstMs = 0;
    int64_t runs = 0;
    int64_t fromReady = 0;
    for (auto _ : state) {
        if (looked && deck) {
            QElapsedTimer home;
            home.start();
            waitFor([&] { return deck->linedUpAhead() != nullptr; }, readyWithinMs);
            readyMs += static_cast<double>(home.nsecsElapsed()) / 1e6;
            fromReady += deck->linedUpAhead() ? 1 : 0;
            look();
            // The home as the learner sees it, the started card face behind it.
            if (const char* folder = std::getenv("VELLORIN_SCREENSHOTS"))
                window.screen()->grabWindow(0).save(QString("%1/study-now-home.png").arg(folder));
        }
        const std::optional<FirstCard> first = studyNow(deck, state);
        if (!first) return;
        const double seconds = first->drawnSeconds;
        longestMs = std::max(longestMs, seconds * 1e3);
        if (runs++ == 0) firstMs = seconds * 1e3;
        state.SetIterationTime(seconds);
        madeMs += first->madeMs;
        const double textMs = first->textMs;
        textSeenMs += textMs;
        longestTextMs = std::max(longestTextMs, textMs);
        // VELLORIN_SCREENSHOTS names a folder for the first card as drawn.
        if (const char* folder = std::getenv("VELLORIN_SCREENSHOTS")) {
            window.screen()->grabWindow(0).save(
                QString("%1/study-now-%2.png").arg(folder, looked ? "looked" : "at-once"));
        }
        press(deck->review(), Qt::Key_Escape);
        waitFor([&] { return deck->review() == nullptr; });
        QApplication::processEvents();
    }
    state.counters["longest_ms"] = benchmark::Counter(longestMs);
    // The first run's card face is the process's first engine view, unless a benchmark before made one.
    state.counters["first_ms"] = benchmark::Counter(firstMs);
    state.counters["session_made_ms"] = benchmark::Counter(madeMs, benchmark::Counter::kAvgIterations);
    state.counters["text_seen_ms"] = benchmark::Counter(textSeenMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_text_seen_ms"] = benchmark::Counter(longestTextMs);
    if (looked) {
        // From the home's arrival to the next run ready behind it, and how many clicks found it so.
        state.counters["home_ready_ms"] = benchmark::Counter(readyMs, benchmark::Counter::kAvgIterations);
        state.counters["clicks_on_ready"] = benchmark::Counter(static_cast<double>(fromReady));
    }
}

BENCHMARK(StudyNowToFirstCardDrawn)->ArgName("looked")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The process's first Study Now, as the learner meets it: the collection is
// read while the window shows its loading page, as the application does, and
// the click comes the moment the deck's home has first painted its button
// (it does not exist before), or after the learner's glance at it. It pays
// whatever of the web engine's start is not done by then; run one case per
// process, as the engine starts once in a process. With the longest stall of
// the event loop while the loading page shows, and on the home during the glance.
void FirstStudyNowOnArrival(benchmark::State& state) {
    testing_support::ensureApplication();
    if (std::exchange(engineStarted, true)) {
        state.SkipWithError("the web engine started before: run one case alone, e.g. "
                            "--benchmark_filter=FirstStudyNowOnArrival/glance_ms:0/");
        return;
    }
    bench::Collection heavy(1'000'000);
    for (auto _ : state) {
        AppModel model(*heavy.sync);
        model.load();
        StudyWindow shown(model, *heavy.settings);
        MainWindow& window = *shown.window;
        QElapsedTimer sinceShow;
        sinceShow.start();
        // The loading page's longest stall, then the home's until the click.
        std::optional<bench::StallWatch> loading(std::in_place);
        bench::PaintCounter painted;
        QWidget* button = nullptr;
        // The loop sleeps between events, as the application's does.
        QTimer awake;
        awake.start(5);
        while (!button || painted.paints == 0) {
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            auto* deck = dynamic_cast<DeckScreen*>(window.currentScreen());
            QWidget* found = deck ? deck->findChild<QWidget*>("studyButton") : nullptr;
            if (found && found != button && found->isVisible()) {
                button = found;
                button->installEventFilter(&painted);
            }
            if (sinceShow.elapsed() > 120'000) {
                state.SkipWithError("the deck's home was not drawn within 120 s");
                return;
            }
        }
        const double loadingStallMs = loading->longestMs();
        loading.reset();
        bench::StallWatch home;
        if (state.range(0) > 0) {
            QEventLoop glance;
            QTimer::singleShot(static_cast<int>(state.range(0)), &glance, &QEventLoop::quit);
            glance.exec();
        }
        const double homeStallMs = home.longestMs();
        const double arrivedMs = static_cast<double>(sinceShow.nsecsElapsed()) / 1e6;
        const std::optional<FirstCard> first = studyNow(shown.deck(), state);
        if (!first) return;
        state.SetIterationTime(first->drawnSeconds);
        state.counters["text_seen_ms"] = benchmark::Counter(first->textMs);
        state.counters["session_made_ms"] = benchmark::Counter(first->madeMs);
        state.counters["home_drawn_ms"] = benchmark::Counter(arrivedMs);
        state.counters["loading_longest_stall_ms"] = benchmark::Counter(loadingStallMs);
        if (state.range(0) > 0) state.counters["home_longest_stall_ms"] = benchmark::Counter(homeStallMs);
        if (const char* folder = std::getenv("VELLORIN_SCREENSHOTS"))
            window.screen()->grabWindow(0).save(QString("%1/study-now-first.png").arg(folder));
    }
}

BENCHMARK(FirstStudyNowOnArrival)->ArgName("glance_ms")->Arg(0)->Arg(300)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
