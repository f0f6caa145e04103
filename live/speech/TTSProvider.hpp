// A speech synthesizer: text in, audio bytes out, in one voice.
#pragma once

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <string>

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
};

} // namespace vellorin
