// The conversation session over a scripted link and a silent audio engine,
// on a clock the test moves.
#include "live/dive/DiveSession.hpp"

#include "DiveFakes.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vellorin::test {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;
using Phase = DiveSession::Phase;
using Ending = DiveSession::Ending;
using Role = DiveSession::Role;

// Gives 0 for a file that doesn't exist yet, because reading from an unopened stream fails at
// once. The tests depend on this to count saved conversations before the first save.
int64_t linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    int64_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
}

// Holds the fakes that a session is built around, so a test can act as the service, the sound
// engine, the microphone prompt and the clock. The engine, clock and remote are shared by the
// sessions of one test, whereas the link is made anew for each session.
class DiveSessionTest : public ::testing::Test {
public: // the cases' tables reach into the fixture
    void SetUp() override {
        diveApplication();
        TeacherLanguage::setOverride(TeacherLanguage::en);
        nlohmann::json card = cardJson(7, "Art");
        // The markup must not reach the teacher or the remote; the tests expect the plain question
        // in both places.
        card["spoken_question"] = "Who made the <b>Discobolus</b>?";
        card["expected_answer"] = "Myron";
        nlohmann::json empty = cardJson(8, "Art");
        // Card 8 has neither question nor answer, for the case where there is nothing to talk
        // about.
        empty["spoken_question"] = "";
        empty["expected_answer"] = "";
        sandbox.writeBundle(bundleJson({card, empty}));
        store = std::make_shared<const Store>(Store::load(*sandbox.sync));
        DiveStore dives;
        dives.url = sandbox.support() / "dives.jsonl";
        library = std::make_shared<DiveLibrary>(dives);
    }
    void TearDown() override { TeacherLanguage::setOverride(std::nullopt); }

    // Builds a session without starting it. The engine is handed over here, so a test that wants a
    // different one must replace the field before this call.
    std::shared_ptr<DiveSession> session(std::optional<DiveWalk> walk = std::nullopt, int64_t cid = 7) {
        DiveSession::Parts parts;
        parts.client = [] { return std::shared_ptr<VeruduvaClient>(); };
        // Keeps the newest link in the fixture. With a second session in one test, reset the field
        // first, or a wait for the link is met by the old one.
        parts.link = [this](std::shared_ptr<VeruduvaClient>) {
            link = std::make_shared<ScriptedLink>();
            return link;
        };
        parts.audio = fakeAudio(engine, clock);
        parts.microphoneAllowed = [this]() -> QCoro::Task<bool> {
            // Set before any waiting, so a test can tell that the session has reached the
            // microphone question and is held there.
            asked = true;
            // The local copy keeps the signal alive while the coroutine is suspended, even if the
            // fixture's field is replaced meanwhile.
            if (auto waiting = permission) co_await waiting->wait();
            co_return microphoneAllowed;
        };
        parts.remote = remote;
        parts.clock = clock;
        // A fixed time, 1767400000 seconds after the Unix epoch, which the saved record must show
        // as 2026-01-03T00:26:40Z.
        parts.wallClock = [] { return 1'767'400'000.0; };
        parts.tickEvery = std::chrono::hours(1); // the test ticks by hand
        // Runs in real time, unlike the hand-moved clock, so it is kept short: a conversation the
        // service never confirms as ended closes after 20 ms.
        parts.closerAfter = std::chrono::milliseconds(20);
        return std::make_shared<DiveSession>(store->cards[store->cardsByID.at(cid)], store, library, nullptr, std::move(walk),
                                             DiveSession::Microphone::own(), parts);
    }
    // Started and, unless told otherwise, live.
    std::shared_ptr<DiveSession> live(std::optional<DiveWalk> walk = std::nullopt) {
        auto made = session(std::move(walk));
        made->start();
        // The stream has to be open before the ready event is pushed into it, and the session
        // turns live only on that event.
        EXPECT_TRUE(runUntil([&] { return link && link->stream; }));
        link->push(DiveEvent::ready());
        EXPECT_TRUE(runUntil([&] { return made->phase() == Phase::live; }));
        return made;
    }
    // Runs the event loop after pushing, so the session has handled the event by the time the next
    // line checks it.
    void deliver(DiveEvent event) {
        link->push(std::move(event));
        QCoreApplication::processEvents();
    }
    int64_t saved() { return linesOf(sandbox.support() / "dives.jsonl"); }

    StoreSandbox sandbox;
    std::shared_ptr<const Store> store;
    std::shared_ptr<DiveLibrary> library;
    std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
    std::shared_ptr<EngineLog> engine = std::make_shared<EngineLog>();
    std::shared_ptr<CountingRemote> remote = std::make_shared<CountingRemote>();
    std::shared_ptr<ScriptedLink> link;
    bool microphoneAllowed = true;
    bool asked = false;
    std::shared_ptr<WalkSignal> permission; // set: the microphone's answer waits for it
};

// Ends a live conversation in eight ways and expects one new line in the file each time, with the
// right reason, turns and clean-up. The endings differ in whether they finish at once or wait for
// the service, so the loop waits for a final phase before checking.
TEST_F(DiveSessionTest, SavedExactlyOnceWhateverEndsIt) {
    struct Case {
        const char* name;
        std::function<void(DiveSession&, DiveSessionTest&)> ending;
        std::string endedBy;
        // Zero means that the saved length is not compared for this row.
        int64_t seconds;
    };
    for (const Case& c : std::vector<Case>{
             {"the learner, then the service confirms",
              [](DiveSession& s, DiveSessionTest& t) {
                  s.end(Ending::learner);
                  // Ending a live conversation waits for the service's confirmation, whose 61
                  // seconds become the saved length although the test's clock hasn't moved.
                  EXPECT_EQ(s.phase(), Phase::ending);
                  t.deliver(DiveEvent::ended("goodbye", 61));
              },
              "learner", 61},
             {"the service", [](DiveSession&, DiveSessionTest& t) { t.deliver(DiveEvent::ended("limit", 300)); }, "limit", 300},
             {"the idle rule and the closer",
              [](DiveSession& s, DiveSessionTest& t) {
                  // One second past the 60 allowed outside a walk. The scripted link sends no
                  // confirmation here, so the closer has to finish the conversation.
                  t.clock->advance(61);
                  s.tick();
                  EXPECT_EQ(s.phase(), Phase::ending);
                  EXPECT_TRUE(runUntil([&] { return s.phase() == Phase::ended; }));
              },
              "idle", 61},
             {"the socket", [](DiveSession&, DiveSessionTest& t) { t.deliver(DiveEvent::ended("connection", {})); }, "connection", 0},
             {"the stream ending", [](DiveSession&, DiveSessionTest& t) { t.link->stream->finish(); }, "connection", 0},
             {"the walk stopping", [](DiveSession& s, DiveSessionTest&) { s.hangUp(Ending::stop); }, "stop", 0},
             {"the application quitting",
              [](DiveSession&, DiveSessionTest&) {
                  // Emits the signal directly through the meta-object, so the session sees the
                  // quit while the test process carries on.
                  QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
              },
              "learner", 0},
             {"a service failure", [](DiveSession&, DiveSessionTest& t) { t.deliver(DiveEvent::failed("Busy.", "busy")); }, "learner", 0},
         }) {
        link.reset();
        // The file keeps growing from row to row, so each row compares with the count just before
        // it.
        const int64_t before = saved();
        auto s = live();
        // The cue and the stray spaces must be gone from the saved turn, which reads "Myron cast
        // it."
        deliver(DiveEvent::teacherText("Myron cast it.  [smiles] "));
        deliver(DiveEvent::learnerText("Why not Phidias?"));
        c.ending(*s, *this);
        ASSERT_TRUE(runUntil([&] { return s->phase() == Phase::ended || s->phase() == Phase::failed; })) << c.name;
        // A late event and repeated endings must neither add a second record nor change the reason
        // already stored.
        deliver(DiveEvent::ended("model", 5)); // nothing after the end counts
        s->end(Ending::learner);
        s->hangUp(Ending::error);
        EXPECT_EQ(saved(), before + 1) << c.name;
        const DiveRecord& record = library->store().conversations(7).back();
        EXPECT_EQ(record.ended_by, c.endedBy) << c.name;
        if (c.seconds) EXPECT_EQ(record.seconds, c.seconds) << c.name;
        EXPECT_EQ(record.turns, (std::vector<DiveTurn>{{"teacher", "Myron cast it."}, {"learner", "Why not Phidias?"}}))
            << c.name;
        EXPECT_EQ(record.model, "veruduva");
        EXPECT_EQ(record.walk, std::nullopt);
        EXPECT_EQ(record.iso, "2026-01-03T00:26:40Z");
        EXPECT_GE(link->cancels, 1) << c.name;
        EXPECT_EQ(s->audio(), nullptr) << c.name;
        // Whatever was claimed on the remote must be released by now, row after row; the factor 1u
        // keeps the comparison unsigned.
        EXPECT_EQ(remote->claims.size(), remote->releases * 1u) << c.name;
    }
    // One claim for each of the eight rows.
    ASSERT_EQ(remote->claims.size(), 8u);
    EXPECT_EQ(remote->claims[0], (std::pair<std::string, std::string>{"Deep dive", "Who made the Discobolus?"}));
}

// The sound server's output runs the event loop as it goes, where the ended
// link's last event reached the session, which ended again inside its own
// ending and destroyed the audio while it was stopping.
TEST_F(DiveSessionTest, AnAudioStopThatRunsTheEventLoopEndsTheConversationOnce) {
    engine->whileStopping = [] { QCoreApplication::processEvents(); };
    for (Ending by : {Ending::next, Ending::learner}) {
        link.reset();
        const int64_t before = saved();
        auto s = live();
        deliver(DiveEvent::teacherText("Myron cast it."));
        // hangUp finishes before it returns, unlike end on a live conversation, so the phase is
        // checked without waiting.
        s->hangUp(by);
        EXPECT_EQ(s->phase(), Phase::ended);
        EXPECT_EQ(s->audio(), nullptr);
        EXPECT_EQ(saved(), before + 1);
        EXPECT_EQ(library->store().conversations(7).back().ended_by, DiveSession::text(by));
    }
}

TEST_F(DiveSessionTest, EndingBeforeReadySavesNothing) {
    auto s = session();
    s->start();
    ASSERT_TRUE(runUntil([&] { return link && link->stream; }));
    s->end(Ending::learner);
    // Without a ready event there is no confirmation to wait for: the phase goes straight to
    // ended, though the link is still told once.
    EXPECT_EQ(s->phase(), Phase::ended);
    EXPECT_EQ(s->endedBy(), Ending::learner);
    EXPECT_EQ(link->ends, 1);
    // No time has passed on the clock, yet the line says one minute, the least it shows.
    EXPECT_EQ(s->endLine(), "1 min with the teacher.");
    EXPECT_EQ(saved(), 0);

    // Ended while the learner is asked for the microphone: nothing is opened.
    link.reset();
    asked = false; // the first conversation was asked too
    permission = std::make_shared<WalkSignal>();
    auto early = session();
    early->start();
    ASSERT_TRUE(runUntil([&] { return asked; }));
    early->end(Ending::learner);
    // The permission arrives after the end, so the resumed start has to notice that the
    // conversation is over before it opens anything.
    permission->fire();
    // The condition is never true; the wait just gives a wrongly continued start time to show
    // itself.
    runUntil([] { return false; }, 50);
    // The link object is made even so, but its stream must stay unopened.
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->stream, nullptr);
    // The single start belongs to the first conversation above.
    EXPECT_EQ(engine->starts, 1);
}

// A failed opening shows its problem as the end line too, under one common status, and saves no
// record.
TEST_F(DiveSessionTest, OpeningFailures) {
    struct Case {
        const char* name;
        std::function<void(DiveSessionTest&)> arrange;
        int64_t cid;
        std::string problem;
    };
    for (const Case& c : std::vector<Case>{
             {"no words", [](auto&) {}, 8, "That card has no words for the teacher to talk about."},
             {"microphone refused", [](auto& t) { t.microphoneAllowed = false; }, 7,
              "Veruduva needs the microphone for a conversation \u2014 allow it in Settings."},
             {"no microphone", [](auto& t) { t.engine->failStart = true; }, 7,
              "The microphone couldn't be opened for the conversation. If another app is using it, close that and "
              "try again."},
             {"route never settles", [](auto& t) { t.engine->route = {0, 0}; }, 7,
              "The microphone couldn't be opened for the conversation. If another app is using it, close that and "
              "try again."},
         }) {
        microphoneAllowed = true;
        // A fresh engine and a restored permission keep one row's fault from leaking into the
        // next. Both must be in place before the session is built.
        engine = std::make_shared<EngineLog>();
        c.arrange(*this);
        auto s = session(std::nullopt, c.cid);
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->phase() == Phase::failed; })) << c.name;
        EXPECT_EQ(s->problem(), c.problem) << c.name;
        EXPECT_EQ(s->endLine(), c.problem) << c.name;
        EXPECT_EQ(s->statusLine(), "Couldn't talk") << c.name;
    }
    EXPECT_EQ(saved(), 0);
}

TEST_F(DiveSessionTest, EventsAndTheScreensLines) {
    auto s = live(DiveWalk{"Phidias", "wrong", ""});
    EXPECT_EQ(link->moment, (DiveWalk{"Phidias", "wrong", ""}));
    EXPECT_EQ(link->opened->question, "Who made the Discobolus?");
    EXPECT_TRUE(remote->claims.empty()); // none mid-walk
    EXPECT_EQ(s->statusLine(), "She's about to start\u2026");
    s->toggleMute();
    // Until the teacher's first words, the starting line outranks the muted one; it changes as
    // soon as she has said something.
    EXPECT_EQ(s->statusLine(), "She's about to start\u2026");
    deliver(DiveEvent::teacherText("Bonjour"));
    EXPECT_EQ(s->statusLine(), "Muted \u2014 she can't hear you");
    s->toggleMute();
    deliver(DiveEvent::of(DiveEvent::Kind::researching));
    EXPECT_EQ(s->statusLine(), "Checking a fact\u2026");
    deliver(DiveEvent::of(DiveEvent::Kind::researched));
    EXPECT_EQ(s->statusLine(), "Your turn \u2014 talk freely");
    deliver(DiveEvent::of(DiveEvent::Kind::wrapping));
    EXPECT_EQ(s->statusLine(), "Wrapping up");
    // At 48000 bytes a second this is 0.2 s of sound, enough for the speaking line to replace
    // "Wrapping up".
    deliver(DiveEvent::teacherAudio(QByteArray(9600, '\x10')));
    s->tick();
    EXPECT_TRUE(s->teacherSpeaking());
    EXPECT_EQ(s->statusLine(), "Teacher speaking");
    // Three minutes on, with no rule ending it: she is checking a fact.
    deliver(DiveEvent::of(DiveEvent::Kind::researching));
    // 187 seconds make 3:07. That is far beyond the idle limit, which is why the research event
    // comes first.
    clock->advance(187);
    s->tick();
    EXPECT_EQ(s->clockLine(), "3:07");
    // An unknown reason is treated as a dropped connection. With no length given, the session's
    // own 187 seconds supply the "3 min" in the line.
    deliver(DiveEvent::ended("strange", std::nullopt));
    EXPECT_EQ(s->endedBy(), Ending::connection);
    EXPECT_EQ(s->endLine(), "The connection dropped after 3 min. Transcript saved.");
    EXPECT_EQ(library->store().conversations(7).back().walk, true);

    struct Line {
        Ending by;
        bool walk;
        const char* en;
        const char* fr;
    };
    for (const Line& l : std::vector<Line>{
             {Ending::idle, true, "Ended after 20 seconds of silence.", "Termin\u00e9e apr\u00e8s 20 secondes de silence."},
             {Ending::idle, false, "Ended after a minute of silence.", "Termin\u00e9e apr\u00e8s une minute de silence."},
             {Ending::next, true, "Back to the cards.", "Retour aux cartes."},
             {Ending::stop, true, "Walk stopped.", "Balade arr\u00eat\u00e9e."},
             {Ending::remote, false, "1 min with the teacher.", "1 min avec le prof."},
         }) {
        TeacherLanguage::setOverride(TeacherLanguage::en);
        // An empty walk still counts as a walk: what matters is that one is given, and it selects
        // the 20-second wording over the one-minute wording.
        auto other = session(l.walk ? std::optional(DiveWalk{}) : std::nullopt);
        other->start();
        ASSERT_TRUE(runUntil([&] { return link && link->stream; }));
        other->hangUp(l.by);
        EXPECT_EQ(other->endLine(), l.en);
        TeacherLanguage::setOverride(TeacherLanguage::fr);
        // The same ended session now answers in French, so the line is worded when it is asked
        // for, not when the conversation ends.
        EXPECT_EQ(other->endLine(), l.fr);
        link.reset();
    }
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_EQ(DiveSession::ending("limit"), Ending::limit);
    // Reasons are matched by exact case, and an unknown one gives no value.
    EXPECT_EQ(DiveSession::ending("Limit"), std::nullopt);
}

TEST_F(DiveSessionTest, TurnsGrowAndSplit) {
    auto s = live();
    // Blank text opens no turn. Between words of an open turn it counts as a space, and the run of
    // blanks is reduced to one.
    deliver(DiveEvent::teacherText(" \t"));
    EXPECT_TRUE(s->turns().empty());
    deliver(DiveEvent::teacherText("Myron"));
    deliver(DiveEvent::teacherText("  "));
    deliver(DiveEvent::teacherText("made it."));
    ASSERT_EQ(s->turns().size(), 1u);
    EXPECT_EQ(s->turns()[0].text, "Myron made it.");
    deliver(DiveEvent::learnerText("Why"));
    // The teacher's words 0.8 s after the learner's still join her earlier turn, as the two
    // transcripts can overlap.
    clock->advance(0.8);
    deliver(DiveEvent::teacherText(" In bronze."));
    EXPECT_EQ(s->turns()[0].text, "Myron made it. In bronze.");
    // Now 1.2 s after the learner's words, though only 0.4 s after her own last ones, the
    // teacher's text starts a new turn.
    clock->advance(0.4);
    deliver(DiveEvent::teacherText("Then copied."));
    // The learner's late words return to turn 1 although turn 2 is already open, giving "Why not
    // Phidias?" in one piece.
    deliver(DiveEvent::learnerText(" not Phidias?"));
    ASSERT_EQ(s->turns().size(), 3u);
    EXPECT_EQ(s->turns()[1], (DiveSession::Turn{1, Role::learner, "Why not Phidias?", false}));
    EXPECT_EQ(s->turns()[2], (DiveSession::Turn{2, Role::teacher, "Then copied.", false}));
    // Turn 0 is final because the teacher has a newer one; the two latest turns may still grow.
    EXPECT_TRUE(s->turns()[0].final);
    const int version = s->transcriptVersion();
    s->hangUp(Ending::learner);
    for (const auto& turn : s->turns()) EXPECT_TRUE(turn.final);
    // Marking the turns final leaves the version alone, since their text hasn't changed.
    EXPECT_EQ(s->transcriptVersion(), version);
}

TEST_F(DiveSessionTest, TheLearnersWordsEndTheConversation) {
    struct Case {
        const char* name;
        bool walk;
        const char* said;
        // Empty means the conversation must still be running after the words are judged.
        std::optional<Ending> by;
    };
    for (const Case& c : std::vector<Case>{
             {"next card inside a walk", true, "Ah, c'est fou ce tableau. Suivante.", Ending::next},
             {"the same outside a walk", false, "Ah, c'est fou ce tableau. Suivante.", std::nullopt},
             {"stop the walk", true, "Arrête la balade", Ending::stop},
         }) {
        link.reset();
        auto s = live(c.walk ? std::optional(DiveWalk{}) : std::nullopt);
        // Only the last sentence decides, so the remark about the painting doesn't hide
        // "Suivante". Outside a walk there is no next card, and the same words do nothing.
        deliver(DiveEvent::learnerText(c.said));
        clock->advance(1.0);
        s->tick();
        EXPECT_EQ(s->phase(), Phase::live) << c.name; // not judged before 1.2 s
        clock->advance(0.3);
        s->tick();
        EXPECT_EQ(s->endedBy(), c.by) << c.name;
        s->hangUp(Ending::learner);
    }

    // A goodbye with the teacher answering until 5 s: the end comes once she
    // has been quiet for more than 1.5 s; new words cancel it.
    link.reset();
    auto s = live();
    deliver(DiveEvent::learnerText("OK, au revoir."));
    clock->advance(1.3);
    s->tick();
    deliver(DiveEvent::teacherAudio(QByteArray(4800 * 2, '\x01')));
    s->tick();
    EXPECT_TRUE(s->teacherSpeaking());
    clock->advance(3.7); // t = 5: her voice has played
    // Tells the session that her audio has finished, and the tick after it starts the count of her
    // silence.
    engine->playAll();
    s->tick();
    EXPECT_EQ(s->phase(), Phase::live);
    // Now 1.4 s quiet, just short of the limit; the 0.2 s below takes it to 1.6 s and past it.
    clock->advance(1.4);
    s->tick();
    EXPECT_EQ(s->phase(), Phase::live);
    clock->advance(0.2);
    s->tick();
    EXPECT_EQ(s->endedBy(), Ending::goodbye);
    s->hangUp(Ending::learner);

    link.reset();
    auto talking = live();
    deliver(DiveEvent::learnerText("Bye."));
    clock->advance(1.3);
    talking->tick();
    deliver(DiveEvent::learnerText(" Actually, one more thing"));
    // Long enough for a pending goodbye to have ended the conversation, yet well below the
    // 60-second idle limit, so staying live shows that the goodbye was dropped.
    clock->advance(13);
    talking->tick();
    EXPECT_EQ(talking->phase(), Phase::live);
    // While the teacher checks a fact the idle rule waits.
    deliver(DiveEvent::of(DiveEvent::Kind::researching));
    clock->advance(70);
    talking->tick();
    EXPECT_EQ(talking->phase(), Phase::live);
    talking->hangUp(Ending::learner);
}

// The session must work out from the clock when her audio is over, because the engine may never
// report it. Waiting for that report would keep the idle and goodbye rules from ever running.
TEST_F(DiveSessionTest, ConversationsEndByThemselvesThoughTheEngineNeverTellsHerLastWordsPlayed) {
    struct Case {
        const char* name;
        bool walk;
        const char* said; // the learner's last words before the teacher's; none: nobody speaks
        Ending by;
        double within; // seconds after her last words end
    };
    for (const Case& c : std::vector<Case>{
             {"silence in a walk", true, nullptr, Ending::idle, 20 + 0.5},
             {"silence outside a walk", false, nullptr, Ending::idle, 60 + 0.5},
             {"a goodbye", false, "OK, goodbye.", Ending::goodbye, 2},
         }) {
        link.reset();
        engine->pending.clear(); // her audio's completions are never run
        auto s = live(c.walk ? std::optional(DiveWalk{}) : std::nullopt);
        if (c.said) {
            deliver(DiveEvent::learnerText(c.said));
            clock->advance(1.3);
            s->tick();
        }
        deliver(DiveEvent::teacherAudio(QByteArray(96000, '\x01'))); // 2 s, scheduled at once
        const auto spoken = clock->now() + std::chrono::seconds(2);
        double after = -1;
        // 400 steps of 0.2 s cover 80 seconds, more than the longest wait here of about 62, so a
        // conversation that never ends fails the checks instead of looping for ever.
        for (int t = 0; t < 400 && s->phase() == Phase::live; ++t) {
            clock->advance(0.2);
            s->tick();
            // Counted from the moment her two seconds of audio run out, so the limits in the table
            // leave out her speaking time.
            after = std::chrono::duration<double>(clock->now() - spoken).count();
        }
        EXPECT_EQ(s->endedBy(), c.by) << c.name;
        EXPECT_LE(after, c.within) << c.name;
        s->hangUp(Ending::learner);
    }
}

TEST_F(DiveSessionTest, TheFloorHoldsBackTheTeacher) {
    auto s = session(DiveWalk{});
    // Taken before the start, so the microphone is already muted when the audio comes up.
    s->holdFloor();
    s->start();
    ASSERT_TRUE(runUntil([&] { return link && link->stream; }));
    ASSERT_NE(s->audio(), nullptr);
    EXPECT_TRUE(s->audio()->muted());
    link->push(DiveEvent::ready());
    ASSERT_TRUE(runUntil([&] { return s->phase() == Phase::live; }));
    deliver(DiveEvent::teacherAudio(QByteArray(9600, '\x02')));
    // Her audio is kept back while the floor is held, and releasing it schedules the one waiting
    // piece and unmutes the microphone.
    EXPECT_TRUE(engine->scheduled.empty());
    s->releaseFloor();
    EXPECT_FALSE(s->audio()->muted());
    EXPECT_EQ(engine->scheduled.size(), 1u);

    // Held audio is dropped once the conversation has left live.
    s->holdFloor();
    deliver(DiveEvent::teacherAudio(QByteArray(9600, '\x02')));
    s->end(Ending::learner);
    s->releaseFloor();
    // Still the one piece from before: the second was waiting when the conversation ended, so the
    // release must not play it.
    EXPECT_EQ(engine->scheduled.size(), 1u);
    s->hangUp(Ending::learner);
}

} // namespace
} // namespace vellorin::test
