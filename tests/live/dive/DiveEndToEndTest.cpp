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

class DiveEndToEndTest : public ClientTest {};

TEST_F(DiveEndToEndTest, OverNullSoundServer) {
    if (AudioInput::requestAccess() != AudioInput::Access::granted) GTEST_SKIP() << "no sound server with a source";
    testing_support::StoreSandbox sandbox;
    nlohmann::json card = testing_support::cardJson(7, "Art");
    card["spoken_question"] = "Who made the Discobolus?";
    card["expected_answer"] = "Myron";
    sandbox.writeBundle(testing_support::bundleJson({card}));
    auto store = std::make_shared<const Store>(Store::load(*sandbox.sync));
    DiveStore stored;
    stored.url = sandbox.support() / "dives.jsonl";
    auto library = std::make_shared<DiveLibrary>(stored);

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
