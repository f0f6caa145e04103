/*
 * Runs a newcomer's first walk against the real tutor service and then judges the finished walk. A
 * coroutine signs in, moves the application into a sandbox, starts the English starter collection
 * and drives a TutorEngine whose ears answer from a script and whose player only collects clips.
 * Nothing is judged while the walk runs: the results, the written reviews, the listen count and
 * the clips are read once it has ended, and each check goes into a tally that reports at the end.
 * The order matters: credentials are read before the sandbox takes over the support folder, and
 * the sandbox is left before they are compared again. The script, the French detector and the clip
 * test are plain functions outside the coroutine.
 */
#include "cli/selftest/AccountSetup.hpp"
#include "cli/selftest/FirstWalkChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/store/StudyQueues.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "live/client/Await.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/walk/ScriptedWalk.hpp"

#include <qcoro/qcorotimer.h>

#include <QUrl>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>

namespace vellorin::CLI::FirstWalk {

namespace {

// The innermost living override, or null for the system clock. It is a plain pointer with no lock,
// so overrides belong on one thread.
const ClockOverride* clockOverride = nullptr;

} // namespace

// Links itself in front of the override already in force, which makes a stack of overrides through
// the previous pointers. The global holds this object's address, so the object has to stay where
// it was built.
ClockOverride::ClockOverride(std::shared_ptr<WalkClock> clock) : clock(std::move(clock)), previous(clockOverride) {
    clockOverride = this;
}

// Puts back what was in force at construction. Overrides must therefore end in the reverse order
// of their making; ending an outer one first would leave the global pointing at the wrong one.
ClockOverride::~ClockOverride() { clockOverride = previous; }

// Read once per walk, when the engine's parts are filled in, so an override has to be alive by
// then.
std::shared_ptr<WalkClock> walkClock() { return clockOverride ? clockOverride->clock : WalkClock::system(); }

namespace {

// The last word of a written answer: a surname.
std::string lastWord(const std::string& back) {
    // Trimming comes first, or a trailing space would make the last word empty. "Jane Austen "
    // gives "Austen", and an answer of one word comes back whole.
    const std::string trimmed = text::trimmed(back);
    const size_t space = trimmed.find_last_of(' ');
    return space == std::string::npos ? trimmed : trimmed.substr(space + 1);
}

// Used for the queue, the daily limit and the engine alike, so that all three speak of the same
// deck.
const std::string deck = "General knowledge";

// The separator goes in only once there is some text, so empty parts at the front leave no
// separator behind: "" and "a" give "a".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// A missing field reads as empty text. Callers that must tell missing from empty have to ask the
// map themselves, as timesOf does.
std::string field(const BundleCard& card, const std::string& name) {
    const auto found = card.fields.find(name);
    return found == card.fields.end() ? "" : found->second;
}

// Ears that answer from the script; the stop command past the last listen.
class AnsweringEars : public WalkEars {
public:
    // The callback gets the number of the listen, counted from 1, and returns what is said.
    explicit AnsweringEars(std::function<std::string(int)> say) : say(std::move(say)) {}

    void startCapture() override {}
    void mute() override {}
    void unmute(Duration) override {}
    void shutdown() override {}
    QCoro::Task<> expect(std::set<std::string>) override { co_return; }
    QCoro::Task<ListenResult> listen(std::optional<std::string>, Duration, Duration, Duration,
                                     std::optional<Duration>, OnUpdate, WhileSpeaking whileSpeaking, InterruptIf,
                                     std::stop_token stop) override {
        // What runs during the speech is awaited before the answer is given, so the callback sees
        // the engine as it stands after that work.
        if (whileSpeaking) co_await whileSpeaking(stop);
        int n = 0;
        {
            // The lock covers the counter only. The script callback runs after it is released, so
            // it may take its time or call count() without blocking itself.
            std::lock_guard guard(lock);
            n = ++listens;
        }
        co_return ListenResult{say(n), 1.5, 2.5, false, true, std::nullopt};
    }
    int count() const {
        std::lock_guard guard(lock);
        return listens;
    }

private:
    std::function<std::string(int)> say;
    mutable std::mutex lock;
    int listens = 0;
};

// The transcript in quotation marks, then verdict and grade number with a slash between them, for
// the detail of a check.
std::string written(const TutorEngine::Result& result) {
    return "\u00ab" + result.transcript + "\u00bb " + result.outcome.verdict + "/" + std::to_string(gradeNumber(result.grade));
}

// The first eight bytes as up to sixteen hex digits, enough to see what kind of data a rejected
// clip starts with.
std::string hex(const QByteArray& clip) { return clip.left(8).toHex().toStdString(); }

QCoro::Task<> walkLive(std::ostream& out) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    // Taken before signing in, so that the last check can tell whether anything in this run
    // changed the stored credentials.
    const Keychain::Inventory before = Keychain::inventory();
    // The token is read where the environment keeps it, before the sandbox
    // moves the support folder away from it; the client holds it in memory only.
    const QUrl base = VeruduvaClient::baseURL();
    QCoro::Task<std::shared_ptr<VeruduvaClient>> signingIn = sessionClient(base);
    std::shared_ptr<VeruduvaClient> client = co_await std::move(signingIn);

    std::optional<SelfTest::Sandbox> sandbox;
    sandbox.emplace("firstwalk", "First Walk");
    const fs::path root = sandbox->folder();
    const fs::path support = root / "support", cloud = root / "cloud";
    const std::optional<TeacherLanguage> teacherAsFound = TeacherLanguage::override();
    // Runs at most once in effect: the reset sandbox makes a second call return at once. The
    // normal path calls it before the credentials are compared, and Leaving calls it again on the
    // way out.
    auto leave = [&] {
        if (!sandbox) return;
        sandbox.reset();
        TeacherLanguage::setOverride(teacherAsFound);
    };
    // Covers the paths that throw. It is declared after the sandbox and so destroyed before it,
    // which means leave() still finds the sandbox to reset and the teacher language to restore.
    struct Leaving {
        std::function<void()> leave;
        ~Leaving() { leave(); }
    } leaving{leave};
    fs::create_directories(cloud / "devices");
    fs::create_directories(support);
    sandbox->point(support);
    SyncConfig::setSyncRootOverride(cloud);
    Diag::setDirectoryOverride(support);
    TeacherLanguage::setOverride(TeacherLanguage::en);

    // The guard stands before the starter collection is created. If any of the overrides had not
    // taken, the writes below would land in the user's own collection.
    if (!Config::scratchPath() || Config::supportDirectory().string() != support.string() ||
        !inEnglish()) {
        throw TestFailure("the sandbox did not take: refusing to run against a real collection");
    }
    const SyncConfig config =
        SyncConfig::inSupportFolder(support, cloud, DeviceIdentity{"mac-firstwalk", "First Walk Test"});
    SyncManager sync(config);

    // The detector is proved on two French and two English lines before the walk. A detector that
    // never fired would let the later language check pass whatever the teacher said.
    const bool detects = french("Oui, c\u2019est bien G\u00e9ricault, en 1819.") &&
                         french("La r\u00e9ponse \u00e9tait Canberra.") &&
                         !french("Yes, it\u2019s Jane Austen \u2014 well done.") &&
                         !french("The capital city of Australia is Canberra.");
    if (!detects) throw TestFailure("the check for a French sentence no longer tells French from English");

    out << "first walk, live \u2014 " << shownAddress(base)
        << " (sandbox: " << sandbox->name() << ")\n";
    // The walk may take minutes before anything else is printed, so the heading is pushed out now.
    out.flush();

    CollectionSetup::startSample(support, TeacherLanguage::en);
    const Store store = Store::load(sync);
    // One moment serves both queues, so a card cannot change from one to the other between the two
    // calls.
    const double now = double(std::time(nullptr));
    std::vector<BundleCard> queue = store.dueQueue(now, deck, true, 1200, std::nullopt);
    // New cards follow the due ones. In a fresh collection the due part should add nothing, which
    // the next check confirms by asking that no queued card has a review.
    for (auto& card : StudyQueues(store).walkNewQueue(deck, now))
        queue.push_back(card);
    const size_t W = queue.size();

    SelfTest::Tally tally(out);
    const auto& starter = StarterDeck::cards(TeacherLanguage::en);
    // The size comparison also protects the loop, which indexes the starter list by queue position
    // and runs only while fresh holds. The queue must follow the starter deck's own order, front
    // by front.
    bool fresh = int64_t(W) == store.deckLimits(deck).newPerDay && W <= starter.size();
    for (size_t i = 0; i < W && fresh; ++i) {
        const auto here = store.appReviews.find(queue[i].cid);
        fresh = queue[i].reviews == 0 && (here == store.appReviews.end() || here->second == 0) &&
                field(queue[i], "Front") == starter[i].front;
    }
    tally.check("the Voice tutor has the starter deck's first cards to ask, all of them new",
                std::to_string(W) + " cards", fresh);

    SandboxRecorder recorder(sync);
    auto audio = std::make_shared<SilentAudio>();
    // Room for two answers per card and six more. A queue of 10 allows 26 listens; from the 27th
    // on the ears say the stop command, so a walk that keeps asking again comes to an end.
    const int limit = 2 * int(W) + 6;
    // The ears are built before the engine yet need its current card, so they hold this pointer by
    // reference. It is set once the engine exists, and until then they would answer with the stop
    // command.
    TutorEngine* engine = nullptr;
    std::map<int64_t, int> times;
    auto ears = std::make_shared<AnsweringEars>([&](int n) -> std::string {
        const std::string stop = "Veruduva, stop";
        if (n > limit || !engine || !engine->current()) return stop;
        const BundleCard& card = *engine->current();
        // The count is kept per card and raised before use, so the first asking passes 1 and gets
        // the scripted answer, and later askings pass 2 or more.
        return answer(field(card, "Front"), field(card, "Back"), ++times[card.cid]);
    });
    TutorEngine::Parts parts;
    parts.clock = walkClock();
    parts.supportDir = support;
    parts.sync = &sync;
    TutorEngine walking(recorder, audio, deck, std::nullopt, std::nullopt,
                        walkService(client, support, sync,
                                    [ears]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return ears; }),
                        parts);
    engine = &walking;
    const auto started = std::chrono::steady_clock::now();
    walking.start();
    // The engine works on the same event loop, so the wait has to yield between looks. The fifteen
    // minutes are measured on the real steady clock, even when an override makes the walk's own
    // pauses pass at once.
    while (walking.running()) {
        if (std::chrono::steady_clock::now() - started >= 900s) {
            walking.stop();
            throw TestFailure("the first walk was still going after fifteen minutes");
        }
        co_await QCoro::sleepFor(50ms);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

    const std::vector<TutorEngine::Result>& results = walking.results();
    const size_t R = results.size();
    out << '\n';
    for (size_t i = 0; i < R; ++i) {
        const TutorEngine::Result& result = results[i];
        std::vector<std::string> teacher;
        if (!result.outcome.feedback.empty()) teacher.push_back(result.outcome.feedback);
        if (result.outcome.enrichment && !result.outcome.enrichment->empty()) teacher.push_back(*result.outcome.enrichment);
        out << "    " << i + 1 << ". asked: " << result.question << '\n'
            << "       said: " << result.transcript << "   ->  " << result.outcome.verdict << ", grade "
            << gradeNumber(result.grade) << ", " << result.interval << '\n'
            << "       teacher: " << joined(teacher, " + ") << '\n';
    }
    out << '\n';

    // All results for a card, in the order they were asked. The pointers lead into the engine's
    // own list, which stays as it is now that the walk has ended. The contains test keeps a card
    // without a Front from matching an empty one.
    auto timesOf = [&](const std::string& front) {
        std::vector<const TutorEngine::Result*> found;
        for (const auto& result : results) {
            if (result.card.fields.contains("Front") && field(result.card, "Front") == front) found.push_back(&result);
        }
        return found;
    };
    auto first = [&](const std::string& front) -> const TutorEngine::Result* {
        const auto found = timesOf(front);
        return found.empty() ? nullptr : found.front();
    };

    const int listens = ears->count();
    const TutorEngine::Phase& phase = walking.phase();
    // Results, reviewed count, written reviews and listens must be the same number. A listen
    // answered with the stop command, or a verdict that was not written, breaks the equality.
    tally.check("the walk finished over its whole queue, every listen answered and written",
                printed(phase) + ", " + std::to_string(R) + " verdicts, " + std::to_string(recorder.written().size()) +
                    " reviews, " + std::to_string(listens) + " listens, " + std::to_string(seconds.count()) + " s",
                phase.kind == TutorEngine::Phase::Kind::finished && size_t(phase.reviewed) == R &&
                    recorder.written().size() == R && size_t(listens) == R && listens <= limit);

    // Sets, because a card asked again would count twice in the results. Equality fails for a card
    // left out as well as for one that was not in the queue.
    std::set<int64_t> asked, queued;
    for (const auto& result : results) asked.insert(result.card.cid);
    for (const auto& card : queue) queued.insert(card.cid);
    tally.check("each of the first " + std::to_string(W) + " starter cards is asked",
                std::to_string(asked.size()) + " different cards", asked == queued);

    std::vector<std::string> wrongFronts;
    for (const Scripted& card : scripted()) {
        if (card.wrong) wrongFronts.push_back(card.front);
    }
    std::sort(wrongFronts.begin(), wrongFronts.end());
    for (const std::string& front : wrongFronts) {
        std::vector<std::string> seen;
        const auto found = timesOf(front);
        for (const auto* result : found) seen.push_back(written(*result));
        // A card the walk asked again came back within the walk, as only a
        // learning card does; its later answer may have graduated it since.
        bool learning = found.size() > 1;
        if (!found.empty() && recorder.store()) {
            const auto state = recorder.store()->states.find(found.front()->card.cid);
            learning = learning || (state != recorder.store()->states.end() &&
                                    state->second.state == fsrs::FSRSState::learning);
        }
        // The emptiness test comes first because the later terms read the first result. Only the
        // first answer has to be wrong and Again; a second asking is given the written answer.
        tally.check("a wrong answer is Again and rescheduled into learning", joined(seen, ", then "),
                    !found.empty() && found.front()->outcome.verdict == "wrong" && found.front()->grade == Grade::again &&
                        learning);
    }

    // Relies on the Australia card standing first in the script. If it was not asked, the
    // correction is empty and the check fails.
    const TutorEngine::Result* australia = first(scripted().front().front);
    const std::string correction = australia ? australia->outcome.feedback : "";
    tally.check("the correction gives the answer", correction,
                text::lowercased(correction).find("canberra") != std::string::npos);

    const std::pair<std::string, std::set<std::string>> otherWords[] = {
        {scripted()[2].front, {"correct"}}, {scripted()[4].front, {"correct"}}, {scripted()[3].front, {"correct", "partial"}}};
    for (const auto& [front, accepted] : otherWords) {
        const TutorEngine::Result* result = first(front);
        tally.check("an answer in other words is taken: \u00ab" + (result ? result->transcript : "") + "\u00bb",
                    (result ? result->outcome.verdict : "not asked") + ", grade " +
                        std::to_string(result ? gradeNumber(result->grade) : 0),
                    result && accepted.contains(result->outcome.verdict) && result->grade > Grade::again);
    }

    std::set<std::string> scriptedFronts;
    for (const Scripted& card : scripted()) scriptedFronts.insert(card.front);
    int asWritten = 0;
    std::vector<std::string> refused;
    for (const auto& result : results) {
        // Scripted cards are left out even on their second asking, when the written answer is
        // said. The transcript must equal the Back, so only answers given word for word are
        // counted.
        if (scriptedFronts.contains(field(result.card, "Front")) || result.transcript != field(result.card, "Back")) continue;
        ++asWritten;
        if (result.outcome.verdict != "correct" || result.grade < Grade::good) refused.push_back(written(result));
    }
    // At least one such answer is required, or a walk without any would pass.
    tally.check("the answer as written is correct, and Good or Easy, every time",
                std::to_string(asWritten) + " such answers" + (refused.empty() ? "" : ", refused: " + joined(refused, ", ")),
                asWritten > 0 && refused.empty());

    // One entry per result, whichever of the question, the correction or the added remark reads as
    // French.
    std::vector<std::string> flagged;
    for (const auto& result : results) {
        if (french(result.outcome.feedback) || french(result.outcome.enrichment.value_or("")) || french(result.question))
            flagged.push_back("\u00ab" + result.question + "\u00bb / \u00ab" + result.outcome.feedback + "\u00bb");
    }
    tally.check("the teacher asks and corrects in English",
                flagged.empty() ? std::to_string(R) + " questions and corrections" : joined(flagged, " | "),
                R > 0 && flagged.empty());

    // Text of spaces and tabs alone counts as silence, since it would leave nothing to say.
    const auto silent = std::count_if(results.begin(), results.end(), [](const TutorEngine::Result& result) {
        return result.outcome.feedback.find_first_not_of(" \t") == std::string::npos;
    });
    tally.check("every verdict has words to say", std::to_string(silent) + " without", silent == 0);

    std::vector<std::string> notQuestions;
    for (const auto& result : results) {
        // Length is counted in characters as a reader sees them, so an accented letter is one.
        // "Why so?" ends properly but has only 7 and is reported.
        if (!result.question.ends_with("?") || text::graphemeCount(result.question) < 12) notQuestions.push_back(result.question);
    }
    tally.check("every question asked is a question", joined(notQuestions, " | "), notQuestions.empty());

    int64_t bytes = 0;
    std::vector<std::string> notSpeech;
    for (size_t i = 0; i < audio->played.size(); ++i) {
        const QByteArray& clip = audio->played[i];
        bytes += clip.size();
        if (!isMP3(clip)) {
            notSpeech.push_back("clip " + std::to_string(i + 1) + ": " + std::to_string(clip.size()) +
                                " bytes, prefix " + hex(clip));
        }
    }
    // Every answer needs at least two clips: 10 results ask for 20 or more. The size is whole
    // kilobytes, rounded down.
    tally.check("everything said is speech from the service",
                std::to_string(audio->played.size()) + " clips for " + std::to_string(R) + " cards, " +
                    std::to_string(bytes / 1024) + " KB" + (notSpeech.empty() ? "" : "; " + joined(notSpeech, ", ")),
                audio->played.size() >= 2 * R && notSpeech.empty());

    // The first inventory was taken outside the sandbox, so the second has to be as well for the
    // two to be comparable.
    leave();
    const KeychainVerdict keychain = credentialsAsFound(before);
    tally.check("this computer is not signed in by running the test", keychain.detail, keychain.ok);
    tally.finish("firstruntest live",
                 "a newcomer's first walk on the starter deck is asked, heard, corrected and written, in English.");
}

} // namespace

// Built once and kept for the life of the program. The walk's checks pick cards by position, and
// each front must equal the starter deck's text to the character, curly quotes included, or the
// card gets its written answer and its check finds nothing.
const std::vector<Scripted>& scripted() {
    static const std::vector<Scripted> cards = {
        {"What is the capital city of Australia?", [](const std::string&) { return std::string("Sydney"); }, true},
        {"What is the largest planet in the Solar System?",
         [](const std::string&) { return std::string("I don't know"); }, true},
        {"In what year did the French Revolution begin?",
         [](const std::string&) { return std::string("seventeen eighty-nine"); }, false},
        {"Who wrote the novel \u201cPride and Prejudice\u201d?",
         [](const std::string& back) { return "I think it was " + lastWord(back); }, false},
        {"Who developed the theory of general relativity?", [](const std::string& back) { return lastWord(back); },
         false},
    };
    return cards;
}

// A card outside the script falls through to its written answer even the first time.
std::string answer(const std::string& front, const std::string& back, int asked) {
    if (asked == 1) {
        for (const Scripted& card : scripted()) {
            if (card.front == front) return card.said(back);
        }
    }
    return back;
}

// Looks for marker words in the lowercased line. The padding lets a word at either end match a
// marker that carries spaces: "Oui" becomes " oui " and is found. The spaces also keep " est "
// from matching inside "best". Apostrophes appear in both the straight and the curly form.
bool french(const std::string& text) {
    static const std::array<const char*, 13> markers = {
        "c'est", "c\u2019est", " \u00e9tait", "r\u00e9ponse", " bonne ", "presque", " est ", " oui", "voil\u00e0",
        "exactement", " il s'agit", " il s\u2019agit", " pas "};
    const std::string spaced = " " + text::lowercased(text) + " ";
    for (const char* marker : markers) {
        if (spaced.find(marker) != std::string::npos) return true;
    }
    return false;
}

// The size test comes first, so front() is not reached on an empty clip. The cast is needed
// because char may be signed, and then the byte would not compare equal to 0xFF.
bool isMP3(const QByteArray& clip) {
    return clip.size() > 1000 && (static_cast<unsigned char>(clip.front()) == 0xFF || clip.startsWith("ID3"));
}

void run(std::ostream& out) {
    // The timers the walk awaits need a Qt application and its event loop, so this comes before
    // the coroutine starts.
    ensureLiveApplication();
    blockingWait(walkLive(out));
}

} // namespace vellorin::CLI::FirstWalk
