/*
 * Runs the tutor's self-test inside a sandbox, writes what it proved to a stream and throws
 * TestFailure when a property does not hold. tutorTest prepares the sandbox, then blocks on one
 * coroutine: the check named by a mode word, or the full run. For the hearing checks, phrases are
 * synthesised to wav files, handed to a SpeechListener as takes and judged by TutorRules or by
 * whole walks over a scripted service. Takes are consumed in order, so their list must match the
 * sequence of listens. The language and answer-wait overrides are shared state, held by scope
 * objects that clear them on every way out.
 */
#include "cli/selftest/TutorTestCommand.hpp"

#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/AnkiRulesCheck.hpp"
#include "cli/selftest/LanguageChecks.hpp"
#include "cli/selftest/ModelTextChecks.hpp"
#include "cli/selftest/PictureLayoutCheck.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/TutorCoreChecks.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "cli/selftest/WalkHarness.hpp"
#include "cli/selftest/WalkHiccupCheck.hpp"
#include "cli/selftest/WalkStartupChecks.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/AnswerWait.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/Authoring.hpp"
#include "core/store/Store.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/client/Await.hpp"
#include "live/client/MnemonicCoach.hpp"
#include "live/client/ServiceStandIn.hpp"
#include "live/client/ServiceTransport.hpp"
#include "live/speech/SpeechListener.hpp"
#include "live/walk/Microphone.hpp"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QProcess>
#include <QUuid>
#include <qcoro/qcorotimer.h>

#include <charconv>
#include <chrono>
#include <memory>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


std::string said(const std::string& text) { return "«" + text + "»"; }

// Only a dive carries text, so only that case prints its asked field. This overload hides the
// outer one from unqualified calls in the unnamed namespace, which is why phases are printed
// through CLI::printed.
std::string printed(const WalkIntent& intent) {
    switch (intent.kind) {
    case WalkIntent::Kind::dive: return "dive(asked: \"" + intent.asked + "\")";
    case WalkIntent::Kind::none: return "none";
    case WalkIntent::Kind::keep: return "keep";
    case WalkIntent::Kind::stop: return "stop";
    }
    return "none";
}

// Holds the answer wait at 8 s for the run.
struct AnswerWaitHeld {
    AnswerWaitHeld() { AnswerWait::setOverrideSeconds(8); }
    // Clears the override instead of restoring an earlier one, so two holders must not overlap:
    // the end of the inner one would end the outer hold as well.
    ~AnswerWaitHeld() { AnswerWait::setOverrideSeconds(std::nullopt); }
};

// What the walk listens for in the moment after a verdict: its replies and
// commands, so that the recognizer judges them against the phrases the walk
// reads (a recognizer without expectations only hears unmatched speech).
ExpectedSpeech afterVerdictSpeech() {
    ExpectedSpeech expected;
    expected.commands = {"on creuse", "oui", "garde-la pour la fin", "on arrête", "stop", "on en parle",
                         "je ne sais pas"};
    return expected;
}

// What a walk's turns are judged against: the fixture decks' answers, and the
// replies and commands of the moment after a verdict.
ExpectedSpeech walkSpeech() {
    ExpectedSpeech expected = afterVerdictSpeech();
    // The recognizer needs the fixture answers as well as the commands, because in a walk the same
    // listener hears both the answer to a card and the reply after its verdict.
    for (int index = 0; index < 4; ++index) expected.answers.push_back(fixtureAnswer(index));
    return expected;
}

// Used in failure messages: {1, 2} gives "[1, 2]" and an empty list gives "[]", so a walk that
// wrote no review is still readable.
std::string numberList(const std::vector<int>& places) {
    std::string text = "[";
    for (size_t i = 0; i < places.size(); ++i) text += (i ? ", " : "") + std::to_string(places[i]);
    return text + "]";
}

// Sleeps in 10 ms steps so that a stop request is noticed within about one step, not at the end of
// the duration. A stop ends the wait by a normal return, with no exception for the caller to
// handle. The token is taken by value because the coroutine still reads it after suspending.
QCoro::Task<> waitFor(std::chrono::milliseconds duration, std::stop_token stop) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) co_await QCoro::sleepFor(10ms);
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The moment after a verdict, read from real speech.
QCoro::Task<> momentsCheck(std::ostream& out, fs::path folder, Record recording) {
    // One listen of momentsCheck. An empty said stands for silence, offered says whether the tutor
    // has just offered a conversation, grade sets the listening window when there was no offer,
    // and means is the intent that must come out.
    struct Moment {
        std::optional<std::string> said;
        bool offered;
        int grade;
        WalkIntent means;
    };
    // The same word can need an offer to count: «oui» is a dive only because its row has offered
    // set. The two silent rows cover both cases, with and without an offer, since silence must
    // never be taken as accepting one.
    const std::vector<Moment> moments = {
        {"on creuse", false, 3, WalkIntent::dive()},
        {"oui", true, 1, WalkIntent::dive()},
        {"garde-la pour la fin", false, 1, WalkIntent::keep()},
        {"on arrête", false, 3, WalkIntent::stop()},
        {std::nullopt, false, 3, WalkIntent::none()},
        {std::nullopt, true, 1, WalkIntent::none()},
    };
    std::vector<SpeechListener::Take> takes;
    for (const auto& moment : moments) {
        // Takes are built in the order of the moments, one for each, because the loop below calls
        // listen once per moment. All recordings are made before capture starts, so the time of
        // the synthesis does not fall into a listening window.
        takes.push_back(moment.said ? SpeechListener::Take{recording(*moment.said, folder), std::nullopt}
                                    : SpeechListener::Take::silence());
    }
    std::shared_ptr<SpeechListener> listener = co_await SpeechListener::prepare(std::move(takes), "fr");
    listener->expectSpeech(afterVerdictSpeech());
    listener->startCapture();
    std::vector<std::string> heard;
    for (const auto& moment : moments) {
        // An offer gets 4 s. Otherwise the grade decides, with a floor of 1.5 s: grade 1 gives 2.5
        // s, grade 2 gives 1.8 s, and grade 3 gives max(1.5, 1.0) = 1.5 s.
        const double window = moment.offered ? 4.0 : std::max(1.5, moment.grade == 1 ? 2.5 : moment.grade == 2 ? 1.8 : 1.0);
        const auto windowMs = std::chrono::milliseconds(int64_t(window * 1000));
        listener->sink().deafen();
        // Recordings from recording() begin with half a second of silence, longer than the 350 ms
        // given here, so the first word is still heard.
        listener->sink().hear(350ms);
        ListenResult turn = co_await listener->listen(std::nullopt, 1200ms, 12000ms, windowMs, windowMs + 2000ms);
        // The offer counts only if somebody was heard. Without the turn.spoken condition, a «oui»
        // that the recognizer made out of silence would open a conversation.
        WalkIntent intent = TutorRules::intent(turn.transcript, moment.offered && turn.spoken, "");
        // The listener is shut down before each throw in this loop, just as it is after the loop
        // on success.
        if (intent != moment.means) {
            listener->shutdown();
            throw TestFailure("after " + std::string(moment.offered ? "her offer" : "a verdict") + ", «" +
                              moment.said.value_or("(nothing)") + "» was heard as «" + turn.transcript +
                              "» and taken as " + printed(intent) + ", not " + printed(moment.means));
        }
        // Silence has to meet three conditions: nobody heard, closed less than 0.6 s after the
        // window, and a transcript that means nothing even without an offer. For the offered row
        // that is under 4.6 s, for the other under 2.1 s.
        if (!moment.said) {
            WalkIntent unoffered = TutorRules::intent(turn.transcript, false, "");
            if (turn.spoken || turn.totalSeconds >= window + 0.6 || unoffered != WalkIntent::none()) {
                listener->shutdown();
                throw TestFailure("a moment in which nothing is said should close after " + seconds(window) +
                                  " s with nobody heard and no offer taken, not after " + seconds(turn.totalSeconds) +
                                  " s (heard: " + flag(turn.spoken) + ", «" + turn.transcript + "», after her offer: " +
                                  printed(TutorRules::intent(turn.transcript, turn.spoken, "")) + ")");
            }
        }
        heard.push_back(turn.transcript);
    }
    listener->shutdown();
    // Checks the rule alone, without audio: the same «Oui» is nothing when the flag is false and a
    // dive when it is true. This holds the flag's effect fixed whatever the recognizer made of the
    // recordings above.
    if (TutorRules::intent("Oui", false, "") != WalkIntent::none() ||
        TutorRules::intent("Oui", true, "") != WalkIntent::dive()) {
        throw TestFailure("after her offer a «Oui» nobody was heard saying is no yes, and one he said is");
    }
    proved(out, "the moment after a verdict hears him, through the listener and the recognizer: «on creuse» opens a "
                "conversation, «oui» takes her offer, «garde-la pour la fin» keeps the card, «on arrête» stops, and "
                "nothing said is nothing, after her offer too (heard " +
                    quotedList(heard) + ")");
}

// Hearing over the tutor's own voice, and silence after a short verdict.
QCoro::Task<> cutInCheck(std::ostream& out, fs::path folder, Record recording) {
    // Two takes for two listens: the first listen gets the spoken command, the second gets
    // silence.
    std::vector<SpeechListener::Take> takes{{recording("on creuse", folder), std::nullopt},
                                            SpeechListener::Take::silence()};
    std::shared_ptr<SpeechListener> listener = co_await SpeechListener::prepare(std::move(takes), "fr");
    listener->expectSpeech(afterVerdictSpeech());
    listener->startCapture();
    // No deaf time here, unlike in momentsCheck: this check is about hearing him while the verdict
    // is still playing.
    listener->sink().hear(0ms);
    // Tells listen which partial or whole text is worth cutting the verdict for. It judges without
    // an offer, so a bare «oui» does not qualify while «on creuse» does.
    auto meaningful = [](const std::string& text) { return TutorRules::intent(text, false, "") != WalkIntent::none(); };
    auto verdictOf = [](std::chrono::milliseconds length) {
        return [length](std::stop_token stop) -> QCoro::Task<> { co_await waitFor(length, stop); };
    };
    const auto start = std::chrono::steady_clock::now();
    ListenResult cut = co_await listener->listen(std::nullopt, 1200ms, 12000ms, 1500ms, 3500ms, {}, verdictOf(6000ms),
                                                 meaningful);
    const double elapsed = since(start);
    // The 5 s limit lies below the 6 s verdict, so passing it proves the command was acted on
    // during playback. A listener that waited for the verdict to finish would need at least 6 s
    // and fail.
    if (TutorRules::intent(cut.transcript, false, "") != WalkIntent::dive() || elapsed >= 5.0) {
        listener->shutdown();
        throw TestFailure("«on creuse» spoken while a 6 s verdict was playing should cut in before it ends, not after " +
                          seconds(elapsed) + " seconds (heard «" + cut.transcript + "»)");
    }
    // The same listen with a 400 ms verdict and nothing said. The limit of 2.1 s is the 1.5 s
    // window plus 0.6 s, the slack momentsCheck also allows.
    ListenResult quiet = co_await listener->listen(std::nullopt, 1200ms, 12000ms, 1500ms, 3500ms, {}, verdictOf(400ms),
                                                   meaningful);
    listener->shutdown();
    if (quiet.spoken || quiet.totalSeconds >= 2.1 || TutorRules::intent(quiet.transcript, false, "") != WalkIntent::none()) {
        throw TestFailure("silence during and after a verdict should still close 1.5 s after her last word, not after " +
                          seconds(quiet.totalSeconds) + " s (spoken: " + flag(quiet.spoken) + ", «" + quiet.transcript +
                          "»)");
    }
    proved(out, "on headphones «on creuse» cuts in while the verdict is still playing (" + seconds(elapsed) +
                    " seconds), and silence adds nothing to the " + seconds(quiet.totalSeconds) +
                    " s pause after her last word");
}

// The whole walks whose answers are spoken: heard, graded, stopped, and a
// microphone that stops under an answer.
QCoro::Task<> hearingWalks(std::ostream& out, fs::path folder, fs::path support, SyncManager& sync,
                           const SyncConfig& config, Record recording) {
    // The takes are French, and the walk hears its commands and names its clips in the teacher language:
    // the learner's own choice of English would make «on arrête» no stop.
    const TeacherLanguageHeld french(TeacherLanguage::fr);
    // Each name is used twice, to write a deck called "Hearing " plus the name and to look its
    // queue up again in walkHearing, so the prefix must stay the same in both places.
    const std::string names[] = {"after the verdict", "microphone stops", "microphone gone"};
    std::vector<std::string> decks;
    for (const auto& name : names) decks.push_back("Hearing " + name);
    const auto queues = walkDecks(decks, sync, config);
    const fs::path answer = recording(fixtureAnswer(0), folder);
    const SpeechListener::Take stopsAfterASecond{std::nullopt, 1000ms};
    // These dives have no conversation to open and find no file. Passing them still matters: with
    // dives present the walk listens after a verdict, and the first walk's «on arrête» is spoken
    // in that moment.
    TutorEngine::Dives dives{nullptr, [](const std::string&, const Store&) { return std::optional<fs::path>(); }};
    // A review without a transcript becomes an empty string, so one test for emptiness covers both
    // a missing and a blank transcript.
    auto transcripts = [](const Walked& walked) {
        std::vector<std::string> heard;
        for (const auto& review : walked.reviews) heard.push_back(review.transcript.value_or(""));
        return heard;
    };
    // Runs one walk over its own deck with its own service and listener, so the takes of one walk
    // cannot run on into the next. It captures the surrounding locals by reference and must
    // therefore be awaited while hearingWalks is still running.
    auto walkHearing = [&](const std::string& name, std::vector<SpeechListener::Take> takes,
                           std::optional<TutorEngine::Dives> withDives) -> QCoro::Task<Walked> {
        auto found = queues.find("Hearing " + name);
        if (found == queues.end()) throw TestFailure("no deck was written for " + name);
        auto [service, client] = ScriptedService::started();
        std::shared_ptr<SpeechListener> listener = co_await SpeechListener::prepare(std::move(takes), "fr");
        listener->expectSpeech(walkSpeech());
        // The factory is itself a coroutine that reads the captured listener from the closure.
        // Keeping it in a named local that lives until the walk has been awaited keeps that
        // capture alive.
        TutorEngine::EarsFactory through = [listener]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
            co_return std::make_shared<Microphone>(listener);
        };
        const std::string deck = "Hearing " + name;
        // Left empty because the answers of these walks come through the ears and not from a
        // script.
        std::vector<std::string> noAnswers;
        Walked walked = co_await walk(deck, found->second, client, noAnswers, support, sync, withDives, through);
        co_return walked;
    };

    // Arguments are named first: g++ 12 mishandles temporaries in a co_await.
    std::vector<SpeechListener::Take> firstTakes{{answer, std::nullopt}, {recording("on arrête", folder), std::nullopt}};
    std::optional<TutorEngine::Dives> firstDives = dives;
    Walked first = co_await walkHearing(names[0], firstTakes, firstDives);
    // The order of the conditions matters: transcripts(first).front() needs at least one review,
    // and the earlier comparison of reviewed() with {1} has already ended the test when there is
    // none.
    if (first.phase != TutorEngine::Phase::finished(1) || first.reviewed() != std::vector<int>{1} ||
        first.said() != std::vector<std::string>{"question 1", "verdict", "stop"} || transcripts(first).front().empty()) {
        throw TestFailure("a walk told «on arrête» after its first verdict ended " + CLI::printed(first.phase) +
                          ", wrote reviews for cards " + numberList(first.reviewed()) + " (heard " +
                          quotedList(transcripts(first)) + ") and said " + quotedList(first.said()));
    }
    proved(out, "in a walk: the answer is heard and graded (" + transcripts(first).front() +
                    "), and «on arrête» after its verdict stops the walk there");

    // Without conversations the walk does not listen after a verdict, so the
    // third take ends the walk as the next card's answer.
    std::vector<SpeechListener::Take> secondTakes{
        stopsAfterASecond, {answer, std::nullopt}, {recording("on arrête", folder), std::nullopt}};
    const std::optional<TutorEngine::Dives> noDives;
    Walked second = co_await walkHearing(names[1], secondTakes, noDives);
    const auto secondSaid = second.said();
    const std::vector<std::string> secondStart{"question 1", "unheard", "question 1", "verdict"};
    // Only the first four things said are compared, as what follows the verdict is left open. The
    // size test must come before std::equal, which reads four elements of secondSaid without
    // checking that they exist.
    if (second.phase != TutorEngine::Phase::finished(1) || second.reviewed() != std::vector<int>{1} ||
        secondSaid.size() < 4 || !std::equal(secondStart.begin(), secondStart.end(), secondSaid.begin()) ||
        transcripts(second).front().empty()) {
        throw TestFailure("a walk whose microphone stopped under the first answer ended " + CLI::printed(second.phase) +
                          ", wrote reviews for cards " + numberList(second.reviewed()) + " (heard " +
                          quotedList(transcripts(second)) + ") and said " + quotedList(secondSaid));
    }

    // Both takes stop after one second. The first leads to "unheard" and the question again, the
    // second to "stumble" and a failed walk. An empty review list is part of the proof: a card
    // must not be graded on an answer that was cut off.
    std::vector<SpeechListener::Take> thirdTakes{stopsAfterASecond, stopsAfterASecond};
    Walked third = co_await walkHearing(names[2], thirdTakes, noDives);
    if (third.phase.kind != TutorEngine::Phase::Kind::failed || !third.reviews.empty() ||
        third.said() != std::vector<std::string>{"question 1", "unheard", "question 1", "stumble"}) {
        throw TestFailure("a walk whose microphone stopped twice running ended " + CLI::printed(third.phase) + ", wrote " +
                          std::to_string(third.reviews.size()) + " review(s) and said " + quotedList(third.said()));
    }
    proved(out, "a microphone that stops under an answer: nothing is graded on it, she says so and asks the card "
                "again; twice running, the walk ends on it with the card ungraded");
}

QCoro::Task<> fullRun(std::ostream& out, SelfTest::Home& home) {
    using SelfTest::unlessSkipped;
    (void)Store::load(*home.sync);
    // Taken before the requeue check, which grades against this time. dayRuleCheck receives the
    // same value, while the later checks use a fresh reading, as time has passed by then.
    const double startedAt = Authoring::nowSeconds();
    // Stays empty when requeueCheck is skipped. The two checks further down that need a card then
    // report themselves as skipped instead of running.
    std::optional<BundleCard> chosen;
    unlessSkipped(out, [&] { chosen = requeueCheck(out, *home.sync, home.config, startedAt); });
    sendOffCheck(out);
    sessionClockCheck(out);
    {
        // Loaded after requeueCheck, which writes review lines to the sandbox's log, so that these
        // are part of what is read. The checks in this block share this one store.
        const Store store = Store::load(*home.sync);
        unlessSkipped(out, [&] { dayRuleCheck(out, store, startedAt); });
        const double now = Authoring::nowSeconds();
        unlessSkipped(out, [&] { deckLinesCheck(out, store, now); });
        unlessSkipped(out, [&] { dateReaderCheck(out, store); });
        unlessSkipped(out, [&] { visualScopeCheck(out, store, now); });
        laterTodayCheck(out, store, now);
        unlessSkipped(out, [&] { lastDeckCheck(out, store); });
        unlessSkipped(out, [&] { walkPicturesCheck(out, store); });
    }
    pictureLayoutCheck(out);
    hookLightCheck(out);
    wordsAndFlagsCheck(out);
    stopPhrasesCheck(out);
    unlessSkipped(out, [&] { ankiRulesTest(out, *home.sync, home.config); });
    if (chosen) {
        co_await walkSurvivesAHiccup(out, *chosen, home.config.variantsURL, home.support, *home.sync);
    } else {
        SelfTest::skipped(out, {"the walk survives a hiccup", "no card here to walk"});
    }
    co_await startupChecks(out, home.support, *home.sync, home.config);
    co_await hearingChecks(out, home.support, *home.sync, home.config);
    if (chosen) {
        // The folder lies beside the support folder, not in it, so what this check leaves there
        // stays apart from the sandbox's support data.
        co_await modelTextChecks(out, home.support.parent_path() / "model-text", *chosen, *home.sync);
    } else {
        SelfTest::skipped(out, {"a model's text is asked, shown and spoken as it meant", "no card here to ask"});
    }
    // Loads the store anew, because the walks above have written reviews since the block's store
    // was read.
    unlessSkipped(out, [&] { languageChecks(out, Store::load(*home.sync)); });
    // Reached only if nothing above threw, so this line marks a full run that went through;
    // skipped checks do not prevent it.
    out << "the tutor queue follows the log, corrections included." << '\n';
}

} // namespace

// Walks a small deck with a person answering aloud. The last three parameters replace the
// listener, the ears and the clock; an empty one means the real microphone, a Microphone over the
// listener, and the time measured here. The parameter named seconds hides the formatting function
// of that name, so times are printed with std::to_string.
QCoro::Task<> walkThroughTheMicrophone(std::ostream& out, fs::path support, SyncManager& sync, const SyncConfig& config,
                                       std::function<QCoro::Task<std::shared_ptr<SpeechListener>>()> open,
                                       EarsOver earsOver, std::function<double()> seconds) {
    const std::string deck = "Microphone";
    const auto queues = walkDecks({deck}, sync, config);
    const auto found = queues.find(deck);
    // A deck that was not written gives an empty queue. Nothing is thrown here; the walk then
    // cannot show two reviews and fails the test at the end.
    const std::vector<BundleCard> queue = found == queues.end() ? std::vector<BundleCard>{} : found->second;
    // The walk picks its own order, so every card's answer is given.
    std::string answers;
    for (const BundleCard& card : queue) {
        answers += (answers.empty() ? "" : ", ") + ("«" + card.expected_answer + "» to “" + card.spoken_question + "”");
    }
    out << "    answer two questions aloud after each is asked (" << answers
        << "), then say «on arrête» (or «let's stop») after the second verdict" << '\n';
    // The person must read the instructions before the first question is asked, so they cannot be
    // left in the stream's buffer.
    out.flush();
    auto [service, client] = ScriptedService::started();
    QCoro::Task<std::shared_ptr<SpeechListener>> opening =
        open ? open() : SpeechListener::prepare(std::vector<std::string>{});
    std::shared_ptr<SpeechListener> listener = co_await std::move(opening);
    listener->expectSpeech(walkSpeech());
    // Started once the listener is ready, so that the time spent opening it does not count towards
    // the 3 s the walk must last.
    const auto start = std::chrono::steady_clock::now();
    if (!earsOver) earsOver = [](std::shared_ptr<SpeechListener> over) { return std::make_shared<Microphone>(over); };
    TutorEngine::EarsFactory through = [listener, earsOver]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
        co_return earsOver(listener);
    };
    const std::vector<std::string> noAnswers;
    QCoro::Task<Walked> walking = walk(deck, queue, client, noAnswers, support, sync, std::nullopt, through);
    Walked walked = co_await std::move(walking);
    // Cut to whole seconds: 3.9 s counts as 3 and meets the lower limit, 2.9 s counts as 2 and
    // does not.
    const int64_t elapsed = int64_t(seconds ? seconds() : since(start));
    const int64_t buffers = listener->sink().count();
    listener->shutdown();
    std::vector<std::string> heard;
    for (const auto& review : walked.reviews) heard.push_back(review.transcript.value_or(""));
    const auto said = walked.said();
    const std::vector<std::string> begins{"question 1", "verdict", "question 2", "verdict"};
    // Two graded reviews alone do not suffice. The opening four lines must match, at least one
    // buffer must have come from the microphone, the walk must have lasted 3 s, and no transcript
    // may be empty. The size test again protects std::equal from reading past the end of said.
    const bool asExpected = walked.phase == TutorEngine::Phase::finished(2) &&
                            walked.reviewed() == std::vector<int>{1, 2} && said.size() >= begins.size() &&
                            std::equal(begins.begin(), begins.end(), said.begin()) && buffers >= 1 && elapsed >= 3 &&
                            std::none_of(heard.begin(), heard.end(), [](const std::string& text) { return text.empty(); });
    if (!asExpected) {
        // Two answers nobody gave (silence graded as no answer) are no proof of hearing.
        throw TestFailure("through the microphone the walk ended " + CLI::printed(walked.phase) + " (notice: " +
                          walked.notice.value_or("none") + "), wrote reviews for cards " + numberList(walked.reviewed()) +
                          ", said " + quotedList(said) + ", in " + std::to_string(elapsed) + " s with " +
                          std::to_string(buffers) + " buffers from the microphone, heard " + quotedList(heard));
    }
    // Without conversations the walk does not listen after a verdict: it ends
    // when the third question is answered with a stop.
    const std::string ending = said.size() > 4 && said.back() == "stop" ? "and stopped when told to" : "and the walk ended";
    proved(out, "the walk's loop hears through this machine's microphone: two answers listened for (" +
                    std::to_string(elapsed) + " s, " + std::to_string(buffers) + " buffers, heard " + quotedList(heard) +
                    "), graded and written, " + ending);
}

// Speaks the text with espeak-ng into a temporary wav, then has sox write the final file with half
// a second of silence in front and none behind. The "--" keeps a text that begins with a dash from
// being read as an option. sox runs only if the voice succeeded. Failures are reported as "NO
// DATA", to tell a machine without the tools from a walk that heard wrongly.
fs::path recording(const std::string& text, const fs::path& folder) {
    // Eight characters of a fresh UUID keep recordings apart, since many phrases are written to
    // the same folder and the same phrase is recorded more than once.
    const std::string stem = "said-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
    const fs::path voiced = folder / (stem + ".voice.wav");
    const fs::path file = folder / (stem + ".wav");
    auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        // A program that cannot be started throws at once, with its name and the system's reason.
        // One that ran and failed makes the lambda return false, which is reported below as a
        // missing recording.
        if (!process.waitForStarted()) {
            throw TestFailure("NO DATA: " + program.toStdString() + " could not be run (" +
                              process.errorString().toStdString() + "), so nothing was said to the walk");
        }
        process.waitForFinished(30000);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // The voice starts at once; half a second of silence before it stands for
    // the breath a speaker takes, so that the ears' deaf tail cuts no word.
    bool made = run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("fr"), QStringLiteral("-w"),
                                                  QString::fromStdString(voiced.string()), QStringLiteral("--"),
                                                  QString::fromStdString(text)}) &&
                run(QStringLiteral("sox"), {QString::fromStdString(voiced.string()), QString::fromStdString(file.string()),
                                            QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("0")});
    std::error_code error;
    // The result of the removal does not matter: file_size on the next line sets error anew,
    // clearing it on success.
    fs::remove(voiced, error);
    const auto size = fs::file_size(file, error);
    // The error must be tested as well as the size, because file_size returns the largest possible
    // value on failure, which would pass as a big file. The limit of 1000 bytes turns down a wav
    // that holds little more than its header.
    if (!made || error || size <= 1000) {
        throw TestFailure("NO DATA: this machine's French voice (espeak-ng fr) made no recording of «" + text +
                          "», so nothing was said to the walk");
    }
    return file;
}

// Checks the wording by fragments, not whole sentences, so the phrases around them may change. A
// null closingLine means the tutor's own; a caller can pass another function to see the check
// fail.
void sendOffCheck(std::ostream& out, std::string (*closingLine)(int, int, double, bool)) {
    if (!closingLine) closingLine = &TutorRules::closingLine;
    // One call and what its line must contain. With hold true every fragment has to be present,
    // with hold false none may be. withLine adds the line that was produced to the failure
    // message.
    struct Row {
        int reviewed, correct;
        double seconds;
        bool english, hold;
        std::vector<std::string> texts;
        std::string failure;
        bool withLine;
    };
    // Made beforehand because the message of every English row quotes this one line, including the
    // rows that test other counts. Its 1380 s are 23 minutes.
    const std::string english12 = closingLine(12, 9, 1380, true);
    const std::string englishFailure = "the English send-off should carry the counts too: " + english12;
    const Row rows[] = {
        {12, 9, 1380, false, true, {"12 cartes revues", "9 bonnes réponses", "en 23 minutes"},
         "the send-off should carry both counts and the time: ", true},
        {5, 5, 300, false, true, {"sans faute"}, "a perfect session deserves 'sans faute'", false},
        {3, 0, 300, false, false, {"Bravo"}, "zero right answers should not hear 'Bravo'", false},
        {1, 1, 45, false, true, {"une carte revue en moins d'une minute"}, "one card is 'une carte revue', not '1 cartes'",
         false},
        {12, 9, 1380, true, true, {"12 cards in 23 minutes", "9 right answers"}, englishFailure, false},
        {1, 1, 45, true, true, {"one card in under a minute"}, englishFailure, false},
        {3, 0, 300, true, false, {"Well done"}, englishFailure, false},
    };
    for (const Row& row : rows) {
        const std::string line = closingLine(row.reviewed, row.correct, row.seconds, row.english);
        for (const std::string& text : row.texts) {
            // Comparing presence with row.hold covers both directions: a required fragment that is
            // missing and a forbidden one that appears, such as «Bravo» after no right answers in
            // three.
            if ((line.find(text) != std::string::npos) != row.hold) {
                throw TestFailure(row.withLine ? row.failure + line : row.failure);
            }
        }
    }
    proved(out, "the send-off carries the counts, in every register, in French and in English");
}

// Takes a replacement function like sendOffCheck does; null means the tutor's own spokenDuration.
void sessionClockCheck(std::ostream& out, std::string (*spokenDuration)(double, bool)) {
    if (!spokenDuration) spokenDuration = &TutorRules::spokenDuration;
    // The values sit where rounding and plurals can go wrong. 3585 s are 59.75 minutes and must be
    // said as a full hour, not as 59 minutes or 60. 7500 s are 125 minutes, so 2 hours and 5
    // minutes, while 61 s must fall back to a singular minute.
    const std::pair<int, const char*> french[] = {{61, "une minute"},   {1380, "23 minutes"},
                                                  {3600, "une heure"},  {3660, "une heure et une minute"},
                                                  {7500, "2 heures et 5 minutes"}, {3585, "une heure"}};
    // 3660 s are 61 minutes and need both singulars. 30 s must be "under a minute", not zero
    // minutes or one.
    const std::pair<int, const char*> english[] = {{61, "one minute"}, {1380, "23 minutes"},
                                                   {3660, "one hour and one minute"}, {7500, "2 hours and 5 minutes"},
                                                   {30, "under a minute"}};
    for (const auto& [seconds, expected] : french) {
        const std::string said = spokenDuration(seconds, false);
        if (said != expected) {
            throw TestFailure(std::to_string(seconds) + "s should be said «" + expected + "», not «" + said + "»");
        }
    }
    for (const auto& [seconds, expected] : english) {
        if (spokenDuration(seconds, true) != expected) {
            throw TestFailure(std::to_string(seconds) + "s should be said «" + expected + "» in English");
        }
    }
    proved(out, "the session clock rounds to the spoken minute, in both languages");
}

void hookLightCheck(std::ostream& out, std::string (*explain)(std::exception_ptr)) {
    if (!explain) explain = &MnemonicCoach::explain;
    // what() says "Worded" while localizedDescription says something else, so the comparison below
    // shows which of the two texts reached the light.
    struct Worded : std::runtime_error, LocalizedError {
        Worded() : std::runtime_error("Worded") {}
        std::string localizedDescription() const override { return "AI tutoring is off."; }
    };
    // Cleared on every way out, so that later lines use the learner's language again.
    struct Language {
        // English is fixed first because the texts compared below are English. The check switches
        // to French later, and the destructor clears whichever override is then set, even when a
        // comparison throws.
        Language() { TeacherLanguage::setOverride(TeacherLanguage::en); }
        ~Language() { TeacherLanguage::setOverride(std::nullopt); }
    } language;
    if (explain(std::make_exception_ptr(Worded())) != "AI tutoring is off.") {
        throw TestFailure("the hook's light must show an error's own words");
    }
    // The same stored error is explained twice, once per language, so a difference between the two
    // texts can only come from the language setting.
    const auto deadLine = std::make_exception_ptr(
        TransportError("The Internet connection appears to be offline.", int(QNetworkReply::NetworkSessionFailedError)));
    const std::string english = explain(deadLine);
    // Only the opening is compared; the reason that follows it is free to vary.
    if (!english.starts_with("Couldn't reach the teacher: ")) {
        throw TestFailure("a network failure should still say so, not «" + english + "»");
    }
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    const std::string french = explain(deadLine);
    // The space before the colon is a no-break space, as French typography asks. An ordinary space
    // there would fail the comparison.
    if (!french.starts_with("Impossible de joindre le professeur\u00a0: ")) {
        throw TestFailure("a network failure in French should say so, not «" + french + "»");
    }
    proved(out, "the hook's light shows an error's own words; only a dead line is one");
}

void stopPhrasesCheck(std::ostream& out, bool (*isStop)(std::string_view)) {
    if (!isStop) isStop = &TutorRules::isStopRequest;
    // These mix plain commands with phrases as a recognizer may return them, with names split,
    // capitals and punctuation varying. All must stop the walk.
    const std::vector<std::string> frenchStops = {
        "Dis Siri arrête ma révision avec vert du va.", "Dis Siri, arrête ma révision avec Veruduva", "Veruduva, stop",
        "Veru duva arrête", "Siri stop", "on arrête", "On s'arrête là.", "arrête la balade", "Stop la révision",
        "bon on arrête là", "arrête tout"};
    // The other side of the rule: a stop word alone or inside an ordinary sentence is an answer.
    // "Stoppard" rules out matching on the beginning of a word, «Arrête ton char» rules out
    // matching on the first word, and the empty string must not stop a walk either.
    const std::vector<std::string> frenchAnswers = {
        "arrêter", "stop", "Arrêt", "un arrêt de bus", "Pablo Picasso, 1937", "", "la station-service",
        "le train s'arrête à Lyon", "Stoppard", "Arrête ton char", "остановка", "Dis-moi tout",
        "Veruduva est une application", "J'arrête pas de me tromper", "On arrête pas de me la poser"};
    // In English too a bare "stop" is an answer, while "Let's stop" or a stop addressed to the
    // review is a command. "Stop Making Sense" shows that starting with the word is not enough.
    const std::vector<std::string> englishStops = {"Let's stop", "Stop the review, please", "Hey Siri, stop"};
    const std::vector<std::string> englishAnswers = {"stop", "a bus stop", "to stop", "Stop Making Sense"};
    auto stops = [isStop](const std::vector<std::string>& utterances) {
        for (const auto& utterance : utterances) {
            if (!isStop(utterance)) throw TestFailure(said(utterance) + " should stop the walk");
        }
    };
    auto answers = [isStop](const std::vector<std::string>& utterances) {
        for (const auto& utterance : utterances) {
            if (isStop(utterance)) throw TestFailure(said(utterance) + " is an answer, not a stop");
        }
    };
    stops(frenchStops);
    answers(frenchAnswers);
    stops(englishStops);
    answers(englishAnswers);
    proved(out, "the teacher hears «on arrête», «let's stop» and «Siri, stop» — and grades «arrêter» and «stop»");
}

// Runs from the smallest piece to the largest: single moments, then cutting in, then whole walks.
// A null record means the espeak-ng recording above; a caller can supply another source of spoken
// files.
QCoro::Task<> hearingChecks(std::ostream& out, fs::path support, SyncManager& sync, const SyncConfig& config,
                            Record record) {
    if (!record) record = &recording;
    const fs::path folder = support / "hearing";
    // Needed before the first check, since recordings are written straight into this folder. An
    // existing folder is no error.
    fs::create_directories(folder);
    co_await momentsCheck(out, folder, record);
    co_await cutInCheck(out, folder, record);
    co_await hearingWalks(out, folder, support, sync, config, record);
}

void tutorTest(const Words& words, std::ostream& out) {
    // Only the first word is looked at. No word at all means the full run.
    const std::optional<std::string> mode = words.empty() ? std::nullopt : std::optional(words.front());
    // An unknown mode is refused here, before the application or the sandbox is set up, so a
    // typing mistake does not start the long full run.
    if (mode && *mode != "microphone" && *mode != "hearing" && *mode != "startup") {
        throw UnknownCommand("tutortest " + *mode);
    }
    ensureLiveApplication();
    // The full run reads the learner's collection, found before the sandbox
    // hides it; a mode run walks decks of its own in an empty collection.
    const std::optional<fs::path> learners = mode ? std::nullopt : Store::locateBundle();
    // Read at this point for the same reason as the bundle's place above: it must happen before
    // the sandbox is entered.
    const std::optional<std::string> content = mode ? std::nullopt : SelfTest::learnersContent();
    SelfTest::Sandbox sandbox("tutortest", "Tutor");
    SelfTest::Home& home = sandbox.enter("support");
    if (mode) {
        CollectionSetup::startEmpty(home.support);
    } else if (learners) {
        // Links to the learner's own folder and copies nothing, so whatever is written below
        // support/data would land in the real collection. When no bundle was found, neither branch
        // runs and the full run starts without a linked collection.
        fs::create_directory_symlink(learners->parent_path(), home.support / "data");
        SelfTest::carryContent(content, home.config);
    }
    // Declared before any check starts and alive until tutorTest returns, so the wait covers every
    // branch below.
    AnswerWaitHeld answerWait;
    out << "tutor self-test (sandbox: " << sandbox.name() << ")" << '\n';
    out.flush();
    if (mode == "hearing") {
        blockingWait(hearingChecks(out, home.support, *home.sync, home.config));
        return;
    }
    // The full run does not include this check, as it needs a person to answer aloud. The hearing
    // and startup checks are part of the full run and can also be run alone.
    if (mode == "microphone") {
        blockingWait(walkThroughTheMicrophone(out, home.support, *home.sync, home.config));
        return;
    }
    if (mode == "startup") {
        blockingWait(startupChecks(out, home.support, *home.sync, home.config));
        return;
    }
    // Blocks until the coroutine has finished, so the sandbox and the held answer wait, both
    // locals here, outlive everything the run does with them.
    blockingWait(fullRun(out, home));
}

} // namespace vellorin::CLI
