#include "Recorded.hpp"

#include <QProcess>
#include <QStringList>

#include <sndfile.h>

#include <random>
#include <stdexcept>
#include <vector>
#include <vector>

namespace vellorin::testing {

RecordedSpeech::RecordedSpeech() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellorin-speech-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    dir = pattern;
}

RecordedSpeech::~RecordedSpeech() {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

std::filesystem::path RecordedSpeech::say(const std::string& text, const std::string& voice) {
    auto path = dir / ("take-" + std::to_string(made++) + ".wav");
    int status = QProcess::execute("espeak-ng", {"-v", QString::fromStdString(voice), "-w",
                                                 QString::fromStdString(path.string()), QString::fromStdString(text)});
    if (status != 0) throw std::runtime_error("espeak-ng failed for " + text);
    return path;
}

std::filesystem::path RecordedSpeech::sayInTwoHalves(const std::string& first, const std::string& second,
                                                     const std::string& voice, int speed, double pause) {
    auto spoken = [&](const std::string& text) {
        auto path = dir / ("half-" + std::to_string(made++) + ".wav");
        int status = QProcess::execute("espeak-ng", {"-v", QString::fromStdString(voice), "-s", QString::number(speed),
                                                     "-w", QString::fromStdString(path.string()),
                                                     QString::fromStdString(text)});
        if (status != 0) throw std::runtime_error("espeak-ng failed for " + text);
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file || info.samplerate != 22050 || info.channels != 1) throw std::runtime_error("unexpected " + path.string());
        std::vector<float> samples(static_cast<size_t>(info.frames));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        return samples;
    };
    std::vector<float> samples(static_cast<size_t>(0.4 * 22050), 0.0f);
    for (const auto& part : {spoken(first), std::vector<float>(static_cast<size_t>(pause * 22050), 0.0f),
                             spoken(second), std::vector<float>(static_cast<size_t>(2.0 * 22050), 0.0f)})
        samples.insert(samples.end(), part.begin(), part.end());
    std::mt19937 random(5);
    std::normal_distribution<float> floor(0.0f, 0.003f);
    for (float& sample : samples) sample += floor(random);
    auto path = dir / ("take-" + std::to_string(made++) + ".wav");
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path.string());
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return path;
}

std::filesystem::path RecordedSpeech::silence(double seconds) {
    auto path = dir / ("silence-" + std::to_string(made++) + ".wav");
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path.string());
    std::vector<float> zeros(static_cast<size_t>(seconds * 22050), 0.0f);
    sf_writef_float(file, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(file);
    return path;
}

} // namespace vellorin::testing
