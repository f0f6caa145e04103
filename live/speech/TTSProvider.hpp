// A speech synthesizer: text in, audio bytes out, in one voice.
#pragma once

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

namespace vellorin {

class TTSProvider {
public:
    virtual ~TTSProvider() = default;
    // The audio of the text in this provider's voice.
    virtual QCoro::Task<QByteArray> synthesize(std::string text) = 0;
    // Names the voice; part of every cache file's name.
    virtual std::string voiceFingerprint() const = 0;
};

// The tutor service's voice: it speaks questions apart from other lines, and
// a reply of 999 bytes or fewer is never usable audio from it.
class ServiceSpeech : public TTSProvider {
public:
    static constexpr qsizetype shortReplyBytes = 999;
    virtual QCoro::Task<QByteArray> synthesizeQuestion(std::string text) = 0;

    // Whether the bytes begin as a sound file the player reads: MP3 (an ID3
    // tag or an MPEG frame), WAV, Ogg or FLAC. Twelve bytes are enough.
    static bool isAudio(std::string_view head) {
        auto at = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
        if (head.starts_with("ID3") || head.starts_with("OggS") || head.starts_with("fLaC")) return true;
        if (head.size() >= 2 && at(0) == 0xFF && (at(1) & 0xE0) == 0xE0) return true;
        return head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WAVE";
    }
};

} // namespace vellorin
