// The walk engine: one hands-free voice review from the first question to the
// close report. It builds the queue, asks each card aloud, hears the answer,
// has the tutor service grade it, records the review, speaks the verdict,
// listens for a short reply (keep, stop, dig in), puts cards that fall due
// again within 1,200 s back into the walk, and closes with a report.
//
// States: idle (no task) -> running (start(): task present, audio held) ->
// the loop ends (audio released, phase finished or failed) -> close report
// (task still present) -> ended (no task); start() may run another walk.
// stop() at any point shows finished(n) at once; the task notices, runs its
// ending and the report, and clears itself. Everything runs on the main
// thread; only the talk trigger is read off it, under its lock. The walk
// never ends by throwing: every error becomes an end reason, a failure and
// the failed phase, and the report is sent as usual.
#pragma once

#include "core/base/Diag.hpp"
#include "core/content/LanguageGuide.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/client/WalkSignal.hpp"
#include "live/dive/DiveSession.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "live/walk/TutorPreparer.hpp"
#include "live/walk/WalkClock.hpp"
#include "live/walk/WalkEars.hpp"
#include "live/walk/WalkService.hpp"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vellorin {

class SyncManager;

// The walk's own error: it found no loaded collection.
class TutorError : public std::runtime_error {
public:
    enum class Kind { noCards };
    static TutorError noCards();
    Kind kind = Kind::noCards;

private:
    using std::runtime_error::runtime_error;
};

class TutorEngine : public QObject, public TutorRules {
    Q_OBJECT
public:
    struct Phase {
        enum class Kind { preparing, listening, finished, failed, idle, asking, grading, feedback, diving };
        Kind kind = Kind::idle;
        std::string text; // preparing: what is awaited; listening: the words so far; failed: the error
        int reviewed = 0; // finished

        static Phase preparing(std::string text) { return {Kind::preparing, std::move(text), 0}; }
        static Phase listening(std::string partial) { return {Kind::listening, std::move(partial), 0}; }
        static Phase finished(int reviewed) { return {Kind::finished, {}, reviewed}; }
        static Phase failed(std::string text) { return {Kind::failed, std::move(text), 0}; }
        static Phase of(Kind kind) { return {kind, {}, 0}; }
        bool operator==(const Phase&) const = default;
    };

    // One graded answer of this walk, as the recap lists it.
    struct Result {
        BundleCard card;
        std::string question;
        std::string transcript;
        GradeOutcome outcome;
        double entryTs = 0; // the entry in force: the walk's own, then the latest correction
        Grade grade = Grade::again;
        std::string interval;
        double originalTs = 0;
        double id() const { return originalTs; }
    };

    // A card whose answer was heard twice as nothing expected and never graded since: no review was recorded for it.
    struct NotHeard {
        BundleCard card;
        std::string question;
        bool comesBack = false; // asked once more at the end of the walk
    };

    // Which card's pictures the screen shows, and of which side.
    struct PictureMoment {
        CardID card;
        bool answered = false;
        bool operator==(const PictureMoment&) const = default;
    };

    enum class DiveOutcome { talked, failed, skipped, stop, walkStopping };

    // What conversations inside the walk need; none: the walk offers none.
    struct Dives {
        std::shared_ptr<DiveLibrary> library;
        DiveContext::ImageFile imageFile;
        // What each conversation is built over; the default is the application's.
        std::optional<DiveSession::Parts> parts;
    };

    using EarsFactory = std::function<QCoro::Task<std::shared_ptr<WalkEars>>()>;
    struct Service {
        std::shared_ptr<WalkService> client;
        std::shared_ptr<TutorPreparer> preparer;
        EarsFactory ears; // empty: the walk opens the microphone itself
    };
    using ServiceFactory = std::function<QCoro::Task<Service>(const Store&, const LanguageGuide&)>;

    // The seams the application fills in itself; tests and self-tests give theirs.
    struct Parts {
        std::shared_ptr<WalkClock> clock = WalkClock::system();
        // Where the walk's speech cache and side files live; none: Config::supportDirectory().
        std::optional<std::filesystem::path> supportDir;
        // Whose mnemonics the walk speaks; none: the process-wide sync manager.
        const SyncManager* sync = nullptr;
        // The service and microphone used when the walk is given no service
        // factory, or a service without ears. Without a service the walk asks
        // the application's client and prepares its questions over it.
        ServiceFactory applicationService;
        EarsFactory microphone;
    };

    TutorEngine(ReviewRecorder& model, std::shared_ptr<TutorAudio> audio, std::optional<std::string> deck,
                std::optional<std::string> introduction, std::optional<Dives> dives, ServiceFactory service,
                Parts parts, QObject* parent = nullptr);
    ~TutorEngine() override;

    void start();
    void stop();
    void askToTalk();
    // Corrects the grade of one recap row. The line is written at once; the task
    // ends false (with a diagnostics line) when it could not be, and true once the
    // collection read back holds it and the row shows the new grade. Refused while
    // another correction is read back. `override` is a keyword here.
    QCoro::Task<bool> overrideGrade(int index, Grade grade);
    bool correcting() const { return correcting_; }

    // Resolves when the running walk (with its close report) has ended; at once when none runs.
    QCoro::Task<> finished();

    // --- Observed state ----------------------------------------------------------

    const Phase& phase() const { return phase_; }
    int index() const { return index_; }
    int total() const { return total_; }
    const std::optional<BundleCard>& current() const { return current_; }
    const std::string& question() const { return question_; }
    const std::string& transcript() const { return transcript_; }
    const std::optional<GradeOutcome>& outcome() const { return outcome_; }
    // The grade shown, 1 to 4; 0 before the first answer.
    int grade() const { return grade_; }
    const std::string& interval() const { return interval_; }
    const std::vector<Result>& results() const { return results_; }
    // The cards left ungraded so far because their answers were not heard.
    const std::vector<NotHeard>& notHeard() const { return notHeard_; }
    // How many times each card was asked in this walk, asked again included.
    const std::map<int64_t, int>& asks() const { return asks_; }
    static constexpr int mostAsks = 3;
    const std::vector<BundleCard>& queue() const { return queue_; }
    bool running() const { return running_; }
    bool audioReleased() const { return audioReleased_; }
    // The last line played showed that nothing can sound here.
    bool soundUnavailable() const { return soundUnavailable_; }
    // The disk refused to confirm it keeps lines written since this walk's first answer.
    bool diskUnconfirmed() const { return diskUnconfirmed_; }
    bool verdictOpen() const { return verdictOpen_; }
    bool talkRequested() const { return talkRequested_; }
    // The walk can open conversations (and offers the talk button).
    bool offersDives() const { return dives.has_value(); }
    const std::optional<Dives>& conversations() const { return dives; }
    // Present while a card is asked, heard, graded, told or talked about.
    std::optional<PictureMoment> pictureMoment() const;
    const std::set<int64_t>& dived() const { return dived_; }
    const std::vector<int64_t>& kept() const { return kept_; }
    // The conversation held inside the walk, while it is held.
    const std::shared_ptr<DiveSession>& dive() const { return dive_; }

    // The close report of the last walk, as it was handed to the service.
    const std::optional<WalkService::Close>& lastReport() const { return lastReport_; }

    static bool isMomentary(std::exception_ptr error, const WalkService* service);
    // The languages the queue's cards are answered in, one code each.
    static std::set<std::string> answerLanguages(const std::vector<BundleCard>& queue, const LanguageGuide& guide);

    // The walk's one more try: a step that fails on a hiccup (`momentary`)
    // while the walk is `live` is logged, `onRetry` is told, and after `pause`
    // the step runs once more; any other failure, or one while stopping, is thrown.
    struct Retry {
        std::function<bool()> live;
        std::function<bool(std::exception_ptr)> momentary;
        std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
        std::function<void()> onRetry;
    };
    template <typename T>
    static QCoro::Task<T> persisting(std::string name, std::chrono::milliseconds pause, Retry retry,
                                     std::function<QCoro::Task<T>()> step) {
        std::optional<T> value;
        std::exception_ptr first;
        try {
            QCoro::Task<T> trying = step();
            value = co_await std::move(trying);
        } catch (...) {
            first = std::current_exception();
        }
        if (value) co_return std::move(*value);
        if (!retry.momentary(first) || !retry.live()) std::rethrow_exception(first);
        if (retry.onRetry) retry.onRetry();
        Diag::log("tutor: " + name + " failed (" + describe(first) + ") \u2014 trying once more");
        QCoro::Task<> sleeping = retry.sleep(pause);
        co_await std::move(sleeping);
        if (!retry.live()) std::rethrow_exception(first);
        QCoro::Task<T> again = step();
        T second = co_await std::move(again);
        co_return second;
    }
    // An error's own text, "unknown error" when it has none.
    static std::string describe(std::exception_ptr error);

signals:
    // Any observed property changed (a value equal to the old one notifies nothing,
    // except the card, outcome, results and queue, which notify on every write).
    void changed();

private:
    struct Tally;
    struct Turn;
    struct TalkTrigger {
        std::mutex lock;
        bool triggered = false;
    };

    QCoro::Task<> run();
    QCoro::Task<> walk(Tally& tally);
    QCoro::Task<> cardLoop(Tally& tally);
    QCoro::Task<> endOfQueue(Tally& tally, int reviewed);
    // Says the closing line, when it can be made, with the ears muted, then closes them.
    QCoro::Task<> endWithLine(Tally& tally, WalkLine closing);
    QCoro::Task<> errorEnding(Tally& tally, std::exception_ptr error);
    void closingStep();
    static QCoro::Task<> warmFixedLines(std::shared_ptr<TutorPreparer> preparer);
    QCoro::Task<> startUp(Tally& tally);

    template <typename T>
    QCoro::Task<T> persisting(std::string name, std::chrono::milliseconds pause, Tally& tally,
                              std::function<QCoro::Task<T>()> step);
    // Plays a line and keeps soundUnavailable up to date.
    QCoro::Task<> playLine(std::filesystem::path url);
    // Plays a line with the ears muted, unmuting them `after` once it ended.
    QCoro::Task<> playMuted(std::filesystem::path url, Tally& tally, std::chrono::milliseconds after);
    QCoro::Task<> playVerdict(std::filesystem::path url, std::shared_ptr<WalkEars> listener,
                              std::shared_ptr<WalkSignal> done);
    void resettle(const BundleCard& card);
    // A card heard at last, or not heard again, is listed no more as it was.
    void forgetNotHeard(CardID card);
    QCoro::Task<DiveOutcome> converse(BundleCard card, std::string said, std::string verdict, std::string asked,
                                      std::string intro, Tally& tally);
    QCoro::Task<> say(std::string text, Tally& tally);
    // Asks the card again after an answer not heard; false once the walk ends meanwhile (the engine gone or stopped).
    QCoro::Task<bool> askAgain(Tally& tally);
    QCoro::Task<> pause(std::chrono::milliseconds duration);

    bool cancelled() const { return stopSource_.stop_requested(); }
    bool stoppingOrCancelled() const { return stopping_ || cancelled(); }

    void setPhase(Phase phase);
    void setIndex(int index);
    void setTotal(int total);
    void setText(std::string& field, std::string value);
    void notify() { emit changed(); }

    ReviewRecorder& model;
    const std::shared_ptr<TutorAudio> audio;
    const std::optional<std::string> deck;
    const std::optional<Dives> dives;
    const ServiceFactory service;
    const std::optional<std::string> introduction;
    const Parts parts;

    Phase phase_;
    int index_ = 0;
    int total_ = 0;
    std::optional<BundleCard> current_;
    std::string question_;
    std::string transcript_;
    std::optional<GradeOutcome> outcome_;
    int grade_ = 0;
    std::string interval_;
    std::vector<Result> results_;
    std::vector<NotHeard> notHeard_;
    std::map<int64_t, int> asks_;
    std::vector<BundleCard> queue_;
    bool running_ = false;
    bool correcting_ = false;
    bool stopping_ = false;
    bool audioReleased_ = true;
    bool soundUnavailable_ = false;
    bool diskUnconfirmed_ = false;
    std::set<int64_t> dived_;
    std::vector<int64_t> kept_;
    std::shared_ptr<DiveSession> dive_;
    int offers_ = 0;
    std::set<int64_t> offered_;
    bool talkRequested_ = false;
    const std::shared_ptr<TalkTrigger> talkTrigger_ = std::make_shared<TalkTrigger>();
    bool verdictPlayed_ = false;
    bool verdictOpen_ = false;

    std::stop_source stopSource_;
    std::shared_ptr<WalkSignal> ended_;
    std::optional<WalkService::Close> lastReport_;
};

} // namespace vellorin
