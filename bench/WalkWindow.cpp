// The window's walk of a starter deck as a learner meets it: the walk screen
// over a real walk engine, the tutor's lines played to the sound server, the
// learner's answers said into a virtual microphone and heard by the
// listener's own capture, and the loopback stand-in of the tutor service
// grading them against the card's answer.
//
// Each starter deck (English, French) is walked by voice sets of two parts:
// the voices the recognizer was tuned on, and held-out ones it never was
// (flite's slt and rms, other espeak-ng voices at 130 to 200 words a minute),
// each answer said by the next voice of its set; in a quiet room (a pink
// floor at -60 dBFS) and in pink noise at 20 and 10 dB under the answers'
// level. Scripts: every answer right, every answer wrong, and each command
// phrase of the walk's rules in each place it may be said (a stop as an
// answer and after a verdict, a keep and a conversation after a verdict, a
// conversation asked for at the end of an answer).
//
// Reports per language, part, voice family and room: right answers graded
// correct, wrong ones graded correct, reviews recorded for answers that were
// not heard, cards the walk left ungraded for not hearing them, the most times one card
// was asked, the commands that did what they say, other speech taken for a
// command, and how long a spoken stop takes to end the walk; then the time
// from the end of an answer to the verdict's first audio.
//
// Needs a display and the private sound server of tests/with-pulse.sh:
//     bash tests/with-xvfb.sh bash tests/with-pulse.sh build/bench/bench_WalkWindow
// Every selection below defaults to all of it; a space-separated list picks some:
//     VELLORIN_BENCH_LANGUAGE  en fr
//     VELLORIN_BENCH_PARTS     tuned held-out
//     VELLORIN_BENCH_FAMILIES  espeak-ng flite
//     VELLORIN_BENCH_ROOMS     quiet 20 10
//     VELLORIN_BENCH_SCRIPTS   right wrong stop-answer stop-verdict keep dive answer-dive
// VELLORIN_BENCH_CARDS caps the verdicts of a right walk (20), VELLORIN_BENCH_PHRASES the
// phrases of each command script (all); VELLORIN_SCREENSHOT_DIR receives the walk
// window mid-walk and VELLORIN_BENCH_LOG_DIR the diagnostics log.
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/MacTutorAudio.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "live/walk/Microphone.hpp"
#include "tests/live/client/LoopbackService.hpp"
#include "tests/live/speech/VirtualMicrophone.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/walk/TutorReviewView.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <numeric>
#include <set>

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


enum class Script { right, wrong, stopAsAnswer, stopAfterVerdict, keep, dive, answerDive };
const char* scriptNames[] = {"right", "wrong", "stop-answer", "stop-verdict", "keep", "dive", "answer-dive"};

const char* scriptName(Script script) {
    switch (script) {
    case Script::right: return "answered right";
    case Script::wrong: return "answered wrong";
    case Script::stopAsAnswer: return "stop as an answer";
    case Script::stopAfterVerdict: return "stop after a verdict";
    case Script::keep: return "keep after a verdict";
    case Script::dive: return "conversation after a verdict";
    case Script::answerDive: return "conversation at the end of an answer";
    }
    return "";
}

// The command phrases of the walk's rules as a learner says them, in each deck's language.
struct Phrases {
    std::vector<std::string> stops, keeps, dives, answerDives;
};

const Phrases& phrasesOf(const std::string& language) {
    static const Phrases french{
        {"on arrête", "on s'arrête", "arrête la révision", "arrête les révisions", "arrête la balade",
         "arrête la session", "arrête tout", "arrête-toi", "stop la révision", "stop la balade", "stop tout",
         "on stoppe", "j'arrête", "je m'arrête", "on peut arrêter", "tu peux arrêter", "arrête s'il te plaît"},
        {"garde-la", "garde-le", "gardes-la", "gardes-le", "note-la", "note-le", "mets-la de côté", "plus tard",
         "pour plus tard", "à la fin", "pour la fin", "on en parle à la fin", "on en parle plus tard",
         "on en parlera à la fin", "on en parlera plus tard", "on en reparle à la fin", "on en reparlera",
         "on en reparle plus tard", "tout à l'heure"},
        {"on creuse", "en creuse", "creusons", "on peut creuser", "creuse", "raconte", "explique", "raconte-moi",
         "explique-moi", "dis-m'en plus", "dis-moi en plus", "parle-m'en", "on en parle", "en savoir plus",
         "j'aimerais en savoir plus", "je veux en savoir plus", "approfondis", "on approfondit"},
        {"on creuse", "en creuse", "creusons", "on peut creuser", "explique-moi", "explique-le-moi",
         "explique-la-moi", "raconte-moi", "dis-m'en plus", "dis-moi en plus", "parle-m'en", "on en parle"}};
    static const Phrases english{
        {"let's stop", "stop the review", "stop the walk", "stop the session", "stop reviewing", "end the review",
         "end the session", "stop everything"},
        {"later", "save it", "save it for later", "keep it", "keep it for later", "keep it for the end", "at the end",
         "for the end", "let's talk about it later"},
        {"tell me more", "dig deeper", "dig in", "explain", "explain it", "talk about it", "let's talk about it"},
        {"tell me more", "explain it", "explain it to me", "dig deeper", "let's talk about it"}};
    return language == "en" ? english : french;
}

struct Voice {
    std::string name;   // "fr+f2", "slt"
    bool flite = false; // else espeak-ng
    int speed = 175;    // words a minute (espeak-ng)
};

struct VoiceSet {
    std::string language, part, family;
    std::vector<Voice> voices; // one answer each in turn
};

const std::vector<VoiceSet>& voiceSets() {
    static const std::vector<VoiceSet> sets{
        {"en", "tuned", "espeak-ng", {{"en-us"}}},
        {"en", "held-out", "espeak-ng", {{"en-gb-scotland", false, 140}, {"en-029+f2", false, 190}, {"en-us+m7", false, 160}}},
        {"en", "held-out", "flite", {{"slt", true}, {"rms", true}}},
        {"fr", "tuned", "espeak-ng", {{"fr"}}},
        {"fr", "held-out", "espeak-ng", {{"fr+f2", false, 150}, {"fr-be", false, 190}, {"fr+m7", false, 130}}},
    };
    return sets;
}

// Every take is said at this level (RMS), whatever the voice's own; rooms are set against it.
constexpr double speechLevel = 0.05;

struct Room {
    std::string name;
    double noise; // RMS of the room's pink noise
};

const std::vector<Room>& rooms() {
    static const std::vector<Room> all{{"quiet", testing::VirtualMicrophone::roomNoise},
                                       {"pink 20 dB", speechLevel / 10.0},
                                       {"pink 10 dB", speechLevel / std::sqrt(10.0)}};
    return all;
}

double rmsOf(const std::filesystem::path& file) {
    QProcess sox;
    sox.start("sox", {QString::fromStdString(file.string()), "-n", "stat"});
    sox.waitForFinished(10'000);
    const auto found =
        QRegularExpression(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))").match(QString::fromUtf8(sox.readAllStandardError()));
    return found.hasMatch() ? found.captured(1).toDouble() : 0.0;
}

// The takes of what the learner says, made once each: the voice's words without
// the silence around them (the room's own sound surrounds them), at the learner's level.
class Takes {
public:
    explicit Takes(std::filesystem::path folder) : folder(std::move(folder)) {}
    std::filesystem::path of(const std::string& text, const Voice& voice) {
        auto& path = made[fmt::format("{}/{}\n{}", voice.name, voice.speed, text)];
        if (!path.empty()) return path;
        const size_t n = made.size();
        const auto raw = folder / fmt::format("raw-{}.wav", n), bare = folder / fmt::format("bare-{}.wav", n);
        path = folder / fmt::format("take-{}.wav", n);
        const QString said = QString::fromStdString(text);
        if (voice.flite)
            QProcess::execute("flite", {"-voice", QString::fromStdString(voice.name), "-t", said, "-o",
                                        QString::fromStdString(raw.string())});
        else
            QProcess::execute("espeak-ng", {"-v", QString::fromStdString(voice.name), "-s", QString::number(voice.speed),
                                            "-w", QString::fromStdString(raw.string()), said});
        QProcess::execute("sox", {QString::fromStdString(raw.string()), QString::fromStdString(bare.string()),
                                  "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse"});
        const double level = rmsOf(bare);
        QProcess::execute("sox", {QString::fromStdString(bare.string()), QString::fromStdString(path.string()), "vol",
                                  QString::number(level > 0 ? speechLevel / level : 1.0)});
        return path;
    }

private:
    std::filesystem::path folder;
    std::map<std::string, std::filesystem::path> made;
};

// One walk to make: who says what, where.
struct Plan {
    const VoiceSet* voices;
    const Room* room;
    Script script;
    std::vector<std::string> phrases; // the commands said, in turn; a stop script says one
};

struct Walked {
    Plan plan;
    std::vector<TutorEngine::Result> results;
    std::string endReason;
    std::map<int64_t, int> asks; // per card, asked again included
    int answers = 0;             // answers said (commands as an answer included)
    int unheard = 0;             // cards the walk left ungraded, their answers not heard
    int falseCommands = 0;       // ordinary answers or silence taken for a command
    std::vector<std::string> done, missed; // command phrases that did, or did not, do what they say
    std::vector<double> answerToVerdict;
    std::optional<double> stopToEnd; // from the end of the spoken stop to the finished phase
    double seconds = 0;
};

// What the walk last logged hearing, for a command that did not do what it says.
std::string lastHeard() {
    const auto lines = Diag::recent(12);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto at = line->find("heard \"");
        if (at != std::string::npos) return " (" + line->substr(at) + ")";
    }
    return {};
}

// The learner: listens to the tutor's lines and, after each, says what the plan has him say.
struct Learner {
    Learner(const Plan& plan, Takes& takes, TutorEngine& engine, Walked& walked)
        : plan(plan), takes(takes), microphone(plan.room->noise), engine(&engine), walked(&walked) {
        const auto& cards =
            StarterDeck::cards(plan.voices->language == "en" ? TeacherLanguage::en : TeacherLanguage::fr);
        deck.assign(cards.begin(), cards.end());
    }
    const Plan& plan;
    std::vector<StarterDeck::Card> deck;
    Takes& takes;
    testing::VirtualMicrophone microphone;
    TutorEngine* engine = nullptr;
    Walked* walked = nullptr;
    size_t voiceTurn = 0, phraseTurn = 0;
    size_t answeredVerdict = SIZE_MAX; // the verdict (by the count of results) replied to last
    bool awaitingVerdict = false;
    std::optional<Clock::time_point> answerEnded, stopEnded, finishedAt;
    bool stopSaid = false, saying = false, stopPending = false, missedStop = false;
    // A keep or conversation said and not yet seen done; the keep's card.
    std::optional<std::string> pending;
    int64_t pendingCard = 0;
    bool keepsChecked = true;
    size_t seenKept = 0;
    bool ended() const { return engine->phase().kind == Kind::finished || engine->phase().kind == Kind::failed; }
    bool phrasesLeft() const { return phraseTurn < plan.phrases.size(); }

    std::string answerFor(const BundleCard& card) const {
        if (plan.script == Script::wrong) {
            // Another card's answer: heard, and wrong.
            for (size_t i = 0; i < deck.size(); ++i)
                if (deck[i].back == card.expected_answer) return std::string(deck[(i + 7) % deck.size()].back);
        }
        return card.expected_answer;
    }

    void sayLater(const std::string& text, bool isStop) {
        const Voice& voice = plan.voices->voices[voiceTurn++ % plan.voices->voices.size()];
        const auto take = takes.of(text, voice);
        // The walk hears again 0.35 s after its line; a learner takes a moment more.
        QTimer::singleShot(450ms, [this, take, isStop] {
            microphone.say(take);
            saying = true;
            stopPending = isStop;
        });
    }

    // A keep is seen done once the walk moves on with the card kept.
    void settleKeep() {
        if (!pending || plan.script != Script::keep) return;
        const auto& kept = engine->kept();
        if (std::find(kept.begin(), kept.end(), pendingCard) != kept.end()) walked->done.push_back(*pending);
        else walked->missed.push_back(*pending + lastHeard());
        pending.reset();
    }

    void missPending() {
        if (pending) walked->missed.push_back(*pending + lastHeard());
        pending.reset();
    }

    void lineEnded() {
        if (ended()) return;
        const Kind kind = engine->phase().kind;
        if (kind == Kind::asking && engine->current()) {
            // A stop that was said and the walk went on: missed, and nothing more to see.
            if (stopSaid) {
                missedStop = true;
                return;
            }
            settleKeep();
            missPending(); // a conversation asked for and never opened
            ++walked->asks[engine->current()->cid];
            ++walked->answers;
            const std::string answer = answerFor(*engine->current());
            if (plan.script == Script::stopAsAnswer && !stopSaid) {
                sayLater(plan.phrases.front(), true);
            } else if (plan.script == Script::answerDive && phrasesLeft()) {
                pending = plan.phrases[phraseTurn++];
                sayLater(answer + ", " + *pending, false);
            } else {
                sayLater(answer, false);
            }
        } else if (kind == Kind::feedback && engine->results().size() != answeredVerdict) {
            // One reply a verdict: the walk's own answer to it (the keep line) is no new verdict.
            answeredVerdict = engine->results().size();
            if (plan.script == Script::stopAfterVerdict && !stopSaid) {
                sayLater(plan.phrases.front(), true);
            } else if ((plan.script == Script::keep || plan.script == Script::dive) && phrasesLeft()) {
                pending = plan.phrases[phraseTurn++];
                pendingCard = engine->current() ? engine->current()->cid : 0;
                sayLater(*pending, false);
            }
        }
    }

    // On every change of the walk: a conversation opened.
    void changed() {
        if (engine->phase().kind != Kind::diving || !engine->dive()) return;
        auto dive = engine->dive();
        if (pending && (plan.script == Script::dive || plan.script == Script::answerDive)) {
            walked->done.push_back(*pending);
            pending.reset();
        } else if (!pending && plan.script != Script::keep) {
            ++walked->falseCommands;
        }
        // Seen: the conversation itself is not what is measured here.
        QTimer::singleShot(300ms, [dive] { dive->hangUp(DiveSession::Ending::next); });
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

std::optional<std::string> envList(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(std::string(" ") + value + " ") : std::nullopt;
}

bool picked(const char* variable, const std::string& item) {
    auto list = envList(variable);
    return !list || list->find(" " + item + " ") != std::string::npos;
}

Walked walkDeck(const Plan& plan, Takes& takes, test::LoopbackService& service, SelfTest::Sandbox& sandbox,
                int number, bool screenshot) {
    const std::string& language = plan.voices->language;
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
    TutorEngine engine(model, audio, deck, std::nullopt, dives,
                       CLI::walkService(client, home.support, *home.sync, microphone), parts);

    Walked walked{plan};
    // Made before the walk opens the microphone, whose source it sets.
    Learner learner(plan, takes, engine, walked);
    audio->began = [&](const std::filesystem::path&) {
        if (learner.awaitingVerdict && engine.phase().kind == Kind::feedback) {
            learner.awaitingVerdict = false;
            if (learner.answerEnded) walked.answerToVerdict.push_back(secondsBetween(*learner.answerEnded, Clock::now()));
        }
    };
    audio->ended = [&](const std::filesystem::path&) { learner.lineEnded(); };

    // The window's own walk screen, which starts the walk when shown.
    registerWalkScreen(ScreenRegistry::application());
    std::unique_ptr<QWidget> screen(ScreenRegistry::application().makeWalk({model, engine, [] {}}));
    screen->resize(1000, 720);
    screen->setWindowTitle(QString::fromStdString(fmt::format("{} walk, {}", language, scriptName(plan.script))));
    bool shot = !screenshot;
    QObject::connect(&engine, &TutorEngine::changed, screen.get(), [&] {
        learner.changed();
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
    // few wrong ones. A command script ends once its last phrase was seen to work or not.
    const char* cards = std::getenv("VELLORIN_BENCH_CARDS");
    const int verdictLimit = plan.script == Script::wrong ? 8 : plan.script == Script::right && cards ? std::atoi(cards) : 20;
    const bool commands = plan.script == Script::keep || plan.script == Script::dive || plan.script == Script::answerDive;
    bool stopped = false;
    while (!learner.ended() || engine.running()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        const bool enough = int(engine.results().size()) >= verdictLimit || learner.missedStop ||
                            (commands && !learner.phrasesLeft() && !learner.pending && !learner.saying &&
                             engine.phase().kind == Kind::asking);
        if ((enough || clock.elapsed() > 15 * 60 * 1000) && !stopped) {
            stopped = true;
            learner.settleKeep();
            engine.stop();
        }
    }
    learner.poll();
    learner.settleKeep();
    learner.missPending();
    poller.stop();
    walked.seconds = secondsBetween(started, Clock::now());
    walked.results = engine.results();
    walked.unheard = int(engine.notHeard().size());
    walked.endReason = engine.lastReport() ? engine.lastReport()->endReason : std::string("(no report)");
    const bool stopScript = plan.script == Script::stopAsAnswer || plan.script == Script::stopAfterVerdict;
    if (stopScript && walked.endReason == "voice_stopped" && learner.stopSaid)
        walked.done.push_back(plan.phrases.front());
    else if (stopScript)
        walked.missed.push_back(plan.phrases.front() + lastHeard());
    else if (walked.endReason == "voice_stopped")
        ++walked.falseCommands;
    if (plan.script == Script::right || plan.script == Script::wrong) walked.falseCommands += int(engine.kept().size());
    if (learner.stopEnded && learner.finishedAt && walked.endReason == "voice_stopped") walked.stopToEnd = secondsBetween(*learner.stopEnded, *learner.finishedAt);
    screen.reset();
    TeacherLanguage::setOverride(std::nullopt);
    return walked;
}

std::string share(size_t n, size_t d) {
    return d ? fmt::format("{:.1f} % ({}/{})", 100.0 * double(n) / double(d), n, d) : "—";
}

// What a row adds up: the walks of one language, part, voice family and room.
struct Row {
    size_t right = 0, rightCorrect = 0, wrong = 0, wrongCorrect = 0, unheardReviews = 0, unheard = 0;
    int maxAsks = 0;
    size_t commands = 0, commandsDone = 0, answers = 0, falseCommands = 0;
    std::optional<double> stopAsAnswer, stopAfterVerdict; // the longest

    void add(const Walked& w) {
        const std::string marker = unmatchedSpeechMarker(w.plan.voices->language);
        for (const auto& r : w.results) {
            // The learner always says something: an empty or unmatched transcript was not heard.
            unheardReviews += r.transcript.empty() || r.transcript == marker;
            if (w.plan.script == Script::right) {
                ++right;
                rightCorrect += r.outcome.verdict == "correct";
            } else if (w.plan.script == Script::wrong) {
                ++wrong;
                wrongCorrect += r.outcome.verdict == "correct";
            }
        }
        unheard += w.unheard;
        for (const auto& [card, asked] : w.asks) maxAsks = std::max(maxAsks, asked);
        commands += w.done.size() + w.missed.size();
        commandsDone += w.done.size();
        if (w.plan.script == Script::right || w.plan.script == Script::wrong) {
            answers += w.answers;
            falseCommands += w.falseCommands;
        }
        auto& longest = w.plan.script == Script::stopAsAnswer ? stopAsAnswer : stopAfterVerdict;
        if (w.stopToEnd && (w.plan.script == Script::stopAsAnswer || w.plan.script == Script::stopAfterVerdict))
            longest = std::max(longest.value_or(0.0), *w.stopToEnd);
    }
};

std::string rowKey(const Plan& plan) {
    return fmt::format("| {} | {} | {} | {} |", plan.voices->language, plan.voices->part, plan.voices->family,
                       plan.room->name);
}

const char* header =
    "\n| deck | part | voices | room | right graded correct | wrong graded correct | reviews for unheard answers | "
    "cards left not heard (no review) | most asks of a card | commands that did what they say | other speech taken for a "
    "command | stop to the end, as an answer / after a verdict (longest) |\n"
    "|---|---|---|---|---|---|---|---|---|---|---|---|\n";

void printRow(const std::string& key, const Row& row) {
    auto seconds = [](const std::optional<double>& s) { return s ? fmt::format("{:.2f} s", *s) : std::string("—"); };
    fmt::print("{} {} | {} | {} | {} | {} | {} | {} | {} / {} |\n", key, share(row.rightCorrect, row.right),
               share(row.wrongCorrect, row.wrong), row.unheardReviews, row.unheard, row.maxAsks,
               share(row.commandsDone, row.commands), share(row.falseCommands, row.answers), seconds(row.stopAsAnswer),
               seconds(row.stopAfterVerdict));
}

void report(const std::vector<Walked>& walks) {
    std::vector<std::string> order;
    std::map<std::string, Row> rows;
    for (const auto& w : walks) {
        const std::string key = rowKey(w.plan);
        if (!rows.contains(key)) order.push_back(key);
        rows[key].add(w);
    }
    fmt::print("{}", header);
    for (const auto& key : order) printRow(key, rows[key]);
    fmt::print("\nheard as (deck, part, voices, room, script: said -> transcript, verdict/grade):\n");
    for (const auto& w : walks)
        for (const auto& r : w.results)
            if (r.outcome.verdict != (w.plan.script == Script::wrong ? "wrong" : "correct"))
                fmt::print("  {} {}: {} -> «{}» {}/{}\n", rowKey(w.plan), scriptName(w.plan.script),
                           r.card.expected_answer, r.transcript, r.outcome.verdict, gradeNumber(r.grade));
    fmt::print("\ncommands that did not do what they say:\n");
    for (const auto& w : walks)
        for (const auto& phrase : w.missed) fmt::print("  {} {}: «{}»\n", rowKey(w.plan), scriptName(w.plan.script), phrase);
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

// The walks the selection asks for: per voice set and room, each script, a stop script once per phrase,
// the other command scripts a card's worth of phrases per walk.
std::vector<Plan> plans() {
    std::vector<Plan> all;
    const char* limit = std::getenv("VELLORIN_BENCH_PHRASES");
    for (const auto& voices : voiceSets()) {
        if (!picked("VELLORIN_BENCH_LANGUAGE", voices.language) || !picked("VELLORIN_BENCH_PARTS", voices.part) ||
            !picked("VELLORIN_BENCH_FAMILIES", voices.family))
            continue;
        const Phrases& phrases = phrasesOf(voices.language);
        for (const auto& room : rooms()) {
            const std::string level = room.name == "quiet" ? "quiet" : room.name.substr(5, 2);
            if (!picked("VELLORIN_BENCH_ROOMS", level)) continue;
            for (int s = 0; s < 7; ++s) {
                const auto script = Script(s);
                if (!picked("VELLORIN_BENCH_SCRIPTS", scriptNames[s])) continue;
                const std::vector<std::string>* said = script == Script::stopAsAnswer || script == Script::stopAfterVerdict
                                                           ? &phrases.stops
                                                       : script == Script::keep ? &phrases.keeps
                                                       : script == Script::dive ? &phrases.dives
                                                       : script == Script::answerDive ? &phrases.answerDives
                                                                                      : nullptr;
                if (!said) {
                    all.push_back({&voices, &room, script, {}});
                    continue;
                }
                const size_t count = limit ? std::min<size_t>(said->size(), std::atoi(limit)) : said->size();
                const size_t perWalk = script == Script::stopAsAnswer || script == Script::stopAfterVerdict ? 1 : 10;
                for (size_t from = 0; from < count; from += perWalk)
                    all.push_back({&voices, &room, script,
                                   {said->begin() + from, said->begin() + std::min(count, from + perWalk)}});
            }
        }
    }
    return all;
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
    for (auto _ : state) {
        SelfTest::Sandbox sandbox("walkwindow", "Walk Window");
        Takes takes(sandbox.folder());
        test::LoopbackService service(std::chrono::hours(2));
        std::vector<Walked> walks;
        std::set<std::string> shot;
        int number = 0;
        for (const Plan& plan : plans()) {
            const bool screenshot = plan.script == Script::right && shot.insert(plan.voices->language).second;
            walks.push_back(walkDeck(plan, takes, service, sandbox, number++, screenshot));
            const Walked& w = walks.back();
            fmt::print("{} {} ({}): {} verdicts, end {}, commands {}/{}, {:.0f} s\n", rowKey(plan), scriptName(plan.script),
                       fmt::join(plan.phrases, ", "), w.results.size(), w.endReason, w.done.size(),
                       w.done.size() + w.missed.size(), w.seconds);
            std::fflush(stdout);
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
