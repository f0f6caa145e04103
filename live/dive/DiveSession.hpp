// One deep dive: a live spoken conversation with the teacher about one card.
// The session owns the conversation audio, the link and its events, the
// media remote controls, the 0.2 s ticker and the transcript, and saves the
// finished conversation once through the conversation library.
//
// Phases: connecting -> live -> ending -> ended, with failed reachable from
// connecting, live and ending; ended and failed are final, and entering one
// always tears down (ticker, closer, link, audio, remote controls) and saves
// what was said, exactly once, whatever ended it. Everything runs on the main
// thread; microphone chunks go from the audio's thread straight to the link.
#pragma once

#include "core/store/Store.hpp"
#include "live/dive/DiveAudio.hpp"
#include "live/dive/DiveContext.hpp"
#include "live/dive/DiveLink.hpp"
#include "live/dive/DivePhrases.hpp"
#include "live/dive/DiveRemote.hpp"
#include "live/dive/DiveStore.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class SpeechListener;
class VeruduvaClient;

class DiveSession : public QObject, public DivePhrases, public std::enable_shared_from_this<DiveSession> {
    Q_OBJECT
public:
    enum class Phase { connecting, live, ending, ended, failed };
    enum class Role { teacher, learner };
    enum class Ending { learner, goodbye, idle, limit, remote, interrupted, connection, error, model, next, stop };
    static std::string_view text(Ending ending);
    static std::string_view text(Role role);
    // Exact, case-sensitive; any other text gives none.
    static std::optional<Ending> ending(std::string_view text);

    struct Turn {
        int id = 0;
        Role role = Role::teacher;
        std::string text;
        bool final = false;
        bool operator==(const Turn&) const = default;
    };

    // The walk's speech listener, which the audio may borrow; none: the
    // audio opens its own echo-cancelled microphone.
    struct Microphone {
        std::shared_ptr<SpeechListener> walk;
        static Microphone own() { return {}; }
    };

    // What the session is built over; tests give their own.
    struct Parts {
        std::function<std::shared_ptr<VeruduvaClient>()> client;                         // default: the application's
        std::function<std::shared_ptr<DiveLink>(std::shared_ptr<VeruduvaClient>)> link; // default: ProxyDiveLink
        DiveAudio::Dependencies audio;
        std::function<QCoro::Task<bool>()> microphoneAllowed; // default: a sound server with a source
        std::shared_ptr<DiveRemote> remote;                  // default: the desktop's media controls
        std::shared_ptr<SpeechClock> clock = SpeechClock::system();
        std::function<double()> wallClock;                   // Unix seconds; default: the system's
        std::chrono::milliseconds tickEvery{200};
        std::chrono::milliseconds closerAfter{10000};
    };

    DiveSession(BundleCard card, std::shared_ptr<const Store> store, std::shared_ptr<DiveLibrary> library,
                DiveContext::ImageFile imageFile, std::optional<DiveWalk> walk, Microphone microphone);
    DiveSession(BundleCard card, std::shared_ptr<const Store> store, std::shared_ptr<DiveLibrary> library,
                DiveContext::ImageFile imageFile, std::optional<DiveWalk> walk, Microphone microphone, Parts parts);
    ~DiveSession() override;

    // Made with std::make_shared: a started conversation keeps itself alive
    // until its event stream has ended.

    // Opens the conversation; only the first call acts.
    void start();
    // Ends politely: the service gets up to 10 s to close it.
    void end(Ending by);
    // Ends at once.
    void hangUp(Ending by);
    void toggleMute();
    // The walk's tutor speaks over the conversation.
    void holdFloor();
    void releaseFloor();

    // --- Observed state -------------------------------------------------------------
    const QUuid& id() const { return id_; }
    const BundleCard& card() const { return card_; }
    const std::string& question() const { return question_; }
    const std::string& answer() const { return answer_; }
    const std::vector<DiveRecord>& earlier() const { return earlier_; }
    const std::optional<DiveWalk>& walk() const { return walk_; }
    Phase phase() const { return phase_; }
    const std::vector<Turn>& turns() const { return turns_; }
    int transcriptVersion() const { return transcriptVersion_; }
    bool teacherSpeaking() const { return teacherSpeaking_; }
    bool learnerSpeaking() const { return learnerSpeaking_; }
    float micLevel() const { return micLevel_; }
    bool muted() const { return muted_; }
    bool researching() const { return researching_; }
    bool wrapping() const { return wrapping_; }
    const std::optional<std::string>& problem() const { return problem_; }
    int elapsed() const { return elapsed_; }
    std::optional<Ending> endedBy() const { return endedBy_; }
    const std::optional<std::string>& problemCode() const { return problemCode_; }
    // The service declared the conversation ready.
    bool grant() const { return startedAt_.has_value(); }
    bool holdingFloor() const { return holdingFloor_; }

    std::string statusLine() const;
    std::string clockLine() const;
    std::string endLine() const;

    // One round of the ticker's rules (run every 0.2 s while open).
    void tick();
    // The conversation's audio while it is open (tests feed its microphone).
    DiveAudio* audio() const { return audio_.get(); }

signals:
    void changed();

private:
    QCoro::Task<> begin();
    void handle(const DiveEvent& event);
    void append(const std::string& delta, Role role);
    void finish(Ending by, std::optional<int64_t> seconds);
    void fail(const std::string& message);
    void teardown();
    void save();
    void claimControls();
    void releaseControls();
    std::unique_ptr<DiveAudio> openAudio(std::shared_ptr<DiveLink> link);
    bool ended() const { return phase_ == Phase::ended || phase_ == Phase::failed; }
    void setPhase(Phase phase);
    template <typename T> void set(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        emit changed();
    }
    double wallNow() const;
    SpeechClock::TimePoint now() const { return parts.clock->now(); }

    const QUuid id_ = QUuid::createUuid();
    const BundleCard card_;
    const std::string question_;
    const std::string answer_;
    const std::vector<DiveRecord> earlier_;
    const std::optional<DiveWalk> walk_;
    Phase phase_ = Phase::connecting;
    std::vector<Turn> turns_;
    int transcriptVersion_ = 0;
    bool teacherSpeaking_ = false;
    bool learnerSpeaking_ = false;
    float micLevel_ = 0;
    bool muted_ = false;
    bool researching_ = false;
    bool wrapping_ = false;
    std::optional<std::string> problem_;
    int elapsed_ = 0;
    std::optional<Ending> endedBy_;
    std::optional<std::string> problemCode_;

    const std::shared_ptr<const Store> store;
    const std::shared_ptr<DiveLibrary> library;
    const DiveContext::ImageFile imageFile;
    std::unique_ptr<DiveAudio> audio_;
    std::shared_ptr<DiveLink> link;
    std::string modelLabel = "veruduva";
    std::optional<double> startedAt_;
    std::optional<SpeechClock::TimePoint> startedClock;
    std::optional<int64_t> serverSeconds;
    std::unique_ptr<QTimer> ticker;
    std::unique_ptr<QTimer> closer;
    bool begun = false;
    bool saved = false;
    // An ending is under way: its teardown can run the event loop (the sound server's output does as
    // it goes), and what runs there must not end the conversation a second time inside the first.
    bool closing = false;
    SpeechClock::TimePoint lastActivity;
    std::optional<SpeechClock::TimePoint> goodbyeSince;
    std::optional<SpeechClock::TimePoint> teacherQuietSince;
    std::optional<SpeechClock::TimePoint> lastLearnerDelta;
    std::optional<std::string> judgedLearnerText;
    bool heardTeacher = false;
    bool controlsClaimed = false;
    const Microphone microphone;
    bool holdingFloor_ = false;
    std::vector<QByteArray> heldAudio;
    std::vector<std::string> raw;
    std::vector<SpeechClock::TimePoint> created;
    std::map<Role, size_t> open;
    Parts parts;
};

} // namespace vellorin
