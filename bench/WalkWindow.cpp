// The window's walk of a starter deck as a learner meets it: the walk screen
// over a real walk engine, the tutor's lines played to the sound server, the
// learner's answers said by espeak-ng into a virtual microphone and heard by
// the listener's own capture, and the loopback stand-in of the tutor service
// grading them against the card's answer. Each starter deck (English, French)
// is walked answered right, answered wrong, and told to stop as an answer and
// after a verdict. Reports the answers graded correct, those recorded as a
// failure though nothing expected was heard, how long a spoken stop takes to
// end the walk, and the time from the end of an answer to the verdict's first
// audio.
//
// Needs a display and the private sound server of tests/with-pulse.sh:
//     bash tests/with-xvfb.sh bash tests/with-pulse.sh build/bench/bench_WalkWindow
// VELLORIN_BENCH_LANGUAGE=en (or fr) walks one deck, VELLORIN_BENCH_SCRIPTS some
// of the scripts; VELLORIN_SCREENSHOT_DIR receives the walk window mid-walk and
// VELLORIN_BENCH_LOG_DIR the diagnostics log.
#include "cli/SelfTest.hpp"
#include "cli/WalkHarness.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/MacTutorAudio.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "live/walk/Microphone.hpp"
#include "tests/live/client/LoopbackService.hpp"
#include "tests/live/speech/VirtualMicrophone.hpp"
#include "ui/ScreenRegistry.hpp"
#include "ui/walk/TutorReviewView.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <numeric>

namespace {

using namespace vellorin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = TutorEngine::Phase::Kind;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The tutor's output: the application's player, with when each line began and ended.
class TimedAudio final : public TutorAudio {
public:
    std::function<void(const std::filesystem::path&)> began, ended;
    void beginSession() override { player.beginSession(); }
    void endSession() override { player.endSession(); }
    QCoro::Task<> play(std::filesystem::path url) override {
        if (began) began(url);
        co_await player.play(url);
        if (ended) ended(url);
    }
    void stopPlayback() override { player.stopPlayback(); }
    bool canPlay() const override { return player.canPlay(); }

private:
    MacTutorAudio player;
};

enum class Script { right, wrong, stopAsAnswer, stopAfterVerdict };

const char* scriptName(Script script) {
    switch (script) {
    case Script::right: return "answered right";
    case Script::wrong: return "answered wrong";
    case Script::stopAsAnswer: return "stop as an answer";
    case Script::stopAfterVerdict: return "stop after a verdict";
    }
    return "";
}

// espeak-ng's takes of what the learner says, made once each, without the
// silence espeak-ng leaves after the words (the answer ends where its words do).
class Takes {
public:
    explicit Takes(std::filesystem::path folder) : folder(std::move(folder)) {}
    std::filesystem::path of(const std::string& text, const std::string& voice) {
        auto& path = made[voice + "\n" + text];
        if (!path.empty()) return path;
        const auto raw = folder / fmt::format("raw-{}.wav", made.size());
        path = folder / fmt::format("take-{}.wav", made.size());
        QProcess::execute("espeak-ng", {"-v", QString::fromStdString(voice), "-w", QString::fromStdString(raw.string()),
                                        QString::fromStdString(text)});
        QProcess::execute("sox", {QString::fromStdString(raw.string()), QString::fromStdString(path.string()), "reverse",
                                  "silence", "1", "0.01", "0.5%", "reverse"});
        return path;
    }

private:
    std::filesystem::path folder;
    std::map<std::string, std::filesystem::path> made;
};

struct Walked {
    std::string language;
    Script script;
    std::vector<TutorEngine::Result> results;
    std::string endReason; // how the phase ended: finished or failed
    int asks = 0;          // questions played, asked again included
    std::vector<double> answerToVerdict;
    std::optional<double> stopToEnd; // from the end of the spoken stop to the finished phase
    double seconds = 0;
};

// The learner: listens to the tutor's lines and, after each, says what the script has him say.
struct Learner {
    Learner(Script script, std::string language, Takes& takes, TutorEngine& engine, Walked& walked)
        : script(script), voice(language == "en" ? "en-us" : "fr"), stop(language == "en" ? "let's stop" : "on arrête"),
          takes(takes), engine(&engine), walked(&walked) {
        const auto& cards = StarterDeck::cards(language == "en" ? TeacherLanguage::en : TeacherLanguage::fr);
        deck.assign(cards.begin(), cards.end());
    }
    Script script;
    std::string voice, stop;
    int stopAt = 1; // the place in the walk (from 0) of the card where he says stop
    std::vector<StarterDeck::Card> deck;
    Takes& takes;
    testing::VirtualMicrophone microphone;
    TutorEngine* engine = nullptr;
    bool awaitingVerdict = false;
    std::optional<Clock::time_point> answerEnded, stopEnded, finishedAt;
    bool stopSaid = false, saying = false, stopPending = false;
    Walked* walked = nullptr;
    bool ended() const {
        return engine->phase().kind == Kind::finished || engine->phase().kind == Kind::failed;
    }

    std::string answerFor(const BundleCard& card) const {
        if (script == Script::wrong) {
            // Another card's answer: heard, and wrong.
            for (size_t i = 0; i < deck.size(); ++i)
                if (deck[i].back == card.expected_answer) return std::string(deck[(i + 7) % deck.size()].back);
        }
        return card.expected_answer;
    }

    void sayLater(const std::string& text, bool isStop) {
        const auto take = takes.of(text, voice);
        // The walk hears again 0.35 s after its line; a learner takes a moment more.
        QTimer::singleShot(450ms, [this, take, isStop] {
            microphone.say(take);
            saying = true;
            stopPending = isStop;
        });
    }

    void lineEnded() {
        if (ended()) return;
        const Kind kind = engine->phase().kind;
        if (kind == Kind::asking && engine->current()) {
            ++walked->asks;
            const bool stopHere = script == Script::stopAsAnswer && engine->index() == stopAt && !stopSaid;
            sayLater(stopHere ? stop : answerFor(*engine->current()), stopHere);
        } else if (kind == Kind::feedback && script == Script::stopAfterVerdict && engine->index() == stopAt &&
                   !stopSaid) {
            sayLater(stop, true);
        }
    }

    // Polled: the end of what he said.
    void poll() {
        if (saying && !microphone.saying()) {
            saying = false;
            if (stopPending) {
                stopSaid = true;
                stopEnded = Clock::now();
            } else {
                answerEnded = Clock::now();
                awaitingVerdict = true;
            }
        }
        if (!finishedAt && ended()) finishedAt = Clock::now();
    }
};

struct Totals {
    std::vector<Walked> walks;
};

std::string unmatched(const std::string& language) {
    return unmatchedSpeechMarker(language);
}

Walked walkDeck(const std::string& language, Script script, Takes& takes, test::LoopbackService& service,
                SelfTest::Sandbox& sandbox, int number, bool screenshot) {
    const TeacherLanguage teacher = language == "en" ? TeacherLanguage::en : TeacherLanguage::fr;
    TeacherLanguage::setOverride(teacher);
    SelfTest::Home& home = sandbox.enter(fmt::format("walk-{}", number));
    CollectionSetup::startSample(home.support, teacher);
    AppModel model(*home.sync);
    model.reload();

    auto client = std::make_shared<VeruduvaClient>(service.base(), false, ServiceTransport::shared(), std::nullopt,
                                                   [] { return Keychain::Read::found("stand-in-token"); });
    TutorEngine::EarsFactory microphone = [] { return Microphone::open(); };
    TutorEngine::Parts parts;
    parts.supportDir = home.support;
    parts.sync = home.sync.get();
    auto audio = std::make_shared<TimedAudio>();
    TutorEngine::Dives dives{model.dives(), &AppModel::diveImage, std::nullopt};
    const std::string deck(StarterDeck::deckName(teacher));
    TutorEngine engine(model, audio, deck, std::nullopt, dives, CLI::walkService(client, home.support, *home.sync, microphone),
                       parts);

    Walked walked{language, script, {}, {}, 0, {}, std::nullopt, 0};
    // Made before the walk opens the microphone, whose source it sets.
    Learner learner(script, language, takes, engine, walked);
    audio->began = [&](const std::filesystem::path&) {
        if (learner.awaitingVerdict && engine.phase().kind == Kind::feedback) {
            learner.awaitingVerdict = false;
            if (learner.answerEnded) walked.answerToVerdict.push_back(secondsBetween(*learner.answerEnded, Clock::now()));
        }
    };
    audio->ended = [&](const std::filesystem::path&) { learner.lineEnded(); };

    // The window's own walk screen, which starts the walk when shown.
    std::unique_ptr<QWidget> screen(ScreenRegistry::application().makeWalk({model, engine, [] {}}));
    screen->resize(1000, 720);
    screen->setWindowTitle(QString::fromStdString(fmt::format("{} walk, {}", language, scriptName(script))));
    bool shot = !screenshot;
    QObject::connect(&engine, &TutorEngine::changed, screen.get(), [&] {
        auto* view = dynamic_cast<TutorReviewView*>(screen.get());
        if (shot || engine.phase().kind != Kind::feedback || engine.index() < 2 || !view || !view->walking() ||
            !view->walking()->verdictShown())
            return;
        shot = true;
        // At once: the learner's takes are made on this thread and would hold the screen back.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        screen->repaint();
        if (const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR")) {
            screen->grab().toImage().save(QString("%1/walk-window-%2.png").arg(dir, QString::fromStdString(language)));
            QProcess::execute("import", {"-window", "root",
                                         QString("%1/walk-screen-%2.png").arg(dir, QString::fromStdString(language))});
        }
    });
    const auto started = Clock::now();
    screen->show();
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] { learner.poll(); });
    poller.start(5);
    QElapsedTimer clock;
    clock.start();
    // A card graded 1 comes back within the walk; a verdict per card of the first day is enough, and a
    // few wrong ones.
    const int verdictLimit = script == Script::wrong ? 8 : 20;
    bool stopped = false;
    while (!learner.ended() || engine.running()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool enough = int(engine.results().size()) >= verdictLimit;
        if ((enough || clock.elapsed() > 15 * 60 * 1000) && !stopped) {
            stopped = true;
            engine.stop();
        }
    }
    learner.poll();
    poller.stop();
    walked.seconds = secondsBetween(started, Clock::now());
    walked.results = engine.results();
    walked.endReason = engine.lastReport() ? engine.lastReport()->endReason : std::string("(no report)");
    if (learner.stopEnded && learner.finishedAt) walked.stopToEnd = secondsBetween(*learner.stopEnded, *learner.finishedAt);
    screen.reset();
    TeacherLanguage::setOverride(std::nullopt);
    return walked;
}

std::string share(size_t n, size_t d) {
    return d ? fmt::format("{:.1f} % ({}/{})", 100.0 * double(n) / double(d), n, d) : "—";
}

void printRow(const Walked& w) {
    {
        size_t correct = 0, wrong = 0, unheard = 0;
        for (const auto& r : w.results) {
            correct += r.outcome.verdict == "correct";
            wrong += r.outcome.verdict == "wrong";
            unheard += r.grade == 1 && (r.transcript.empty() || r.transcript == unmatched(w.language));
        }
        fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} | {} | {:.0f} |\n", w.language, scriptName(w.script),
                   w.results.size(), share(correct, w.results.size()), share(wrong, w.results.size()), unheard, w.asks,
                   w.endReason, w.stopToEnd ? fmt::format("{:.2f} s", *w.stopToEnd) : "—", w.seconds);
    }
}

const char* header = "\n| deck | script | verdicts | graded correct | graded wrong | failures on unheard speech | "
                     "asks | end | stop to the end | s |\n|---|---|---|---|---|---|---|---|---|---|\n";

void report(const std::vector<Walked>& walks) {
    fmt::print("{}", header);
    for (const auto& w : walks) printRow(w);
    fmt::print("\nheard as (deck, script: said -> transcript, verdict/grade):\n");
    for (const auto& w : walks)
        for (const auto& r : w.results)
            fmt::print("  {} {}: {} -> «{}» {}/{}\n", w.language, scriptName(w.script), r.card.expected_answer,
                       r.transcript, r.outcome.verdict, r.grade);
    std::vector<double> latencies;
    for (const auto& w : walks) latencies.insert(latencies.end(), w.answerToVerdict.begin(), w.answerToVerdict.end());
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const double mean = std::accumulate(latencies.begin(), latencies.end(), 0.0) / double(latencies.size());
        fmt::print("\nend of an answer to the verdict's first audio over {} answers: mean {:.2f} s, median {:.2f} s, "
                   "90th percentile {:.2f} s, longest {:.2f} s\n",
                   latencies.size(), mean, latencies[latencies.size() / 2],
                   latencies[std::min(latencies.size() - 1, latencies.size() * 9 / 10)], latencies.back());
    }
}

void WalkWindow(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_WalkWindow";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    if (!testing::VirtualMicrophone::available()) {
        state.SkipWithError("needs the private sound server of tests/with-pulse.sh");
        return;
    }
    const char* only = std::getenv("VELLORIN_BENCH_LANGUAGE");
    const char* scripts = std::getenv("VELLORIN_BENCH_SCRIPTS");
    for (auto _ : state) {
        SelfTest::Sandbox sandbox("walkwindow", "Walk Window");
        Takes takes(sandbox.folder());
        test::LoopbackService service(std::chrono::hours(2));
        std::vector<Walked> walks;
        int number = 0;
        for (const std::string language : {"en", "fr"}) {
            if (only && language != only) continue;
            for (Script script : {Script::right, Script::wrong, Script::stopAsAnswer, Script::stopAfterVerdict}) {
                // VELLORIN_BENCH_SCRIPTS="right wrong stop-answer stop-verdict" walks some of them.
                static const char* names[] = {"right", "wrong", "stop-answer", "stop-verdict"};
                if (scripts && std::string(scripts).find(names[int(script)]) == std::string::npos) continue;
                walks.push_back(walkDeck(language, script, takes, service, sandbox, number++, script != Script::stopAsAnswer && script != Script::stopAfterVerdict));
                fmt::print("{}", header);
                printRow(walks.back());
                std::fflush(stdout);
            }
        }
        report(walks);
        // The diagnostics log of the walks, which the sandbox would take with it.
        if (const char* keep = std::getenv("VELLORIN_BENCH_LOG_DIR"))
            for (const auto& entry : std::filesystem::directory_iterator(sandbox.folder()))
                if (entry.path().extension() == ".log" || entry.path().extension() == ".jsonl")
                    std::filesystem::copy_file(entry.path(), std::filesystem::path(keep) / entry.path().filename(),
                                               std::filesystem::copy_options::overwrite_existing);
    }
}

BENCHMARK(WalkWindow)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
