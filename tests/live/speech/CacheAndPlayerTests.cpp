// The speech cache's names, hits and short-reply rule, and the player's
// one-playback-at-a-time rules over stand-in player programs.
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "live/app/MacTutorAudio.hpp"
#include "live/speech/AudioCache.hpp"
#include "live/speech/Player.hpp"
#include "live/speech/WaitFor.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using namespace std::chrono_literals;

// Stands in for a speech provider without any network. The base is a parameter because the cache
// treats a ServiceSpeech differently from a plain TTSProvider, and the tests need both.
template <typename Base> class Voice : public Base {
public:
    explicit Voice(std::string fingerprint) : fingerprint(std::move(fingerprint)) {}
    QCoro::Task<QByteArray> synthesize(std::string text) override {
        // Counted before the failure, so a failed attempt shows in calls too. The exception is
        // kept in the task and comes out where the caller waits for it.
        ++calls;
        if (fails) throw std::runtime_error("offline");
        co_return QByteArray(static_cast<qsizetype>(replyBytes), 'x') + QByteArray::fromStdString(text);
    }
    std::string voiceFingerprint() const override { return fingerprint; }
    std::string fingerprint;
    int calls = 0;
    bool fails = false;
    // Well above the 1,000 bytes under which the cache throws a service reply away.
    size_t replyBytes = 2000;
};

// Counts question requests apart from plain ones, so a test can tell whether questionAudio()
// answered from the disk or went to the service.
class ServiceVoice : public Voice<ServiceSpeech> {
public:
    using Voice::Voice;
    QCoro::Task<QByteArray> synthesizeQuestion(std::string text) override {
        ++questions;
        co_return QByteArray(2000, 'q') + QByteArray::fromStdString(text);
    }
    int questions = 0;
};

// Gives each test its own folder and sends the diagnostics there, which lets tests read back
// diagnostics.log. The application object is needed for timers and the event loop.
class Speech : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing_support::ensureCoreApplication(); }
    void SetUp() override {
        folder = makeTemporaryFolder("vellorin-cache-test-");
        Diag::setDirectoryOverride(folder);
    }
    // The log folder and the player program are static settings that outlive a test, so both are
    // put back, the log before its folder is deleted.
    void TearDown() override {
        Diag::setDirectoryOverride(std::nullopt);
        Player::setProgram(std::nullopt);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

TEST_F(Speech, cacheFilesAreNamedByVoiceAndExactText) {
    AudioCache cache(folder / "tts-cache");
    Voice<TTSProvider> one("voice-1"), two("voice-2");
    // SHA-256 of "voice-1", U+001F, "Bonjour".
    EXPECT_EQ(cache.cachedURL("Bonjour", one).filename().string(),
              "933200ef63f40805e1c0fca521c0fd317a83e46d053a509e291d6a716ee252cd.mp3");
    // A second cache over the same folder finds the same name, so files stay usable from one run
    // to the next.
    EXPECT_EQ(cache.cachedURL("Bonjour", one), AudioCache(folder / "tts-cache").cachedURL("Bonjour", one));
    EXPECT_NE(cache.cachedURL("Bonjour", one), cache.cachedURL("Bonjour", two));
    EXPECT_NE(cache.cachedURL("Bonjour", one), cache.cachedURL("bonjour", one));
    EXPECT_NE(cache.cachedURL("Bonjour", one), cache.cachedURL("Bonjour ", one));
    EXPECT_EQ(cache.cachedURL("", one).filename().string(),
              "adf3641594621acf19dff3a4ad72d99959886523676d88e968c50dd7f49f89c7.mp3");
}

TEST_F(Speech, aMissIsSynthesizedOnceAndThenHit) {
    AudioCache cache(folder / "tts-cache");
    Voice<TTSProvider> voice("v");
    auto first = vellorin::waitFor(cache.audio("Salut", voice));
    EXPECT_FALSE(first.cacheHit);
    // 2,000 filler bytes and the 5 of "Salut": the file holds the provider's whole reply.
    EXPECT_EQ(readFile(first.url).size(), 2000u + 5u);
    auto second = vellorin::waitFor(cache.audio("Salut", voice));
    EXPECT_TRUE(second.cacheHit);
    EXPECT_EQ(second.url, first.url);
    EXPECT_EQ(voice.calls, 1);
}

TEST_F(Speech, aFailedSynthesisLeavesNoFile) {
    AudioCache cache(folder / "tts-cache");
    Voice<TTSProvider> voice("v");
    voice.fails = true;
    // The provider's own exception reaches the caller. A file left behind here would be taken for
    // a hit on the next request.
    EXPECT_THROW(vellorin::waitFor(cache.audio("Salut", voice)), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(cache.cachedURL("Salut", voice)));
    voice.fails = false;
    EXPECT_FALSE(vellorin::waitFor(cache.audio("Salut", voice)).cacheHit);
    // The failed attempt and the retry.
    EXPECT_EQ(voice.calls, 2);
}

TEST_F(Speech, shortFilesCountOnlyForOtherVoicesThanTheService) {
    AudioCache cache(folder / "tts-cache");
    struct Case {
        const char* name;
        size_t bytes;
        bool hit;
    };
    for (const Case& c : {Case{"999 bytes are thrown away", 999, false}, Case{"1,000 bytes are kept", 1000, true}}) {
        SCOPED_TRACE(c.name);
        ServiceVoice service("service");
        // The "ID3" head makes the file pass as sound, so length alone decides: 3 + 996 = 999
        // bytes is refused, 3 + 997 = 1,000 is kept. Both rounds use the same path, the second
        // overwriting what the first left.
        writeFileAtomically(cache.cachedURL("Q", service), "ID3" + std::string(c.bytes - 3, 'x'));
        auto audio = vellorin::waitFor(cache.questionAudio("Q", service));
        EXPECT_EQ(audio.cacheHit, c.hit);
        EXPECT_EQ(service.questions, c.hit ? 0 : 1);
    }
    EXPECT_NE(readFile(folder / "diagnostics.log").find("tts: discarded a cached service reply of only 999 bytes"),
              std::string::npos);
    Voice<TTSProvider> plain("plain");
    // Even an empty file is a hit for a plain provider, as neither the length nor the head is
    // checked there.
    writeFileAtomically(cache.cachedURL("Q", plain), "");
    EXPECT_TRUE(vellorin::waitFor(cache.questionAudio("Q", plain)).cacheHit);
}

TEST_F(Speech, aCachedServiceFileMustBeginAsASoundFile) {
    AudioCache cache(folder / "tts-cache");
    struct Case {
        const char* name;
        std::string head;
        bool hit;
    };
    // Heads with zero bytes inside are given an explicit length, since a string built from the
    // bare literal would end at the first zero. RIFF alone does not make a sound file: WAVE has to
    // follow the size field.
    const Case cases[] = {
        {"mp3WithTag", "ID3\x04", true},
        {"mp3Frame", "\xFF\xF3\xC4\xC4", true},
        {"wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), true},
        {"ogg", "OggS", true},
        {"riffButNotWave", std::string("RIFF\x24\0\0\0AVI ", 12), false},
        {"json", "{\"error\":", false},
        {"zeros", std::string(8, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceVoice service("service");
        // The 2,000 bytes of filler lift each case over the length rule, so only the head decides.
        writeFileAtomically(cache.cachedURL("Q", service), c.head + std::string(2000, 'x'));
        EXPECT_EQ(vellorin::waitFor(cache.questionAudio("Q", service)).cacheHit, c.hit);
        EXPECT_EQ(service.questions, c.hit ? 0 : 1);
    }
    EXPECT_NE(readFile(folder / "diagnostics.log").find("tts: discarded a cached service reply that is not audio"),
              std::string::npos);
}

TEST_F(Speech, playbackEndsByItselfOrWhenStopped) {
    Player::setProgram("true"); // ends at once, before anyone waits
    vellorin::waitFor(Player::play(folder / "line.mp3"));

    Player::setProgram("sleep"); // its one argument is the seconds to play
    // Fires while waitFor() runs the event loop. Without the stop the program would go on for 30
    // seconds, so the 5-second bound tells the two apart even on a slow machine.
    QTimer::singleShot(200, [] { Player::stop(); });
    auto begin = std::chrono::steady_clock::now();
    vellorin::waitFor(Player::play("30"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    Player::stop(); // nothing playing: nothing happens
}

TEST_F(Speech, aPlayerThatCannotStartFails) {
    Player::setProgram("/nonexistent/player");
    // A program that cannot be started is reported by an exception, not by a playback that seems
    // to have ended.
    EXPECT_THROW(vellorin::waitFor(Player::play(folder / "line.mp3")), PlayerError);
}

TEST_F(Speech, aStopRequestEndsThePlayback) {
    Player::setProgram("sleep");
    std::stop_source stop;
    QTimer::singleShot(200, [&] { stop.request_stop(); });
    auto begin = std::chrono::steady_clock::now();
    // Same ending as Player::stop(), but asked for through the token handed to this one playback.
    vellorin::waitFor(Player::play("30", stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST_F(Speech, aNewPlaybackEndsThePreviousOne) {
    Player::setProgram("sleep");
    auto begin = std::chrono::steady_clock::now();
    auto both = []() -> QCoro::Task<> {
        // Playback starts here, before anything awaits it. The second play() must end it, or
        // awaiting it last would take the full 30 seconds.
        auto first = Player::play("30");
        co_await QCoro::sleepFor(100ms);
        co_await Player::play("0.3");
        co_await first;
    };
    vellorin::waitFor(both());
    auto took = std::chrono::steady_clock::now() - begin;
    // The newer playback runs its full 0.3 seconds; only the older one is cut short.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

// A stand-in player that gives up at once the way paplay does without a sound server.
std::string failingPlayer(const std::filesystem::path& folder) {
    auto script = folder / "no-sound-server";
    writeFileAtomically(script, "#!/bin/sh\necho 'Connection failure: Connection refused' >&2\nexit 1\n");
    // The script can be started as a program only with its execute bit set.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

// Half a second of silence as a WAV file.
std::filesystem::path silence(const std::filesystem::path& folder) {
    // The header of a 16-bit mono file at 16,000 samples a second. The length of 40 is given
    // because the literal holds zero bytes.
    std::string wav("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3E\0\0\0\x7D\0\0\x02\0\x10\0data", 40);
    // 16,000 bytes at 2 bytes a sample are 8,000 samples, half a second.
    const uint32_t data = 16000;
    wav.append(reinterpret_cast<const char*>(&data), 4);
    wav.append(data, '\0');
    // The RIFF size leaves out its own first 8 bytes: 40 + 4 + 16,000 - 8 = 16,036. It can be
    // filled in only once the data is there.
    const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
    wav.replace(4, 4, reinterpret_cast<const char*>(&riff), 4);
    writeFileAtomically(folder / "silence.wav", wav);
    return folder / "silence.wav";
}

TEST_F(Speech, aPlayerThatGivesUpIsAFailureButAStoppedOneIsNot) {
    Player::setProgram(failingPlayer(folder));
    try {
        vellorin::waitFor(Player::play(silence(folder)));
        ADD_FAILURE() << "a player that could not sound returned as if it had played";
    } catch (const PlayerError& error) {
        EXPECT_EQ(error.kind, PlayerError::Kind::failed);
        // What the program wrote to its error output travels in the exception's message.
        EXPECT_NE(std::string(error.what()).find("Connection failure: Connection refused"), std::string::npos);
    }
    Player::setProgram("sleep");
    QTimer::singleShot(200, [] { Player::stop(); });
    // The stopped program did not finish normally either, so the player has to tell its own stop
    // from a program that gave up.
    vellorin::waitFor(Player::play("30")); // ended by us: no failure
}

TEST_F(Speech, withoutSoundTheWalkAudioOutputSaysSoAndLogsItOnce) {
    MacTutorAudio audio;
    Player::setProgram(failingPlayer(folder));
    const auto line = silence(folder);
    // Sound is presumed to work until a playback shows otherwise.
    EXPECT_TRUE(audio.canPlay());
    // Unlike Player::play(), this does not throw when the program gives up; the failure shows in
    // canPlay() and the log.
    vellorin::waitFor(audio.play(line));
    vellorin::waitFor(audio.play(line));
    EXPECT_FALSE(audio.canPlay());
    const std::string log = readFile(folder / "diagnostics.log");
    const std::string told = "tutor: no sound can be played";
    ASSERT_NE(log.find(told), std::string::npos) << log;
    // The first and last places found are the same, so two failed lines left one message.
    EXPECT_EQ(log.find(told), log.rfind(told)) << "logged more than once";

    // A file the player cannot read is that line's fault: sound still works.
    MacTutorAudio fresh;
    writeFileAtomically(folder / "damaged.mp3", std::string(3000, 'x'));
    // The program is still the one that always gives up with the same message, so the verdict has
    // to come from the file: 3,000 letters x are no sound file, the silent WAV was.
    vellorin::waitFor(fresh.play(folder / "damaged.mp3"));
    EXPECT_TRUE(fresh.canPlay());

    // A line that plays again clears it.
    Player::setProgram("true");
    // Uses the first output, which had given up on sound, to show that one success is enough to
    // bring it back.
    vellorin::waitFor(audio.play(line));
    EXPECT_TRUE(audio.canPlay());
}

TEST_F(Speech, theWalkAudioOutputSkipsALineItCannotPlayAndStopsOnRequest) {
    MacTutorAudio audio;
    // Opening and closing a session, then stopping with nothing playing, must all pass without a
    // player program.
    audio.beginSession();
    audio.endSession();
    audio.stopPlayback();
    Player::setProgram("/nonexistent/player");
    // The same missing program makes Player::play() throw; here the line is skipped and the walk
    // can go on.
    vellorin::waitFor(audio.play(folder / "line.mp3"));

    Player::setProgram("sleep");
    QTimer::singleShot(200, [&] { audio.stopPlayback(); });
    auto begin = std::chrono::steady_clock::now();
    vellorin::waitFor(audio.play("30"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

} // namespace
} // namespace vellorin
