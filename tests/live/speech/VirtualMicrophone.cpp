/*
 * Drives the sound server through child processes: sox piped into pacat carries the room's noise
 * while the object lives, and a paplay for the current take plays into the same sink, where the
 * server mixes the two. The default source is switched before any player starts and switched away
 * after they have ended, and waits are polls under a time limit.
 */
#include "VirtualMicrophone.hpp"

#include "tests/core/base/WaitFor.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdlib>

namespace vellorin::testing {

namespace {

const QString learnerSink = "vellorin_learner";

void defaultSource(const QString& source) {
    QProcess::execute("pactl", {"set-default-source", source});
}

template <typename Done> bool spinUntil(Done done, std::chrono::milliseconds limit) {
    return testing_support::waitFor(std::move(done), static_cast<int>(limit.count()));
}

void stop(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    process->kill();
    process->waitForFinished(2000);
    process.reset();
}

} // namespace

bool VirtualMicrophone::available() {
    return std::getenv("VELLORIN_PRIVATE_SOUND_SERVER") != nullptr;
}

VirtualMicrophone::VirtualMicrophone(double noise) {
    defaultSource(learnerSink + ".monitor");
    // An hour of pink noise, made as it is played: sox's level is its peak, about 4.5 times the RMS.
    roomSource = std::make_unique<QProcess>();
    roomPlayer = std::make_unique<QProcess>();
    // The pipe has to be set up before either process starts.
    roomSource->setStandardOutputProcess(roomPlayer.get());
    roomPlayer->start("pacat", {"--playback", "--device=" + learnerSink, "--format=s16le", "--rate=48000",
                                "--channels=1", "--raw", "--latency-msec=50"});
    // With a noise of 0.001 the volume passed is 0.0045.
    roomSource->start("sox", {"-q", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", "-",
                              "synth", "3600", "pinknoise", "vol", QString::number(noise * 4.5)});
    roomPlayer->waitForStarted(2000);
    roomSource->waitForStarted(2000);
}

VirtualMicrophone::~VirtualMicrophone() {
    stop(player);
    stop(roomSource);
    stop(roomPlayer);
    defaultSource("vellorin_null.monitor");
}

void VirtualMicrophone::say(const std::filesystem::path& take) {
    stop(player);
    player = std::make_unique<QProcess>();
    player->start("paplay", {"--device=" + learnerSink, QString::fromStdString(take.string())});
    player->waitForStarted(2000);
}

bool VirtualMicrophone::saying() const {
    // A paplay that failed to start is not running either, so waitUntilSaid then returns true at
    // once.
    return player && player->state() != QProcess::NotRunning;
}

bool VirtualMicrophone::waitUntilSaid(std::chrono::milliseconds limit) {
    return spinUntil([this] { return !saying(); }, limit);
}

bool VirtualMicrophone::flowing(const BufferSink& sink, std::chrono::milliseconds limit) {
    // Ten buffers of 2048 frames: close to half a second of audio.
    const int64_t from = sink.count();
    // Counted from the call on, so buffers received earlier prove nothing: with 7 already in, it
    // waits for 17.
    return spinUntil([&] { return sink.count() >= from + 10; }, limit);
}

} // namespace vellorin::testing
