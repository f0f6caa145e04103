// The stretch of a turn searched in a loud room: synthetic turns of a
// "voice" (syllables of a tone) in rooms of known level, so that where the
// voice lies is known to the sample.
#include "live/speech/SpeechFrontEnd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace vellorin {
namespace {

constexpr size_t stretchRate = SpeechFrontEnd::sampleRate;
constexpr double quietRoomRange = 30;

enum class TurnRoom { quiet, steady, talk };

struct VoicedTurn {
    std::vector<int16_t> samples;
    size_t voiceFrom = 0, voiceTo = 0;
};

// 0.4 s of the room, the voice (syllables of 0.15 s, 0.05 s apart, split by
// `pause` seconds in the middle), 2 s of the room; the room's level is
// `snr` dB under the voice's.
VoicedTurn voicedTurnIn(TurnRoom room, double snr, double pause = 0, size_t syllables = 6) {
    std::mt19937 random(3);
    std::normal_distribution<double> white(0, 1);
    const double voice = 6000, noise = room == TurnRoom::quiet ? 100 : voice / std::pow(10, snr / 20);
    const size_t lead = stretchRate * 4 / 10, syllable = stretchRate * 15 / 100, between = stretchRate / 20;
    const size_t gap = static_cast<size_t>(pause * stretchRate);
    VoicedTurn turn;
    turn.voiceFrom = lead;
    turn.voiceTo = lead + syllables * (syllable + between) + gap;
    turn.samples.resize(turn.voiceTo + 2 * stretchRate);
    for (size_t i = 0; i < turn.samples.size(); ++i) {
        double sample = 0;
        if (i >= turn.voiceFrom && i < turn.voiceTo) {
            size_t at = i - turn.voiceFrom;
            if (at >= syllables / 2 * (syllable + between))
                at = at < syllables / 2 * (syllable + between) + gap ? SIZE_MAX : at - gap;
            if (at != SIZE_MAX && at % (syllable + between) < syllable)
                sample = voice * std::sqrt(2.0) * std::sin(2 * M_PI * 220 * double(i) / stretchRate);
        }
        // Other talkers: bursts of a lower tone that come and go all through the turn.
        const double talk = room == TurnRoom::talk && (i / (stretchRate / 5)) % 3 != 2
                                ? std::sqrt(2.0) * std::sin(2 * M_PI * 170 * double(i) / stretchRate)
                                : 0;
        sample += noise * (room == TurnRoom::talk ? 1.2 * talk + 0.2 * white(random) : white(random));
        turn.samples[i] = static_cast<int16_t>(std::clamp(std::lrint(sample), -32768L, 32767L));
    }
    return turn;
}

TEST(VoiceStretch, aQuietRoomKeepsTheWholeTurn) {
    const VoicedTurn turn = voicedTurnIn(TurnRoom::quiet, 0);
    EXPECT_EQ(voiceStretch(turn.samples, quietRoomRange), (VoiceStretch{0, turn.samples.size()}));
    EXPECT_GE(voiceStretch(turn.samples, quietRoomRange).voiceOverRoom, quietRoomRange);
    // An answer longer than the room around it.
    const VoicedTurn long_ = voicedTurnIn(TurnRoom::quiet, 0, 0, 40);
    EXPECT_EQ(voiceStretch(long_.samples, quietRoomRange), (VoiceStretch{0, long_.samples.size()}));
    // A clean recording: digital silence around the voice and between its syllables is no loud room.
    VoicedTurn clean = voicedTurnIn(TurnRoom::quiet, 0);
    for (auto& sample : clean.samples)
        if (std::abs(sample) < 500) sample = 0;
    EXPECT_EQ(voiceStretch(clean.samples, quietRoomRange), (VoiceStretch{0, clean.samples.size()}));
    // Too short a turn to tell the room from the voice.
    const std::vector<int16_t> brief(SpeechFrontEnd::frame * 10, 500);
    EXPECT_EQ(voiceStretch(brief, quietRoomRange), (VoiceStretch{0, brief.size()}));
}

// A clean recording: a voice whose sounds are louder and softer, as a voice's are, with digital silence around it.
// Its own frames then outnumber the rest, and the stretch around its loudest sounds took its softer ones for a
// loud room, cutting its words.
TEST(VoiceStretch, aCleanRecordingOfAVoiceLoudAndSoftIsNoLoudRoom) {
    // Of the voice's loudest syllable: a stressed start, then a long soft end ("the sinoatrial node").
    static constexpr double softer[] = {1.0, 0.8, 1.0, 0.3, 0.25, 0.3, 0.3, 0.25, 0.3, 0.3, 0.25, 0.3, 0.3, 0.25};
    // Soft words at either end, the stress between them ("Neil Armstrong, 1969"): the voice beside the silence
    // stood under the threshold on both sides and passed for a room 10 dB under the voice.
    static constexpr double softAtEitherEnd[] = {0.3, 0.25, 0.3, 1.0, 0.8, 1.0, 0.3, 0.25, 0.3};
    struct Case {
        const char* name;
        double faint; // the level beside the voice before the silence, dB under the voice; none: silence at once
        size_t syllables;
        const double* loudness = softer;
    } cases[] = {
        {"the voice meets the silence", HUGE_VAL, 9},
        {"the voice meets the silence, a longer soft end", HUGE_VAL, 14},
        {"a faint hiss 55 dB under the voice before the silence", 55, 9},
        {"soft words at either end", HUGE_VAL, 9, softAtEitherEnd},
    };
    const size_t syllable = stretchRate * 15 / 100, between = stretchRate / 20, beside = stretchRate / 4;
    for (const auto& c : cases) {
        VoicedTurn turn = voicedTurnIn(TurnRoom::quiet, 0, 0, c.syllables);
        std::mt19937 random(7);
        std::normal_distribution<double> hiss(0, 6000 * std::pow(10, -c.faint / 20));
        for (size_t i = 0; i < turn.samples.size(); ++i) {
            const bool voiced = i >= turn.voiceFrom && i < turn.voiceTo &&
                                (i - turn.voiceFrom) % (syllable + between) < syllable;
            const bool near = i + beside >= turn.voiceFrom && i < turn.voiceTo + beside;
            double sample = 0;
            if (voiced)
                sample = double(turn.samples[i]) * c.loudness[(i - turn.voiceFrom) / (syllable + between)];
            if (near && std::isfinite(c.faint)) sample += hiss(random);
            turn.samples[i] = static_cast<int16_t>(std::lrint(sample));
        }
        const VoiceStretch stretch = voiceStretch(turn.samples, quietRoomRange);
        EXPECT_EQ(stretch, (VoiceStretch{0, turn.samples.size()})) << c.name;
        EXPECT_GE(stretch.voiceOverRoom, quietRoomRange) << c.name;
    }
}

// A noisy take between digital silence (as a file is padded to be heard, or a recording's turn ends): a peak of
// the room within 0.2 s of the silence is no voice meeting it, the room being heard beside the silence on the other
// side, or all around the voice.
TEST(VoiceStretch, aRoomsPeakBesideTheSilenceLeavesTheTurnALoudRooms) {
    struct Case {
        const char* name;
        TurnRoom room;
        double snr;
        bool atStart, atEnd; // a peak next to the silence before the turn, after it
    } cases[] = {
        {"steady noise 5 dB under, a peak where the turn begins", TurnRoom::steady, 5, true, false},
        {"steady noise 10 dB under, a peak where it ends", TurnRoom::steady, 10, false, true},
        {"talk 5 dB under, a peak where it begins", TurnRoom::talk, 5, true, false},
        {"steady noise 5 dB under, a peak at either end", TurnRoom::steady, 5, true, true},
    };
    const size_t silence = stretchRate / 2, peak = 3 * SpeechFrontEnd::frame;
    for (const auto& c : cases) {
        VoicedTurn turn = voicedTurnIn(c.room, c.snr);
        auto peakAt = [&](size_t at) {
            for (size_t i = at; i < at + peak; ++i)
                turn.samples[i] = static_cast<int16_t>(std::clamp<double>(
                    turn.samples[i] + 8000 * std::sin(2 * M_PI * 300 * double(i) / stretchRate), -32768, 32767));
        };
        if (c.atStart) peakAt(5 * SpeechFrontEnd::frame);
        if (c.atEnd) peakAt(turn.samples.size() - 5 * SpeechFrontEnd::frame - peak);
        turn.samples.insert(turn.samples.begin(), silence, 0);
        turn.samples.insert(turn.samples.end(), silence, 0);
        const VoiceStretch stretch = voiceStretch(turn.samples, quietRoomRange);
        EXPECT_TRUE(stretch.loud) << c.name;
        EXPECT_LT(stretch.voiceOverRoom, quietRoomRange) << c.name;
    }
}

// A clean take cut to its words and padded with digital silence, its sound unbroken: loud where the voice
// meets the silence before it, some 6 dB softer where it meets the silence after it. The softer end is the
// voice, not a room heard beside the silence. Its pitch falls over each syllable, as a voice's does.
TEST(VoiceStretch, aCleanTakeCutToItsWordsIsNoLoudRoom) {
    const size_t silence = stretchRate / 2, syllable = stretchRate * 15 / 100, between = stretchRate / 20;
    std::vector<int16_t> samples(silence, 0);
    for (size_t k = 0; k < 8; ++k)
        for (size_t i = 0; i < syllable + between; ++i) {
            const double amplitude = i >= syllable ? 300 : k < 2 ? 8000 : 4000;
            // From 240 Hz down to 200 Hz.
            const double t = double(i) / stretchRate, falling = 40 / (double(syllable) / stretchRate);
            samples.push_back(static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * (240 * t - falling * t * t / 2)))));
        }
    samples.resize(samples.size() - between);
    samples.insert(samples.end(), silence, 0);
    const VoiceStretch stretch = voiceStretch(samples, quietRoomRange);
    EXPECT_FALSE(stretch.loud);
    EXPECT_EQ(stretch, (VoiceStretch{0, samples.size()}));
}

// A room's hum or buzz beside the silence a take is padded with repeats at its pitch as nearly as a voice's
// vowel, but at one pitch throughout: it is the room, and the take a loud room's.
TEST(VoiceStretch, aHumBesideTheSilenceIsTheRoomNotTheVoice) {
    struct Case {
        const char* name;
        double snr;
        std::function<double(double t)> hum; // of about unit power
    } cases[] = {
        {"a 100 Hz buzz 10 dB under", 10, [](double t) { return 1.7 * (2 * std::fmod(100 * t, 1.0) - 1); }},
        {"a 150 Hz hum and its harmonics 5 dB under", 5,
         [](double t) { return std::sin(2 * M_PI * 150 * t) + 0.7 * std::sin(2 * M_PI * 300 * t) + 0.5 * std::sin(2 * M_PI * 450 * t); }},
        {"a 170 Hz whine 15 dB under", 15, [](double t) { return std::sqrt(2.0) * std::sin(2 * M_PI * 170 * t); }},
    };
    const size_t silence = stretchRate / 2;
    for (const auto& c : cases) {
        VoicedTurn turn = voicedTurnIn(TurnRoom::quiet, 0);
        const double level = 6000 / std::pow(10, c.snr / 20);
        for (size_t i = 0; i < turn.samples.size(); ++i)
            turn.samples[i] = static_cast<int16_t>(
                std::clamp<double>(turn.samples[i] + level * c.hum(double(i) / stretchRate), -32768, 32767));
        turn.samples.insert(turn.samples.begin(), silence, 0);
        turn.samples.insert(turn.samples.end(), silence, 0);
        const VoiceStretch stretch = voiceStretch(turn.samples, quietRoomRange);
        EXPECT_TRUE(stretch.loud) << c.name;
        EXPECT_LT(stretch.voiceOverRoom, quietRoomRange) << c.name;
    }
}

// The power (dB) of the samples [from, to).
double levelOf(const std::vector<int16_t>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(to - from) + 1);
}

TEST(RoomFloor, onlyARoomFarBelowTheVoiceIsRaisedAndAlwaysAlike) {
    // The room 36 dB under the voice: left as it was.
    const VoicedTurn quiet = voicedTurnIn(TurnRoom::quiet, 0);
    EXPECT_EQ(withRoomFloor(quiet.samples, 42), quiet.samples);
    // Digital silence around and between the syllables: raised to 42 dB under the voice, the voice kept.
    VoicedTurn clean = quiet;
    for (size_t i = 0; i < clean.samples.size(); ++i)
        if (i < clean.voiceFrom || i >= clean.voiceTo) clean.samples[i] = 0;
    const auto floored = withRoomFloor(clean.samples, 42);
    const double voice = levelOf(clean.samples, clean.voiceFrom, clean.voiceFrom + 2400);
    EXPECT_NEAR(levelOf(floored, clean.voiceTo, floored.size()), voice - 42, 1.5);
    EXPECT_NEAR(levelOf(floored, clean.voiceFrom, clean.voiceFrom + 2400), voice, 0.1);
    EXPECT_EQ(withRoomFloor(clean.samples, 42), floored);
    // A take whose last bit differs gets the same floor, not one drawn anew.
    std::vector<int16_t> dithered = clean.samples;
    for (size_t i = 0; i < dithered.size(); i += 3) dithered[i] = static_cast<int16_t>(dithered[i] + 1);
    const auto ditheredFloor = withRoomFloor(dithered, 42);
    int most = 0;
    for (size_t i = 0; i < floored.size(); ++i) most = std::max(most, std::abs(ditheredFloor[i] - floored[i]));
    EXPECT_LE(most, 2);
}

TEST(VoiceStretch, aLoudRoomKeepsTheVoiceAndLittleOfTheRoom) {
    struct Case {
        const char* name;
        TurnRoom room;
        double snr, pause;
    } cases[] = {
        {"steady noise 15 dB under the voice", TurnRoom::steady, 15, 0},
        {"steady noise 5 dB under", TurnRoom::steady, 5, 0},
        {"talk 12 dB under", TurnRoom::talk, 12, 0},
        {"talk 5 dB under", TurnRoom::talk, 5, 0},
        {"a pause of 0.4 s within the answer", TurnRoom::steady, 10, 0.4},
        {"a pause of 1.2 s within the answer", TurnRoom::steady, 10, 1.2},
        {"a pause of 1.2 s in talk 12 dB under", TurnRoom::talk, 12, 1.2},
    };
    const size_t slack = stretchRate / 5 + SpeechFrontEnd::frame; // the padding, and a frame's rounding
    for (const auto& c : cases) {
        const VoicedTurn turn = voicedTurnIn(c.room, c.snr, c.pause);
        const VoiceStretch stretch = voiceStretch(turn.samples, quietRoomRange);
        EXPECT_TRUE(stretch.loud) << c.name;
        EXPECT_LE(stretch.from, turn.voiceFrom) << c.name;
        EXPECT_GE(stretch.from + slack, turn.voiceFrom) << c.name;
        EXPECT_GE(stretch.to, turn.voiceTo) << c.name;
        EXPECT_LE(stretch.to, turn.voiceTo + slack) << c.name;
        // The loud room's margins follow this measure: a steady room stands as far under the voice as it was
        // made, the voice's frames holding the room too.
        if (c.room == TurnRoom::steady && c.pause == 0)
            EXPECT_NEAR(stretch.voiceOverRoom, c.snr + 10 * std::log10(1 + std::pow(10, -c.snr / 10)), 1.0) << c.name;
    }
    // A recording's take, padded with digital silence as long as itself, is heard in its own room.
    VoicedTurn padded = voicedTurnIn(TurnRoom::talk, 12);
    const size_t silence = padded.samples.size();
    padded.samples.insert(padded.samples.begin(), silence / 2, 0);
    padded.samples.insert(padded.samples.end(), silence / 2, 0);
    const VoiceStretch stretch = voiceStretch(padded.samples, quietRoomRange);
    EXPECT_TRUE(stretch.loud);
    EXPECT_LE(stretch.from, padded.voiceFrom + silence / 2);
    EXPECT_GE(stretch.to, padded.voiceTo + silence / 2);
}

} // namespace
} // namespace vellorin
