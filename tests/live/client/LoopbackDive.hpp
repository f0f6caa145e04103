// The conversation socket of the loopback stand-in: it takes the upgrade only
// with the accepted bearer token, answers "dive.start" with "dive.ready", a
// teacher line and its voice (16-bit mono PCM at 24 kHz), counts the
// learner's audio frames, and answers "dive.end" with "dive.ended". Scripted
// refusals of the upgrade and a scripted "dive.error" stand in for failures;
// the script can also make it stall, close mid-turn, send an oversized
// message, end the conversation itself, ignore "dive.end" or answer the
// learner's audio with a heard learner line and a teacher reply.
// Every socket closes when the stand-in stops.
#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::test {

class LoopbackDive : public QObject {
public:
    ~LoopbackDive() override;

    struct Upgrade {
        QString path;
        QByteArray authorization;
        QByteArray language; // x-veruduva-language
    };

    // The conversation's address, under any base path.
    static bool isConversation(const QHttpServerRequest& request);

    // Records the upgrade; 0 when it is taken, else the status that refuses it.
    int verdict(const QHttpServerRequest& request, const std::string& acceptedToken);
    // The refusal's reply, written where the upgrade was asked.
    static QByteArray refusal(int status);
    // Runs one accepted conversation until either side closes it.
    void take(std::unique_ptr<QWebSocket> socket);
    // Closes every open conversation.
    void closeAll();

    // Script: the statuses the next upgrades are refused with, in order.
    std::deque<int> refusals;
    // Script: "dive.start" is answered with "dive.error" of this message.
    std::optional<std::string> failAfterStart;
    struct Script {
        bool stall = false;             // "dive.start" is never answered
        bool closeMidTurn = false;      // the socket drops right after the first teacher line
        bool oversized = false;         // a 5 MiB text message follows the first teacher line
        bool ignoreEnd = false;         // "dive.end" is never answered
        std::optional<std::string> endsWith; // "dive.ended" of this reason after the first teacher line
        int64_t endSeconds = 42;
        // After this many learner frames: the learner line heard, then a teacher reply and its voice.
        int replyAfterFrames = 0;
        // The frames are counted from the first that carries sound, as a service hears him once he speaks.
        bool countFromSpeech = false;
        std::string heardLearner = "Why Myron?";
        std::string reply = "Because he cast it in bronze.";
        bool extraTeacherText = true;   // the opening line and its voice after "dive.ready"
        std::optional<std::string> opening; // the opening line, instead of one naming the card's question
        // The teacher's voice is her words spoken by espeak-ng, in 100 ms frames,
        // instead of the tone (which stays where espeak-ng is missing).
        bool spokenVoice = false;
    } script;
    std::vector<int> closeCodes; // close codes the client closed with

    std::vector<Upgrade> upgrades;        // every upgrade asked, in order
    std::vector<nlohmann::json> received; // every text message, parsed (null when not JSON)
    int audioFrames = 0;
    int64_t audioBytes = 0;

    // The teacher's voice sent after "dive.ready": 100 ms of a 440 Hz tone.
    static QByteArray teacherVoice();
    // The words spoken by espeak-ng as 16-bit mono PCM at 24 kHz; empty when it cannot be run.
    static QByteArray spoken(const std::string& words, bool english);

private:
    // The teacher's voice for these words, as the script asks: frames sent in order.
    std::vector<QByteArray> voiceFor(const std::string& words, bool english) const;
    std::vector<QPointer<QWebSocket>> open;
};

} // namespace vellorin::test
