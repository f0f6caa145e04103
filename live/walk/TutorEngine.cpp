/*
 * Runs a spoken review session from the due queue to the close report. start() resets the state
 * and launches run(), which awaits walk(), then startUp(), then cardLoop(); a Tally in run()'s
 * frame carries the services and counts down that chain. An exception from any step ends up in
 * walk(), which hands it to errorEnding(). stop() does not unwind anything itself: it sets a flag
 * and ends the current wait, and the coroutines leave at their next check. The engine can be
 * deleted during a wait, so they test a QPointer before using its members again.
 */
#include "live/walk/TutorEngine.hpp"

#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/tutor/MnemonicText.hpp"
#include "live/client/PoolTask.hpp"
#include "live/speech/STTError.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"
#include "live/walk/Microphone.hpp"
#include "live/walk/WalkSpeech.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <fmt/format.h>
#include <syslog.h>

#include <algorithm>

namespace vellorin {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// What one run gathers, passed by reference to the coroutines below run(). It lives in run()'s
// frame, which outlasts them because it awaits them; a coroutine started without being awaited
// must not be given it.
struct TutorEngine::Tally {
    double startedAt = 0;
    std::shared_ptr<WalkService> client;
    std::optional<std::string> sessionRef;
    std::shared_ptr<TutorPreparer> preparer;
    std::shared_ptr<WalkEars> ears;
    LanguageGuide guide;
    WalkSpeech speech;
    int queuedCards = 0;
    int cards = 0;
    int micDrops = 0;
    int upstreamErrors = 0;
    // Empty until an ending names its reason. run() fills a gap with "user_stopped" or
    // "completed".
    std::optional<std::string> endReason;
    // Set together with `failureError`, and only for the endings "mic_stopped" and "error".
    std::optional<WalkStep> failureStep;
    std::exception_ptr failureError;
    // Moved forward just before each stage starts, so after an exception it names the stage that
    // failed.
    WalkStep step = WalkStep::setup;
};

namespace {

// An exception_ptr can only be inspected by throwing it again, hence the try block around a plain
// question.
bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SpeechCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isMicrophoneUnavailable(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const STTError& e) {
        return e.kind == STTError::Kind::microphoneUnavailable;
    } catch (...) {
        return false;
    }
}

// The first reason stays: a walk ended by voice is not renamed by a later, more general ending.
void fillWhenEmpty(std::optional<std::string>& reason, const char* value) {
    if (!reason) reason = value;
}

// Not a capturing lambda coroutine: its captures would die with the lambda.
QCoro::Task<> waitFor(std::shared_ptr<WalkSignal> signal) { co_await signal->wait(); }

// The delay a grade gives the learner after a verdict heard without a reply turn.
milliseconds pauseByGrade(Grade grade) {
    // Again waits 2.5 s, hard 1.8 s and the other grades 1 s. The same figures feed the reply
    // window in cardLoop(), where they are raised to at least 1.5 s.
    return grade == Grade::again ? 2500ms : grade == Grade::hard ? 1800ms : 1000ms;
}

} // namespace

TutorError TutorError::noCards() {
    return TutorError(inEnglish() ? "No cards loaded yet."
                                                                        : "Aucune carte charg\u00e9e.");
}

TutorEngine::TutorEngine(ReviewRecorder& model, std::shared_ptr<TutorAudio> audio, std::optional<std::string> deck,
                         std::optional<std::string> introduction, std::optional<Dives> dives,
                         ServiceFactory service, Parts parts, QObject* parent)
    : QObject(parent), model(model), audio(std::move(audio)), deck(std::move(deck)), dives(std::move(dives)),
      service(std::move(service)), introduction(std::move(introduction)), parts(std::move(parts)) {
    // An answer's line is synced after the walk goes on: a refusal comes later, and is shown then.
    model.whenSyncRefused(*this, [this] {
        // Shown once per walk, since start() clears the flag. Before the first result there is no
        // graded answer of this walk to warn about.
        if (results_.empty() || diskUnconfirmed_) return;
        diskUnconfirmed_ = true;
        notify();
    });
}

// Ends the waits that hold this token. The coroutines then wake, find their QPointer empty and
// return.
TutorEngine::~TutorEngine() { stopSource_.request_stop(); }


// --- Observed state ------------------------------------------------------------

void TutorEngine::setPhase(Phase phase) {
    // Observers hear only of real changes. Partial transcripts are part of the listening phase, so
    // new words count as a change and a repeated text does not.
    if (phase_ == phase) return;
    phase_ = std::move(phase);
    notify();
}
void TutorEngine::setIndex(int index) {
    if (index_ == index) return;
    index_ = index;
    notify();
}
void TutorEngine::setTotal(int total) {
    if (total_ == total) return;
    total_ = total;
    notify();
}
void TutorEngine::setText(std::string& field, std::string value) {
    if (field == value) return;
    field = std::move(value);
    notify();
}

std::optional<TutorEngine::PictureMoment> TutorEngine::pictureMoment() const {
    using Kind = Phase::Kind;
    // The second value tells whether the card has been graded. cardLoop() clears `outcome_` before
    // it enters the asking phase, so a new card begins as ungraded, and it stays graded through
    // feedback and a conversation about it.
    if (!current_) return std::nullopt;
    switch (phase_.kind) {
    case Kind::listening:
    case Kind::asking:
    case Kind::grading:
    case Kind::feedback:
    case Kind::diving:
        return PictureMoment{current_->id(), outcome_.has_value()};
    default: return std::nullopt;
    }
}

// --- Starting, stopping, the talk button -----------------------------------------

void TutorEngine::start() {
    // A walk that is still ending counts as running, because run() clears the flag only after the
    // close report. A start() made right after stop() can therefore do nothing; await finished()
    // first.
    if (running_) return;
    stopping_ = false;
    // A stop source cannot be reset once a stop was requested, so each walk needs a new one.
    stopSource_ = std::stop_source();
    results_.clear();
    diskUnconfirmed_ = false;
    notHeard_.clear();
    asks_.clear();
    dived_.clear();
    kept_.clear();
    offers_ = 0;
    offered_.clear();
    audioReleased_ = false;
    running_ = true;
    // A new signal for each walk: those waiting for an earlier one hold their own copy and are not
    // tied to this walk.
    ended_ = std::make_shared<WalkSignal>();
    notify();
    // The coroutine runs on by itself; `finished()` waits for it.
    run();
}

void TutorEngine::stop() {
    // Set before anything else, because the calls below can wake the walk, and the first thing it
    // does then is look at this flag.
    stopping_ = true;
    if (dive_) dive_->hangUp(DiveSession::Ending::stop);
    stopSource_.request_stop();
    audio->stopPlayback();
    // The screen shows the end at once, while the coroutine is still winding down; finished()
    // tells when it is done.
    setPhase(Phase::finished(static_cast<int>(results_.size())));
}

QCoro::Task<> TutorEngine::finished() {
    // Returns at once when no walk is running. The signal is copied because the member may be
    // replaced, or the engine deleted, during the wait.
    if (!running_ || !ended_) co_return;
    auto ended = ended_;
    co_await ended->wait();
}

void TutorEngine::askToTalk() {
    // Counts only while a verdict is open, and once per verdict. Without conversations the request
    // is ignored.
    if (!dives || !verdictOpen_ || talkRequested_) return;
    talkRequested_ = true;
    notify();
    {
        // The trigger has its own lock because the listener's interrupt check reads it without
        // going through the engine. `talkRequested_` is the engine's own copy, which cardLoop()
        // turns into a conversation once the listen has ended.
        std::lock_guard lock(talkTrigger_->lock);
        talkTrigger_->triggered = true;
    }
    audio->stopPlayback();
}

std::string TutorEngine::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Without a client there is nobody to judge the error, so it counts as lasting.
bool TutorEngine::isMomentary(std::exception_ptr error, const WalkService* client) {
    return client && error && client->isMomentary(error);
}

// --- The run -------------------------------------------------------------------

QCoro::Task<> TutorEngine::run() {
    QPointer<TutorEngine> self(this);
    auto ended = ended_;
    Tally tally;
    tally.startedAt = parts.clock->now();
    co_await walk(tally);
    if (!self) co_return;

    // A walk that ended before it had a service, for instance on an empty queue, sends no report.
    // With the engine's own service both values are set before the preparer is made, so a failure
    // there is still reported.
    if (tally.client && tally.sessionRef) {
        auto totals = tally.preparer ? tally.preparer->audioTotals() : TutorPreparer::AudioTotals{};
        WalkService::Close report;
        report.sessionRef = *tally.sessionRef;
        report.startedAtMs = static_cast<int64_t>(tally.startedAt * 1000);
        report.cards = std::max<int64_t>(static_cast<int64_t>(results_.size()), tally.cards);
        report.queuedCards = tally.queuedCards;
        report.ttsSeconds = totals.seconds;
        report.ttsCachedSeconds = totals.cachedSeconds;
        report.upstreamErrors = tally.upstreamErrors;
        report.micDrops = tally.micDrops;
        // Reached without a reason when the learner leaves during start-up, where the coroutines
        // simply return; `stopping_` then gives "user_stopped".
        report.endReason = tally.endReason.value_or(stopping_ ? "user_stopped" : "completed");
        report.failureStep = tally.failureStep;
        report.failureError = tally.failureError;
        report.endedAtMs = static_cast<int64_t>(parts.clock->now() * 1000);
        lastReport_ = report;
        // The report gets no stop token: stopping the walk never cancels it.
        auto client = tally.client;
        co_await client->closeWalkSession(report);
        if (!self) co_return;
    }
    // Cleared before the signal fires, so that whoever wakes from finished() can start the next
    // walk straight away.
    running_ = false;
    notify();
    ended->fire();
}

QCoro::Task<> TutorEngine::walk(Tally& tally) {
    // The walk screen's Exit stops the walk and deletes the engine while the walk still waits; the
    // walk wakes up later, with nothing left to end.
    QPointer<TutorEngine> self(this);
    std::exception_ptr error;
    try {
        co_await startUp(tally);
    } catch (...) {
        // Carried out of the handler because a co_await is not allowed inside a catch block, and
        // errorEnding() has to wait for its spoken line.
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) co_await errorEnding(tally, error);
    if (!self) co_return;
    closingStep();
}

// Both the normal and the failed ending come through here, before the close report is sent.
void TutorEngine::closingStep() {
    audio->endSession();
    audioReleased_ = true;
    notify();
}

// Gets everything ready in a fixed order: the queue, the service, the first question, the
// microphone, the introduction, then the cards. `tally.step` is moved along the way. Failures are
// thrown and not handled here, except for an introduction that cannot be spoken.
QCoro::Task<> TutorEngine::startUp(Tally& tally) {
    Diag::log("tutor: walk requested");
    const Store* loaded = model.store();
    if (!loaded) throw TutorError::noCards();

    // Read once, so that due cards and new cards are chosen for the same moment.
    double now = parts.clock->now();
    std::vector<BundleCard> queue = loaded->dueQueue(now, deck, true, Store::learnAheadSeconds, std::nullopt);
    std::vector<BundleCard> fresh = StudyQueues(*loaded).walkNewQueue(deck, now);
    // Due cards come first and new cards after them.
    queue.insert(queue.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    queue_ = std::move(queue);
    notify();
    // Leaves before the audio session and the service are touched, so an empty queue costs nothing
    // and is not reported.
    if (queue_.empty()) {
        Diag::log("tutor: walk requested on empty queue (deck: " + deck.value_or("all") + ")");
        setPhase(Phase::finished(0));
        co_return;
    }

    // A service given to the engine wins over the application's; with neither, the engine builds
    // its own from the client below.
    ServiceFactory factory = service ? service : parts.applicationService;
    std::shared_ptr<VeruduvaClient> ownClient;
    std::string ownSessionRef;
    if (!factory) {
        ownClient = AIProvisioning::client();
        ownSessionRef = ClientTutorPreparer::newSessionRef();
    }
    Config config{parts.supportDir ? *parts.supportDir : Config::supportDirectory()};

    tally.step = WalkStep::audio;
    audio->beginSession();
    setTotal(static_cast<int>(queue_.size()));
    tally.queuedCards = static_cast<int>(queue_.size());
    tally.guide = LanguageGuide(loaded->cards, inEnglish() ? "en" : "fr");

    tally.step = WalkStep::preflight;
    QPointer<TutorEngine> self(this);
    Service given;
    if (factory) {
        given = co_await factory(*loaded, tally.guide);
    } else {
        // The client is the walk's from here on, so that a failed preparer is reported through it.
        given.client = tally.client = std::make_shared<ClientWalkService>(ownClient);
        tally.sessionRef = ownSessionRef;
        const SyncManager& sync = parts.sync ? *parts.sync : SyncManager::shared();
        auto creating = ClientTutorPreparer::create(config, *loaded, ownClient, tally.guide, ownSessionRef, sync);
        given.preparer = co_await std::move(creating);
    }
    if (!self) co_return;
    tally.client = given.client;
    tally.preparer = given.preparer;
    // Thrown instead of returned, so that an incomplete service ends as an error of the preflight
    // step.
    if (!tally.client || !tally.preparer) throw std::runtime_error("tutor: the walk's service is incomplete");
    tally.sessionRef = tally.preparer->sessionRef();
    Diag::log(fmt::format("tutor: pre-flight ready in {:.2f}s", parts.clock->now() - tally.startedAt));
    // Exit while the service was reached leaves the engine to close the walk: it goes no further.
    if (stopping_) co_return;

    setPhase(Phase::preparing(inEnglish() ? "Preparing the first question\u2026"
                                        : "Pr\u00e9paration de la premi\u00e8re question\u2026"));
    // Started before the microphone opens, so that both waits overlap. When cardLoop() asks for
    // this card, ClientTutorPreparer gives it the preparation already under way.
    tally.preparer->warm(queue_.front());
    Diag::log(fmt::format("tutor: session starting, {} cards", queue_.size()));

    tally.step = WalkStep::microphone;
    // Ears supplied with the service take precedence over the default microphone; with neither,
    // the walk fails as if access were denied.
    EarsFactory earsFactory = given.ears ? given.ears : parts.microphone;
    if (!earsFactory) throw STTError::micDenied();
    // The recognizer's work over a large queue would freeze the window: it
    // runs on the pool, over copies, while the microphone opens.
    QCoro::Task<std::set<std::string>> answerLanguagesWork = runOnPool(
        *QThreadPool::globalInstance(),
        [queue = queue_, guide = tally.guide] { return answerLanguages(queue, guide); }, QThread::HighPriority);
    // The pool task above has already been started and is awaited only after the microphone is
    // ready, so the two run side by side.
    tally.ears = co_await earsFactory();
    if (!self) co_return;
    // Nor does it open a microphone made ready after Exit.
    if (stopping_) {
        tally.ears->shutdown();
        co_return;
    }
    std::exception_ptr captureError;
    try {
        tally.ears->startCapture();
    } catch (...) {
        captureError = std::current_exception();
    }
    if (captureError) {
        // The error is passed on after the shutdown. errorEnding() shuts the same ears down again,
        // so an implementation has to accept a second call.
        tally.ears->shutdown();
        std::rethrow_exception(captureError);
    }
    std::set<std::string> languages = co_await std::move(answerLanguagesWork);
    if (!self) co_return;
    co_await tally.ears->expect(std::move(languages));
    if (!self) co_return;
    // The store is fetched again, because the pointer taken at the top may be out of date after so
    // many waits.
    if (const Store* now = model.store()) tally.speech = WalkSpeech(*now, queue_, tally.guide);

    // The introduction is optional in both senses: if its audio cannot be made, the walk goes
    // straight to the cards.
    if (introduction) {
        std::optional<std::filesystem::path> clip;
        try {
            clip = co_await tally.preparer->speech(*introduction);
        } catch (...) {
        }
        if (!self) co_return;
        if (clip) co_await playMuted(*clip, tally, 350ms);
        // The ears are closed here because cardLoop(), whose endings normally do that, is never
        // entered.
        if (stopping_) {
            tally.endReason = "user_stopped";
            tally.ears->shutdown();
            co_return;
        }
    }
    co_await cardLoop(tally);
}

// Collects the answer language of each card, with duplicates folded by the set: twenty cards
// answered in two languages give two entries. It works only on its arguments, which lets startUp()
// run it on the pool over copies.
std::set<std::string> TutorEngine::answerLanguages(const std::vector<BundleCard>& queue, const LanguageGuide& guide) {
    std::set<std::string> languages;
    for (const BundleCard& card : queue)
        languages.insert(guide.languages(card).answer);
    return languages;
}

QCoro::Task<> TutorEngine::playLine(std::filesystem::path url) {
    QPointer<TutorEngine> self(this);
    // A copy of the pointer keeps the output alive until the clip ends, even if the engine goes
    // first.
    auto output = audio;
    co_await output->play(std::move(url));
    if (!self) co_return;
    // Whether sound works is asked after each clip, so the warning on screen appears and
    // disappears with the output. Observers are told only when the answer changes.
    const bool silent = !output->canPlay();
    if (silent == soundUnavailable_) co_return;
    soundUnavailable_ = silent;
    notify();
}

QCoro::Task<> TutorEngine::playMuted(std::filesystem::path url, Tally& tally, milliseconds after) {
    auto ears = tally.ears;
    // Muted before the first sound, so that the recognizer does not take the tutor's voice for the
    // learner's. The delay on unmuting keeps the tail of the clip out as well.
    ears->mute();
    co_await playLine(std::move(url));
    ears->unmute(after);
}

// Fits the general retry helper to this walk: the service decides which errors are passing, the
// walk's clock does the waiting, and each retry is added to the upstream errors of the report. The
// step is a function and not a task, because a task can be awaited only once and a retry needs a
// new one.
template <typename T>
QCoro::Task<T> TutorEngine::persisting(std::string name, milliseconds pauseLength, Tally& tally,
                                       std::function<QCoro::Task<T>()> step) {
    auto client = tally.client;
    Retry retry;
    // Read by the helper to learn whether the walk still wants the result; after a stop there is
    // nothing left to retry for.
    retry.live = [this] { return !stopping_ && !cancelled(); };
    retry.momentary = [client](std::exception_ptr error) { return isMomentary(error, client.get()); };
    retry.sleep = [this](milliseconds length) { return parts.clock->sleep(length, stopSource_.get_token()); };
    retry.onRetry = [&tally] { ++tally.upstreamErrors; };
    QCoro::Task<T> persisted = persisting<T>(std::move(name), pauseLength, std::move(retry), std::move(step));
    co_return co_await std::move(persisted);
}

QCoro::Task<> TutorEngine::pause(milliseconds duration) {
    // Bound to the stop token, so a stop cuts the pause short. Callers must expect SpeechCancelled
    // then; cardLoop() catches it after a verdict.
    co_await parts.clock->sleep(duration, stopSource_.get_token());
}

// --- The card loop ---------------------------------------------------------------

QCoro::Task<> TutorEngine::cardLoop(Tally& tally) {
    // Each pass asks the card at `index` once: prepare, play, listen, grade, save, speak the
    // verdict, act on a reply. A `continue` without raising `index` asks the same card again. The
    // queue can grow or shrink during a pass, through resettle() or a card put back, so its end is
    // tested afresh each time.
    QPointer<TutorEngine> self(this);
    auto preparer = tally.preparer;
    auto ears = tally.ears;
    int index = 0;
    int unanswered = 0;
    // One repeat for each place in the queue, given back when `index` moves on. A second stop at
    // the same place ends the walk.
    bool microphoneRetry = true;
    // Speech that matched nothing expected is asked again once before it is graded.
    bool unheardRetry = true;
    bool firstAsked = false;
    // Cards left ungraded take places in the queue: the count of reviews is the results'.
    auto reviewed = [this] { return static_cast<int>(results_.size()); };

    while (true) {
        if (index >= static_cast<int>(queue_.size()) || stoppingOrCancelled()) {
            co_await endOfQueue(tally, reviewed());
            co_return;
        }
        // A copy, because `queue_` may be changed during the waits below and a reference into it
        // would then dangle.
        BundleCard card = queue_[index];
        CardLanguages languages = tally.guide.languages(card);
        setIndex(index);
        if (!preparer->isReady(card.cid))
            setPhase(Phase::preparing(index == 0 ? (inEnglish() ? "Preparing the first question\u2026"
                                                              : "Pr\u00e9paration de la premi\u00e8re question\u2026")
                                                 : (inEnglish() ? "Preparing the next question\u2026"
                                                              : "Pr\u00e9paration de la question suivante\u2026")));
        tally.step = WalkStep::question;
        // Named locals, not temporaries, in a co_await: g++ 12 destroys such temporaries twice.
        std::string preparing = "preparing card " + std::to_string(card.cid);
        // Captures copies, since the function may be called again for each retry.
        std::function<QCoro::Task<TutorPreparer::Ask>()> prepareStep = [preparer, card] {
            return preparer->prepared(card);
        };
        TutorPreparer::Ask ask = co_await persisting<TutorPreparer::Ask>(preparing, 2s, tally, prepareStep);
        if (!self) co_return;
        if (stopping_) {
            co_await endOfQueue(tally, reviewed());
            co_return;
        }

        // Prepares up to four cards ahead: at index 0 of a ten-card queue, those at 1 to 4. On the
        // next pass only the card at 5 is new to the preparer.
        for (int j = index + 1; j < std::min(static_cast<int>(queue_.size()), index + 5); ++j)
            preparer->warm(queue_[j]);
        if (!firstAsked) {
            firstAsked = true;
            Diag::log(fmt::format("tutor: first question ready in {:.2f}s", parts.clock->now() - tally.startedAt));
            // Left until the first question is ready, so that the fixed lines do not compete with
            // it for the service.
            warmFixedLines(preparer);
        }

        // The new card and the cleared answer are set together before observers are told, so the
        // screen never pairs this card with the previous verdict.
        current_ = card;
        question_ = ask.question;
        transcript_.clear();
        outcome_.reset();
        notify();
        setPhase(Phase::of(Phase::Kind::asking));
        // Counts every time the question is put, repeats after a microphone stop included. The
        // limit `mostAsks` is checked against it here and in resettle().
        const int asked = ++asks_[card.cid];
        Diag::log(fmt::format("tutor: card {}/{} ({}) \u2014 asking", index + 1, queue_.size(), card.cid));
        co_await playMuted(ask.audio, tally, 350ms);
        if (!self) co_return;
        if (stopping_) {
            co_await endOfQueue(tally, reviewed());
            co_return;
        }

        setPhase(Phase::listening(""));
        if (!LanguageGuide::same(languages.answer, tally.guide.home))
            Diag::log("tutor: card " + std::to_string(card.cid) + " is answered in " + languages.answer);
        tally.step = WalkStep::listen;
        // The recognizer's updates are queued to the application's thread, where the engine's
        // state may be changed. By then the moment may have passed, so the posted call checks the
        // engine and the phase again.
        auto onUpdate = [self](const std::string& text) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, text] {
                    // Words that arrive after the walk was stopped or the answer heard change nothing.
                    if (!self || self->stoppingOrCancelled() || self->phase_.kind != Phase::Kind::listening) return;
                    self->setPhase(Phase::listening(text));
                    self->setText(self->transcript_, text);
                },
                Qt::QueuedConnection);
        };
        // Set just before the listen it belongs to; the reply after the verdict gets its own
        // expectation.
        ears->expectSpeech(tally.speech.answer(card, languages.answer));
        ListenResult result = co_await ears->listenForAnswer(languages.answer, onUpdate, stopSource_.get_token());
        if (!self) co_return;
        // The final text replaces the last partial one, which may differ from it.
        setText(transcript_, result.transcript);
        Diag::log("tutor: heard \"" + transcript_ + "\"");
        if (stopping_) {
            co_await endOfQueue(tally, reviewed());
            co_return;
        }

        // Tested before the answer is judged, so that a request to stop is neither graded nor
        // recorded.
        if (isStopRequest(transcript_)) {
            Diag::log("tutor: stop requested out loud \u2014 stopping");
            tally.endReason = "voice_stopped";
            setPhase(Phase::finished(reviewed()));
            co_await endWithLine(tally, WalkLine::stop);
            co_return;
        }
        if (result.microphoneStopped) {
            ++tally.micDrops;
            if (microphoneRetry) {
                Diag::log("tutor: the microphone stopped under card " + std::to_string(card.cid) +
                          "'s answer \u2014 asking it again");
                if (!co_await askAgain(tally)) co_return;
                // Used up only after the apology was spoken; the `continue` then returns to the
                // same index.
                microphoneRetry = false;
                continue;
            }
            Diag::log("tutor: the microphone stopped again under card " + std::to_string(card.cid) +
                      " \u2014 stopping");
            // Goes up to walk(); errorEnding() recognizes this kind and ends the walk as
            // "mic_stopped" instead of as a general error.
            throw STTError::microphoneUnavailable();
        }
        // A voice heard without a word recognized is unheard speech too, not silence.
        if (isUnmatchedSpeech(transcript_) || (transcript_.empty() && result.spoken)) {
            // A mis-hearing graded as a lapse would be damage to the schedule, not a fact about the learner:
            // the card is asked again once, then left ungraded and due.
            if (unheardRetry && asked < mostAsks) {
                Diag::log("tutor: card " + std::to_string(card.cid) +
                          "'s answer matched nothing expected \u2014 asking it again");
                if (!co_await askAgain(tally)) co_return;
                unheardRetry = false;
                continue;
            }
            // Asked and asked again: once more at the end is the card's last ask.
            const bool later = asked < mostAsks && std::none_of(queue_.begin() + index + 1, queue_.end(),
                                                                [&](const BundleCard& c) { return c.cid == card.cid; });
            Diag::log("tutor: card " + std::to_string(card.cid) + "'s answer matched nothing expected again \u2014 " +
                      (later ? "not graded, asked once more at the end" : "not graded, it stays due"));
            // Removes an earlier row of the same card, so the list holds at most one for each.
            forgetNotHeard(card.id());
            notHeard_.push_back(NotHeard{card, ask.question, later});
            if (later) {
                // Supposing `mostAsks` were 3: the first miss is asked again on the spot, the
                // second puts the card at the end, and the third ask is the last, since 3 < 3
                // fails. A card already waiting further on is not added twice.
                queue_.push_back(card);
                setTotal(static_cast<int>(queue_.size()));
            }
            const std::string leaving = line(later ? WalkLine::notHeardLater : WalkLine::notHeard, inEnglish());
            // Kept apart from the reviews, so History can show the turn without it counting as one.
            UnheardTurn turn;
            turn.ts = parts.clock->now();
            turn.iso = ISO::plain().format(turn.ts);
            turn.card_id = card.cid;
            turn.deck = card.home_deck;
            turn.said = leaving;
            // `heard` stays empty when no usable words were recognized, and `question` is set only
            // when a rewording was asked in place of the card's own text.
            if (!transcript_.empty() && !isUnmatchedSpeech(transcript_)) turn.heard = transcript_;
            if (ask.question != card.spoken_question) turn.question = ask.question;
            try {
                model.recordUnheard(std::move(turn));
            } catch (const std::exception& error) {
                // Losing this record is only logged; it holds no grade, so the walk can go on
                // without it.
                Diag::log(std::string("tutor: couldn't keep the turn not heard \u2014 ") + error.what());
            }
            notify();
            co_await say(leaving, tally);
            if (!self) co_return;
            // Words were said: this was no silence.
            unanswered = 0;
            // Moves on without resettle(): nothing was recorded for the card, so its schedule has
            // not changed.
            ++index;
            microphoneRetry = true;
            unheardRetry = true;
            continue;
        }
        // Counts silences in a row. The first and second are graded like any empty answer; the
        // third ends the walk before grading, so a learner who has left does not collect lapses.
        unanswered = transcript_.empty() ? unanswered + 1 : 0;
        if (unanswered >= 3) {
            Diag::log(fmt::format("tutor: {} unanswered in a row \u2014 stopping", unanswered));
            tally.endReason = "silence_timeout";
            setPhase(Phase::finished(reviewed()));
            co_await endWithLine(tally, WalkLine::silence);
            co_return;
        }

        // A request to talk said after the answer is no part of it, whether or not a conversation can open.
        const auto split = splitAnswer(transcript_, card.expected_answer);
        // From here on `said` is the answer without the request to talk. That is what gets graded,
        // saved and handed to a conversation.
        const std::string said = split.said;
        const bool dugIn = dives && split.dive;
        // Without conversations there is no reply turn at all, and a learner who has already asked
        // to talk need not be listened to again.
        bool replyListeningOff = !dives || dugIn;
        bool wasNew = false;
        int64_t lapses = 0;
        // Read before record(), which changes the card's state: afterwards a new card would no
        // longer look new, and a lapse just made would be counted.
        if (const Store* now = model.store()) {
            wasNew = now->isNew(card);
            auto found = now->appLapses.find(card.cid);
            lapses = found == now->appLapses.end() ? 0 : found->second;
        }

        setPhase(Phase::of(Phase::Kind::grading));
        tally.step = WalkStep::grade;
        WalkService::GradeRequest request;
        request.front = card.spoken_question;
        request.back = card.expected_answer;
        request.asked = ask.question;
        // The grader gets the answer in the card's own writing, while the review log keeps `said`
        // as it was heard.
        request.transcript = WalkSpeech::asWritten(card, languages.answer, said);
        request.onsetSeconds = result.onsetSeconds;
        request.language = inEnglish() ? "en" : "fr";
        request.cardLanguage = languages.question;
        // Sent only when the answer is in another language than the question.
        if (!LanguageGuide::same(languages.answer, languages.question)) request.answerLanguage = languages.answer;
        request.walkSession = tally.sessionRef.value_or("");
        auto client = tally.client;
        std::string grading = "grading card " + std::to_string(card.cid);
        std::function<QCoro::Task<GradeOutcome>()> gradeStep = [client, request] { return client->grade(request); };
        // Only the engine's existence is checked after this, not a stop: an answer that was graded
        // while the learner was leaving is still saved.
        GradeOutcome outcome = co_await persisting<GradeOutcome>(grading, 2s, tally, gradeStep);
        if (!self) co_return;

        // Recording.
        ReviewLogEntry entry = ReviewLogEntry::make(parts.clock->now(), card.id(), "voice",
                                                    ReviewLogEntry::Source::ai, outcome.finalGrade);
        // The optional fields are filled only when they say something; an onset of 1.5 s is saved
        // as 1500 ms.
        if (!said.empty()) entry.transcript = said;
        if (result.onsetSeconds) entry.onset_ms = static_cast<int64_t>(*result.onsetSeconds * 1000);
        entry.total_ms = static_cast<int64_t>(result.totalSeconds * 1000);
        if (ask.question != card.spoken_question) entry.question = ask.question;
        entry.verdict = outcome.verdict;
        entry.confidence = outcome.confidence;
        if (outcome.timingCapped) entry.timing_capped = true;
        tally.step = WalkStep::save;
        // Comes before the verdict is spoken, so leaving during the feedback does not lose the
        // review. The state returned gives the interval shown: its due time less the time of this
        // entry.
        fsrs::FSRSCard after = model.record(entry);
        model.backUpSoon();
        tally.cards = reviewed();
        outcome_ = outcome;
        grade_ = gradeNumber(outcome.finalGrade);
        interval_ = IntervalText::format(after.due - entry.ts);
        // The entry's time identifies this row for overrideGrade(), which needs it to say which
        // log entry a correction replaces.
        results_.push_back(Result{card, ask.question, said, outcome, entry.ts, outcome.finalGrade, interval_, entry.ts});
        // The card has now been graded, so an earlier turn that was not heard no longer matters.
        forgetNotHeard(card.id());
        notify();

        // Opening the verdict.
        talkRequested_ = false;
        {
            // Both forms of the talk request are cleared before the verdict opens, so a press
            // meant for an earlier card cannot interrupt this one.
            std::lock_guard lock(talkTrigger_->lock);
            talkTrigger_->triggered = false;
        }
        verdictOpen_ = true;
        setPhase(Phase::of(Phase::Kind::feedback));
        // The spoken text grows in a fixed order: the feedback, the enrichment for a correct
        // answer, the mnemonic for a card graded again, and last the offer to talk, so that the
        // question is what the learner hears just before the reply turn.
        std::string text = outcome.feedback;
        if (outcome.verdict == "correct" && outcome.enrichment) text += " " + *outcome.enrichment;
        if (outcome.finalGrade == Grade::again)
            if (auto hook = preparer->hook(card.cid)) text += " " + MnemonicText::spoken(*hook);
        bool offeredHere = false;
        // A card gets the offer at most once per walk, even if it returns, and not when the
        // learner has already asked to talk. shouldOffer() also sees how many offers were made.
        if (!dugIn && dives && !offered_.contains(card.cid) &&
            shouldOffer(outcome.finalGrade, outcome.verdict, wasNew, lapses, result.onsetSeconds, said, offers_)) {
            text += inEnglish() ? " Want to dig into it?" : " On creuse ?";
            ++offers_;
            offered_.insert(card.cid);
            offeredHere = true;
        }
        std::optional<std::filesystem::path> clip;
        try {
            // If this fails the verdict is only read on screen, and the walk keeps its timing
            // without the sound.
            clip = co_await preparer->speech(text);
        } catch (...) {
        }
        if (!self) co_return;

        // Playing the verdict and listening for a reply.
        WalkIntent intent = dugIn ? WalkIntent::dive() : WalkIntent::none();
        if (!replyListeningOff && !stoppingOrCancelled()) {
            // Four seconds after an offer. Otherwise the pause by grade, but at least 1.5 s: again
            // gives 2.5 s, hard 1.8 s, and good, whose pause is 1 s, gives 1.5 s.
            milliseconds window = offeredHere ? 4000ms : std::max<milliseconds>(1500ms, pauseByGrade(outcome.finalGrade));
            verdictPlayed_ = false;
            auto played = std::make_shared<WalkSignal>();
            if (clip) {
                ears->mute();
                // Not awaited on purpose: the clip plays while the listen below is already open,
                // which is how the learner can cut it short.
                playVerdict(*clip, ears, played);
            } else {
                // Nothing will play, so the signal is fired by hand; the listen and the waits
                // below depend on it.
                played->fire();
            }
            auto whileSpeaking = [played](std::stop_token) { return waitFor(played); };
            auto trigger = talkTrigger_;
            std::string expected = card.expected_answer;
            // Says when words, or the talk button, should break into the verdict. It holds copies
            // and the shared trigger instead of the engine, so it does not depend on the engine's
            // state or lifetime.
            auto interruptIf = [trigger, offeredHere, expected](const std::string& words) {
                {
                    std::lock_guard lock(trigger->lock);
                    if (trigger->triggered) return true;
                }
                return TutorRules::intent(words, offeredHere, expected).kind != WalkIntent::Kind::none;
            };
            std::exception_ptr listenError;
            ListenResult reply;
            ears->expectSpeech(tally.speech.reply(card, languages.answer));
            try {
                reply = co_await ears->listenAfterVerdict(window, whileSpeaking, interruptIf, stopSource_.get_token());
            } catch (...) {
                listenError = std::current_exception();
            }
            if (!self) co_return;
            if (listenError) {
                // A stop is passed on and ends the walk. Any other failure costs only the reply:
                // the review is already saved, so the verdict is heard to its end, the window is
                // waited out and the cards continue.
                if (stoppingOrCancelled() || isCancellation(listenError)) {
                    audio->stopPlayback();
                    std::rethrow_exception(listenError);
                }
                co_await played->wait();
                if (clip && !verdictPlayed_) co_await playVerdict(*clip, ears, std::make_shared<WalkSignal>());
                Diag::log("tutor: couldn't listen after the verdict (" + describe(listenError) +
                          ") \u2014 carrying on");
                co_await pause(window);
                if (!self) co_return;
            } else {
                intent = TutorRules::intent(reply.transcript, offeredHere && reply.spoken, card.expected_answer);
                // With no request the verdict is allowed to finish. As soon as there is one,
                // spoken or by button, the rest of the clip is cut.
                if (intent.kind == WalkIntent::Kind::none && !talkRequested_) {
                    co_await played->wait();
                    if (!self) co_return;
                } else {
                    audio->stopPlayback();
                }
                if (!reply.transcript.empty()) {
                    Diag::log("tutor: after the verdict, heard \"" + reply.transcript + "\" \u2014 " +
                              intent.description());
                    // A reply shows that somebody is there, so the count of silences begins again.
                    if (reply.spoken) unanswered = 0;
                }
            }
        } else {
            if (clip) {
                co_await playMuted(*clip, tally, 350ms);
                if (!self) co_return;
            }
            if (!stoppingOrCancelled()) {
                try {
                    // A stop during this pause is swallowed, so the check for `stopping_` below
                    // ends the walk in the ordinary way and not as an error.
                    co_await pause(pauseByGrade(outcome.finalGrade));
                } catch (const SpeechCancelled&) {
                }
                if (!self) co_return;
            }
        }

        // Acting on the reply.
        verdictOpen_ = false;
        notify();
        if (stopping_) {
            co_await endOfQueue(tally, reviewed());
            co_return;
        }
        // The button decides only when the words asked for nothing; a spoken "keep" or "stop" goes
        // before it.
        if (talkRequested_ && intent.kind == WalkIntent::Kind::none) intent = WalkIntent::dive();
        talkRequested_ = false;
        {
            std::lock_guard lock(talkTrigger_->lock);
            talkTrigger_->triggered = false;
        }
        bool backToCards = false;
        switch (intent.kind) {
        case WalkIntent::Kind::keep:
            // Noted once, in the order spoken. endOfQueue() opens the conversations about these
            // cards when the queue is done.
            if (std::find(kept_.begin(), kept_.end(), card.cid) == kept_.end()) {
                kept_.push_back(card.cid);
                notify();
            }
            co_await say(line(WalkLine::keep, inEnglish()), tally);
            if (!self) co_return;
            break;
        case WalkIntent::Kind::stop:
            Diag::log("tutor: stop requested after the verdict \u2014 stopping");
            tally.endReason = "voice_stopped";
            model.backUpSoon();
            setPhase(Phase::finished(reviewed()));
            co_await endWithLine(tally, WalkLine::stop);
            co_return;
        case WalkIntent::Kind::dive: {
            // Named locals: g++ 12 destroys a conditional's temporary in a co_await twice.
            std::string saidForTalk = isBlankAnswer(said) ? std::string() : said;
            std::string digIn = line(WalkLine::digIn, inEnglish());
            DiveOutcome talk = co_await converse(card, saidForTalk, outcome.verdict, intent.asked, digIn, tally);
            if (!self) co_return;
            if (talk == DiveOutcome::stop) {
                tally.endReason = "voice_stopped";
                model.backUpSoon();
                setPhase(Phase::finished(reviewed()));
                co_await endWithLine(tally, WalkLine::stop);
                co_return;
            }
            // Whatever came of the conversation, the learner had asked for it, so this was no
            // silence.
            unanswered = 0;
            // After a failure converse() has already said that the walk goes on, so the line that
            // leads back to the cards is left out.
            backToCards = talk == DiveOutcome::talked || talk == DiveOutcome::skipped;
            break;
        }
        case WalkIntent::Kind::none: break;
        }

        // The next card.
        if (stopping_) {
            co_await endOfQueue(tally, reviewed());
            co_return;
        }
        // Runs before `index` is raised, because resettle() looks only at the places after the
        // current one. It may append this card, which the size check below then takes into
        // account.
        resettle(card);
        ++index;
        microphoneRetry = true;
        unheardRetry = true;
        if (backToCards && index < static_cast<int>(queue_.size()) && !stoppingOrCancelled()) {
            co_await say(line(WalkLine::backToCards, inEnglish()), tally);
            if (!self) co_return;
        }
    }
}

// Plays the verdict beside the reply turn. `listener` and `done` are held by this frame, so both
// are served even if the engine has gone. Unmuting comes 180 ms after the clip, sooner than the
// 350 ms of other lines, as a reply may follow at once; only then does the signal end the speaking
// part of the listen.
QCoro::Task<> TutorEngine::playVerdict(std::filesystem::path url, std::shared_ptr<WalkEars> listener,
                                       std::shared_ptr<WalkSignal> done) {
    QPointer<TutorEngine> self(this);
    verdictPlayed_ = true;
    co_await playLine(std::move(url));
    listener->unmute(180ms);
    done->fire();
    (void)self;
}

QCoro::Task<> TutorEngine::warmFixedLines(std::shared_ptr<TutorPreparer> preparer) {
    // Into the cache only: the close report counts the lines when they are played.
    for (WalkLine which : {WalkLine::closingFallback, WalkLine::error, WalkLine::silence, WalkLine::stop,
                           WalkLine::digIn, WalkLine::backToCards, WalkLine::keep, WalkLine::microphone,
                           WalkLine::notHeardLater, WalkLine::notHeard}) {
        // Each line has its own try, so one failure does not keep the rest from the cache. A line
        // missed here is fetched when it is needed.
        try {
            co_await preparer->lineAudio(line(which, inEnglish()));
        } catch (...) {
        }
    }
}

// Speaks the line that announces a repeat and returns whether the walk goes on. On false the
// ending has already been done, or the engine is gone, so the caller must return without another
// step.
QCoro::Task<bool> TutorEngine::askAgain(Tally& tally) {
    QPointer<TutorEngine> self(this);
    co_await say(line(WalkLine::microphone, inEnglish()), tally);
    if (!self) co_return false;
    if (stopping_) {
        co_await endOfQueue(tally, static_cast<int>(results_.size()));
        co_return false;
    }
    co_return true;
}

// Speaks a fixed line and counts it in the audio totals, which lineAudio() leaves to its caller. A
// line without audio is skipped in silence, since none of them is worth ending the walk for.
QCoro::Task<> TutorEngine::say(std::string text, Tally& tally) {
    auto preparer = tally.preparer;
    std::optional<AudioCache::Audio> clip;
    try {
        clip = co_await preparer->lineAudio(std::move(text));
    } catch (...) {
    }
    if (!clip) co_return;
    preparer->recordAudio(clip->url, clip->cacheHit);
    co_await playMuted(clip->url, tally, 350ms);
}

// Lends the microphone to a conversation about one card and waits until it is over. It is skipped
// without a library, a store or a real microphone, so scripted ears never open one. The result
// tells the caller whether to continue, end the walk by voice, or give up on further
// conversations.
QCoro::Task<TutorEngine::DiveOutcome> TutorEngine::converse(BundleCard card, std::string said, std::string verdict,
                                                            std::string asked, std::string intro, Tally& tally) {
    QPointer<TutorEngine> self(this);
    if (!dives || !dives->library) co_return DiveOutcome::skipped;
    if (!model.store()) co_return DiveOutcome::skipped;
    // Only a real microphone can be lent to a conversation.
    auto microphone = std::dynamic_pointer_cast<Microphone>(tally.ears);
    if (!microphone) co_return DiveOutcome::skipped;
    // The conversation reads its card off the main thread, from a collection no recording changes.
    std::shared_ptr<const Store> store = model.sharedStore();
    DiveSession::Microphone lent{microphone->listener};
    DiveWalk moment = DiveWalk::make(said, verdict, asked);
    std::shared_ptr<DiveSession> session =
        dives->parts ? std::make_shared<DiveSession>(card, store, dives->library, dives->imageFile, moment, lent,
                                                     *dives->parts)
                     : std::make_shared<DiveSession>(card, store, dives->library, dives->imageFile, moment, lent);
    // The floor is held before the session starts and released after the introduction, so
    // connecting can go on while the tutor is still speaking.
    session->holdFloor();
    // Made known to the engine so that stop() can hang up from outside. Each way out below clears
    // it again.
    dive_ = session;
    setPhase(Phase::of(Phase::Kind::diving));
    notify();
    Diag::log(fmt::format("tutor: deep dive on card {} \u2014 the walk waits", card.cid));
    session->start();
    co_await say(std::move(intro), tally);
    if (!self) co_return DiveOutcome::walkStopping;
    session->releaseFloor();

    using Kind = DiveSession::Phase;
    // Two limits guard the loop: 15 s to connect and 1.5 s to finish ending. Passing either only
    // hangs up; the loop still waits for the session to report that it ended or failed.
    const double watchStart = parts.clock->now();
    std::optional<double> endingStart;
    for (;;) {
        Kind now = session->phase();
        if (now == Kind::ended || now == Kind::failed) break;
        if (stoppingOrCancelled()) {
            session->hangUp(DiveSession::Ending::stop);
            dive_.reset();
            notify();
            co_return DiveOutcome::walkStopping;
        }
        if (now == Kind::connecting && parts.clock->now() - watchStart > 15) {
            Diag::log("tutor: the conversation never connected \u2014 giving up on it");
            session->hangUp(DiveSession::Ending::connection);
        }
        if (now == Kind::ending) {
            if (!endingStart) endingStart = parts.clock->now();
            // Keeps the reason the session already gave, and falls back on `next` when it gave
            // none.
            if (parts.clock->now() - *endingStart > 1.5) session->hangUp(session->endedBy().value_or(DiveSession::Ending::next));
        }
        // The conversation runs in real time, whatever clock the walk keeps.
        auto round = std::make_shared<WalkSignal>();
        // The state is polled every 100 ms. The timer's function holds the signal, so it still
        // exists when the timer fires.
        QTimer::singleShot(100ms, round.get(), [round] { round->fire(); });
        QCoro::Task<> waiting = round->wait();
        co_await std::move(waiting);
        if (!self) co_return DiveOutcome::walkStopping;
    }
    if (stoppingOrCancelled()) {
        dive_.reset();
        notify();
        co_return DiveOutcome::walkStopping;
    }
    std::optional<DiveSession::Ending> ending = session->endedBy();
    // The caller speaks the closing line and ends the walk; here only the conversation is cleared
    // away.
    if (ending == DiveSession::Ending::stop) {
        Diag::log("tutor: stop requested inside the conversation \u2014 stopping the walk");
        dive_.reset();
        notify();
        co_return DiveOutcome::stop;
    }
    // True when no turn holds anything but blanks, and also when there are no turns.
    const bool silent = std::none_of(session->turns().begin(), session->turns().end(), [](const DiveSession::Turn& t) {
        return !DivePhrases::trimmedHorizontally(t.text).empty();
    });
    DiveOutcome outcome = DiveOutcome::talked;
    bool apology = false;
    // Sorts the ending. A failed session, or one never granted because of a connection, error or
    // model ending, is a failure with an apology. One not granted for another reason, or in which
    // nobody spoke, is skipped. Only a conversation with words counts as talked.
    if (session->phase() == Kind::failed) {
        outcome = DiveOutcome::failed;
        apology = true;
    } else if (!session->grant()) {
        const bool trouble = ending == DiveSession::Ending::connection || ending == DiveSession::Ending::error ||
                             ending == DiveSession::Ending::model;
        outcome = trouble ? DiveOutcome::failed : DiveOutcome::skipped;
        apology = trouble;
    } else if (silent) {
        outcome = DiveOutcome::skipped;
    } else {
        // Keeps endOfQueue() from opening a second conversation about a card that was also saved
        // for later.
        dived_.insert(card.cid);
    }
    Diag::log(fmt::format("tutor: conversation over ({}) \u2014 the walk resumes",
                          ending ? std::string(DiveSession::text(*ending)) : std::string("?")));
    // A named line: g++ 12 destroys a conditional's temporary in a co_await twice.
    std::string sorry = inEnglish() ? "I can't start the conversation right now. Let's keep going."
                                  : "Je n'arrive pas \u00e0 lancer la conversation. On continue.";
    // The screen reads what the tutor says: a conversation page with no conversation is a bare busy bar.
    if (apology) setPhase(Phase::preparing(sorry));
    dive_.reset();
    notify();
    if (apology) {
        co_await say(std::move(sorry), tally);
        if (!self) co_return outcome;
    }
    co_return outcome;
}

void TutorEngine::forgetNotHeard(CardID card) {
    std::erase_if(notHeard_, [card](const NotHeard& n) { return n.card.id() == card; });
}

// Makes the rest of the queue agree with the card's present state. A card due again today is
// appended unless it already waits further on; one that is no longer due is taken out. With ten
// cards, a lapse can make the total eleven, and correcting it to a grade that is not due today
// brings it back to ten.
void TutorEngine::resettle(const BundleCard& card) {
    const Store* store = model.store();
    if (!store) return;
    auto state = store->states.find(card.cid);
    if (state == store->states.end()) return;
    auto later = queue_.end();
    // Starts after the current place, so passed cards and the one being asked are never removed.
    // The minimum keeps the start within the queue when the current card is its last.
    for (auto it = queue_.begin() + std::min<size_t>(queue_.size(), index_ + 1); it != queue_.end(); ++it)
        if (it->cid == card.cid) {
            later = it;
            break;
        }
    auto asked = asks_.find(card.cid);
    // However it fares, a card is asked at most so many times in one walk.
    bool back = comesBackToday(state->second, parts.clock->now()) &&
                (asked == asks_.end() || asked->second < mostAsks);
    if (back && later == queue_.end()) queue_.push_back(card);
    else if (!back && later != queue_.end()) queue_.erase(later);
    notify();
    setTotal(static_cast<int>(queue_.size()));
}

// Corrects a grade by adding a log entry that replaces the earlier one, and returns whether it was
// saved. It refuses while another correction is being written, for a row that does not exist, and
// for the grade the row already has.
QCoro::Task<bool> TutorEngine::overrideGrade(int index, Grade grade) {
    if (correcting_ || index < 0 || index >= static_cast<int>(results_.size()) || results_[index].grade == grade)
        co_return false;
    const Result& row = results_[index];
    // The card and the entry are copied out before the wait, because `row` points into results
    // that may grow or be cleared meanwhile.
    const CardID card = row.card.id();
    const ReviewLogEntry entry =
        ReviewLogEntry::correction(parts.clock->now(), card, "voice", grade, row.entryTs);
    QPointer<TutorEngine> self(this);
    correcting_ = true;
    notify();
    auto writing = failureOf([this, entry] { return model.appendThenRead(entry); });
    const std::optional<std::string> failure = co_await writing;
    // The write has its result whether or not the engine still exists, so the caller is told the
    // truth either way.
    if (!self) co_return !failure;
    correcting_ = false;
    if (failure) {
        // Reported to the caller and kept in the diagnostics log, not only the system log.
        Diag::log("tutor: override failed: " + *failure);
        syslog(LOG_WARNING, "override failed: %s", failure->c_str());
        notify();
        co_return false;
    }
    // The walk may have gone on meanwhile; rows are only ever added, unless a new walk began.
    if (index >= static_cast<int>(results_.size()) || results_[index].card.id() != card ||
        results_[index].entryTs != entry.overrides_ts) {
        notify();
        // The row now belongs to something else, so the screen is left alone; the correction
        // itself was saved, hence true.
        co_return true;
    }
    Result& updated = results_[index];
    // The row now stands for the correction, so a second correction replaces this entry and not
    // the original one.
    updated.entryTs = entry.ts;
    updated.grade = grade;
    if (const Store* store = model.store()) {
        auto state = store->states.find(updated.card.cid);
        if (state != store->states.end()) updated.interval = IntervalText::format(state->second.due - parts.clock->now());
    }
    // The large grade and interval on screen belong to the latest answer, so correcting an older
    // row leaves them.
    if (index + 1 == static_cast<int>(results_.size())) {
        grade_ = gradeNumber(grade);
        interval_ = updated.interval;
    }
    notify();
    // During a walk a new grade can bring the card back into the queue or take it out; afterwards
    // there is no queue to keep right.
    if (running_) resettle(updated.card);
    co_return true;
}

// --- Endings ---------------------------------------------------------------------

QCoro::Task<> TutorEngine::endOfQueue(Tally& tally, int reviewed) {
    QPointer<TutorEngine> self(this);
    // A copy, since the loop waits during conversations and the list belongs to the engine.
    std::vector<int64_t> keptNow = kept_;
    for (int64_t id : keptNow) {
        if (stoppingOrCancelled() || dived_.contains(id)) continue;
        // Searched from the back: a card graded twice is discussed with its latest answer.
        auto found = std::find_if(results_.rbegin(), results_.rend(), [id](const Result& r) { return r.card.cid == id; });
        if (found == results_.rend()) continue;
        Result result = *found;
        std::string saidForTalk = isBlankAnswer(result.transcript) ? std::string() : result.transcript;
        std::string intro = inEnglish() ? "As promised, let's talk about the card you saved."
                                      : "Comme promis, parlons de la carte que tu as gard\u00e9e.";
        DiveOutcome talk = co_await converse(result.card, saidForTalk, result.outcome.verdict, "", intro, tally);
        if (!self) co_return;
        if (talk == DiveOutcome::stop) {
            tally.endReason = "voice_stopped";
            setPhase(Phase::finished(reviewed));
            co_await endWithLine(tally, WalkLine::stop);
            co_return;
        }
        // If one conversation could not be had, the remaining saved cards are not tried, which
        // would only repeat the apology.
        if (talk == DiveOutcome::failed) break;
    }
    setPhase(Phase::finished(reviewed));
    if (stoppingOrCancelled()) {
        fillWhenEmpty(tally.endReason, "user_stopped");
    } else if (reviewed > 0) {
        fillWhenEmpty(tally.endReason, "completed");
        // Every grade above again counts as right: with eight results of which two are again, the
        // line says six. Corrections made during the walk are included, because they change the
        // rows.
        int correct = static_cast<int>(
            std::count_if(results_.begin(), results_.end(), [](const Result& r) { return r.grade > Grade::again; }));
        double seconds = parts.clock->now() - tally.startedAt;
        Diag::log(fmt::format("tutor: session complete \u2014 {} reviewed, {} right, {}s", tally.cards, correct,
                              static_cast<int64_t>(seconds)));
        std::optional<std::filesystem::path> clip;
        try {
            clip = co_await tally.preparer->speech(closingLine(reviewed, correct, seconds, inEnglish()));
        } catch (...) {
        }
        if (!self) co_return;
        // The summary is made for this walk and needs the service; the fallback is a fixed line
        // warmed at the start, so it may still be available when the service is not.
        if (!clip) {
            try {
                clip = co_await tally.preparer->speech(line(WalkLine::closingFallback, inEnglish()));
            } catch (...) {
            }
            if (!self) co_return;
        }
        if (clip) co_await playMuted(*clip, tally, 350ms);
        if (!self) co_return;
    } else {
        // Nothing was graded, for example because no answer was understood, so there is no summary
        // to speak.
        fillWhenEmpty(tally.endReason, "completed");
    }
    tally.ears->shutdown();
}

// Speaks one last line and closes the ears. The callers set the reason and the phase beforehand,
// so the screen does not wait for the audio.
QCoro::Task<> TutorEngine::endWithLine(Tally& tally, WalkLine closing) {
    QPointer<TutorEngine> self(this);
    auto ears = tally.ears;
    std::optional<std::filesystem::path> clip;
    try {
        clip = co_await tally.preparer->speech(line(closing, inEnglish()));
    } catch (...) {
    }
    if (!self) co_return;
    if (clip) {
        // Never unmuted afterwards, because the shutdown follows directly.
        ears->mute();
        co_await playLine(*clip);
    }
    ears->shutdown();
}

QCoro::Task<> TutorEngine::errorEnding(Tally& tally, std::exception_ptr error) {
    QPointer<TutorEngine> self(this);
    // Closed before the error line is played, so that line needs no muting. There are no ears yet
    // if the failure came earlier in start-up.
    if (tally.ears) tally.ears->shutdown();
    std::string description = describe(error);
    // A stop from the screen surfaces as a cancelled wait; the learner's own Exit is no error.
    const bool stopped = stopping_ || isCancellation(error);
    if (!stopped)
        Diag::log("tutor: session ended on an error \u2014 " + description);
    else if (isCancellation(error))
        Diag::log("tutor: session stopped by the learner");
    else
        Diag::log("tutor: session stopped by the learner \u2014 " + description);
    // After a stop from the screen whatever was thrown is taken as its consequence: no failure is
    // named, and the reason becomes "user_stopped" below.
    if (!stopping_) {
        if (isCancellation(error)) {
        } else if (isMicrophoneUnavailable(error)) {
            tally.endReason = "mic_stopped";
        } else {
            // The retries before it were counted by persisting(); this adds the passing error that
            // finally ended the walk.
            if (isMomentary(error, tally.client.get())) ++tally.upstreamErrors;
            tally.endReason = "error";
        }
    }
    fillWhenEmpty(tally.endReason, "user_stopped");
    // Only real failures carry a step and an error into the close report.
    if (*tally.endReason == "mic_stopped" || *tally.endReason == "error") {
        tally.failureStep = tally.step;
        tally.failureError = error;
    }
    if (!stopping_) {
        setPhase(Phase::failed(description));
        // Missing when the service itself could not be set up; the message is then only shown, not
        // spoken.
        if (tally.preparer) {
            std::optional<std::filesystem::path> clip;
            try {
                clip = co_await tally.preparer->speech(line(WalkLine::error, inEnglish()));
            } catch (...) {
            }
            if (!self) co_return;
            if (clip) co_await playLine(*clip);
        }
    }
}

} // namespace vellorin
