/*
 * Stands in for the microphone and the loudspeaker so that a walk can run without either. The ears
 * take answers from a queue and the audio stores clip bytes, in the order in which the walk calls
 * them.
 */
#include "live/walk/ScriptedWalk.hpp"

#include <QFile>

namespace vellorin {

ScriptedEars::ScriptedEars(std::vector<std::string> answers) : answers(answers.begin(), answers.end()) {}

QCoro::Task<> ScriptedEars::expect(std::set<std::string>) { co_return; }

QCoro::Task<ListenResult> ScriptedEars::listen(std::optional<std::string>, Duration, Duration maxDuration,
                                               Duration noSpeechTimeout, std::optional<Duration> wordsBy, OnUpdate,
                                               WhileSpeaking whileSpeaking, InterruptIf, std::stop_token stop) {
    // The tutor's line is let finish before an answer is taken, as a reply after a verdict would
    // be.
    if (whileSpeaking) co_await whileSpeaking(stop);
    std::string transcript = "on arrête";
    {
        std::lock_guard guard(lock);
        ++listens;
        // A listen with `wordsBy` still counts and still uses up an answer, but adds no window.
        if (!wordsBy) answerWindows.push_back({noSpeechTimeout, maxDuration});
        if (!answers.empty()) {
            transcript = answers.front();
            answers.pop_front();
        }
    }
    co_return ListenResult{transcript, 1.5, 2.0, false, true};
}

int ScriptedEars::count() const {
    std::lock_guard guard(lock);
    return listens;
}

std::vector<ScriptedEars::AnswerWindow> ScriptedEars::windows() const {
    std::lock_guard guard(lock);
    return answerWindows;
}

QCoro::Task<> SilentAudio::play(std::filesystem::path url) {
    QFile file(QString::fromStdString(url.string()));
    played.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no such clip)"));
    co_return;
}

} // namespace vellorin
