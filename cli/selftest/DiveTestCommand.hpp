// divetest: proves on this machine that conversations about a card work.
// Offline: the card and the walk moment go up in the service's shape, the
// phrase rules end, resume and stop where they must, the service's events
// are read, stored conversations merge once each, the microphone reaches the
// wire whole, and a conversation is offered only where the teacher has
// words. "audio": the conversation's own microphone and the walk's lent one
// on this machine's devices. "proxy": two spoken conversations with the
// tutor service at the configured address.
//
// Every check is one counted line; a broken property never stops the run.
// The run works in a sandbox folder that is gone afterwards, also after an
// interrupt.
#pragma once

#include "cli/command/Command.hpp"
#include "core/store/Store.hpp"
#include "live/dive/DiveAudio.hpp"
#include "live/dive/DivePhrases.hpp"
#include "live/dive/DiveProtocol.hpp"
#include "live/dive/DiveStore.hpp"

#include <QByteArray>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {
class DiveLink;
class VeruduvaClient;
} // namespace vellorin

namespace vellorin::CLI {

// The tallying check: name, detail, whether the property held.
using DiveCheck = std::function<void(const std::string& name, const std::string& detail, bool ok)>;

// Whether each microphone chunk a conversation handed out was all zero bytes.
struct ChunkLog {
    std::mutex lock;
    std::vector<bool> zeros;

    void take(const QByteArray& chunk);
    std::vector<bool> copy();
    size_t count();
};

// How many chunks a conversation's own microphone handed out, and the loudest.
struct Counter {
    std::mutex lock;
    int count = 0;
    double peakLevel = 0;

    void bump(const QByteArray& chunk);
    // The RMS of the chunk's 16-bit little-endian samples over 32767; 0 under two bytes.
    static double level(const QByteArray& chunk);
};

// What one live conversation sent back; the teacher's words before the
// learner begins to speak are her opening, those after it her answer.
struct LiveLog {
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::optional<Clock::time_point> readyAt;
    std::optional<Clock::time_point> askedAt;
    std::string opening;
    double openingSeconds = 0;
    std::string learner;
    std::string reply;
    std::optional<std::string> endReason;
    std::optional<int64_t> seconds;
    std::optional<std::string> failure;

    void take(const DiveEvent& event);
};

// The French art-history card every conversation check is about.
const DiveCard& diveFixture();
// The walk moment of a wrong answer followed by a question.
const DiveWalk& walkFixture();

// What the checks judge. The command uses the real ones; a test replaces one
// to break its property and see its line fail.
struct DiveSubjects {
    std::function<bool(std::string_view)> isGoodbye = [](std::string_view text) {
        return DivePhrases::isGoodbye(text);
    };
    std::function<DiveWalk(std::string_view, std::string_view, std::string_view)> makeWalk =
        [](std::string_view said, std::string_view verdict, std::string_view asked) {
            return DiveWalk::make(said, verdict, asked);
        };
    std::function<DiveStore(const std::filesystem::path&, const std::optional<std::filesystem::path>&)> loadStore =
        [](const std::filesystem::path& own, const std::optional<std::filesystem::path>& devices) {
            return DiveStore::load(own, devices);
        };
    // The engine and clock of the conversation audio that borrows the walk's microphone.
    std::function<DiveAudio::Dependencies()> lentAudio = [] { return DiveAudio::Dependencies(); };
    // Changes the audio route under a running conversation; done once the
    // conversation's engine has been rebuilt for it. A learner's devices are
    // not the command's to switch, so it rebuilds the engine as a route change
    // does; beside a sound server of its own a test switches the server's
    // default devices instead, and the engine must notice by itself.
    std::function<QCoro::Task<>(DiveAudio&)> changeRoute = [](DiveAudio& audio) -> QCoro::Task<> {
        audio.recoverFromConfigurationChange();
        co_return;
    };
    // Every wait of the live conversations is this fraction of its length.
    double timeScale = 1;
};

void offlineDiveChecks(const DiveCheck& check, const DiveSubjects& subjects = {});
void offlineWalkChecks(const DiveCheck& check, const DiveSubjects& subjects = {});
void microphoneReachesTheWire(const DiveCheck& check);
// Over the collection the application itself would load (read, never written).
void offeredOnlyWithWords(const DiveCheck& check);
// Over the collection `load` gives; a load that throws means there is none.
void offeredOnlyWithWords(const DiveCheck& check, const std::function<Store()>& load);
QCoro::Task<> audioSmoke(DiveCheck check, DiveSubjects subjects = {});
QCoro::Task<> borrowedAudioSmoke(DiveCheck check, DiveSubjects subjects = {});
// The text spoken by the service in French, as wire audio; none on any failure.
QCoro::Task<std::optional<QByteArray>> synthesize(std::string text, std::shared_ptr<VeruduvaClient> client);
QCoro::Task<> liveConversation(std::shared_ptr<DiveLink> link, std::shared_ptr<VeruduvaClient> client,
                               DiveCheck check, double timeScale = 1);
QCoro::Task<> liveWalkConversation(std::shared_ptr<DiveLink> link, DiveCheck check, double timeScale = 1);

// The command. Throws UnknownCommand for a mode word it does not know, before
// anything is made, and TestFailure when a check failed or none ran.
void diveTest(const Words& words, std::ostream& out, const DiveSubjects& subjects);
void diveTest(const Words& words, std::ostream& out);

} // namespace vellorin::CLI
