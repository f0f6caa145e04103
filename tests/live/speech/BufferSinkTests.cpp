// The sink between the microphone and a turn: what reaches the turn of the
// audio heard just before it, and of the audio heard while it was deaf.
#include "live/speech/BufferSink.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace std::chrono_literals;

struct StillClock final : SpeechClock {
    TimePoint at{std::chrono::hours(1)};
    TimePoint now() const override { return at; }
};

// 0.1 s of 16 kHz mono, every sample `level`.
AudioBuffer tenth(float level) {
    return AudioBuffer{AudioFormat{16000.0, 1}, std::vector<float>(1600, level)};
}

struct Sink : ::testing::Test {
    std::shared_ptr<StillClock> clock = std::make_shared<StillClock>();
    BufferSink sink{clock};
    std::vector<float> heard; // the first sample of every buffer the turn got

    void beginTurn() {
        sink.begin(std::make_shared<ConverterBox>(AudioFormat{16000.0, 1}),
                   [this](const AudioBuffer& buffer) { heard.push_back(buffer.samples.front()); });
    }
};

TEST_F(Sink, aTurnHearsTheLastSecondBeforeItBeganAndNothingHeardDeaf) {
    struct Case {
        const char* name;
        bool deafBefore; // the first buffers arrive while the sink is deaf
        int before;      // buffers heard before the turn begins
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"a word begun before the turn", false, 3, {0.1f, 0.2f, 0.3f, 0.9f}},
        {"a second at most", false, 12, {0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 0.9f}},
        {"the tutor's voice while deaf", true, 3, {0.2f, 0.3f, 0.9f}},
        {"nothing before", false, 0, {0.9f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock->at = StillClock{}.at;
        BufferSink fresh{clock};
        std::vector<float> got;
        if (c.deafBefore) fresh.hear(100ms);
        for (int i = 1; i <= c.before; ++i) {
            fresh.receive(tenth(0.1f * static_cast<float>(i)));
            clock->at += 100ms;
        }
        fresh.begin(std::make_shared<ConverterBox>(AudioFormat{16000.0, 1}),
                    [&got](const AudioBuffer& buffer) { got.push_back(buffer.samples.front()); });
        fresh.receive(tenth(0.9f));
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
    }
}

TEST_F(Sink, aTurnsOwnAudioIsNoPreRollForTheNext) {
    beginTurn();
    sink.receive(tenth(0.5f));
    sink.endTurn();
    beginTurn();
    sink.receive(tenth(0.7f));
    EXPECT_EQ(heard, (std::vector<float>{0.5f, 0.7f}));
    // Deafened between turns: what came before the deafness is gone too.
    sink.endTurn();
    sink.receive(tenth(0.2f));
    sink.deafen();
    sink.hear(0ms);
    beginTurn();
    sink.receive(tenth(0.8f));
    EXPECT_EQ(heard, (std::vector<float>{0.5f, 0.7f, 0.8f}));
}

TEST(VoiceActivityTest, aLoudVoiceIsOneNearTheLoudestHeardNotTheRoomsTalkUnderIt) {
    auto clock = std::make_shared<StillClock>();
    VoiceActivity voice(clock, VoiceActivity::initialFloor);
    auto hear = [&](float level, int tenths) {
        for (int i = 0; i < tenths; ++i) {
            voice.process(tenth(level));
            clock->at += 100ms;
        }
    };
    hear(0.003f, 5);
    EXPECT_FALSE(voice.lastVoice());
    hear(0.2f, 5); // the learner
    const auto spoke = clock->at - 100ms;
    EXPECT_EQ(voice.lastLoudVoice(), spoke);
    hear(0.003f, 5);
    hear(0.03f, 5); // talk in the room, 16 dB under the learner: a voice, not a loud one
    EXPECT_EQ(voice.lastVoice(), clock->at - 100ms);
    EXPECT_EQ(voice.lastLoudVoice(), spoke);
    hear(0.12f, 3); // the learner again, a little softer
    EXPECT_EQ(voice.lastLoudVoice(), clock->at - 100ms);
}

} // namespace
} // namespace vellorin
