#include "VirtualMicrophone.hpp"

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
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

bool VirtualMicrophone::available() {
    return std::getenv("VELLORIN_PRIVATE_SOUND_SERVER") != nullptr;
}

VirtualMicrophone::VirtualMicrophone() {
    defaultSource(learnerSink + ".monitor");
}

VirtualMicrophone::~VirtualMicrophone() {
    if (player) {
        player->kill();
        player->waitForFinished(2000);
    }
    defaultSource("vellorin_null.monitor");
}

void VirtualMicrophone::say(const std::filesystem::path& take) {
    if (player) {
        player->kill();
        player->waitForFinished(2000);
    }
    player = std::make_unique<QProcess>();
    player->start("paplay", {"--device=" + learnerSink, QString::fromStdString(take.string())});
    player->waitForStarted(2000);
}

bool VirtualMicrophone::saying() const {
    return player && player->state() != QProcess::NotRunning;
}

bool VirtualMicrophone::waitUntilSaid(std::chrono::milliseconds limit) {
    return spinUntil([this] { return !saying(); }, limit);
}

bool VirtualMicrophone::flowing(const BufferSink& sink, std::chrono::milliseconds limit) {
    // Ten buffers of 2048 frames: close to half a second of audio.
    const int64_t from = sink.count();
    return spinUntil([&] { return sink.count() >= from + 10; }, limit);
}

} // namespace vellorin::testing
