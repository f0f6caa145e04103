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
//
// BM_ExecToDrawnDeckList times the whole start as the learner meets it: the
// `vellorin` program itself, from its exec (its second start for the heap of
// huge pages included) to its deck list painted holding decks, which the
// program tells on the descriptor VELLORIN_DRAWN_FD names (ui/shell/VellorinApp.hpp):
// the deck list the last start kept, where its proof holds, else the loaded
// one. Offscreen too, over the same collection as this device with English as
// the teacher's language; one untimed start first takes the day's local
// snapshot, keeps the deck list and warms the file cache.
#include "bench/BenchCollection.hpp"
#include "bench/Program.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/study/StudyScreens.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>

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

bench::Collection& startCollection() {
    static bench::Collection made(1'000'000);
    return made;
}

void BM_StartToDrawnWindowAndDeckList(benchmark::State& state) {
    ensureApplication();
    bench::Collection& collection = startCollection();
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

#ifdef VELLORIN_PROGRAM
// The program's descriptor for its word.
constexpr int toldOn = 3;

// Seconds from the exec of the program to its word that the deck list is
// drawn; -1 when it ended first or took over 120 s.
double execToDrawnDeckList(const std::map<std::string, std::string>& variables) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = bench::startProgram({VELLORIN_PROGRAM}, variables, "/dev/null", {{ends[1], toldOn}});
    ::close(ends[1]);
    char word = 0;
    pollfd ready{ends[0], POLLIN, 0};
    const bool drawn = child > 0 && ::poll(&ready, 1, 120'000) == 1 && ::read(ends[0], &word, 1) == 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(ends[0]);
    if (child > 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
    }
    return drawn ? seconds : -1;
}

void BM_ExecToDrawnDeckList(benchmark::State& state) {
    bench::Collection& collection = startCollection();
    const std::filesystem::path& folder = collection.folder.path();
    // The program's own identity is the collection's first device, and it teaches in English.
    std::ofstream(folder / "support" / "device.json")
        << R"({"deviceID":")" << collection.files.deviceIDs[0] << R"(","name":"bench"})";
    Settings(folder / "config" / "Veruduva" / "settings.json", {}).setString("teacherLanguage", "en");
    const std::map<std::string, std::string> variables = {
        {"HOME", (folder / "home").string()},
        {"XDG_CONFIG_HOME", (folder / "config").string()},
        {"VERUDUVA_HOME", (folder / "support").string()},
        {"VERUDUVA_SYNC_DIR", (folder / "shared").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VELLORIN_DRAWN_FD", std::to_string(toldOn)}};
    if (execToDrawnDeckList(variables) < 0) {
        state.SkipWithError("the program did not draw its deck list");
        return;
    }
    for (auto _ : state) {
        const double seconds = execToDrawnDeckList(variables);
        if (seconds < 0) {
            state.SkipWithError("the program did not draw its deck list");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_ExecToDrawnDeckList)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

} // namespace
} // namespace vellorin
