// Scripted parts of a walk for tests: ears that hear what the test says,
// audio that plays nothing, a preparer that writes small clips, a service
// that grades by the script, and a clock whose pauses pass at once.
#pragma once

#include "core/walk/TutorRules.hpp"
#include "live/speech/STTError.hpp"
#include "live/walk/TutorEngine.hpp"

#include <QCoreApplication>

#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellorin::walk_testing {

// QCoreApplication keeps references to argc and argv rather than copies, so all of them are static
// and live as long as the app. The first call builds the one instance and later calls return the
// same object.
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "live_walk_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Time moves only when the clock is read or slept on. With tick 0.5 and a start of 0, three
// readings give 0, 0.5 and 1.0, because now() returns the value from before the step; at is
// mutable so that the const reading can advance it.
struct FakeClock : WalkClock {
    mutable double at = 0;
    double tick = 0; // how far each reading moves the clock on
    std::vector<std::chrono::milliseconds> pauses;
    double now() const override {
        const double read = at;
        at += tick;
        return read;
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
        // The stop check comes first, so a cancelled pause is neither recorded nor added to the
        // time.
        if (stop.stop_requested()) throw SpeechCancelled();
        pauses.push_back(duration);
        // The pause is in milliseconds and the clock in seconds: a 1500 ms sleep moves it on by
        // 1.5.
        at += duration.count() / 1000.0;
        co_return;
    }
};

struct ScriptedEars : WalkEars {
    std::deque<ListenResult> answers;  // one per answer turn; silence when none is left
    std::deque<ListenResult> replies;  // one per after-verdict turn; silence when none
    std::vector<std::string> calls;
    std::set<std::string> expected;
    std::optional<ExpectedSpeech> speech;                  // the speech expected now
    std::vector<std::optional<ExpectedSpeech>> heardWith; // the speech expected at each turn
    bool failCapture = false;
    std::function<void(bool afterVerdict)> onListen;

    static ListenResult said(std::string text, std::optional<double> onset = 1.5) {
        return ListenResult{std::move(text), onset, 3.25, false, true};
    }
    static ListenResult silence() { return ListenResult{"", std::nullopt, 8, false, false}; }
    static ListenResult microphoneStopped() { return ListenResult{"", std::nullopt, 1.5, true, false}; }

    void startCapture() override {
        // Logged before the failure is thrown, so a failed attempt still shows up in calls.
        calls.push_back("startCapture");
        if (failCapture) throw STTError::microphoneUnavailable();
    }
    void mute() override { calls.push_back("mute"); }
    // The entry holds the bare count in Duration's own unit, so a test's expected string must use
    // that unit.
    void unmute(Duration delay) override { calls.push_back("unmute " + std::to_string(delay.count())); }
    void shutdown() override { calls.push_back("shutdown"); }
    QCoro::Task<> expect(std::set<std::string> languages) override {
        expected = std::move(languages);
        co_return;
    }
    void expectSpeech(std::optional<ExpectedSpeech> next) override { speech = std::move(next); }
    // The unnamed arguments have no effect on the result. A turn is logged first, then the test's
    // callback runs, then cancellation is checked, and only then is a scripted result taken.
    QCoro::Task<ListenResult> listen(std::optional<std::string>, Duration, Duration, Duration noSpeechTimeout,
                                     std::optional<Duration> wordsBy, OnUpdate, WhileSpeaking whileSpeaking,
                                     InterruptIf, std::stop_token stop) override {
        // Only the presence of wordsBy tells an after-verdict turn from an answer turn; it picks
        // both the log text and the queue.
        bool afterVerdict = wordsBy.has_value();
        heardWith.push_back(speech);
        calls.push_back(afterVerdict ? "reply " + std::to_string(noSpeechTimeout.count()) : "answer");
        // Running before the stop check and the queue lookup lets the callback cancel this very
        // turn or add the result it will return. A turn cancelled here uses up no scripted entry.
        if (onListen) onListen(afterVerdict);
        if (stop.stop_requested()) throw SpeechCancelled();
        // Awaited to its end before the result is taken, even if the turn turns out to be silence.
        if (whileSpeaking) co_await whileSpeaking(stop);
        // Must be a reference, so that pop_front shortens the member queue and the next turn gets
        // the next entry.
        auto& script = afterVerdict ? replies : answers;
        if (script.empty()) co_return silence();
        ListenResult next = script.front();
        script.pop_front();
        co_return next;
    }
};

struct SilentAudio : TutorAudio {
    std::vector<std::filesystem::path> played;
    int begun = 0, ended = 0, stops = 0;
    bool sounds = true; // false: as on a computer without sound
    bool canPlay() const override { return sounds; }
    void beginSession() override { ++begun; }
    void endSession() override { ++ended; }
    // Finishes at once and records the path whatever sounds says, so played keeps the order of the
    // requests.
    QCoro::Task<> play(std::filesystem::path url) override {
        played.push_back(std::move(url));
        co_return;
    }
    void stopPlayback() override { ++stops; }
};

// Question and line audio both go through write(), which remembers the text of each clip;
// textOfClip() then turns a played path back into its words.
struct ScriptedPreparer : TutorPreparer {
    std::filesystem::path folder;
    std::map<std::string, std::string> textOf; // clip file name to its text
    std::vector<std::string> synthesized;
    std::set<std::string> failing; // texts whose synthesis fails
    std::map<int64_t, std::string> hooks;
    std::set<int64_t> ready;
    int prepareFailures = 0;

    // The folder must already exist, since write() creates files but no directories.
    explicit ScriptedPreparer(std::filesystem::path folder) : folder(std::move(folder)) {}

    std::filesystem::path write(const std::string& text) {
        // The number is the count of clips so far: clip0.mp3, then clip1.mp3. Names stay unique
        // only while entries are not removed from textOf.
        auto file = folder / ("clip" + std::to_string(textOf.size()) + ".mp3");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed out.
        std::ofstream(file) << std::string(16'000, 'x');
        textOf[file.filename().string()] = text;
        return file;
    }
    // Looks up by file name alone and throws std::out_of_range for a clip that write() did not
    // make.
    std::string textOfClip(const std::filesystem::path& url) const { return textOf.at(url.filename().string()); }

    std::string sessionRef() const override { return "walk:00000000-0000-4000-8000-000000000001"; }
    QCoro::Task<Ask> prepared(BundleCard card) override {
        // Counts down per call: with 2, the first two calls throw and the third succeeds. A failed
        // call leaves the card out of ready and writes no clip.
        if (prepareFailures > 0) {
            --prepareFailures;
            throw std::runtime_error("no question audio");
        }
        ready.insert(card.cid);
        co_return Ask{card.spoken_question, write(card.spoken_question)};
    }
    // Does nothing, so warming a card does not make isReady() true; a successful prepared() does.
    void warm(BundleCard) override {}
    bool isReady(int64_t cardID) const override { return ready.contains(cardID); }
    QCoro::Task<AudioCache::Audio> lineAudio(std::string text) override {
        // Recorded before the failure check, so synthesized counts failed attempts too. Unlike
        // prepareFailures, a text in failing keeps failing until the test removes it.
        synthesized.push_back(text);
        if (failing.contains(text)) throw std::runtime_error("no speech");
        co_return AudioCache::Audio{write(text), false};
    }
    std::optional<std::string> hook(int64_t cardID) const override {
        auto found = hooks.find(cardID);
        return found == hooks.end() ? std::nullopt : std::optional(found->second);
    }
};

// A passing failure of the service, as the client's offline or 5xx failures are.
struct Momentary : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ScriptedService : WalkService {
    struct Verdict {
        std::string verdict = "correct";
        double confidence = 0.9;
        std::optional<std::string> enrichment;
    };
    // Each entry serves one request and may inspect it or throw; throwing Momentary gives a
    // failure that isMomentary() accepts.
    std::deque<std::function<Verdict(const GradeRequest&)>> script; // empty: every answer correct
    std::vector<GradeRequest> requests;
    std::vector<Close> reports;

    QCoro::Task<GradeOutcome> grade(GradeRequest request) override {
        requests.push_back(request);
        Verdict verdict;
        if (!script.empty()) {
            // Copied out before pop_front destroys the stored function. The entry is gone before
            // it runs, so a retry after a throw gets the next one.
            auto next = script.front();
            script.pop_front();
            verdict = next(request);
        }
        // The script supplies only the raw verdict; TutorRules makes the outcome from it and the
        // request's onset, so tests exercise those rules too.
        co_return TutorRules::gradeOutcome(verdict.verdict, "Feedback.", verdict.enrichment, verdict.confidence,
                                           request.onsetSeconds);
    }
    QCoro::Task<> closeWalkSession(Close report) override {
        reports.push_back(std::move(report));
        co_return;
    }
    // An exception_ptr reveals its type only by being rethrown, and it must not be null. Types
    // derived from Momentary match as well, while a plain std::runtime_error, such as the preparer
    // throws, does not.
    bool isMomentary(std::exception_ptr error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const Momentary&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

} // namespace vellorin::walk_testing
