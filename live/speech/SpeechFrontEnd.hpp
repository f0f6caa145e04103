// The clean-up a room's audio gets before the recognizer hears it, in the
// recognizer's format (16 kHz mono): a high-pass filter against rumble and
// hum, noise suppression, and digital gain control that brings a quiet or a
// loud microphone to one level (webrtc-audio-processing). It works on 10 ms
// frames, so it keeps back the last part of a block until the next one.
// One front end serves one turn, on one thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace vellorin {

struct FrontEndSettings {
    bool highPass = false;
    int noiseSuppression = -1; // -1: off; 0 to 3: low, moderate, high, very high
    bool gainControl = false;

    bool operator==(const FrontEndSettings&) const = default;
    // What every turn uses; the benchmark sweeps it.
    static FrontEndSettings current();
    static void setCurrent(FrontEndSettings settings);
};

class SpeechFrontEnd {
public:
    explicit SpeechFrontEnd(FrontEndSettings settings = FrontEndSettings::current());
    ~SpeechFrontEnd();
    SpeechFrontEnd(const SpeechFrontEnd&) = delete;
    SpeechFrontEnd& operator=(const SpeechFrontEnd&) = delete;

    // The processed audio of every whole 10 ms frame so far; with nothing
    // enabled, the samples as they came.
    std::vector<float> process(std::span<const float> samples);

    static constexpr int sampleRate = 16000;
    static constexpr size_t frame = 160;

private:
    std::unique_ptr<webrtc::AudioProcessing> processing;
    std::vector<float> held;
};

// The samples [from, to) of a turn that hold the learner's voice.
struct VoiceStretch {
    size_t from = 0, to = 0;
    bool loud = false; // heard in a loud room
    // How far (dB) the turn's loudest frames stand above the room's median frame; +inf where too little
    // of the room was heard to tell.
    double voiceOverRoom = HUGE_VAL;
    // The same stretch, whatever the room measured.
    bool operator==(const VoiceStretch& other) const {
        return from == other.from && to == other.to && loud == other.loud;
    }
};

// Where the room is loud beside the voice (other talkers, a fan, a street), the stretch of a turn's
// audio around its loudest voice: its 10 ms frames louder than halfway (in dB) from the turn's median
// to its loudest, joined across gaps of under half a second, the group with the most such frames, then
// outward from it each next group up to 1.5 s away whose loudest frame is within 6 dB of its own (the
// rest of an answer said after a pause; where the turn's loudest stands little above its median, every
// group is that loud and distance alone tells), padded a fifth of a second each side. Searched whole,
// the room's talk after an answer is heard as speech that outweighs it, or as a longer answer stretched over both. The room is the frames around
// that stretch, a recording's digital silence left out: a turn whose loudest frames stand `quietRoom`
// dB or more above the room's median frame, or with under 0.2 s of room, keeps every sample, and is
// no loud room's. So is a turn whose sound meets 0.2 s of digital silence and is broken by it (a clean
// recording's words), or meets it with a sound `quietRoom` dB under its loudest; where no digital silence breaks
// the sound (a room padded with silence), only the sound beside the silence that the voice does not reach and
// that is not mostly voiced tells the room, and a voiced sound there with no room told is a clean take's voice.
VoiceStretch voiceStretch(std::span<const int16_t> pcm, double quietRoom);

// The turn with a room under its voice at most `belowVoice` dB below the voice's loudest frames: where its
// quietest frames lie lower (a recording's digital silence, a studio's or a very quiet microphone's floor),
// white noise from a fixed seed makes up the difference. The acoustic model hears a voice best over a floor
// as far below it as in the speech it learnt from: with one 60 dB down, the valleys between a word's sounds
// sank to where no sound of the model lies, and whether they were heard hung on the last bit of the take.
std::vector<int16_t> withRoomFloor(std::span<const int16_t> pcm, double belowVoice);

} // namespace vellorin
