// A microphone made of the private sound server of tests/with-pulse.sh: what
// is played into its null sink "vellorin_learner" is captured from that sink's
// monitor, made the default source while this object lives, as a learner's
// voice reaches a real microphone. A quiet room's noise is played into it
// all along: a microphone never delivers digital silence, and the recognizer
// hears worse against it than against any room. The tutor's own voice goes
// to the default sink and is not heard, as over headphones. Anywhere else it
// is not available, so that nobody's own microphone and speakers are used.
#pragma once

#include "live/speech/BufferSink.hpp"

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <memory>

namespace vellorin::testing {

class VirtualMicrophone {
public:
    static bool available();

    // `noise`: the RMS of the room's pink noise, a quiet room's unless told.
    explicit VirtualMicrophone(double noise = roomNoise);
    ~VirtualMicrophone();
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    // Starts saying `take` (a sound file) into the microphone; returns at once.
    // A take still being said is cut off.
    void say(const std::filesystem::path& take);
    bool saying() const;
    // Spins the event loop until the take has been said, for at most `limit`.
    bool waitUntilSaid(std::chrono::milliseconds limit = std::chrono::seconds(15));

    // A null sink's monitor delivers its first buffers a second or two after a
    // capture opens (a real microphone at once); spins the event loop until
    // `sink` has received buffers for a while, for at most `limit`.
    static bool flowing(const BufferSink& sink, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // The room's noise level, RMS on the -1...1 sample scale (about -60 dBFS).
    static constexpr double roomNoise = 0.001;

private:
    std::unique_ptr<QProcess> player;
    std::unique_ptr<QProcess> roomSource, roomPlayer;
};

} // namespace vellorin::testing
