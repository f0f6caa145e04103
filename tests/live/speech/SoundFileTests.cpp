// The speech file reader on files no recorder writes: sample rates no speech
// has, and float samples that are not numbers.
#include "live/speech/SoundFile.hpp"

#include "core/base/Files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vellorin {
namespace {

// Appends the lowest `bytes` bytes of `value`, least significant first, as WAV stores numbers:
// 1000 in two bytes becomes e8 03. Higher bytes are dropped.
void little(std::string& out, uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index)
        out += static_cast<char>((value >> (8 * index)) & 0xff);
}

// A mono WAV file of 32-bit float samples.
std::string floatWave(uint32_t rate, const std::vector<float>& samples) {
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 4);
    std::string out = "RIFF";
    // The RIFF size counts all that follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of
    // the data chunk's header make 36, plus the samples.
    little(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    little(out, 16, 4);
    little(out, 3, 2); // IEEE float
    little(out, 1, 2);
    little(out, rate, 4);
    // Bytes per second: one channel of 4-byte samples, so 64000 at a rate of 16000.
    little(out, rate * 4, 4);
    little(out, 4, 2);
    little(out, 32, 2);
    out += "data";
    little(out, dataBytes, 4);
    for (float sample : samples) {
        uint32_t bits;
        // Copying the bit pattern keeps NaN and the infinities intact, where converting the value
        // to an integer would not.
        std::memcpy(&bits, &sample, 4);
        little(out, bits, 4);
    }
    return out;
}

struct SoundFileTest : ::testing::Test {
    TemporaryFolder folder{"vellorin-soundfile-"};
    std::filesystem::path write(uint32_t rate, const std::vector<float>& samples) {
        // The name depends on the rate alone, so a second write at the same rate in one test goes
        // to the same path.
        auto path = folder.path() / ("take-" + std::to_string(rate) + ".wav");
        writeFileAtomically(path, floatWave(rate, samples));
        return path;
    }
};

// The cases stand on both sides of each limit: 999 is refused and 1000 read, 384000 is read and
// 400000 refused. readForRecognizer must refuse by throwing, open by returning something false.
TEST_F(SoundFileTest, aRateNoSpeechHasIsRefusedNamingIt) {
    struct Case {
        uint32_t rate;
        bool read;
    } cases[] = {{2, false}, {999, false}, {1000, true}, {384000, true}, {400000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The extra sample keeps the file from being empty at a rate of 2, where 2 / 10 is 0. At
        // 1000 it makes 101 samples, about 1616 at 16 kHz, which the tolerance below allows for.
        const auto path = write(c.rate, std::vector<float>(c.rate / 10 + 1, 0.25f));
        if (c.read) {
            const auto samples = SoundFile::readForRecognizer(path);
            ASSERT_TRUE(samples);
            // A tenth of a second at the recognizer's 16 kHz.
            EXPECT_NEAR(double(samples->size()), 1600.0, 100.0);
            EXPECT_TRUE(SoundFile::open(path));
        } else {
            try {
                (void)SoundFile::readForRecognizer(path);
                // Reached only when the call did not throw. It records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << "read";
            } catch (const SoundFileError& error) {
                EXPECT_NE(std::string(error.what()).find(std::to_string(c.rate) + " Hz"), std::string::npos)
                    << error.what();
            }
            EXPECT_FALSE(SoundFile::open(path));
        }
    }
}

TEST_F(SoundFileTest, samplesThatAreNotNumbersReadAsSilenceAndPastFullScaleAsFullScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples(1600, 0.25f);
    // Every seventh sample is spoiled, the three kinds taking turns: NaN at 0, infinity at 7,
    // minus infinity at 14, NaN again at 21.
    for (size_t at = 0; at < samples.size(); at += 7)
        samples[at] = at % 3 == 0 ? nan : (at % 3 == 1 ? inf : -inf);
    // Indices 1 and 2 are not multiples of 7, so they replace ordinary samples. 3e38 is still a
    // finite float, so it must be limited to 1, whereas an infinity must become 0.
    samples[1] = 3e38f;
    samples[2] = -7.5f;
    const auto path = write(16000, samples);

    auto file = SoundFile::open(path);
    ASSERT_TRUE(file);
    const AudioBuffer read = file->read(1600);
    // Must stop the test on a mismatch, since the loop indexes both by the same position.
    ASSERT_EQ(read.samples.size(), samples.size());
    for (size_t at = 0; at < samples.size(); ++at) {
        // 0, 1, -1 and 0.25 are all exact in a float, so the comparison needs no tolerance.
        const float expected = at % 7 == 0 ? 0.0f : (at == 1 ? 1.0f : (at == 2 ? -1.0f : 0.25f));
        EXPECT_EQ(read.samples[at], expected) << at;
    }

    const auto converted = SoundFile::readForRecognizer(path);
    ASSERT_TRUE(converted);
    // An empty result would let the loop below pass without checking anything.
    ASSERT_FALSE(converted->empty());
    for (float sample : *converted)
        ASSERT_TRUE(std::isfinite(sample));
}

} // namespace
} // namespace vellorin
