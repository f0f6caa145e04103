// What crosses the conversation socket: the opening message with the card as
// the teacher sees it, the close request, and the service's messages turned
// into events. Audio travels as binary frames of 16-bit mono PCM at 24 kHz.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct BundleCard;
struct Store;

// What the link reports to the session, from going live to the one final event.
struct DiveEvent {
    enum class Kind { ready, teacherAudio, teacherText, learnerText, ended, failed, researching, researched, wrapping };
    Kind kind = Kind::ready;
    QByteArray audio;                   // teacherAudio
    std::string text;                   // teacherText, learnerText: the delta; ended: the reason; failed: the message
    std::optional<int64_t> seconds;     // ended
    std::optional<std::string> code;    // failed

    static DiveEvent ready() { return {}; }
    static DiveEvent teacherAudio(QByteArray bytes) { return {Kind::teacherAudio, std::move(bytes), {}, {}, {}}; }
    static DiveEvent teacherText(std::string delta) { return {Kind::teacherText, {}, std::move(delta), {}, {}}; }
    static DiveEvent learnerText(std::string delta) { return {Kind::learnerText, {}, std::move(delta), {}, {}}; }
    static DiveEvent ended(std::string reason, std::optional<int64_t> seconds) {
        return {Kind::ended, {}, std::move(reason), seconds, {}};
    }
    static DiveEvent failed(std::string message, std::optional<std::string> code) {
        return {Kind::failed, {}, std::move(message), {}, std::move(code)};
    }
    static DiveEvent of(Kind kind) { return {kind, {}, {}, {}, {}}; }
    bool isFinal() const { return kind == Kind::ended || kind == Kind::failed; }
    bool operator==(const DiveEvent&) const = default;
};

// The card as the teacher sees it.
struct DiveCard {
    struct Field {
        std::string name;
        std::string value;
        bool operator==(const Field&) const = default;
    };
    std::string deck;
    std::string notetype;
    std::string question;
    std::string answer;
    std::vector<Field> fields;
    int64_t lapses = 0;
    int64_t priorReviews = 0;
    bool isNew = false;
    std::vector<std::string> mistakes;
    std::vector<std::string> earlier;
    std::optional<std::string> language;
    std::optional<std::string> answerLanguage;
    bool operator==(const DiveCard&) const = default;

    // The card, its history and the learner's earlier words, every text
    // bounded; reads the merged review logs, so never on the main thread.
    static DiveCard build(const BundleCard& card, const Store& store, const std::vector<std::string>& earlier);
    // The card gives the teacher something to talk about.
    static bool hasWords(const BundleCard& card, const Store& store);
};

// The walk moment a conversation was opened in.
struct DiveWalk {
    std::string said;
    std::string verdict; // "correct", "partial" or "wrong"
    std::string asked;
    bool operator==(const DiveWalk&) const = default;

    // White space runs made single spaces and cut to 300 characters; any
    // verdict but "correct" and "partial" becomes "wrong".
    static DiveWalk make(std::string_view said, std::string_view verdict, std::string_view asked);
};

namespace DiveProtocol {

// Audio on the wire: 16-bit little-endian mono PCM at 24 kHz, 100 ms a chunk.
inline constexpr int sampleRate = 24000;
inline constexpr int chunkBytes = 4800;
// The largest message the client takes from the service.
inline constexpr int64_t maxIncomingMessage = 4 * 1024 * 1024;
// The most one conversation holds: its transcript text, the teacher's voice
// received ahead of its playing, and the bytes waiting unsent (answers to its pings among them).
inline constexpr int64_t maxConversationText = 1024 * 1024;
inline constexpr int64_t maxVoiceAheadSeconds = 120;
inline constexpr int64_t maxUnsent = 16 * 1024 * 1024;

// The "dive.start" text; `image` is JPEG bytes. Throws JsonWriteError.
std::string start(const DiveCard& card, const std::optional<QByteArray>& image, std::string_view language,
                  const std::optional<DiveWalk>& walk);
// {"type":"dive.end"}
std::string end();
// One text frame of the service as an event; none when it is unreadable or unknown.
std::optional<DiveEvent> parse(std::string_view text);

} // namespace DiveProtocol
} // namespace vellorin
