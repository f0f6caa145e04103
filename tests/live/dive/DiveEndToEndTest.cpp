// A whole conversation over the loopback stand-in and a real sound server:
// the system's audio engine captures from the default source and plays the
// teacher's spoken voice to the default sink. CTest runs it beside a private
// PulseAudio with a null sink and source (tests/with-pulse.sh); without a
// sound server it is skipped.
#include "live/dive/DiveSession.hpp"

#include "DiveFakes.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/client/ClientFixture.hpp"

namespace vellorin::test {
namespace {

using Phase = DiveSession::Phase;

class DiveEndToEndTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        sandbox.emplace(); // inside the client's environment, as the test body is
        nlohmann::json card = testing_support::cardJson(7, "Art");
        card["spoken_question"] = "Who made the Discobolus?";
        card["expected_answer"] = "Myron";
        sandbox->writeBundle(testing_support::bundleJson({card}));
        store = std::make_shared<const Store>(Store::load(*sandbox->sync));
        stored.url = sandbox->support() / "dives.jsonl";
        library = std::make_shared<DiveLibrary>(stored);
    }
    // Over the stand-in's socket and a silent audio engine.
    std::shared_ptr<DiveSession> overStandIn() {
        auto standIn = client();
        DiveSession::Parts parts;
        parts.client = [standIn] { return standIn; };
        parts.audio = fakeAudio(std::make_shared<EngineLog>(), SpeechClock::system());
        parts.microphoneAllowed = []() -> QCoro::Task<bool> { co_return true; };
        parts.remote = std::make_shared<CountingRemote>();
        parts.closerAfter = std::chrono::milliseconds(300);
        return std::make_shared<DiveSession>(store->cards[0], store, library, nullptr, std::nullopt,
                                             DiveSession::Microphone::own(), parts);
    }
    size_t saved() { return DiveStore::load(stored.url, std::nullopt).conversations(7).size(); }

    std::optional<testing_support::StoreSandbox> sandbox;
    std::shared_ptr<const Store> store;
    DiveStore stored;
    std::shared_ptr<DiveLibrary> library;
};

TEST_F(DiveEndToEndTest, TheStandInsScriptedFailures) {
    // A service that never answers "dive.start": the learner's end closes it at once, nothing saved.
    service->dive.script.stall = true;
    auto stalled = overStandIn();
    stalled->start();
    ASSERT_TRUE(waitUntil([&] { return !service->dive.received.empty(); }));
    EXPECT_EQ(stalled->phase(), Phase::connecting);
    stalled->end(DiveSession::Ending::learner);
    EXPECT_EQ(stalled->phase(), Phase::ended);
    ASSERT_TRUE(waitUntil([&] { return !service->dive.closeCodes.empty(); }));
    EXPECT_EQ(service->dive.closeCodes[0], QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(saved(), 0u);

    // Refused once with 401: a fresh token, and the conversation goes on.
    service->dive.script = {};
    service->dive.received.clear();
    service->dive.refusals = {401};
    service->dive.script.ignoreEnd = true; // and "dive.end" is never answered
    auto refusedOnce = overStandIn();
    refusedOnce->start();
    ASSERT_TRUE(waitUntil([&] { return !refusedOnce->turns().empty(); }));
    EXPECT_EQ(refusedOnce->phase(), Phase::live);
    refusedOnce->end(DiveSession::Ending::learner);
    EXPECT_EQ(refusedOnce->phase(), Phase::ending);
    ASSERT_TRUE(waitUntil([&] { return refusedOnce->phase() == Phase::ended; })); // the closer
    EXPECT_EQ(refusedOnce->endedBy(), DiveSession::Ending::learner);
    EXPECT_EQ(service->dive.received.size(), 2u); // "dive.start" once accepted, then "dive.end"
    EXPECT_EQ(saved(), 1u);

    // Dropped mid-turn: ended by the connection, what was said saved.
    service->dive.script = {};
    service->dive.script.closeMidTurn = true;
    auto dropped = overStandIn();
    dropped->start();
    ASSERT_TRUE(waitUntil([&] { return dropped->phase() == Phase::ended; }));
    EXPECT_EQ(dropped->endedBy(), DiveSession::Ending::connection);
    EXPECT_EQ(saved(), 2u);

    // An oversized message ends it with the failure that says so, without holding it, what was said saved.
    service->dive.script = {};
    service->dive.script.oversized = true;
    auto flooded = overStandIn();
    flooded->start();
    ASSERT_TRUE(waitUntil([&] { return flooded->phase() == Phase::failed; }));
    EXPECT_EQ(flooded->problem(), "Veruduva sent more than a conversation can take, so it was stopped.");
    EXPECT_EQ(saved(), 3u);

    // A "dive.error" after the start: failed with the service's message and code.
    service->dive.script = {};
    service->dive.failAfterStart = "The teacher is busy.";
    auto refused = overStandIn();
    refused->start();
    ASSERT_TRUE(waitUntil([&] { return refused->phase() == Phase::failed; }));
    EXPECT_EQ(refused->problem(), "The teacher is busy.");
    EXPECT_EQ(refused->problemCode(), "scripted");
    EXPECT_EQ(saved(), 3u);
}

TEST_F(DiveEndToEndTest, OverNullSoundServer) {
    if (AudioInput::requestAccess() != AudioInput::Access::granted) GTEST_SKIP() << "no sound server with a source";

    // The learner's microphone (the null source) answers after a second of chunks.
    service->dive.script.spokenVoice = true;
    service->dive.script.replyAfterFrames = 10;
    auto standIn = client();
    DiveSession::Parts parts;
    parts.client = [standIn] { return standIn; };
    parts.remote = std::make_shared<CountingRemote>();
    parts.tickEvery = std::chrono::milliseconds(50);
    auto session = std::make_shared<DiveSession>(store->cards[0], store, library, nullptr, std::nullopt,
                                                 DiveSession::Microphone::own(), parts);
    session->start();
    ASSERT_TRUE(waitUntil([&] { return session->phase() == Phase::live || session->phase() == Phase::failed; }));
    ASSERT_EQ(session->phase(), Phase::live) << session->problem().value_or("");
    bool heardHer = false;
    ASSERT_TRUE(waitUntil([&] {
        heardHer = heardHer || session->teacherSpeaking();
        const auto& turns = session->turns();
        return std::any_of(turns.begin(), turns.end(), [](const auto& t) { return t.text.find("bronze") != std::string::npos; });
    }));
    EXPECT_TRUE(heardHer); // her spoken words went to the sink
    EXPECT_GE(service->dive.audioFrames, 10);
    session->end(DiveSession::Ending::learner);
    ASSERT_TRUE(waitUntil([&] { return session->phase() == Phase::ended; }));
    EXPECT_EQ(session->endedBy(), DiveSession::Ending::learner);

    // Saved once, and read back as an earlier conversation the next time.
    DiveStore again = DiveStore::load(stored.url, std::nullopt);
    ASSERT_EQ(again.conversations(7).size(), 1u);
    const DiveRecord& record = again.conversations(7)[0];
    EXPECT_EQ(record.ended_by, "learner");
    // Her reply came within a second of the learner's words: it goes on her bubble.
    ASSERT_EQ(record.turns.size(), 2u);
    EXPECT_EQ(record.turns[0],
              (DiveTurn{"teacher", "Let's talk about: Who made the Discobolus?Because he cast it in bronze."}));
    EXPECT_EQ(record.turns[1], (DiveTurn{"learner", "Why Myron?"}));
    auto next = std::make_shared<DiveSession>(store->cards[0], store, std::make_shared<DiveLibrary>(again), nullptr,
                                              std::nullopt, DiveSession::Microphone::own(), parts);
    EXPECT_EQ(next->earlier().size(), 1u);
}

} // namespace
} // namespace vellorin::test
