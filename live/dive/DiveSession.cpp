/*
 * Runs one spoken conversation about a card, from opening to saved transcript. start() launches
 * begin(), which prepares the card, asks for the microphone, opens audio and link, and then feeds
 * each incoming event to handle(). Meanwhile a timer calls tick(), which watches voices, goodbyes
 * and silence and may call end(). Whichever path stops the conversation, finish() or fail() takes
 * effect once, guarded by closing: it tears down timers, link and audio, sets the last phase, then
 * saves. The session must be owned by a shared_ptr, because begin() keeps it alive through one.
 */
#include "live/dive/DiveSession.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/tutor/MnemonicText.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/client/PoolTask.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/speech/AudioInput.hpp"

#include <QCoreApplication>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>

namespace vellorin {

using namespace std::chrono_literals;

namespace {

// Indexed by the numeric value of Ending, so order and length must follow that enum. The same
// texts are matched against the service's reason and written to the saved record, so renaming one
// affects both.
constexpr std::array<std::string_view, 11> endingTexts = {"learner", "goodbye",    "idle",  "limit", "remote", "interrupted",
                                                          "connection", "error", "model", "next",  "stop"};

double secondsBetween(SpeechClock::TimePoint from, SpeechClock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// A coroutine only so that it fits parts.microphoneAllowed, which begin() awaits.
QCoro::Task<bool> soundServerAllowsCapture() {
    co_return AudioInput::requestAccess() == AudioInput::Access::granted;
}

// What the opening prepares off the main thread.
struct Prepared {
    // Stays empty when the session has no store; begin() then finds neither question nor answer
    // and fails with the "no words" message.
    DiveCard card;
    std::optional<QByteArray> picture;
};

} // namespace

std::string_view DiveSession::text(Ending ending) { return endingTexts[static_cast<size_t>(ending)]; }
std::string_view DiveSession::text(Role role) { return role == Role::teacher ? "teacher" : "learner"; }

// Unknown texts give nothing; handle() then files the ending under connection.
std::optional<DiveSession::Ending> DiveSession::ending(std::string_view text) {
    for (size_t i = 0; i < endingTexts.size(); ++i)
        if (endingTexts[i] == text) return static_cast<Ending>(i);
    return std::nullopt;
}

DiveSession::DiveSession(BundleCard card, std::shared_ptr<const Store> store, std::shared_ptr<DiveLibrary> library,
                         DiveContext::ImageFile imageFile, std::optional<DiveWalk> walk, Microphone microphone)
    : DiveSession(std::move(card), std::move(store), std::move(library), std::move(imageFile), std::move(walk),
                  std::move(microphone), Parts()) {}

// question_, answer_ and earlier_ are computed from card_, so card_ has to be declared ahead of
// them in the class. Each part left empty in `given` gets its real default below, and a supplied
// one is kept.
DiveSession::DiveSession(BundleCard card, std::shared_ptr<const Store> store, std::shared_ptr<DiveLibrary> library,
                         DiveContext::ImageFile imageFile, std::optional<DiveWalk> walk, Microphone microphone,
                         Parts given)
    : card_(std::move(card)), question_(MnemonicText::plainText(card_.spoken_question)),
      answer_(MnemonicText::plainText(card_.expected_answer)),
      earlier_(library ? library->store().conversations(card_.cid) : std::vector<DiveRecord>{}),
      walk_(std::move(walk)), store(std::move(store)), library(std::move(library)), imageFile(std::move(imageFile)),
      microphone(std::move(microphone)), parts(std::move(given)) {
    if (!parts.client) parts.client = [] { return AIProvisioning::client(); };
    if (!parts.link)
        parts.link = [](std::shared_ptr<VeruduvaClient> client) -> std::shared_ptr<DiveLink> {
            return std::make_shared<ProxyDiveLink>(std::move(client));
        };
    if (!parts.microphoneAllowed) parts.microphoneAllowed = soundServerAllowsCapture;
    if (!parts.remote) parts.remote = DiveRemote::system();
    // Wall time in seconds since the epoch, used to date the record. Intervals such as silence and
    // elapsed time are measured with now() instead.
    if (!parts.wallClock)
        parts.wallClock = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    lastActivity = now();
}

namespace {

// The open conversations, hung up when the application quits so that what
// was said is saved.
std::vector<QPointer<DiveSession>>& openSessions() {
    // Holds weak pointers only: being listed doesn't keep a session alive, and a destroyed one
    // reads as null.
    static std::vector<QPointer<DiveSession>> sessions;
    return sessions;
}

// Connects to the application once for all sessions. If no application exists yet, watching stays
// false and the next session tries again.
void hangUpOnQuit(DiveSession* session) {
    static bool watching = false;
    if (!watching && QCoreApplication::instance()) {
        watching = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            std::vector<QPointer<DiveSession>> sessions;
            // Takes the list out before walking it, so nothing that runs during a hang-up can
            // change the vector under the loop. hangUp() is used because it saves at once, where
            // end() could wait for an answer from the service.
            sessions.swap(openSessions());
            for (const QPointer<DiveSession>& open : sessions)
                if (open) open->hangUp(DiveSession::Ending::learner);
        });
    }
    auto& sessions = openSessions();
    std::erase_if(sessions, [](const QPointer<DiveSession>& s) { return s.isNull(); });
    sessions.emplace_back(session);
}

} // namespace

DiveSession::~DiveSession() {
    // A session dropped after start() without an ending still goes through finish(), which saves
    // its turns.
    if (begun && !ended()) finish(endedBy_.value_or(Ending::learner), std::nullopt);
}

double DiveSession::wallNow() const { return parts.wallClock(); }

void DiveSession::setPhase(Phase phase) { set(phase_, phase); }

// --- Opening ------------------------------------------------------------------------

void DiveSession::start() {
    // One conversation per session: begun is never cleared, so a second start() does nothing, even
    // after a failure.
    if (begun) return;
    begun = true;
    hangUpOnQuit(this);
    begin();
}

// Opens the conversation step by step, then stays in the event loop until the stream closes. Each
// wait lets other code run, including end(), so the phase is checked again after the card is
// prepared and after the microphone is asked for. A step that can't go on calls fail() with words
// for the learner and returns.
QCoro::Task<> DiveSession::begin() {
    // Keeps the session alive across the waits below, even if its owner lets go meanwhile.
    auto self = shared_from_this();
    std::vector<std::string> memory = library ? library->store().memory(card_.cid) : std::vector<std::string>{};
    // The pool thread works on these copies and never touches the session's own members.
    BundleCard card = card_;
    auto collection = store;
    DiveContext::ImageFile locate = imageFile;
    auto preparing = [card, collection, locate, memory] {
        Prepared out;
        if (!collection) return out;
        out.card = DiveCard::build(card, *collection, memory);
        out.picture = DiveContext::picture(card, *collection, locate);
        return out;
    };
    // Named tasks: g++ 12 mishandles temporaries inside co_await expressions.
    QCoro::Task<Prepared> prepare = runOnPool(*QThreadPool::globalInstance(), std::move(preparing), 1);
    Prepared prepared = co_await std::move(prepare);
    // end() during the wait has already finished the session; going on would open audio for a
    // conversation that is over.
    if (phase_ != Phase::connecting) co_return;
    if (prepared.card.question.empty() && prepared.card.answer.empty()) {
        fail(inCurrent("That card has no words for the teacher to talk about.",
                  "Cette carte n\u2019a pas de texte dont le prof puisse parler."));
        co_return;
    }
    std::shared_ptr<VeruduvaClient> client;
    try {
        client = parts.client();
    } catch (const std::exception& error) {
        fail(error.what());
        co_return;
    }
    // Kept local until the audio is open, so an end() during the microphone question finds no link
    // and simply finishes.
    std::shared_ptr<DiveLink> made = parts.link(client);
    modelLabel = "veruduva";
    QCoro::Task<bool> asking = parts.microphoneAllowed();
    bool allowed = co_await std::move(asking);
    if (phase_ != Phase::connecting) co_return;
    if (!allowed) {
        fail(inCurrent("Veruduva needs the microphone for a conversation \u2014 allow it in Settings.",
                  "Veruduva a besoin du micro pour une conversation \u2014 autorise-le dans les R\u00e9glages."));
        co_return;
    }
    std::unique_ptr<DiveAudio> opened;
    try {
        // Audio comes before link->open(), so a microphone that can't be opened stops things
        // before any conversation is opened with the service.
        opened = openAudio(made);
    } catch (...) {
        fail(DiveAudio::explain(std::current_exception()));
        co_return;
    }
    // holdFloor() may have been called while there was no audio to mute; its flag is applied now.
    if (holdingFloor_) opened->setMuted(true);
    QPointer<DiveSession> weak(this);
    // The audio reports a failed rebuild on the main thread.
    opened->onFailure = [weak](const std::string& text) {
        if (!weak) return;
        weak->set(weak->problem_, std::optional<std::string>(text));
        weak->end(Ending::error);
    };
    audio_ = std::move(opened);
    link = made;
    emit changed();
    claimControls();
    Diag::log(fmt::format("dive: opening a conversation about card {} via {}", card_.cid, modelLabel));
    std::shared_ptr<DiveEventStream> stream =
        link->open(prepared.card, prepared.picture, TeacherLanguage::current(), walk_);
    ticker = std::make_unique<QTimer>();
    ticker->setInterval(parts.tickEvery);
    ticker->setTimerType(Qt::PreciseTimer);
    QObject::connect(ticker.get(), &QTimer::timeout, this, [weak] {
        if (weak) weak->tick();
    });
    ticker->start();
    // Handles events one at a time, in order of arrival. An empty result means the stream has
    // closed.
    for (;;) {
        QCoro::Task<std::optional<DiveEvent>> waiting = stream->next();
        std::optional<DiveEvent> event = co_await std::move(waiting);
        if (!event) break;
        handle(*event);
    }
    // The stream closed without a final event. That counts as a dropped connection unless a reason
    // was noted earlier, since finish() keeps an endedBy_ already set.
    if (!ended()) finish(Ending::connection, std::nullopt);
}

// Tries a microphone of its own first and borrows the walk's only when that fails. If the borrowed
// one fails too, the exception reaches begin(), which shows it as the failure.
std::unique_ptr<DiveAudio> DiveSession::openAudio(std::shared_ptr<DiveLink> made) {
    // The audio holds the link weakly, so its callback can't keep a dropped link alive; chunks
    // arriving after that are discarded.
    std::weak_ptr<DiveLink> weakLink = made;
    auto toLink = [weakLink](const QByteArray& chunk) {
        if (auto target = weakLink.lock()) target->send(chunk);
    };
    auto own = std::make_unique<DiveAudio>(nullptr, parts.audio);
    try {
        own->start(toLink);
        return own;
    } catch (...) {
        // With no walk microphone to fall back on, the first error goes to the caller unchanged.
        if (!microphone.walk) throw;
    }
    Diag::log("dive: no echo-cancelled microphone beside the walk's \u2014 borrowing it");
    auto borrowing = std::make_unique<DiveAudio>(microphone.walk, parts.audio);
    borrowing->start(toLink);
    return borrowing;
}

// --- Events ----------------------------------------------------------------------------

void DiveSession::handle(const DiveEvent& event) {
    using Kind = DiveEvent::Kind;
    switch (event.kind) {
    case Kind::ready:
        startedAt_ = wallNow();
        startedClock = now();
        lastActivity = now();
        // Only a connecting session goes live, so a late ready can't revive one that has ended.
        if (phase_ == Phase::connecting) setPhase(Phase::live);
        emit changed();
        break;
    case Kind::teacherAudio:
        if (phase_ != Phase::live) break;
        heardTeacher = true;
        lastActivity = now();
        // While the floor is held, frames queue in arrival order until releaseFloor() plays them.
        if (holdingFloor_) heldAudio.push_back(event.audio);
        else if (audio_) audio_->play(event.audio);
        emit changed();
        break;
    case Kind::teacherText:
        heardTeacher = true;
        append(event.text, Role::teacher);
        break;
    // New learner words cancel a pending goodbye and restart the 1.2 s pause that tick() waits for
    // before judging the turn.
    case Kind::learnerText:
        lastActivity = now();
        lastLearnerDelta = now();
        goodbyeSince.reset();
        append(event.text, Role::learner);
        break;
    case Kind::ended: {
        // A reason set on this side wins over the service's. If the learner hung up and the
        // service answers "idle", the ending stays learner; with no local reason, an unknown text
        // becomes connection.
        std::optional<Ending> by = endedBy_ ? endedBy_ : ending(event.text);
        finish(by.value_or(Ending::connection), event.seconds);
        break;
    }
    // The code is set before fail(), which emits changed(), so listeners see code and message
    // together.
    case Kind::failed:
        set(problemCode_, event.code);
        fail(event.text);
        break;
    // While this flag is set, tick() doesn't end the conversation for silence.
    case Kind::researching:
        lastActivity = now();
        set(researching_, true);
        break;
    case Kind::researched:
        lastActivity = now();
        set(researching_, false);
        break;
    case Kind::wrapping: set(wrapping_, true); break;
    }
}

// --- Ending ------------------------------------------------------------------------------

void DiveSession::end(Ending by) {
    // Ending takes one of three ways. A conversation still connecting finishes at once. Next and
    // stop hang up without waiting, and so return to the walk sooner. Any other reason enters the
    // ending phase, where the service's final event can still bring its count of seconds.
    if (phase_ == Phase::ending || ended() || closing) return;
    if (phase_ == Phase::connecting) {
        endedBy_ = by;
        if (link) link->end();
        finish(by, std::nullopt);
        return;
    }
    if (by == Ending::next || by == Ending::stop) {
        hangUp(by);
        return;
    }
    endedBy_ = by;
    setPhase(Phase::ending);
    if (audio_) {
        audio_->flush();
        audio_->setMuted(true);
    }
    if (link) link->end();
    // Bounds the wait for the service's final event. If it doesn't come within closerAfter, the
    // session finishes without the service's seconds and uses elapsed_ instead.
    closer = std::make_unique<QTimer>();
    closer->setSingleShot(true);
    QPointer<DiveSession> weak(this);
    QObject::connect(closer.get(), &QTimer::timeout, this, [weak, by] {
        if (weak && !weak->ended()) weak->finish(by, std::nullopt);
    });
    closer->start(parts.closerAfter);
}

// Finishes without waiting for the service. It also works during the ending phase, where the
// reason given first is kept.
void DiveSession::hangUp(Ending by) {
    if (ended() || closing) return;
    if (!endedBy_) endedBy_ = by;
    if (audio_) audio_->flush();
    if (link) link->end();
    finish(by, std::nullopt);
}

// The first ending wins; later calls return at the guard. The order matters: turns are marked
// final and teardown is done before the phase changes, and serverSeconds is stored before save()
// reads it.
void DiveSession::finish(Ending by, std::optional<int64_t> seconds) {
    if (ended() || closing) return;
    // Set before teardown(), which emits changed() and stops the audio: a listener that calls
    // end() or finish() from there is turned away.
    closing = true;
    if (!endedBy_) endedBy_ = by;
    serverSeconds = seconds;
    for (Turn& turn : turns_) turn.final = true;
    open.clear();
    teardown();
    setPhase(Phase::ended);
    save();
    Diag::log(fmt::format("dive: ended ({}) after {}s", text(*endedBy_), serverSeconds.value_or(elapsed_)));
}

// Follows the same path as finish() but ends in the failed phase with a message. Turns spoken
// before the failure are still saved.
void DiveSession::fail(const std::string& message) {
    if (ended() || closing) return;
    closing = true;
    Diag::log("dive: failed \u2014 " + message);
    problem_ = message;
    teardown();
    setPhase(Phase::failed);
    save();
}

void DiveSession::teardown() {
    // Teardown may run inside either timer's own timeout: stopped now, deleted later.
    for (std::unique_ptr<QTimer>* timer : {&ticker, &closer})
        if (*timer) {
            (*timer)->stop();
            timer->release()->deleteLater();
        }
    // Comes after any end() the caller has sent on the link, so the close request is made before
    // the link is cancelled.
    if (link) link->cancel();
    // Held here until it has stopped: whatever runs meanwhile finds no audio.
    if (std::unique_ptr<DiveAudio> audio = std::move(audio_)) audio->stop();
    teacherSpeaking_ = false;
    learnerSpeaking_ = false;
    micLevel_ = 0;
    releaseControls();
    emit changed();
}

// Writes at most one record. Turns that are blank after trimming are left out, and if none remains
// or there is no library, nothing is recorded.
void DiveSession::save() {
    if (saved) return;
    saved = true;
    std::vector<DiveTurn> kept;
    for (const Turn& turn : turns_) {
        std::string trimmed = trimmedHorizontally(turn.text);
        if (!trimmed.empty()) kept.push_back({std::string(text(turn.role)), std::move(trimmed)});
    }
    if (kept.empty() || !library) return;
    // A conversation that never became ready has no start time, so the time of saving stands in.
    double start = startedAt_.value_or(wallNow());
    DiveRecord record;
    record.ts = start;
    record.iso = ISO::plain().format(std::floor(start));
    record.card_id = card_.cid;
    record.seconds = serverSeconds.value_or(elapsed_);
    record.turns = std::move(kept);
    record.ended_by = std::string(text(endedBy_.value_or(Ending::learner)));
    record.model = modelLabel;
    if (walk_) record.walk = true;
    library->record(record);
}

// --- Remote controls -------------------------------------------------------------------------

void DiveSession::claimControls() {
    // A conversation opened from a walk doesn't claim the media controls. controlsClaimed then
    // stays false, so teardown() won't release them either.
    if (walk_ || !parts.remote) return;
    QPointer<DiveSession> weak(this);
    parts.remote->claim(inCurrent("Deep dive", "On creuse"), question_.empty() ? answer_ : question_, [weak] {
        if (weak) weak->end(Ending::remote);
    });
    controlsClaimed = true;
}

void DiveSession::releaseControls() {
    if (!controlsClaimed) return;
    // Cleared before the call, so a repeated release finds nothing to do.
    controlsClaimed = false;
    parts.remote->release();
}

// --- Mute and the floor -----------------------------------------------------------------------

void DiveSession::toggleMute() {
    // The learner's mute and the held floor are separate flags, and the microphone is open only
    // when both are off. Unmuting while the floor is held therefore takes effect at
    // releaseFloor().
    if (!audio_) return;
    set(muted_, !muted_);
    audio_->setMuted(muted_ || holdingFloor_);
    lastActivity = now();
}

void DiveSession::holdFloor() {
    set(holdingFloor_, true);
    if (audio_) audio_->setMuted(true);
}

void DiveSession::releaseFloor() {
    if (!holdingFloor_) return;
    set(holdingFloor_, false);
    // Goes back to the learner's own choice: someone muted before the floor was held stays muted.
    if (audio_) audio_->setMuted(muted_);
    std::vector<QByteArray> taken;
    // The queue is emptied even when the conversation is no longer live, so old frames are dropped
    // and not played later.
    taken.swap(heldAudio);
    if (phase_ != Phase::live || !audio_) return;
    for (const QByteArray& frame : taken) audio_->play(frame);
}

// --- The ticker and the transcript -----------------------------------------------------------

void DiveSession::tick() {
    // One pass of the timer: refreshes the displayed state, then looks for a reason to end. The
    // checks after the phase test apply only to a live conversation.
    if (!audio_) return;
    const auto at = now();
    set(teacherSpeaking_, audio_->isSpeaking());
    // The learner counts as speaking until 0.4 s after the last voice, so short gaps between words
    // don't make the flag flicker.
    std::optional<SpeechClock::TimePoint> voice = audio_->lastVoice();
    set(learnerSpeaking_, voice.has_value() && secondsBetween(*voice, at) <= 0.4);
    set(micLevel_, audio_->muted() ? 0.0f : audio_->micLevelValue());
    // Counts from the ready event, not from start(), so time spent connecting isn't included.
    if (startedClock) set(elapsed_, static_cast<int>(secondsBetween(*startedClock, at)));
    if (phase_ != Phase::live) return;
    if (teacherSpeaking_ || learnerSpeaking_) lastActivity = at;
    // teacherQuietSince marks the start of the teacher's current silence and is cleared whenever
    // she speaks.
    if (teacherSpeaking_) teacherQuietSince.reset();
    else if (!teacherQuietSince) teacherQuietSince = at;

    // Judges the learner's last turn once no new words have come for 1.2 s and the voice is quiet,
    // so a sentence still being transcribed isn't taken for a goodbye.
    if (!goodbyeSince && !learnerSpeaking_ && lastLearnerDelta && secondsBetween(*lastLearnerDelta, at) > 1.2) {
        auto last = std::find_if(turns_.rbegin(), turns_.rend(), [](const Turn& t) { return t.role == Role::learner; });
        // The timer comes back many times during one pause; a text already judged is skipped until
        // it changes.
        if (last != turns_.rend() && last->text != judgedLearnerText) {
            judgedLearnerText = last->text;
            std::string sentence = lastSentence(last->text);
            if (walk_) {
                // Stop is tested before resume, so a sentence matching both stops the walk. Only
                // the last sentence can stop it, whereas a request for the cards may match the
                // sentence or the whole turn.
                if (TutorRules::stopsTheWalk(sentence)) {
                    end(Ending::stop);
                    return;
                }
                if (isResume(sentence) || isResume(last->text)) {
                    end(Ending::next);
                    return;
                }
            }
            // A goodbye only starts a countdown, which leaves the teacher time to answer.
            if (isGoodbye(last->text)) goodbyeSince = at;
        }
    }
    if (!goodbyeSince) {
        // Silence allowed in seconds. endLine() spells out the same 20 seconds and one minute in
        // its messages, so change them together.
        double limit = walk_ ? 20 : 60;
        if (secondsBetween(lastActivity, at) > limit && !researching_) end(Ending::idle);
        return;
    }
    // After a goodbye the conversation ends once 3 s have passed and the teacher has been quiet
    // for 1.5 s. If she stops 1 s after the goodbye, it ends just after 3 s; if she stops at 6 s,
    // just after 7.5 s.
    double g = secondsBetween(*goodbyeSince, at);
    bool quiet = !teacherQuietSince || secondsBetween(*teacherQuietSince, at) > 1.5;
    if (g > 3 && !teacherSpeaking_ && !learnerSpeaking_ && quiet) {
        end(Ending::goodbye);
        return;
    }
    // Past 12 s the teacher no longer holds the ending back, even in mid-sentence; a speaking
    // learner still does.
    if (g > 12 && !learnerSpeaking_) end(Ending::goodbye);
}

// Adds a piece of transcript to the speaker's open turn or starts a new one. Both roles can have
// an open turn at once, since their texts arrive interleaved. raw, created and turns_ run in
// parallel and share one index, so each new turn must be pushed to all three.
void DiveSession::append(const std::string& delta, Role role) {
    const auto at = now();
    if (auto mine = open.find(role); mine != open.end()) {
        size_t i = mine->second;
        Role other = role == Role::teacher ? Role::learner : Role::teacher;
        auto theirs = open.find(other);
        double gap = role == Role::learner ? 3 : 1;
        // A turn closes when the other side opened a later one more than `gap` seconds ago. Say
        // the learner has turn 0 and the teacher opened turn 1 at 10 s: learner words at 12 s
        // still join turn 0, while words at 14 s close it and start turn 2.
        if (theirs != open.end() && theirs->second > i && secondsBetween(created[theirs->second], at) > gap) {
            turns_[i].final = true;
            open.erase(mine);
        } else {
            // The cleaned text is rebuilt from the whole raw text: a bracketed direction can be
            // split over two deltas, and trimming each delta by itself would lose the spaces
            // between words.
            raw[i] += delta;
            turns_[i].text = readable(raw[i]);
            ++transcriptVersion_;
            emit changed();
            return;
        }
    }
    // A blank delta can't start a turn, though inside an open one it was kept above as spacing.
    if (trimmedHorizontally(delta).empty()) return;
    raw.push_back(delta);
    created.push_back(at);
    turns_.push_back(Turn{static_cast<int>(turns_.size()), role, readable(delta), false});
    open[role] = turns_.size() - 1;
    ++transcriptVersion_;
    emit changed();
}

// --- Lines ---------------------------------------------------------------------------------------

std::string DiveSession::statusLine() const {
    switch (phase_) {
    case Phase::connecting: return inCurrent("Connecting\u2026", "Connexion\u2026");
    case Phase::ending: return inCurrent("Ending\u2026", "Fin de l\u2019appel\u2026");
    case Phase::ended: return inCurrent("Conversation ended", "Conversation termin\u00e9e");
    case Phase::failed: return inCurrent("Couldn't talk", "Conversation impossible");
    case Phase::live: break;
    }
    // The first match wins. Until the teacher has been heard, nothing else shows, not even mute; a
    // fact check shows only while she is silent.
    if (!heardTeacher) return inCurrent("She's about to start\u2026", "Le prof va commencer\u2026");
    if (muted_) return inCurrent("Muted \u2014 she can't hear you", "Micro coup\u00e9 \u2014 le prof ne t\u2019entend pas");
    if (researching_ && !teacherSpeaking_) return inCurrent("Checking a fact\u2026", "V\u00e9rification d\u2019un fait\u2026");
    if (teacherSpeaking_) return inCurrent("Teacher speaking", "Le prof parle");
    if (learnerSpeaking_) return inCurrent("Listening", "\u00c0 l\u2019\u00e9coute");
    if (wrapping_) return inCurrent("Wrapping up", "Conclusion\u2026");
    return inCurrent("Your turn \u2014 talk freely", "\u00c0 toi \u2014 parle librement");
}

// Minutes aren't split into hours: 65 s reads "1:05" and 3725 s reads "62:05".
std::string DiveSession::clockLine() const { return fmt::format("{}:{:02}", elapsed_ / 60, elapsed_ % 60); }

std::string DiveSession::endLine() const {
    if (phase_ == Phase::failed)
        return problem_ ? *problem_ : inCurrent("The conversation couldn't start.", "La conversation n\u2019a pas pu d\u00e9marrer.");
    const int64_t s = serverSeconds.value_or(elapsed_);
    // Rounded to the nearest minute but never below one: 20 s gives 1, 90 s gives 2.
    const int64_t m = std::max<int64_t>(1, static_cast<int64_t>(std::round(static_cast<double>(s) / 60.0)));
    bool words = std::any_of(turns_.begin(), turns_.end(), [](const Turn& t) { return !t.text.empty(); });
    std::string t = words ? inCurrent(" Transcript saved.", " Transcription enregistr\u00e9e.") : std::string();
    const bool en = inEnglish();
    switch (endedBy_.value_or(Ending::learner)) {
    case Ending::idle:
        if (walk_)
            return (en ? fmt::format("Ended after {} seconds of silence.", 20)
                       : fmt::format("Termin\u00e9e apr\u00e8s {} secondes de silence.", 20)) + t;
        return inCurrent("Ended after a minute of silence.", "Termin\u00e9e apr\u00e8s une minute de silence.") + t;
    case Ending::limit:
        return inCurrent("That's all the conversation time for now.",
                    "Le temps de conversation est \u00e9coul\u00e9 pour l\u2019instant.") + t;
    case Ending::interrupted: return inCurrent("Interrupted by a call.", "Interrompue par un appel.") + t;
    case Ending::connection:
        return (en ? fmt::format("The connection dropped after {} min.", m)
                   : fmt::format("La connexion a \u00e9t\u00e9 coup\u00e9e apr\u00e8s {} min.", m)) + t;
    case Ending::next: return inCurrent("Back to the cards.", "Retour aux cartes.") + t;
    case Ending::stop: return inCurrent("Walk stopped.", "Balade arr\u00eat\u00e9e.") + t;
    // Endings without a line of their own, such as learner, goodbye and remote, get the plain
    // duration below.
    default: break;
    }
    return (en ? fmt::format("{} min with the teacher.", m) : fmt::format("{} min avec le prof.", m)) + t;
}

} // namespace vellorin
