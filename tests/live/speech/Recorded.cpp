/*
 * Makes the audio files that speech tests play, by running a speech program or by writing zero
 * samples directly. The constructor creates a folder of its own, both kinds of take go into it,
 * and the destructor removes it. A returned path is therefore good only while the object that made
 * it lives.
 */
#include "Recorded.hpp"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <sndfile.h>

#include <stdexcept>
#include <vector>

namespace vellorin::testing {

RecordedSpeech::RecordedSpeech() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellorin-speech-test-XXXXXX").string();
    // mkdtemp replaces the trailing Xs in place, so the folder's real name is in `pattern` only
    // after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    dir = pattern;
}

bool RecordedSpeech::fliteAvailable() {
    return !QStandardPaths::findExecutable("flite").isEmpty();
}

RecordedSpeech::~RecordedSpeech() {
    std::error_code error;
    // The error_code overload reports a failed removal instead of throwing, which a destructor
    // must not do.
    std::filesystem::remove_all(dir, error);
}

std::filesystem::path RecordedSpeech::say(const std::string& text, const std::string& voice, int wordsPerMinute) {
    // `made` also numbers the silences, so no two takes of one object share a file name.
    auto path = dir / ("take-" + std::to_string(made++) + ".wav");
    const bool flite = voice.starts_with("flite:");
    // execute blocks until the program exits, so the file is complete on return. Arguments go as a
    // list without a shell, so apostrophes and spaces in `text` need no quoting. substr(6) drops
    // "flite:", leaving "awb" of "flite:awb".
    int status = flite ? QProcess::execute("flite", {"-voice", QString::fromStdString(voice.substr(6)), "-t",
                                                     QString::fromStdString(text), "-o",
                                                     QString::fromStdString(path.string())})
                       : QProcess::execute("espeak-ng", QStringList{"-v", QString::fromStdString(voice), "-w",
                                                                    QString::fromStdString(path.string())}
                                                            << (wordsPerMinute > 0
                                                                    ? QStringList{"-s", QString::number(wordsPerMinute)}
                                                                    : QStringList{})
                                                            << QString::fromStdString(text));
    // A program that cannot be started or crashes gives a negative status, so it ends here too.
    if (status != 0) throw std::runtime_error(std::string(flite ? "flite" : "espeak-ng") + " failed for " + text);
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
    // With one channel a frame is one sample: 0.5 seconds gives 11025 zeros, and a fraction of a
    // sample is cut off.
    std::vector<float> zeros(static_cast<size_t>(seconds * 22050), 0.0f);
    sf_writef_float(file, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(file);
    return path;
}

} // namespace vellorin::testing
