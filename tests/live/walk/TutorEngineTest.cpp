// Whole walks with scripted ears, audio, preparer and service over a
// sandboxed collection: what is asked, heard, graded, recorded, spoken and
// reported, and every way a walk ends.
#include "live/walk/TutorEngine.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/walk/TutorRules.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/Await.hpp"
#include "live/client/TutorStandIn.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"
#include "live/walk/Microphone.hpp"
#include "live/walk/WalkSpeech.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/client/LoopbackService.hpp"
#include "tests/live/dive/DiveFakes.hpp"
#include "tests/live/speech/Recorded.hpp"
#include "tests/live/walk/WalkScript.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <thread>

namespace vellorin {
namespace {

using namespace walk_testing;
using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

// 2026-01-01T00:00:00Z is 1,767,225,600 s, so this instant lies 174,400 s later, at 00:26:40 on 3
// January. Cards dated 1 or 2 January are therefore past due, and tests that need a card outside
// the queue give it a date in 2027.
constexpr double walkTime = 1'767'400'000.0; // 2026-01-03: every card of the bundle is due

// Fixture for whole walks: a sandboxed collection on disk, an AppModel reading it at the fake
// clock's time, and scripted ears, audio, preparer and service handed to the engine through
// factory(). A test writes cards, fills the scripts in the order the walk will consume them, runs
// walk(), then compares what the fakes recorded, the log on disk and the engine's own results.
struct WalkTest : ::testing::Test {
    WalkTest() {
        application();
        // The spoken and displayed lines the tests compare are English, so the teacher's language
        // is pinned here. The override is process-wide, as is the diagnostics directory, which is
        // why the destructor lifts both.
        TeacherLanguage::setOverride(TeacherLanguage::en);
        clock->at = walkTime;
        parts.clock = clock;
        parts.supportDir = sandbox.support();
        // The scripted preparer was given this path when the members were built, before this body
        // ran; the directory has to exist by the time a walk writes clips into it.
        std::filesystem::create_directories(sandbox.support() / "clips");
        // Diagnostics go into this test's own sandbox, so endingLines() reads back what this walk
        // wrote and not the lines of another test.
        Diag::setDirectoryOverride(sandbox.support());
    }
    ~WalkTest() override {
        Diag::setDirectoryOverride(std::nullopt);
        TeacherLanguage::setOverride(std::nullopt);
    }

    // The diagnostics lines about how the walk ended, without their times.
    static std::vector<std::string> endingLines() {
        // Each line is cut from "tutor: session" onwards, which drops whatever precedes it, such
        // as the time. The starting line carries the same prefix, so it is filtered out by its
        // text. A test can then compare the result with exact strings.
        std::vector<std::string> lines;
        for (const auto& line : Diag::recent(200)) {
            auto at = line.find("tutor: session");
            if (at != std::string::npos && line.find("session starting") == std::string::npos)
                lines.push_back(line.substr(at));
        }
        return lines;
    }

    // Two cards of a walk that can hold conversations, over `loopback`, each answered right; after each
    // verdict, a short silence. Lives on the heap: the service factory refers to it.
    struct ConversationWalk {
        // Filled in queue order, which is also the order of asking; the takes are built by walking
        // through it.
        std::vector<BundleCard> due;
        std::map<int64_t, std::string> spokenBy{{102, "the mitochondria"}, {104, "the nucleus"}};
        testing::RecordedSpeech speech; // owns the takes' files
        std::shared_ptr<VeruduvaClient> client;
        std::shared_ptr<SpeechListener> listener;
        std::string sessionRef = ClientTutorPreparer::newSessionRef();
        DiveStore stored;
        std::shared_ptr<DiveLibrary> library;
        // Passed by the test to the TutorEngine constructor together with overLoopback; both must
        // come from the same ConversationWalk, since they share its client.
        std::optional<TutorEngine::Dives> dives;
        TutorEngine::ServiceFactory overLoopback;
    };
    // Writes the two cards, records speech for them, and builds the service factory and
    // conversation parts over one client that talks to `loopback`. The caller must keep the
    // returned object, the loopback and the fixture alive until the engine has finished, because
    // the factory holds a raw pointer to the first and uses the sandbox through `this`.
    std::unique_ptr<ConversationWalk> conversationWalk(test::LoopbackService& loopback) {
        sandbox.writeBundle(bundleJson(nlohmann::json::array(
            {card(102, "Science", "Which part of the cell makes most of its energy?", "the mitochondria"),
             card(104, "Science", "Which part of the cell holds its genes?", "the nucleus")})));
        // The bundle on disk reaches model.store() only through a reload, and the next lines read
        // the queue from that store.
        model.reload();
        auto walk = std::make_unique<ConversationWalk>();
        walk->due = model.store()->dueQueue(walkTime, std::nullopt, true, 1200, std::nullopt);
        walk->client =
            std::make_shared<VeruduvaClient>(loopback.base(), false, ServiceTransport::shared(), std::nullopt,
                                             [] { return Keychain::Read::found("stand-in-token"); });
        // Takes are played back in the order the walk listens. With conversations on, it listens
        // twice per card, once for the answer and once for a reply to the verdict, so two cards
        // need four takes: answer, silence, answer, silence. Without the silences the second
        // card's answer would be taken as the reply to the first verdict.
        std::vector<SpeechListener::Take> takes;
        for (const auto& asked : walk->due) {
            takes.push_back({walk->speech.say(walk->spokenBy.at(asked.cid), "en-us"), std::nullopt});
            takes.push_back(SpeechListener::Take::silence());
        }
        walk->listener = blockingWait(SpeechListener::prepare(std::move(takes), "en"));
        // The factory is stored inside the object it refers to. A raw pointer avoids owning
        // itself, and it stays valid when the unique_ptr is returned, because moving that does not
        // move the object on the heap.
        ConversationWalk* w = walk.get();
        walk->overLoopback = [this, w](const Store& store,
                                       const LanguageGuide& guide) -> QCoro::Task<TutorEngine::Service> {
            auto creating = ClientTutorPreparer::create(Config{sandbox.support()}, store, w->client, guide,
                                                        w->sessionRef, *sandbox.sync);
            std::shared_ptr<TutorPreparer> made = co_await std::move(creating);
            // The microphone is opened later, after this coroutine has returned, so the inner
            // lambda takes its own shared owner of the listener instead of reaching through `w`.
            auto listener = w->listener;
            co_return TutorEngine::Service{std::make_shared<ClientWalkService>(w->client), made,
                                           [listener]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
                                               co_return std::make_shared<Microphone>(listener);
                                           }};
        };
        // The path is set before the library is built from the store; the test later loads the
        // same path to see what reached the disk.
        walk->stored.url = sandbox.support() / "dives.jsonl";
        walk->library = std::make_shared<DiveLibrary>(walk->stored);
        // A conversation here uses fake audio on the real system clock, always has microphone
        // permission, and shares the walk's client, so its requests arrive at the same loopback
        // service as the grading.
        DiveSession::Parts conversation;
        conversation.client = [client = walk->client] { return client; };
        conversation.audio = test::fakeAudio(std::make_shared<test::EngineLog>(), SpeechClock::system());
        conversation.microphoneAllowed = []() -> QCoro::Task<bool> { co_return true; };
        conversation.remote = std::make_shared<test::CountingRemote>();
        walk->dives = TutorEngine::Dives{
            walk->library,
            [](const std::string&, const Store&) { return std::optional<std::filesystem::path>(); },
            conversation};
        return walk;
    }

    // Replaces the collection with cards 101, 102 and so on, in deck "Geo". Due dates alternate
    // through 1 + i % 2: card 101 is due on 2 January, 102 on the 1st, 103 on the 2nd. Id order
    // need not be queue order, so tests that care read dueQueue() first.
    void collection(int cards) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 1; i <= cards; ++i)
            list.push_back(cardJson(100 + i, "Geo", "2026-01-0" + std::to_string(1 + i % 2) + "T00:00:00Z"));
        sandbox.writeBundle(bundleJson(list));
        model.reload();
    }

    // Starts from the sandbox's stock card and replaces the question and the answer, so the
    // remaining fields keep values the loader accepts. The answer is what the recognizer's
    // expectations are built from.
    static nlohmann::json card(int64_t cid, const std::string& deck, const std::string& question,
                               const std::string& answer, const std::string& due = "2026-01-01T00:00:00Z") {
        nlohmann::json json = cardJson(cid, deck, due);
        json["spoken_question"] = question;
        json["expected_answer"] = answer;
        return json;
    }

    // The returned coroutine reads the fixture's members when the engine calls it, not when
    // factory() runs. A test may therefore swap `ears` or set `overService` at any point before
    // the engine starts, and `overService` wins over the scripted service when it is set.
    TutorEngine::ServiceFactory factory() {
        return [this](const Store&, const LanguageGuide&) -> QCoro::Task<TutorEngine::Service> {
            // Copied out of the fixture so that the microphone lambda owns the ears this walk
            // began with, even if the member is replaced before the lambda is called.
            auto given = ears;
            std::shared_ptr<WalkService> chosen = overService ? overService : service;
            co_return TutorEngine::Service{chosen, preparer,
                                           [given]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return given; }};
        };
    }

    // Runs one walk from start to end and returns the engine so that its results can be inspected.
    // With `withDives` an empty Dives is passed, which is enough to make the walk listen for a
    // reply after each verdict; without it the walk only pauses there, and `replies` on the
    // scripted ears play no part.
    std::unique_ptr<TutorEngine> walk(bool withDives = false) {
        std::optional<TutorEngine::Dives> dives;
        if (withDives) dives = TutorEngine::Dives{};
        auto engine = std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, dives, factory(), parts);
        engine->start();
        // Time-bound: the answer languages arrive from the pool.
        testing_support::waitFor([&] { return !engine->running(); }, 30'000);
        // A walk still running after 30 seconds is reported here, and the engine is returned
        // anyway, so later failures in the same test may only be consequences of this one.
        EXPECT_FALSE(engine->running());
        return engine;
    }

    // Turns the clips actually played, in order, back into the texts they were made from. Lines
    // prepared but never played do not appear.
    std::vector<std::string> spoken() const {
        std::vector<std::string> texts;
        for (auto& url : audio->played)
            texts.push_back(preparer->textOfClip(url));
        return texts;
    }
    // Reads the log file itself and not the model, so a test sees what was really written to disk.
    std::vector<ReviewLogEntry> logged() const {
        return ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // The model is built on the sandbox's sync and reads `clock` through its lambda, and the
    // preparer takes a path from the sandbox, so the sandbox and the clock must stay above them.
    StoreSandbox sandbox;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    AppModel model{*sandbox.sync, [this] { return clock->at; }};
    TutorEngine::Parts parts;
    std::shared_ptr<ScriptedEars> ears = std::make_shared<ScriptedEars>();
    std::shared_ptr<SilentAudio> audio = std::make_shared<SilentAudio>();
    std::shared_ptr<ScriptedPreparer> preparer = std::make_shared<ScriptedPreparer>(sandbox.support() / "clips");
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    std::shared_ptr<WalkService> overService;
};

TEST_F(WalkTest, AsksEveryDueCardInOrderRecordsEachAnswerAndReports) {
    collection(3);
    std::vector<int64_t> due;
    for (auto& card : model.store()->dueQueue(walkTime, std::nullopt, true, 1200, std::nullopt))
        due.push_back(card.cid);
    // The first two answers get the same verdict and confidence below and differ in when speech
    // starts, at 2 s and at 30 s. That isolates the effect of a slow start on the grade; the third
    // has a partial verdict instead.
    ears->answers = {ScriptedEars::said("Paris", 2.0), ScriptedEars::said("Rome", 30.0), ScriptedEars::said("x")};
    service->script = {[](auto&) { return ScriptedService::Verdict{"correct", 0.9, "A fine city."}; },
                       [](auto&) { return ScriptedService::Verdict{"correct", 0.9, std::nullopt}; },
                       [](auto&) { return ScriptedService::Verdict{"partial", 0.9, std::nullopt}; }};
    auto engine = walk();

    // Later lines index requests 0 to 2, so a wrong count has to end the test here.
    ASSERT_EQ(service->requests.size(), 3u);
    std::vector<int64_t> asked;
    for (auto& result : engine->results())
        asked.push_back(result.card.cid);
    EXPECT_EQ(std::vector<int64_t>(due.begin(), due.begin() + 3), asked);
    EXPECT_EQ(service->requests[0].transcript, "Paris");
    EXPECT_EQ(service->requests[0].language, "en");
    EXPECT_EQ(service->requests[0].walkSession, preparer->sessionRef());

    auto entries = logged();
    ASSERT_EQ(entries.size(), 3u);
    // A correct answer begun after 2.0 s gives grade 4, and the onset is logged in milliseconds as
    // 2000.
    EXPECT_EQ(entries[0].final_grade, 4);
    EXPECT_EQ(entries[0].onset_ms, 2000);
    EXPECT_EQ(entries[0].total_ms, 3250);
    EXPECT_EQ(entries[0].grade_source, "ai");
    EXPECT_EQ(entries[0].mode, "voice");
    EXPECT_FALSE(entries[0].timing_capped);
    EXPECT_FALSE(entries[0].question); // no variant was asked
    // The verdict was "correct" here too, but with an onset of 30 s the grade is held down to 2
    // and the line is marked as capped by its timing. The third line reaches the same 2 through
    // its partial verdict.
    EXPECT_EQ(entries[1].final_grade, 2);
    EXPECT_EQ(entries[1].timing_capped, true);
    EXPECT_EQ(entries[2].final_grade, 2);
    // The store in memory has already taken in the logged answer, so a walk started now would see
    // it.
    EXPECT_EQ(model.store()->appReviews.at(asked[0]), 1);

    auto lines = spoken();
    // Question, verdict (with the enrichment of a correct answer), ... closing line.
    EXPECT_EQ(lines[1], "Feedback. A fine city.");
    // Grades 4, 2 and 2 all count as no mistake, so the closing line praises a clean walk although
    // one answer was only partial.
    EXPECT_EQ(lines.back(),
              "And that's it \u2014 3 cards in under a minute, not a single mistake! Well done. See you next time!");
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(3));
    EXPECT_TRUE(engine->audioReleased());
    // One begin and one end for the whole walk: the audio is held across cards, not reopened for
    // each.
    EXPECT_EQ(audio->begun, 1);
    EXPECT_EQ(audio->ended, 1);
    EXPECT_EQ(ears->calls.back(), "shutdown");
    EXPECT_EQ(ears->expected, std::set<std::string>{"en"});
    // Without conversations the walk pauses by grade instead of listening.
    EXPECT_EQ(clock->pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000),
                                                                      std::chrono::milliseconds(1800),
                                                                      std::chrono::milliseconds(1800)}));

    ASSERT_EQ(service->reports.size(), 1u);
    const auto& report = service->reports[0];
    EXPECT_EQ(report.endReason, "completed");
    EXPECT_EQ(report.cards, 3);
    EXPECT_EQ(report.queuedCards, 3);
    EXPECT_EQ(report.sessionRef, preparer->sessionRef());
    // The clock counts seconds as a double and the report whole milliseconds, so the expected
    // value is scaled by 1000 and cast.
    EXPECT_EQ(report.startedAtMs, static_cast<int64_t>(walkTime * 1000));
    EXPECT_GE(report.endedAtMs, report.startedAtMs);
    EXPECT_EQ(report.upstreamErrors, 0);
    EXPECT_FALSE(report.failureStep);
    // Every played clip is 16,000 bytes: one second each; warmed-up lines never played count nothing.
    EXPECT_EQ(report.ttsSeconds, static_cast<int64_t>(lines.size()) - 3);
}

TEST_F(WalkTest, EachTurnExpectsItsCardsAnswerOrTheRepliesInTheLearnersLanguage) {
    // Berlin shares deck and language with two other cards, so it would show up among their
    // competitors if suspended cards were not excluded.
    nlohmann::json suspended = card(105, "Geo", "Capital of Germany?", "Berlin");
    suspended["suspended"] = true;
    // Card 103 sits in the subdeck "Geo::Europe", whose top deck is "Geo" like that of 101, while
    // 102 is in "Geo" but asked in French. Together with the lone "Art" card they separate the two
    // conditions for a competitor: same top deck and same language.
    sandbox.writeBundle(bundleJson(nlohmann::json::array(
        {card(101, "Geo", "Capital of Italy?", "Rome (Italy)"),
         card(102, "Geo", "Quelle est la capitale de la France, la ville lumi\u00e8re ?", "Paris"),
         card(103, "Geo::Europe", "Capital of Spain?", "Madrid"), card(104, "Art", "Who painted Guernica?", "Picasso"),
         suspended})));
    model.reload();
    for (int i = 0; i < 4; ++i)
        ears->answers.push_back(ScriptedEars::said("x"));
    auto engine = walk(true);

    ASSERT_EQ(engine->results().size(), 4u);
    // Answer and reply turns alternate in heardWith, so the card at result i has its answer turn
    // at 2 * i and its reply turn at 2 * i + 1.
    ASSERT_EQ(ears->heardWith.size(), 8u); // an answer and a reply per card
    const auto& commands = WalkSpeech::answerCommands("en");
    // Answered in the learner's language, each form also with a request to talk after it.
    auto withRequests = [](ExpectedSpeech expected) {
        for (const std::string& request : WalkSpeech::answerEndRequests("en"))
            for (const std::string& form : expected.answers) expected.withRequests.push_back(form + " " + request);
        return expected;
    };
    // With an empty table every withRequests list would be empty on both sides, and the
    // comparisons below would pass without testing anything.
    ASSERT_FALSE(WalkSpeech::answerEndRequests("en").empty());
    // Competitors: the answers of the same top deck in the same language, never a suspended card's.
    const std::map<int64_t, ExpectedSpeech> answerOf{
        {101, withRequests({{"Rome (Italy)", "Rome"}, {"Madrid"}, commands, std::nullopt})},
        {102, {{"Paris"}, {}, commands, "en"}}, // answered in French, commands in the learner's English
        {103, withRequests({{"Madrid"}, {"Rome (Italy)"}, commands, std::nullopt})},
        {104, withRequests({{"Picasso"}, {}, commands, std::nullopt})},
    };
    for (size_t i = 0; i < 4; ++i) {
        const BundleCard& asked = engine->results()[i].card;
        // A stop said as the answer is searched again among the learner's replies, told apart by what each asks.
        ExpectedSpeech answer = answerOf.at(asked.cid);
        const std::map<std::string, std::string>& again = ears->heardWith[2 * i]->askedIfUnmatched;
        EXPECT_EQ(again.size(), WalkSpeech::afterVerdict("en").size()) << asked.cid;
        for (const auto& [phrase, ask] : std::map<std::string, std::string>{
                 {"let's stop", "stop"}, {"stop the walk", "stop"}, {"keep it for the end", "keep"}, {"yes", "yes"}})
            EXPECT_EQ(again.contains(phrase) ? again.at(phrase) : "", ask) << phrase;
        answer.askedIfUnmatched = again;
        EXPECT_EQ(ears->heardWith[2 * i], answer) << asked.cid;
        ExpectedSpeech reply{{}, {}, WalkSpeech::afterVerdict("en"), std::nullopt};
        // In a reply turn the card's own answer competes with the reply phrases. Card 102 is left
        // out because its answer is French while the reply is heard in English.
        if (asked.cid != 102) reply.competitors = {asked.expected_answer};
        // What each phrase asks, so that a reply is told from the phrases that ask something else.
        const std::map<std::string, std::string>& asks = ears->heardWith[2 * i + 1]->commandAsks;
        for (const auto& [phrase, ask] : std::map<std::string, std::string>{
                 {"let's stop", "stop"}, {"stop the walk", "stop"}, {"keep it for the end", "keep"},
                 {"save it for later", "keep"}, {"let's talk about it", "dive"}, {"tell me more", "dive"}})
            EXPECT_EQ(asks.contains(phrase) ? asks.at(phrase) : "", ask) << phrase;
        // In this map "yes" is absent, whereas askedIfUnmatched of the answer turn does list it,
        // asking "yes". The two maps are not interchangeable.
        EXPECT_FALSE(asks.contains("yes")) << "a reply that asks nothing of its own kind";
        reply.commandAsks = asks;
        EXPECT_EQ(ears->heardWith[2 * i + 1], reply) << asked.cid;
    }
    // The languages announced for the whole walk are the union over its cards: English for three
    // of them and French for 102.
    EXPECT_EQ(ears->expected, (std::set<std::string>{"en", "fr"}));
}

// A year is expected as it is said, and the grader, which compares with the
// card's text, is sent the card's digits; the log keeps the words heard.
TEST_F(WalkTest, AYearSaidInWordsIsGradedAsTheCardsDigits) {
    sandbox.writeBundle(bundleJson(nlohmann::json::array(
        {card(101, "History", "When did the French Revolution begin?", "1789"),
         card(102, "History", "When was the battle of Waterloo?", "1815")})));
    model.reload();
    // Both answers are the same words, so the outcome does not depend on which card the queue puts
    // first: they are right for 1789 and wrong for 1815 either way.
    ears->answers = {ScriptedEars::said("seventeen eighty-nine"), ScriptedEars::said("seventeen eighty-nine")};
    auto engine = walk(true);

    ASSERT_EQ(service->requests.size(), 2u);
    ASSERT_EQ(ears->heardWith.size(), 4u); // an answer and a reply per card
    // Keyed by card id for the same reason. Each card is graded once here, so request i belongs to
    // result i.
    std::map<int64_t, std::string> sent;
    std::map<int64_t, ExpectedSpeech> expected;
    for (size_t i = 0; i < 2; ++i) {
        sent[engine->results()[i].card.cid] = service->requests[i].transcript;
        expected[engine->results()[i].card.cid] = *ears->heardWith[2 * i];
    }
    auto has = [](const std::vector<std::string>& texts, const char* text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has(expected[101].answers, "seventeen eighty-nine"));
    EXPECT_TRUE(has(expected[102].competitors, "seventeen eighty-nine")) << "the other card's year, as said";
    // A year said a little off must beat the card's to be heard as it.
    EXPECT_TRUE(has(expected[101].nearAnswers, "seventeen ninety-three"));
    EXPECT_FALSE(has(expected[101].nearAnswers, "seventeen eighty-nine"));
    EXPECT_EQ(sent[101], "1789");
    // Digits replace the words only when the words match the asked card's own year. Turning any
    // spoken year into digits would still be graded wrong here, but this pins down that the text
    // goes out untouched.
    EXPECT_EQ(sent[102], "seventeen eighty-nine") << "another card's year is sent as heard, to be graded wrong";
    for (const auto& entry : logged()) EXPECT_EQ(entry.transcript, "seventeen eighty-nine");
}

// A request to talk heard after the answer is no part of the answer: the grader is sent the answer alone, also
// where no conversation can open.
TEST_F(WalkTest, ARequestToTalkAfterTheAnswerIsNotGradedWithIt) {
    sandbox.writeBundle(bundleJson(nlohmann::json::array(
        {card(101, "History", "When did the French Revolution begin?", "1789")})));
    model.reload();
    ears->answers = {ScriptedEars::said("seventeen eighty-nine let's talk about it")};
    // Run without conversations, so nothing could act on the request. Two steps still happen:
    // "let's talk about it" is split off, and the remaining "seventeen eighty-nine" matches the
    // card's year and is sent as 1789.
    auto engine = walk();
    ASSERT_EQ(service->requests.size(), 1u);
    EXPECT_EQ(service->requests[0].transcript, "1789");
}

// What the recognizer hears as a command must be what the walk acts on: each
// language hears a stop phrase, and after a verdict too.
TEST(WalkCommands, EachLanguageHearsAPhraseThatStopsTheWalk) {
    for (const std::string language : {"en", "fr"}) {
        // Two word lists are checked for each language, the one used while answering and the one
        // used after a verdict. One phrase accepted by isStopRequest in each list is enough.
        for (const auto* words : {&commandWords(language), &WalkSpeech::replyWords(language)}) {
            EXPECT_TRUE(std::any_of(words->begin(), words->end(),
                                    [](const std::string& word) { return TutorEngine::isStopRequest(word); }))
                << language;
        }
    }
}

// The recognizer hears only what it is told to expect, and what it hears is
// what the rules read: every phrase of their tables, in each place they read
// it, is expected there (in one of the two languages), and the text heard
// does what the table's rule says.
TEST(WalkCommands, EveryTablePhraseIsExpectedWhereTheRulesReadItAndDoesWhatItSays) {
    using enum TutorRules::Phrases;
    using Place = WalkSpeech::Turn;
    // Looks for a phrase among the texts given to the recognizer and returns the text in its
    // original spelling. The tables hold normalized phrases, so each candidate is normalized
    // before comparing; the result may still carry accents, hyphens and apostrophes. English is
    // searched before French, and nothing is returned when neither has it.
    auto expectedIn = [](Place place, std::string_view phrase) -> std::optional<std::string> {
        for (const std::string language : {"en", "fr"})
            for (const std::string& text : place == Place::answer ? WalkSpeech::answerCommands(language)
                                                                  : WalkSpeech::afterVerdict(language))
                if (TutorRules::normalized(text) == phrase) return text;
        return std::nullopt;
    };
    // The stop phrases are read in both places and so appear twice; each other table belongs to
    // one place. A new phrase table has to be added here to be covered.
    const std::vector<std::pair<TutorRules::Phrases, Place>> places{
        {stop, Place::answer}, {stop, Place::afterVerdict}, {keep, Place::afterVerdict},
        {dive, Place::afterVerdict}, {answerDive, Place::answer}};
    for (const auto& [table, place] : places) {
        for (std::string_view phrase : TutorRules::phrases(table)) {
            const std::string where = std::string(phrase) + (place == Place::answer ? " as an answer" : " after a verdict");
            // Some phrases are deliberately not offered to the recognizer in one place or the
            // other. For these the check is reversed: finding one expected after all is the
            // failure.
            if (WalkSpeech::leftOut(phrase, place)) {
                EXPECT_FALSE(expectedIn(place, phrase)) << where << " is left out, yet expected";
                continue;
            }
            // From here on the rules are given the recognizer's spelling and not the table's
            // phrase, since that is the text a walk would receive.
            const std::optional<std::string> heard = expectedIn(place, phrase);
            ASSERT_TRUE(heard) << where << " is not expected";
            if (place == Place::answer) {
                if (table == stop) {
                    EXPECT_TRUE(TutorRules::isStopRequest(*heard)) << where;
                } else {
                    // A request to talk said in place of an answer must not end the walk. Split
                    // against an empty expected answer it leaves no answer text and the request
                    // flag set, which is what {"", true} says.
                    EXPECT_FALSE(TutorRules::isStopRequest(*heard)) << where;
                    EXPECT_EQ(TutorRules::splitAnswer(*heard, ""), (TutorRules::SplitAnswer{"", true})) << where;
                }
                continue;
            }
            // After a verdict each table stands for one intent, so the phrase must lead to exactly
            // that kind. Falling through to another, such as a "keep" read as "dive", would make
            // the walk do something the learner did not ask for.
            const WalkIntent::Kind does = table == stop ? WalkIntent::Kind::stop
                                          : table == keep ? WalkIntent::Kind::keep
                                                          : WalkIntent::Kind::dive;
            EXPECT_EQ(TutorRules::intent(*heard, false, "").kind, does) << where;
        }
    }
    // The reverse direction: spelled() restores what normalizing removes. "mets la de cote"
    // regains its hyphen and both accents, and "let s" its apostrophe.
    EXPECT_EQ(WalkSpeech::spelled("mets la de cote"), "mets-la de côté");
    EXPECT_EQ(WalkSpeech::spelled("arrete s il te plait"), "arrête s'il te plaît");
    EXPECT_EQ(WalkSpeech::spelled("let s talk about it later"), "let's talk about it later");
}

// The verdict's hint names two phrases: the first opens a conversation, the
// second keeps the card for the end. Both must be words the walk listens for
// after a verdict, or a learner saying them as told is heard as other speech.
TEST(WalkCommands, ThePhrasesTheVerdictsHintQuotesAreHeardAfterAVerdict) {
    for (const TeacherLanguage language : {TeacherLanguage::en, TeacherLanguage::fr}) {
        // The hint's text follows this override, while replyWords() takes the language as a code,
        // so both are set from the same loop variable.
        TeacherLanguage::setOverride(language);
        const std::string code = language == TeacherLanguage::en ? "en" : "fr";
        const QString hint = QString::fromStdString(WalkScreenText::talkHint());
        QStringList quoted;
        static const QRegularExpression quotes(
            QString::fromUtf8("[\u201C\u00AB]\u00A0?([^\u201D\u00BB]+?)\u00A0?[\u201D\u00BB]"));
        for (auto match = quotes.globalMatch(hint); match.hasNext();)
            quoted << match.next().captured(1);
        // The checks below use quoted[0] and quoted[1], so a hint with another number of quoted
        // phrases ends the test here.
        ASSERT_EQ(quoted.size(), 2) << hint.toStdString();
        const auto& heard = WalkSpeech::replyWords(code);
        for (const QString& phrase : quoted)
            EXPECT_TRUE(std::find(heard.begin(), heard.end(), phrase.toStdString()) != heard.end())
                << code << ": " << phrase.toStdString();
        EXPECT_EQ(TutorRules::intent(quoted[0].toStdString(), true, "Paris").kind, WalkIntent::Kind::dive)
            << code;
        EXPECT_EQ(TutorRules::intent(quoted[1].toStdString(), true, "Paris").kind, WalkIntent::Kind::keep)
            << code;
    }
    // This is a plain TEST without WalkTest's destructor, so the process-wide language has to be
    // given back here.
    TeacherLanguage::setOverride(std::nullopt);
}

TEST_F(WalkTest, AnswerLanguagesAreWorkedOutWhileTheEventLoopTurns) {
    // Over a large queue the recognizer takes long: the window must keep
    // turning between the microphone opening and the languages' arrival.
    struct WatchedEars : ScriptedEars {
        // Points at the counter of event-loop turns in the test body. Each method notes the count
        // when it is called; -1 means it was not called at all.
        const int* turns = nullptr;
        int atCapture = -1, atExpect = -1;
        void startCapture() override {
            atCapture = *turns;
            ScriptedEars::startCapture();
        }
        QCoro::Task<> expect(std::set<std::string> languages) override {
            atExpect = *turns;
            // This override is no coroutine: the count is noted at the moment of the call, and the
            // base class's task is passed on to be awaited.
            return ScriptedEars::expect(std::move(languages));
        }
    };
    collection(3);
    int turns = 0;
    // `turns` belongs to the main thread alone. `turned` repeats it as an atomic because the
    // pool's threads read it while they wait.
    std::atomic<int> turned{0};
    QTimer turning;
    // A timer with interval 0 fires each time the loop comes round, so the count stands for turns
    // of the loop and not for elapsed time.
    turning.setInterval(0);
    QObject::connect(&turning, &QTimer::timeout, [&] { turned = ++turns; });
    turning.start();
    // The pool's threads are held until the loop has turned a few times, so
    // work put on the pool cannot finish before the walk awaits it.
    QThreadPool& pool = *QThreadPool::globalInstance();
    // One blocker for each thread the pool may use. A single free thread would be enough for the
    // language work to finish early, and the count might then not have moved.
    for (int i = 0; i < pool.maxThreadCount(); ++i)
        pool.start([&turned] {
            while (turned < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    auto watched = std::make_shared<WatchedEars>();
    // Set before the walk starts, since both overrides dereference the pointer.
    watched->turns = &turns;
    ears = watched;
    auto engine = walk();
    // The blockers refer to `turned` on this stack, so they must all have ended before the test
    // returns.
    pool.waitForDone();
    EXPECT_GE(watched->atCapture, 0);
    // Strictly greater: the loop turned at least once between opening the microphone and handing
    // over the languages. Had the work been done in one go on the main thread, both counts would
    // be equal.
    EXPECT_GT(watched->atExpect, watched->atCapture) << "the languages were worked out on the main thread";
    EXPECT_EQ(watched->expected, std::set<std::string>{"en"});
}

TEST_F(WalkTest, AMissedLearningCardComesBackOnce) {
    collection(1);
    // One card but two scripted answers: the miss puts the card back into the walk, and the
    // second, correct answer ends it.
    ears->answers = {ScriptedEars::said("no idea"), ScriptedEars::said("Paris")};
    service->script = {[](auto&) { return ScriptedService::Verdict{"wrong"}; },
                       [](auto&) { return ScriptedService::Verdict{"correct"}; }};
    auto engine = walk();
    ASSERT_EQ(engine->results().size(), 2u);
    EXPECT_EQ(engine->results()[0].card.cid, engine->results()[1].card.cid);
    // total() grows with the repeat, from 1 to 2. The report keeps the two apart: `cards` counts
    // graded answers, repeats included, and `queuedCards` the cards the walk began with.
    EXPECT_EQ(engine->total(), 2);
    EXPECT_EQ(logged().size(), 2u);
    EXPECT_EQ(service->reports.at(0).cards, 2);
    EXPECT_EQ(service->reports.at(0).queuedCards, 1);
}

TEST_F(WalkTest, ThreeEmptyAnswersInARowEndTheWalk) {
    collection(5);
    // The walk runs: silence (logged), Paris (logged, and the row of silences starts again),
    // silence (logged), silence (logged), silence. The last is the third in a row, so it ends the
    // walk unlogged and four lines remain. Without the reset by "Paris" the walk would have ended
    // one answer earlier.
    ears->answers = {ScriptedEars::silence(), ScriptedEars::said("Paris"), ScriptedEars::silence(),
                     ScriptedEars::silence(), ScriptedEars::silence()};
    auto engine = walk();
    EXPECT_EQ(logged().size(), 4u); // empty answers below the limit are graded
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(4));
    EXPECT_EQ(spoken().back(), "I can't hear you any more \u2014 let's stop here. See you next time!");
    EXPECT_EQ(service->reports.at(0).endReason, "silence_timeout");
    // An empty answer is logged with no transcript at all, not with an empty string.
    EXPECT_FALSE(logged()[0].transcript);
}

TEST_F(WalkTest, ASpokenStopEndsTheWalkWithoutRecording) {
    // Set before the walk, so that both the stop phrase and the goodbye are French; the fixture's
    // destructor lifts it.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    collection(2);
    ears->answers = {ScriptedEars::said("on arr\u00eate")};
    auto engine = walk();
    EXPECT_TRUE(logged().empty());
    // The card being asked when the learner said stop is not counted, so nothing is finished.
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(0));
    EXPECT_EQ(spoken().back(), "D'accord, on s'arr\u00eate l\u00e0. \u00c0 la prochaine !");
    EXPECT_EQ(ears->calls.back(), "shutdown");
    EXPECT_EQ(ears->calls[ears->calls.size() - 2], "mute"); // no unmute after the goodbye
    EXPECT_EQ(service->reports.at(0).endReason, "voice_stopped");
}

TEST_F(WalkTest, TheMicrophoneStoppingTwiceUnderOneCardEndsTheWalk) {
    collection(2);
    // The first drop is met with an apology and the same question again; the second, under the
    // same card, is taken as a lasting failure. Both are counted in micDrops, the recovered one
    // too.
    ears->answers = {ScriptedEars::microphoneStopped(), ScriptedEars::microphoneStopped()};
    auto engine = walk();
    auto lines = spoken();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Sorry, I couldn't hear you for a moment. Here's the question again."),
              lines.end());
    EXPECT_EQ(lines.back(), "Oops \u2014 the session stopped on an error. Check the screen for the details.");
    const auto& report = service->reports.at(0);
    EXPECT_EQ(report.endReason, "mic_stopped");
    EXPECT_EQ(report.micDrops, 2);
    EXPECT_EQ(report.failureStep, WalkStep::listen);
    // Unlike a silence or a spoken stop, which end as finished, a lost microphone ends the walk as
    // failed.
    EXPECT_EQ(engine->phase().kind, TutorEngine::Phase::Kind::failed);
    EXPECT_TRUE(logged().empty());
}

TEST_F(WalkTest, SpeechThatMatchesNothingIsNeverGradedAndNoCardIsAskedMoreThanThreeTimes) {
    // What the ears hand over when there was speech but it matched nothing expected. It travels as
    // the text of an answer, so the walk must recognise it before grading or logging; the cases
    // below use it as an ordinary scripted answer.
    const std::string unheard = unmatchedSpeechMarker("en");
    // The three lines mark what the walk decided: `again` repeats the question at once, `later`
    // puts the card at the end, and `left` gives it up for this walk.
    const std::string again = TutorRules::line(WalkLine::microphone, true);
    const std::string later = TutorRules::line(WalkLine::notHeardLater, true);
    const std::string left = TutorRules::line(WalkLine::notHeard, true);
    // One row of the table: what the ears deliver, and everything the walk must have done with it.
    // A card asked twice without being heard is put off once, and the third ask is the last.
    struct Case {
        int cards;
        std::vector<ListenResult> answers; // in the order the walk asks
        std::vector<std::string> graded;    // the transcripts the service grades, in order
        std::vector<int> asks;              // per card, in queue order
        std::vector<std::string> lines;     // the apologies and not-heard lines, in order
        std::vector<bool> due;              // per card: still due after the walk
        std::vector<int64_t> notHeard;      // the cards left ungraded, by their place in the case
    };
    auto said = [](const char* text) { return ScriptedEars::said(text); };
    const Case cases[] = {
        {1, {said(unheard.c_str()), said("Paris")}, {"Paris"}, {2}, {again}, {false}, {}},
        // Unheard twice: no review, back once at the end, unheard there too: left due after three asks.
        {1, {said(unheard.c_str()), said(unheard.c_str()), said(unheard.c_str())}, {}, {3}, {again, later, left}, {true}, {0}},
        // Back at the end and heard there.
        {1, {said(unheard.c_str()), said(unheard.c_str()), said("Paris")}, {"Paris"}, {3}, {again, later}, {false}, {}},
        {2, {said(unheard.c_str()), said(unheard.c_str()), said("Rome"), said(unheard.c_str())}, {"Rome"}, {3, 1},
         {again, later, left}, {true, false}, {0}},
        // A voice without a word recognized is no silence: it is not heard either.
        {1, {ListenResult{"", std::nullopt, 3, false, true}, said(unheard.c_str()), said(unheard.c_str())}, {}, {3},
         {again, later, left}, {true}, {0}},
        // The microphone's retry uses up an ask: the unheard answer after it is asked once more, not twice.
        {1, {ScriptedEars::microphoneStopped(), said(unheard.c_str()), said(unheard.c_str())}, {}, {3},
         {again, again, left}, {true}, {0}},
    };
    // Ids keep rising over all cases: the first case uses 101, the second 102, the fourth 104 and
    // 105. Log lines and unheard turns left by earlier cases can then be told from those of the
    // current one.
    int64_t next = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.graded) + " over " + std::to_string(c.answers.size()) + " answers");
        // Fresh cards for each case, so that the reviews of one leave the next due.
        nlohmann::json list = nlohmann::json::array();
        std::vector<int64_t> ids;
        for (int i = 0; i < c.cards; ++i) {
            ids.push_back(++next);
            list.push_back(cardJson(next, "Geo", "2026-01-01T00:00:00Z"));
        }
        sandbox.writeBundle(bundleJson(list));
        model.reload();
        // Ears, service and audio belong to the fixture and last through all cases. Answers are
        // replaced and the recordings cleared; the log cannot be cleared in the same way, so its
        // length is noted in `before` and subtracted later.
        ears->answers = {c.answers.begin(), c.answers.end()};
        service->requests.clear();
        service->reports.clear();
        audio->played.clear();
        const size_t before = logged().size();
        auto engine = walk();
        std::vector<std::string> graded;
        for (const auto& request : service->requests) graded.push_back(request.transcript);
        EXPECT_EQ(graded, c.graded);
        std::vector<int> asks;
        // A card the walk did not ask has no entry in asks() and counts as 0.
        for (int64_t id : ids) asks.push_back(engine->asks().contains(id) ? engine->asks().at(id) : 0);
        EXPECT_EQ(asks, c.asks);
        std::vector<std::string> lines;
        // Questions, verdicts and the goodbye are dropped, leaving just the lines that show how
        // unheard speech was handled.
        for (const auto& text : spoken())
            if (text == again || text == later || text == left) lines.push_back(text);
        EXPECT_EQ(lines, c.lines);
        std::vector<bool> due;
        const auto queue = model.store()->dueQueue(clock->at, std::nullopt, false, 0, std::nullopt);
        for (int64_t id : ids)
            due.push_back(std::any_of(queue.begin(), queue.end(), [id](const BundleCard& q) { return q.cid == id; }));
        EXPECT_EQ(due, c.due);
        std::vector<int64_t> notHeard;
        // Ids within a case are consecutive, so subtracting the first one gives the card's place:
        // 0 for the first card, 1 for the second.
        for (const auto& n : engine->notHeard()) notHeard.push_back(n.card.cid - ids.front());
        EXPECT_EQ(notHeard, c.notHeard);
        EXPECT_EQ(logged().size() - before, c.graded.size()) << "a review for each graded answer, none for the unheard";
        // Each time the walk gives up on an answer the turn is kept apart, in the walk's words;
        // in every case it is the first card's.
        std::vector<std::pair<int64_t, std::string>> kept, leavings;
        for (const UnheardTurn& turn : model.unheardTurns()) {
            // The model still holds the turns kept in earlier cases, so those of other cards are
            // passed over.
            if (std::find(ids.begin(), ids.end(), turn.card_id) == ids.end()) continue;
            kept.emplace_back(turn.card_id - ids.front(), turn.said);
            EXPECT_EQ(turn.deck, "Geo");
            EXPECT_EQ(turn.device, sandbox.sync->config.deviceID);
            EXPECT_FALSE(turn.heard);
        }
        // `again` does not give up on an answer, so it leaves no turn behind. In the second case
        // the lines are again, later, left, and the kept turns must therefore be the pairs (0,
        // later) and (0, left).
        for (const auto& text : lines)
            if (text != again) leavings.emplace_back(0, text);
        EXPECT_EQ(kept, leavings);
        // Checked over the whole log, earlier cases included: the marker must not be stored as if
        // the learner had said it.
        for (const auto& entry : logged()) EXPECT_NE(entry.transcript.value_or(""), unheard);
        EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(int(c.graded.size())));
        EXPECT_EQ(service->reports.at(0).cards, int64_t(c.graded.size()));
    }
}

TEST_F(WalkTest, ACardMissedAgainAndAgainIsAskedAtMostThreeTimes) {
    collection(1);
    // Five misses are scripted, more than the limit allows, so it is the limit and not a script
    // running out that ends the asking.
    ears->answers = {ScriptedEars::said("no idea"), ScriptedEars::said("no idea"), ScriptedEars::said("no idea"),
                     ScriptedEars::said("no idea"), ScriptedEars::said("no idea")};
    for (int i = 0; i < 5; ++i) service->script.push_back([](auto&) { return ScriptedService::Verdict{"wrong"}; });
    auto engine = walk();
    // Card 101 is the only one in the collection. Its asks and the results agree because every ask
    // here was heard and graded.
    EXPECT_EQ(engine->asks().at(101), TutorEngine::mostAsks);
    EXPECT_EQ(engine->results().size(), size_t(TutorEngine::mostAsks));
}

TEST_F(WalkTest, APassingGradeFailureIsRetriedOnceAfterTwoSeconds) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    // Momentary is the scripted service's kind of failure that counts as passing; what it throws
    // is met with one more attempt at the same answer. The learner is not asked again, so one
    // scripted answer is enough.
    service->script = {[](auto&) -> ScriptedService::Verdict { throw Momentary("503"); },
                       [](auto&) { return ScriptedService::Verdict{"correct"}; }};
    auto engine = walk();
    EXPECT_EQ(logged().size(), 1u);
    // The first pause of this walk is the wait before the retry; the pause after the verdict comes
    // later in the list.
    EXPECT_EQ(clock->pauses.front(), std::chrono::milliseconds(2000));
    // The failure is counted although the retry succeeded, so a completed walk can still report
    // trouble with the service.
    EXPECT_EQ(service->reports.at(0).upstreamErrors, 1);
    EXPECT_EQ(service->reports.at(0).endReason, "completed");
}

TEST_F(WalkTest, TwoPassingFailuresEndTheWalkAtTheGradeStep) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    service->script = {[](auto&) -> ScriptedService::Verdict { throw Momentary("503"); },
                       [](auto&) -> ScriptedService::Verdict { throw Momentary("503 again"); }};
    auto engine = walk();
    const auto& report = service->reports.at(0);
    EXPECT_EQ(report.endReason, "error");
    EXPECT_EQ(report.failureStep, WalkStep::grade);
    EXPECT_EQ(report.upstreamErrors, 2);
    // The single pause is the wait before the one retry. The second failure ends the walk at once,
    // so there is neither another wait nor a pause after a verdict.
    EXPECT_EQ(clock->pauses.size(), 1u);
    // The screen and the diagnostics line carry the message of the last failure, not of the first.
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::failed("503 again"));
    EXPECT_EQ(endingLines(), std::vector<std::string>{"tutor: session ended on an error \u2014 503 again"});
    EXPECT_TRUE(logged().empty());
}

TEST_F(WalkTest, AFailureThatIsNotPassingIsNotRetried) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    // A plain runtime_error is not passing to the scripted service, so there is one attempt, no
    // wait, and the failure is not added to upstreamErrors.
    service->script = {[](auto&) -> ScriptedService::Verdict { throw std::runtime_error("404 not found"); }};
    auto engine = walk();
    EXPECT_TRUE(clock->pauses.empty());
    EXPECT_EQ(service->reports.at(0).failureStep, WalkStep::grade);
    EXPECT_EQ(service->reports.at(0).upstreamErrors, 0);
}

TEST_F(WalkTest, WithoutACollectionTheWalkFailsAndSendsNoReport) {
    // No bundle was written, so the model has no store. The walk fails before a session exists
    // that could be reported, yet the audio still has to be released.
    auto engine = walk();
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::failed("No cards loaded yet."));
    EXPECT_TRUE(service->reports.empty());
    EXPECT_TRUE(engine->audioReleased());
}

TEST_F(WalkTest, AnEmptyQueueEndsQuietly) {
    // The only card is due in 2027, so a store is loaded but its queue is empty. That counts as
    // finished with 0 cards, not as a failure.
    sandbox.writeBundle(bundleJson(nlohmann::json::array({cardJson(1, "Geo", "2027-01-01T00:00:00Z")})));
    model.reload();
    auto engine = walk();
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(0));
    // The walk ends before the audio is begun or the ears are touched. The release runs all the
    // same, so ending audio that was not begun has to be harmless.
    EXPECT_EQ(audio->begun, 0);
    EXPECT_EQ(audio->ended, 1);
    EXPECT_TRUE(service->reports.empty());
    EXPECT_TRUE(ears->calls.empty());
}

TEST_F(WalkTest, KeepAfterTheVerdictIsNotedOnceAndTheWalkCompletes) {
    collection(1);
    // The miss brings card 101 back, giving two verdicts and so two replies. Both ask to keep it,
    // the first in French although the learner's language is English.
    ears->answers = {ScriptedEars::said("no idea"), ScriptedEars::said("Paris")};
    ears->replies = {ScriptedEars::said("garde-la pour la fin"), ScriptedEars::said("keep it")};
    service->script = {[](auto&) { return ScriptedService::Verdict{"wrong"}; },
                       [](auto&) { return ScriptedService::Verdict{"correct"}; }};
    auto engine = walk(true);
    EXPECT_EQ(engine->kept(), std::vector<int64_t>{101});
    auto lines = spoken();
    // The request is acknowledged aloud both times, while kept() above lists the card once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Noted \u2014 we'll talk about it at the end."), 2);
    EXPECT_EQ(service->reports.at(0).endReason, "completed");
    // The reply window: 2.5 s after a grade 1, at least 1.5 s after a 4.
    EXPECT_NE(std::find(ears->calls.begin(), ears->calls.end(), "reply 2500"), ears->calls.end());
    EXPECT_NE(std::find(ears->calls.begin(), ears->calls.end(), "reply 1500"), ears->calls.end());
}

TEST_F(WalkTest, AForgottenCardHearsItsHookReadyForSpeech) {
    collection(2);
    auto due = model.store()->dueQueue(walkTime, std::nullopt, true, 1200, std::nullopt);
    // Markup and the double space must not reach the voice: the stars and backquotes go and the
    // spaces become one, giving "Picture a tower at noon."
    preparer->hooks[due[0].cid] = "Picture a *tower*  at `noon`.";
    preparer->hooks[due[1].cid] = "Never spoken.";
    ears->answers = {ScriptedEars::said("no idea"), ScriptedEars::said("Paris")};
    service->script = {[](auto&) { return ScriptedService::Verdict{"wrong"}; },
                       [](auto&) { return ScriptedService::Verdict{"correct"}; }};
    walk();
    auto lines = spoken();
    // Clip 0 is the first question, so clip 1 is its verdict, and the hook is part of that same
    // clip.
    EXPECT_EQ(lines.at(1), "Feedback. Picture a tower at noon.");
    for (const auto& line : lines)
        EXPECT_EQ(line.find("Never spoken."), std::string::npos); // a card answered well hears no hook
}

TEST_F(WalkTest, AStopAfterTheVerdictEndsTheWalk) {
    collection(2);
    ears->answers = {ScriptedEars::said("Paris")};
    ears->replies = {ScriptedEars::said("stop the walk")};
    auto engine = walk(true);
    // The stop came after the answer had been graded, so that answer is logged and counted, and
    // only the second card goes unasked. A stop said as the answer itself logs nothing.
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(1));
    EXPECT_EQ(spoken().back(), "All right, let's stop here. See you next time!");
    EXPECT_EQ(service->reports.at(0).endReason, "voice_stopped");
}

TEST_F(WalkTest, StoppingFromTheScreenReportsUserStopped) {
    collection(3);
    ears->answers = {ScriptedEars::said("Paris"), ScriptedEars::said("Rome"), ScriptedEars::said("Oslo")};
    // The callback needs the engine, which does not exist yet when the callback is set. The
    // pointer is filled before start(), so it is valid by the time the ears are first used.
    TutorEngine* running = nullptr;
    int turns = 0;
    ears->onListen = [&](bool) {
        // Stops on the second listening, in the middle of an answer turn. The first answer is
        // already logged and the second is dropped, which gives the single line and finished(1)
        // below.
        if (++turns == 2) running->stop();
    };
    auto engine = std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, std::nullopt, factory(),
                                                parts);
    running = engine.get();
    engine->start();
    testing_support::waitFor([&] { return !engine->running(); }, 30'000);
    EXPECT_EQ(logged().size(), 1u);
    ASSERT_EQ(service->reports.size(), 1u);
    EXPECT_EQ(service->reports[0].endReason, "user_stopped");
    EXPECT_FALSE(service->reports[0].failureStep);
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(1));
    // The learner's own stop is logged as such, never as an error.
    EXPECT_EQ(endingLines(), std::vector<std::string>{"tutor: session stopped by the learner"});
}

// The walk screen's Exit stops the walk and lets its engine go while the walk still waits for the
// learner's reply to a verdict: when that wait ends, nothing of the gone engine is touched.
TEST_F(WalkTest, AnEngineGoneWhileItsWalkWaitsIsLeftAloneWhenTheWalkWakes) {
    collection(2);
    // Ears that answer a question at once but hold a reply turn open until they are told to stop,
    // so that the test can remove the engine at exactly that point.
    struct WaitingEars : ScriptedEars {
        bool waiting = false;
        QCoro::Task<ListenResult> listen(std::optional<std::string>, Duration, Duration, Duration,
                                         std::optional<Duration> wordsBy, OnUpdate, WhileSpeaking, InterruptIf,
                                         std::stop_token stop) override {
            // The two kinds of turn are told apart by `wordsBy`: without it this is a question and
            // "Paris" comes back immediately, with it the walk is waiting for a reply.
            if (!wordsBy) co_return said("Paris");
            waiting = true;
            // The wait gives control back to the event loop every 2 ms, so the stop is noticed
            // only on a later turn of the loop and not inside stop() itself.
            while (!stop.stop_requested())
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            throw SpeechCancelled();
        }
    };
    auto waiting = std::make_shared<WaitingEars>();
    ears = waiting;
    auto engine = std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, TutorEngine::Dives{},
                                                factory(), parts);
    engine->start();
    testing_support::waitFor([&] { return waiting->waiting; }, 30'000);
    ASSERT_TRUE(waiting->waiting);
    // Counted before the stop, so that a goodbye or any other line played afterwards would show.
    const size_t played = audio->played.size();
    // No events run between these two calls, so the walk's coroutine is still suspended when its
    // engine is destroyed. It wakes during the next 300 ms, far longer than the 2 ms between looks
    // at the stop token.
    engine->stop();
    engine.reset();
    testing_support::runEventsFor(300);
    // Even the usual release of the audio must not come from the woken walk, because it would have
    // to go through the engine that is gone.
    EXPECT_EQ(audio->ended, 0);
    EXPECT_EQ(audio->played.size(), played);
}

// The deck screen keeps a walk left by Exit till it has closed: one stopped while it waited for the
// service or the microphone ends there once that wait is over, no microphone opened, nothing warmed.
TEST_F(WalkTest, AWalkStoppedWhileItStartsGoesNoFurtherOnceItsWaitEnds) {
    collection(2);
    for (const bool atTheMicrophone : {false, true}) {
        SCOPED_TRACE(atTheMicrophone ? "waiting for the microphone" : "waiting for the service");
        // New ears for each round, so the calls counted below come from this round alone; the
        // reports are cleared for the same reason.
        ears = std::make_shared<ScriptedEars>();
        // Counts the cards the walk prepares ahead and prepares none of them.
        struct CountingPreparer : ScriptedPreparer {
            using ScriptedPreparer::ScriptedPreparer;
            int warmed = 0;
            void warm(BundleCard) override { ++warmed; }
        };
        auto counting = std::make_shared<CountingPreparer>(sandbox.support() / "clips");
        service->reports.clear();
        bool released = false;
        // Holds the walk at the chosen point until `released` is set. As a coroutine lambda it
        // reads its capture from the closure, so `held` itself must outlive every task made from
        // it; it does, since the engine has finished before the round ends.
        auto held = [&released]() -> QCoro::Task<> {
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        };
        std::shared_ptr<ScriptedEars> given = ears;
        TutorEngine::ServiceFactory waiting =
            [&, given, counting](const Store&, const LanguageGuide&) -> QCoro::Task<TutorEngine::Service> {
            if (!atTheMicrophone) co_await held();
            co_return TutorEngine::Service{service, counting,
                                           [&, given]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
                                               if (atTheMicrophone) co_await held();
                                               co_return given;
                                           }};
        };
        TutorEngine engine(model, audio, std::nullopt, std::nullopt, std::nullopt, waiting, parts);
        engine.start();
        // Lets the walk run up to its wait. Stopping before that, or releasing before stopping,
        // would test a different moment.
        QCoreApplication::processEvents();
        engine.stop();
        released = true;
        testing_support::waitFor([&] { return !engine.running(); }, 30'000);
        ASSERT_FALSE(engine.running());
        EXPECT_EQ(std::count(ears->calls.begin(), ears->calls.end(), "startCapture"), 0);
        // The first card is warmed once the service is there and before the microphone is asked
        // for. A walk held at the microphone has therefore warmed one, and a walk held at the
        // service none.
        EXPECT_EQ(counting->warmed, atTheMicrophone ? 1 : 0);
        // Although nothing was asked, a session had begun, so it is closed with one report in both
        // rounds.
        ASSERT_EQ(service->reports.size(), 1u);
        EXPECT_EQ(service->reports[0].endReason, "user_stopped");
    }
}

TEST_F(WalkTest, ACorrectionIsOneMoreLineAndMovesTheCardBackIntoTheWalk) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    auto engine = walk();
    ASSERT_EQ(engine->results().size(), 1u);
    // Two refusals that return false and write nothing: the grade the row already has, and a row
    // that does not exist. The log is compared only after the accepted correction, and two lines
    // there confirm both.
    EXPECT_FALSE(blockingWait(engine->overrideGrade(0, engine->results()[0].grade)));
    EXPECT_FALSE(blockingWait(engine->overrideGrade(3, Grade::again)));
    // Moves the time on so that the correction gets a timestamp of its own; it refers to the line
    // it corrects by that line's timestamp.
    clock->at += 5;
    EXPECT_TRUE(blockingWait(engine->overrideGrade(0, Grade::again)));
    auto entries = logged();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].grade_source, "override");
    // The log is only added to: the first line stays as it was, and the correction points back to
    // it through overrides_ts. The row then takes the new line's timestamp, so a further
    // correction would have the latest line to point at.
    EXPECT_EQ(entries[1].overrides_ts, entries[0].ts);
    EXPECT_EQ(engine->results()[0].grade, Grade::again);
    EXPECT_EQ(engine->results()[0].entryTs, entries[1].ts);
    EXPECT_EQ(engine->grade(), 1);
}

// Each line's `iso` names the second of its `ts`, though the clock stands at the
// last microsecond of a second at every reading: one reading makes a line.
TEST_F(WalkTest, ALinesTwoTimesAreOneReadingOfTheClock) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    // One microsecond short of the next second. With the clock moving on between readings, a line
    // whose two times came from separate readings would name different seconds.
    clock->at = walkTime + 0.999'999;
    clock->tick = 1.0;
    auto engine = walk();
    ASSERT_EQ(engine->results().size(), 1u);
    EXPECT_TRUE(blockingWait(engine->overrideGrade(0, Grade::again)));
    const auto entries = logged();
    ASSERT_EQ(entries.size(), 2u);
    for (const ReviewLogEntry& entry : entries) {
        // Doubles near 1.77 billion are about 0.00000024 apart, so the fraction cannot come back
        // exactly and is compared with a tolerance of 0.00001.
        EXPECT_NEAR(entry.ts - std::floor(entry.ts), 0.999'999, 1e-5) << entry.grade_source;
        EXPECT_EQ(entry.iso, ISO::plain().format(entry.ts)) << entry.grade_source;
    }
}

// The line is written at once and the collection read back off the main thread;
// the row changes once it is, and no second correction is taken meanwhile.
TEST_F(WalkTest, ACorrectionIsWrittenAtOnceAndTheRowWaitsForTheReadBack) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    auto engine = walk();
    ASSERT_EQ(engine->results().size(), 1u);
    const Grade before = engine->results()[0].grade;
    const std::string interval = engine->results()[0].interval;
    const int64_t card = engine->results()[0].card.cid;
    const double due = model.store()->states.at(card).due;
    // Holds the reading back of the collection until the test opens it. The future is shared
    // because the loader is a callable that may be copied, and a plain future cannot be.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    model.setLoader([this, opened] {
        opened.wait();
        return Store::load(*sandbox.sync);
    });
    clock->at += 5;
    // Started but not awaited. The log already has its second line when the call returns, so the
    // writing happens before the task first gives up control.
    auto correcting = engine->overrideGrade(0, Grade::again);
    EXPECT_EQ(logged().size(), 2u);
    EXPECT_FALSE(correcting.isReady());
    EXPECT_TRUE(engine->correcting());
    // Until the collection is read back, the row and the published store keep their old values
    // together, so the screen does not show a grade that the schedule has not caught up with.
    EXPECT_EQ(engine->results()[0].grade, before);
    EXPECT_EQ(model.store()->states.at(card).due, due);
    // The refusal comes without waiting for the gate; otherwise this blocking wait would hang, as
    // the gate opens only further down.
    EXPECT_FALSE(blockingWait(engine->overrideGrade(0, Grade::hard))) << "a second correction during the read";
    EXPECT_EQ(logged().size(), 2u);
    // Reaching this line at all shows that the loader's wait is on another thread: on the main one
    // it would have blocked the test before the gate could open.
    gate.set_value();
    EXPECT_TRUE(blockingWait(std::move(correcting)));
    EXPECT_FALSE(engine->correcting());
    EXPECT_EQ(engine->results()[0].grade, Grade::again);
    EXPECT_NE(engine->results()[0].interval, interval);
    // A card corrected to "again" must come back sooner, so its due time moves to before the one
    // computed from the first grade.
    EXPECT_LT(model.store()->states.at(card).due, due) << "the correction is not in the published collection";
}

TEST_F(WalkTest, AFailedCorrectionIsReportedAndChangesNothing) {
    collection(1);
    ears->answers = {ScriptedEars::said("Paris")};
    auto engine = walk();
    // The log cannot be appended to.
    const auto log = sandbox.sync->config.localLogURL;
    // A directory in place of the file makes every attempt to open the log for writing fail,
    // whatever rights the test runs with.
    std::filesystem::remove(log);
    std::filesystem::create_directories(log);
    EXPECT_FALSE(blockingWait(engine->overrideGrade(0, Grade::again)));
    // The row keeps the grade it earned, and correcting() is false again, so a failed attempt does
    // not block a later one.
    EXPECT_EQ(engine->results()[0].grade, Grade::easy);
    EXPECT_FALSE(engine->correcting());
}

TEST_F(WalkTest, AWalkOverAGeneratedCollection) {
    // A larger collection than the hand-written ones, with 60 cards and 300 earlier answers, to
    // see that the counts still agree when the queue is long and cards repeat.
    SyntheticCollection synthetic;
    synthetic.cardCount = 60;
    synthetic.reviewCount = 300;
    synthetic.deviceCount = 1;
    synthetic.contentEditCount = 0;
    synthetic.write(sandbox.support(), sandbox.shared());
    // Forty days, or 3,456,000 seconds, after the last recorded answer, so that intervals have had
    // time to run out; the next assertion makes sure some did.
    clock->at = synthetic.lastReviewAt + 86'400 * 40;
    model.reload();
    auto queue = model.store()->dueQueue(clock->at, std::nullopt, true, 1200, std::nullopt);
    ASSERT_FALSE(queue.empty());
    // More answers than a queue from 60 cards has first asks, leaving room for repeats.
    for (int i = 0; i < 200; ++i)
        ears->answers.push_back(ScriptedEars::said("answer " + std::to_string(i)));
    // The log may already hold lines from the generated history, so only the difference belongs to
    // this walk.
    size_t before = logged().size();
    auto engine = walk();
    EXPECT_EQ(logged().size() - before, engine->results().size());
    // At least as many results as queued cards, because missed ones come back and are answered
    // again.
    EXPECT_GE(engine->results().size(), queue.size());
    EXPECT_EQ(service->reports.at(0).endReason, "completed");
    EXPECT_GE(service->reports.at(0).queuedCards, static_cast<int64_t>(queue.size()));
}

TEST_F(WalkTest, AWalkOverTheStandInServicePreparesGradesAndReportsThroughTheClient) {
    collection(2);
    // Serves as the client's transport, so requests end here and are kept for received(). The real
    // preparer, speech cache and client code run above it, unlike in the tests that use the
    // scripted preparer.
    auto standIn = std::make_shared<TutorStandIn>("t");
    auto client = std::make_shared<VeruduvaClient>(QUrl("http://127.0.0.1:9/"), false, standIn, std::nullopt,
                                                   [] { return Keychain::Read::found("t"); });
    std::string sessionRef = ClientTutorPreparer::newSessionRef();
    std::shared_ptr<ClientTutorPreparer> made;
    TutorEngine::ServiceFactory overClient = [&](const Store& store,
                                                 const LanguageGuide& guide) -> QCoro::Task<TutorEngine::Service> {
        auto creating = ClientTutorPreparer::create(Config{sandbox.support()}, store, client, guide, sessionRef,
                                                    *sandbox.sync);
        // Kept outside the coroutine so that the test can look at the preparer's saved variants
        // once the walk is over.
        made = co_await std::move(creating);
        auto given = ears;
        co_return TutorEngine::Service{std::make_shared<ClientWalkService>(client), made,
                                       [given]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return given; }};
    };
    auto due = model.store()->dueQueue(walkTime, std::nullopt, true, 1200, std::nullopt);
    // The first answer is the first card's own text and must be graded correct; the second fits no
    // card. The miss may bring that card back, so the log holds at least two lines, not exactly
    // two.
    ears->answers = {ScriptedEars::said(due[0].expected_answer, 1.0), ScriptedEars::said("something else", 1.0)};
    TutorEngine engine(model, audio, std::nullopt, std::nullopt, std::nullopt, overClient, parts);
    engine.start();
    blockingWait(engine.finished());
    ASSERT_FALSE(engine.running());

    auto entries = logged();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].verdict, "correct");
    EXPECT_NE(entries[1].verdict, "correct");
    int grades = 0, closes = 0, questions = 0;
    for (const auto& request : standIn->received()) {
        if (request.url.path() == "/v1/tutor/grade") {
            ++grades;
            EXPECT_EQ(request.header("x-veruduva-walk-session"), QByteArray(sessionRef.c_str()));
        }
        if (request.url.path() == "/v1/tutor/session/close") ++closes;
        if (request.url.path() == "/v1/tutor/speak" && request.body.contains("\"question\"")) ++questions;
    }
    // One grading request for each log line: nothing was graded twice and nothing logged without a
    // grade.
    EXPECT_EQ(grades, static_cast<int>(entries.size()));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(questions, 2); // each card's question synthesized once, the repeat from the cache
    // Every clip played came from the walk's own speech cache; the report counts them.
    ASSERT_FALSE(audio->played.empty());
    for (const auto& url : audio->played)
        EXPECT_EQ(url.parent_path(), sandbox.support() / "tts-cache");
    ASSERT_TRUE(engine.lastReport());
    EXPECT_GT(engine.lastReport()->ttsSeconds, 0);
    EXPECT_EQ(engine.results().at(0).question, due[0].spoken_question);
    // Besides speaking the questions, the preparer stored variants for the first card, which
    // remain for later walks. This walk itself still asked the card's original question.
    EXPECT_TRUE(made->savedVariants().byCard.contains(due[0].cid));
}

TEST_F(WalkTest, AWalkOverTheLoopbackServiceHearsRecordedAnswersInFrenchAndEnglish) {
    const std::string later = "2027-06-01T00:00:00Z"; // not due: only the other answers of their decks
    sandbox.writeBundle(bundleJson(nlohmann::json::array(
        {card(101, "Monuments",
              "Quel est le monument de fer qui domine la ville de Paris depuis la fin du dix-neuvi\u00e8me si\u00e8cle ?",
              "la tour Eiffel"),
         card(102, "Science", "Which part of the cell makes most of its energy?", "the mitochondria"),
         card(103, "Monuments", "Quel palais Louis XIV a-t-il fait construire pour sa cour ?",
              "le ch\u00e2teau de Versailles", later),
         card(104, "Science", "Which part of the cell holds its genes?", "the nucleus", later)})));
    model.reload();
    auto due = model.store()->dueQueue(walkTime, std::nullopt, true, 1200, std::nullopt);
    // Only the two cards of January are in the queue. The other two still matter, because their
    // answers are what the recognizer has to tell the right ones from.
    ASSERT_EQ(due.size(), 2u);

    test::LoopbackService loopback;
    auto client = std::make_shared<VeruduvaClient>(loopback.base(), false, ServiceTransport::shared(), std::nullopt,
                                                   [] { return Keychain::Read::found("stand-in-token"); });
    testing::RecordedSpeech speech;
    // Each answer comes with the voice that speaks it, so the French answer is really spoken in
    // French and has to be recognised as such.
    const std::map<int64_t, std::pair<std::string, std::string>> spokenBy{{101, {"la tour Eiffel", "fr"}},
                                                                          {102, {"the mitochondria", "en-us"}}};
    // One take per card, in queue order. There are no silences between them as in
    // conversationWalk(), because a walk without conversations does not listen after a verdict.
    std::vector<SpeechListener::Take> takes;
    for (const auto& asked : due)
        takes.push_back({speech.say(spokenBy.at(asked.cid).first, spokenBy.at(asked.cid).second), std::nullopt});
    auto listener = blockingWait(SpeechListener::prepare(std::move(takes), "en"));
    std::string sessionRef = ClientTutorPreparer::newSessionRef();
    TutorEngine::ServiceFactory overLoopback = [&](const Store& store, const LanguageGuide& guide)
        -> QCoro::Task<TutorEngine::Service> {
        auto creating = ClientTutorPreparer::create(Config{sandbox.support()}, store, client, guide, sessionRef,
                                                    *sandbox.sync);
        std::shared_ptr<TutorPreparer> made = co_await std::move(creating);
        co_return TutorEngine::Service{std::make_shared<ClientWalkService>(client), made,
                                       [listener]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
                                           co_return std::make_shared<Microphone>(listener);
                                       }};
    };
    TutorEngine engine(model, audio, std::nullopt, std::nullopt, std::nullopt, overLoopback, parts);
    engine.start();
    blockingWait(engine.finished());

    EXPECT_EQ(engine.phase(), TutorEngine::Phase::finished(2));
    auto entries = logged();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        const int64_t card = entry.card_id.value;
        SCOPED_TRACE(card);
        EXPECT_EQ(entry.transcript, spokenBy.at(card).first); // heard in the card's own language
        EXPECT_EQ(entry.verdict, "correct");
        // The log is matched to the engine's rows by card: due[0] was asked first and is row 0,
        // the other is row 1.
        EXPECT_EQ(entry.final_grade, gradeNumber(engine.results().at(card == due[0].cid ? 0 : 1).grade));
        EXPECT_EQ(model.store()->appReviews.at(card), 1);
    }
    int grades = 0, closes = 0;
    for (const auto& request : loopback.standIn.received()) {
        // Each comparison adds 1 when the path matches and 0 otherwise.
        grades += request.url.path() == "/v1/tutor/grade";
        closes += request.url.path() == "/v1/tutor/session/close";
    }
    EXPECT_EQ(grades, 2);
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(engine.lastReport());
    EXPECT_EQ(engine.lastReport()->endReason, "completed");
    EXPECT_EQ(engine.lastReport()->cards, 2);
}

TEST_F(WalkTest, AConversationInTheMiddleOfAWalkOverTheLoopbackService) {
    test::LoopbackService loopback;
    loopback.dive.script.endsWith = "goodbye"; // the teacher's one line, then the service closes
    auto walk = conversationWalk(loopback);
    const auto& due = walk->due;
    ASSERT_EQ(due.size(), 2u);
    const auto& library = walk->library;
    TutorEngine engine(model, audio, std::nullopt, std::nullopt, walk->dives, walk->overLoopback, parts);
    // The learner presses the talk button during the first verdict.
    bool asked = false, sawDiving = false;
    QObject::connect(&engine, &TutorEngine::changed, [&] {
        if (engine.verdictOpen() && !asked) {
            asked = true;
            engine.askToTalk();
        }
        // The phase and the conversation object are looked at together, and the result is kept in
        // a flag, since the conversation is gone again by the time the walk has finished.
        if (engine.phase().kind == TutorEngine::Phase::Kind::diving && engine.dive()) {
            sawDiving = true;
            EXPECT_TRUE(engine.dive()->walk().has_value());
        }
    });
    engine.start();
    blockingWait(engine.finished());

    EXPECT_TRUE(sawDiving);
    // The engine lets the conversation go when it ends; what remains of it is the record in the
    // library.
    EXPECT_EQ(engine.dive(), nullptr);
    EXPECT_EQ(engine.phase(), TutorEngine::Phase::finished(2)); // the walk went on with the next card
    EXPECT_TRUE(engine.dived().contains(due[0].cid));
    EXPECT_EQ(logged().size(), 2u);
    ASSERT_EQ(library->store().conversations(due[0].cid).size(), 1u);
    const DiveRecord& record = library->store().conversations(due[0].cid)[0];
    EXPECT_EQ(record.walk, true);
    EXPECT_EQ(record.ended_by, "goodbye");
    ASSERT_FALSE(record.turns.empty());
    EXPECT_EQ(record.turns[0].text, "Let's talk about: " + due[0].spoken_question);
    ASSERT_EQ(loopback.dive.received.size(), 1u);
    // The opening message carries the answer the learner gave on this card, so the service can
    // start from what was said.
    EXPECT_EQ(loopback.dive.received[0]["walk"]["said"], walk->spokenBy.at(due[0].cid));
    // Read back the next time as an earlier conversation about that card.
    EXPECT_EQ(DiveStore::load(walk->stored.url, std::nullopt).conversations(due[0].cid).size(), 1u);
}

// A conversation the service refuses: the tutor says it could not start one, and the screen reads the
// same meanwhile rather than a bare busy bar; the walk then goes on with the next card.
TEST_F(WalkTest, ARefusedConversationIsSaidOnScreenAsAloudAndTheWalkGoesOn) {
    test::LoopbackService loopback;
    // The refusal is a 404. It must stay confined to the conversation: the walk still finishes
    // both cards.
    loopback.dive.refusals = {404};
    auto walk = conversationWalk(loopback);
    const auto& due = walk->due;
    ASSERT_EQ(due.size(), 2u);
    TutorEngine engine(model, audio, std::nullopt, std::nullopt, walk->dives, walk->overLoopback, parts);
    bool asked = false, blank = false;
    std::vector<std::string> shown;
    QObject::connect(&engine, &TutorEngine::changed, [&] {
        if (engine.verdictOpen() && !asked) {
            asked = true;
            engine.askToTalk();
        }
        const auto& phase = engine.phase();
        // Notes the moment to be ruled out, a conversation phase without a conversation behind it.
        // It is sampled at every change, since the state could pass quickly and would not be
        // visible at the end.
        if (phase.kind == TutorEngine::Phase::Kind::diving && !engine.dive() && asked) blank = true;
        if (phase.kind == TutorEngine::Phase::Kind::preparing) shown.push_back(phase.text);
    });
    engine.start();
    blockingWait(engine.finished());

    EXPECT_EQ(engine.phase(), TutorEngine::Phase::finished(2));
    // A conversation that did not open leaves no mark on the card as one that was talked about.
    EXPECT_FALSE(engine.dived().contains(due[0].cid));
    EXPECT_FALSE(blank) << "the screen showed a conversation page without a conversation";
    EXPECT_NE(
        std::find(shown.begin(), shown.end(), "I can't start the conversation right now. Let's keep going."),
        shown.end());
}

TEST_F(WalkTest, WithoutAServiceTheApplicationsWalkFailsAtPreFlightAndSaysWhy) {
    collection(1); // the sandbox has neither a service address nor a token
    // The empty factory leaves the engine to set up the service itself, from the sandbox's
    // configuration, instead of receiving one from the test.
    TutorEngine engine(model, audio, std::nullopt, std::nullopt, std::nullopt, {}, parts);
    engine.start();
    blockingWait(engine.finished());
    EXPECT_EQ(engine.phase().kind, TutorEngine::Phase::Kind::failed);
    EXPECT_EQ(engine.phase().text, "This device isn't set up for the voice tutor yet.");
    // Unlike a walk without a collection, this one had cards, so it does produce a report, with
    // the failure placed at the step before any question.
    ASSERT_TRUE(engine.lastReport());
    EXPECT_EQ(engine.lastReport()->failureStep, WalkStep::preflight);
    EXPECT_TRUE(logged().empty());
}

TEST(ClientWalkService, SortsPassingFailures) {
    // No client is needed, because sorting looks only at the failure itself.
    ClientWalkService sorter(nullptr);
    // Wraps each error by value, so the exception_ptr holds its exact type, which is what the
    // sorting has to go by.
    auto momentary = [&](auto error) { return sorter.isMomentary(std::make_exception_ptr(error)); };
    EXPECT_TRUE(momentary(VeruduvaClient::Failure::service("x", "down", 503)));
    EXPECT_TRUE(momentary(VeruduvaClient::Failure::service("x", "down", 500)));
    // Among the service's refusals only the 500s are worth a second try. A 429 is excluded as
    // firmly as a 404: asking a busy service again after two seconds would add to its load.
    EXPECT_FALSE(momentary(VeruduvaClient::Failure::service("x", "busy", 429)));
    EXPECT_FALSE(momentary(VeruduvaClient::Failure::service("x", "gone", 404)));
    EXPECT_TRUE(momentary(VeruduvaClient::Failure::offline("no route", -1009)));
    EXPECT_FALSE(momentary(VeruduvaClient::Failure::notSignedIn()));
    EXPECT_FALSE(momentary(VeruduvaClient::Failure::malformedResponse()));
    EXPECT_TRUE(momentary(TransportError("reset", 99)));
    // A cancelled listening is the walk being stopped, not trouble with the service, so it must
    // not lead to a retry.
    EXPECT_FALSE(momentary(SpeechCancelled()));
}

TEST(ClientWalkService, CarriesTheFailureStepIntoTheReport) {
    WalkService::Close report;
    report.sessionRef = "walk:x";
    report.endReason = "error";
    report.failureStep = WalkStep::save;
    report.failureError = std::make_exception_ptr(std::runtime_error("disk full"));
    // A static conversion from the walk's own report to the form the client sends, so it can be
    // checked without a client or a request. The step is mapped between two separate enums; one
    // added to WalkStep needs its counterpart there.
    auto close = ClientWalkService::sessionClose(report);
    ASSERT_TRUE(close.failure);
    EXPECT_EQ(close.failure->step, VeruduvaClient::WalkFailure::Step::save);
    EXPECT_EQ(close.endReason, "error");
}

} // namespace
} // namespace vellorin
