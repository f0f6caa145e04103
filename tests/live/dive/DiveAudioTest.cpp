// The conversation audio over a silent engine on a clock the test moves:
// wire chunks, the mute and the half-duplex gate, the meter, the preroll,
// flushes and route changes.
#include "live/dive/DiveAudio.hpp"

#include "DiveFakes.hpp"
#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>
#include <cstdlib>

namespace vellorin::test {
namespace {

class DiveAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        diveApplication();
        TeacherLanguage::setOverride(TeacherLanguage::en);
    }
    void TearDown() override { TeacherLanguage::setOverride(std::nullopt); }

    std::unique_ptr<DiveAudio> started() {
        auto audio = std::make_unique<DiveAudio>(nullptr, fakeAudio(log, clock));
        audio->start([this](const QByteArray& chunk) { chunks.push_back(chunk); });
        return audio;
    }
    // A buffer of `frames` at `rate` whose first channel holds a tone and the others silence.
    static AudioBuffer tone(double rate, int channels, int64_t frames, float amplitude = 0.5f) {
        AudioBuffer buffer{AudioFormat{rate, channels}, std::vector<float>(static_cast<size_t>(frames * channels), 0)};
        for (int64_t i = 0; i < frames; ++i)
            buffer.samples[static_cast<size_t>(i * channels)] = amplitude * std::sin(2 * M_PI * 440 * i / rate);
        return buffer;
    }
    static bool silent(const QByteArray& chunk) {
        return std::all_of(chunk.begin(), chunk.end(), [](char c) { return c == 0; });
    }

    std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
    std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
    std::vector<QByteArray> chunks;
};

TEST_F(DiveAudioTest, MicrophoneBecomesWireChunks) {
    auto audio = started();
    ASSERT_TRUE(log->tap);
    EXPECT_TRUE(log->voiceProcessing);
    // Ten channels at 48 kHz: only the first one counts, at the wire rate.
    for (int i = 0; i < 10; ++i) log->tap(tone(48000, 10, 4800));
    ASSERT_GE(chunks.size(), 9u);
    for (const QByteArray& chunk : chunks) EXPECT_EQ(chunk.size(), 4800);
    EXPECT_FALSE(silent(chunks[5]));
    EXPECT_GT(audio->micLevelValue(), 0.9f); // 6 × RMS, capped at 1
    EXPECT_TRUE(audio->lastVoice().has_value());
    // Another format mid-way: a new converter, and the bytes already cut go on.
    const size_t before = chunks.size();
    for (int i = 0; i < 5; ++i) log->tap(tone(16000, 1, 1600));
    EXPECT_GE(chunks.size(), before + 4);
    // Muted: chunks keep coming, all silence.
    audio->setMuted(true);
    const size_t muted = chunks.size();
    for (int i = 0; i < 5; ++i) log->tap(tone(48000, 1, 4800));
    ASSERT_GT(chunks.size(), muted);
    for (size_t i = muted + 1; i < chunks.size(); ++i) EXPECT_TRUE(silent(chunks[i]));
    EXPECT_EQ(audio->micLevelValue(), 0.0f);
    audio->stop();
    audio->stop();
    EXPECT_EQ(log->stops, 1);
    log->tap = nullptr;
}

TEST_F(DiveAudioTest, TeacherPlaybackWithItsPreroll) {
    auto audio = started();
    audio->play(QByteArray());
    audio->play(QByteArray(1, 'x'));
    EXPECT_FALSE(audio->isSpeaking());
    // A short first message waits for the preroll's 0.2 s.
    audio->play(QByteArray(4801, '\x01')); // 2,400 frames, the odd byte ignored
    EXPECT_TRUE(audio->isSpeaking());
    EXPECT_TRUE(log->scheduled.empty());
    ASSERT_TRUE(runUntil([&] { return !log->scheduled.empty(); }, 1000));
    EXPECT_EQ(log->scheduled[0].size(), 2400u);
    // While audio is queued, the next message goes straight on.
    audio->play(QByteArray(200, '\x01'));
    EXPECT_EQ(log->scheduled.size(), 2u);
    log->playAll();
    clock->advance(1);
    EXPECT_FALSE(audio->isSpeaking());
    // A message of 0.2 s or more is scheduled at once.
    audio->play(QByteArray(9600, '\x01'));
    EXPECT_EQ(log->scheduled.size(), 3u);

    // A flush during a preroll: the pending call finds a new generation.
    log->playAll();
    clock->advance(1);
    audio->play(QByteArray(200, '\x01'));
    audio->flush();
    EXPECT_FALSE(audio->isSpeaking());
    runUntil([] { return false; }, 300);
    EXPECT_EQ(log->scheduled.size(), 3u);
}

TEST_F(DiveAudioTest, RouteChangesAreRebuiltTwice) {
    auto audio = started();
    std::vector<std::string> failures;
    audio->onFailure = [&](const std::string& text) { failures.push_back(text); };
    log->configurationChange();
    log->configurationChange();
    EXPECT_EQ(log->starts, 3);
    EXPECT_TRUE(failures.empty());
    log->tap(tone(48000, 1, 4800));
    EXPECT_FALSE(chunks.empty());
    log->configurationChange();
    EXPECT_EQ(log->starts, 3); // the third is not tried
    EXPECT_EQ(failures, std::vector<std::string>{DiveAudioError::text(DiveAudioError::Kind::routeKeptChanging)});
    log->configurationChange(); // not running: ignored
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(DiveAudio::explain(std::make_exception_ptr(std::runtime_error("x"))),
              DiveAudioError::text(DiveAudioError::Kind::noMicrophone));

    auto never = std::make_shared<EngineLog>();
    never->route = {0, 0};
    auto unsettledAudio = std::make_unique<DiveAudio>(nullptr, fakeAudio(never, clock));
    EXPECT_THROW(unsettledAudio->start([](const QByteArray&) {}), DiveAudioError);
    unsettledAudio->stop(); // after a failed start: nothing more
    EXPECT_EQ(never->stops, 1);
}

TEST_F(DiveAudioTest, OverTheSoundServer) {
    // The sound server's own engine, where one runs (a null sink and source will do).
    if (AudioInput::requestAccess() != AudioInput::Access::granted) GTEST_SKIP() << "no sound server with a source";
    DiveAudio::Dependencies system;
    system.clock = clock;
    DiveAudio audio(nullptr, system);
    audio.start([this](const QByteArray& chunk) { chunks.push_back(chunk); });
    ASSERT_TRUE(runUntil([&] { return chunks.size() >= 3; }, 3000));
    for (const QByteArray& chunk : chunks) EXPECT_EQ(chunk.size(), 4800);
    audio.play(QByteArray(9600, '\x10')); // 0.2 s: scheduled at once
    EXPECT_TRUE(audio.isSpeaking());
    clock->advance(1);
    ASSERT_TRUE(runUntil([&] { return !audio.isSpeaking(); }, 3000)); // played back through the sink
    audio.stop();
}

TEST_F(DiveAudioTest, TheTeacherIsDoneOnceHerAudioHasPlayedThoughTheEngineNeverSaysSo) {
    // The sound server's output stops counting short of the last frames it was given: their
    // completion never comes.
    auto audio = started();
    audio->play(QByteArray(48000, '\x01')); // 1 s
    ASSERT_EQ(log->scheduled.size(), 1u);
    clock->advance(0.9);
    EXPECT_TRUE(audio->isSpeaking());
    clock->advance(0.1 + 0.25);
    EXPECT_FALSE(audio->isSpeaking());
    // What she says next is heard from its own preroll, not counted with what was never told played.
    audio->play(QByteArray(2400, '\x01'));
    EXPECT_TRUE(audio->isSpeaking());
    EXPECT_EQ(log->scheduled.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return log->scheduled.size() == 2u; }, 1000));
    clock->advance(0.05 + 0.25);
    EXPECT_FALSE(audio->isSpeaking());
}

TEST_F(DiveAudioTest, OverTheSoundServerEveryBufferIsToldPlayedTheLastOneToo) {
    if (!std::getenv("VELLORIN_PRIVATE_SOUND_SERVER")) GTEST_SKIP() << "needs a sound server of its own";
    auto engine = DiveAudioEngine::system()();
    engine->start();
    engine->play();
    QElapsedTimer since;
    since.start();
    // Speech arrives as the service sends it: 100 ms pieces, faster than it plays, and a short last one.
    std::vector<qint64> told;
    constexpr int pieces = 8;
    for (int i = 0; i < pieces; ++i) {
        engine->schedule(std::vector<float>(i + 1 == pieces ? 700 : 2400, 0.05f), [&] { told.push_back(since.elapsed()); });
        runUntil([] { return false; }, 50);
    }
    const qint64 end = (pieces - 1) * 100 + 700 * 1000 / 24000;
    ASSERT_TRUE(runUntil([&] { return told.size() == pieces; }, 4000)) << told.size() << " of " << pieces << " told";
    EXPECT_LT(told.back(), end + 700) << "the last buffer ended at about " << end << " ms";
    engine->stop();
}

void pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    process.waitForFinished();
}

TEST_F(DiveAudioTest, OverTheSoundServerAnOutputChosenIsOneRouteChange) {
    // Switches the server's defaults: only beside a sound server of the tests' own (tests/with-pulse.sh).
    if (!std::getenv("VELLORIN_PRIVATE_SOUND_SERVER")) GTEST_SKIP() << "needs a sound server of its own";
    QProcess loading;
    loading.start("pactl", {"load-module", "module-null-sink", "sink_name=vellorin_chosen", "norewinds=1"});
    loading.waitForFinished();
    const QString module = QString::fromUtf8(loading.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    std::unique_ptr<DiveAudioEngine> engine = DiveAudioEngine::system()();
    int notices = 0;
    engine->onConfigurationChange = [&] { ++notices; };
    runUntil([] { return false; }, 400); // whatever the new sink itself announced has settled
    notices = 0;

    pactl({"set-default-sink", "vellorin_chosen"});
    EXPECT_TRUE(runUntil([&] { return notices > 0; }, 2000));
    // A headset brings its output and its microphone at once: the two defaults are one change.
    pactl({"set-default-sink", "vellorin_null"});
    pactl({"set-default-source", "vellorin_chosen.monitor"});
    runUntil([] { return false; }, 600);
    EXPECT_EQ(notices, 2);
    // A server event that moves no default is no route change.
    pactl({"set-sink-volume", "vellorin_chosen", "50%"});
    pactl({"set-default-source", "vellorin_chosen.monitor"});
    runUntil([] { return false; }, 600);
    EXPECT_EQ(notices, 2);

    pactl({"set-default-source", "vellorin_null.monitor"});
    engine.reset();
    pactl({"unload-module", module});
}

} // namespace
} // namespace vellorin::test

