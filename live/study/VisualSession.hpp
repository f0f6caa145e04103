// One on-screen study run over a deck (with its sub-decks) or the whole
// collection: the day's queue, the card on screen, whether its answer shows,
// the answers given and a short undo list.
//
// The session schedules nothing itself: the Store schedules and counts, the
// queue is the engine's study-session queue, and every change to the
// collection goes through the review recorder.
//
// Invariants: `current()` is empty exactly when `finished()`; the card on
// screen stays queued until it is answered, dropped or deleted; the undo list
// holds at most one answer, and then as its first element, so only the latest
// answer can be undone, after the deletions made since it (newest first).
//
// States: question shown -> answer shown (the screen reveals) -> next card's
// question, or finished; undo returns from any state to a card. Main thread
// only. A deletion or an undo writes its line at once and reads the
// collection back, off the main thread where the recorder can, and lines the
// queue up again there after a deletion or its undo: the run is busy till
// then, refusing every change meanwhile, and takes the change as a recorder
// that reads at once gives it before the call returns. Failures of the
// recorder change nothing here: they go to the diagnostics log and to
// `notice`, for the screen to show.
#pragma once

#include "core/collection/Grade.hpp"
#include "core/store/Store.hpp"
#include "core/store/StoreSnapshot.hpp"
#include "engine/AnkiQueue.hpp"
#include "live/study/ReviewRecorder.hpp"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vellorin {

class VisualSession : public QObject {
    Q_OBJECT
public:
    // The colour class of a card in the counts.
    enum class Kind { new_, learning, review };
    struct Counts {
        int64_t new_ = 0;
        int64_t learning = 0;
        int64_t review = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    // Unix seconds; the system clock when empty.
    using Clock = std::function<double()>;

    static constexpr double learnAhead = 1'200.0;

    // No session without a collection, or when nothing is to be studied.
    // `model` outlives the session.
    static std::unique_ptr<VisualSession> make(std::optional<std::string> deck, StudyScope scope,
                                               ReviewRecorder& model, Clock clock = {});
    ~VisualSession() override;

    // A run's queue lined up before the run starts, off the main thread: it
    // takes `collection` there and keeps none of it. Its first card is the
    // one the run would show now. None when nothing is to be studied.
    class Ahead;
    static std::shared_ptr<Ahead> lineUpAhead(std::optional<std::string> deck, StudyScope scope,
                                              StoreSnapshot collection, double now);
    // As `make`, from `ahead` when it was lined up from the collection the
    // model holds, for the same deck and scope and on the same collection
    // day (the queue is the same then); otherwise lined up anew. The caller
    // drops `ahead` once the collection changes in place; the run takes its cards.
    static std::unique_ptr<VisualSession> make(std::optional<std::string> deck, StudyScope scope,
                                               ReviewRecorder& model, Ahead&& ahead, Clock clock = {});

    const std::optional<std::string>& deck() const { return deck_; }
    StudyScope scope() const { return scope_; }
    ReviewRecorder& model() const { return model_; }

    const std::optional<BundleCard>& current() const { return current_; }
    bool revealed() const { return revealed_; }
    void setRevealed(bool revealed);
    bool finished() const { return finished_; }
    // Answers given in this run, less those undone.
    int64_t reviewed() const { return reviewed_; }
    bool canUndo() const { return !undoable_.empty(); }
    // A deletion or an undo is being read back.
    bool busy() const { return busy_; }

    // Records the answer to the card on screen; only once its answer shows.
    void grade(Grade grade);
    // Retires the card on screen; false when there is none, the run is busy or
    // the line could not be written. The card leaves the run once read back.
    bool deleteCurrent();
    // Reverses the latest deletion made since the last answer, else that answer.
    void undo();
    // The card the next undo brings back, when that undo reverses a deletion.
    std::optional<BundleCard> undoesDeletion() const;
    // Takes the card on screen out of the run, recording nothing.
    void dropCurrent();
    // Takes fresh card values from the Store after an edit elsewhere; once
    // the read back is over when the run is busy.
    void refreshFromStore();
    // The next n cards after the one on screen.
    std::vector<BundleCard> upcoming(size_t n) const;
    Kind kind(const BundleCard& card) const;
    // The cards left in the run by kind, the card on screen included.
    Counts remainingCounts() const;

    // For the self-tests and the counts: the run's queue as it stands.
    const fsrs::AnkiQueue::Session& queue() const { return queue_; }

signals:
    // Any observed field changed: the card, its side, the counts or the undo list.
    void changed();
    // A change could not be written; a short text for the learner.
    void notice(const QString& text);

private:
    struct Graded {
        BundleCard card;
        ReviewLogEntry entry;
        bool fromLearning;
    };
    struct Deleted {
        BundleCard card;
        bool fromLearning;
        bool revealed;
    };
    using Undoable = std::variant<Graded, Deleted>;
    // The run's cards by id: read where they lie in the card list of the
    // collection they were lined up from, which the run shares (copying the
    // thousands of a large collection's queue took tens of milliseconds of a
    // run's start), or the run's own copies of cards taken in since.
    class RunCards {
    public:
        RunCards() = default;
        // The cards of the lists, which lie in `store`'s cards.
        RunCards(const Store& store, const Store::StudyQueueCards& lists);
        const BundleCard* find(int64_t id) const;
        // A copy of the card, over what was held for its id.
        void keep(const BundleCard& card);
        // Takes `fresh`'s cards over these, keeping copies of the others;
        // `fresh` is left with what was held before, to be let go of.
        void takeIn(RunCards& fresh);
        // The same ids, each read in `store` where it holds it.
        RunCards readIn(const Store& store) const;

    private:
        SharedVector<BundleCard> from_;
        std::unordered_map<int64_t, uint32_t> places_;
        std::unordered_map<int64_t, BundleCard> own_;
    };
    struct LinedUp {
        fsrs::AnkiQueue::Session queue;
        RunCards cards;
        double at = 0; // the moment it was lined up for
    };
    using Then = std::function<void(std::optional<LinedUp> linedUp)>;

    VisualSession(std::optional<std::string> deck, StudyScope scope, ReviewRecorder& model, Clock clock,
                  LinedUp linedUp);

    static LinedUp lineUp(const Store::StudyQueueCards& lists, const Store& store, double now);
    static int64_t repsOf(const BundleCard& card, const Store* store);
    double now() const;
    void advance();
    // Lines the queue up again from the Store the model holds, unless `linedUp` was, off the main thread.
    void lineUpAgain(std::optional<LinedUp> linedUp = std::nullopt);
    void drop(std::optional<LinedUp> linedUp);
    void undoDeletion(const Deleted& deleted);
    void undoAnswer(const Graded& graded);
    // The run once the collection holds the restore or the correction.
    void restore(const Deleted& deleted, std::optional<LinedUp> linedUp);
    void takeBack(const Graded& graded);
    void fail(const std::string& logLine, const QString& text);
    // Runs `write` busy; `then` once the collection holds its line, `failed` with the failure's text.
    // With `linesUp`, a collection read on the pool has the queue lined up there as well, for `then`:
    // beside the read where `write` passes the ReadAlong it is given on, else once it is published.
    // False when the write failed at once.
    bool readBack(std::function<QCoro::Task<void>(ReviewRecorder::ReadAlong)> write, bool linesUp, Then then,
                  std::function<void(const std::string& failure)> failed);
    void lineUpOnPool(Then then);
    // Ends the wait: `then`, and a refresh asked for meanwhile.
    void settle(const Then& then, std::optional<LinedUp> linedUp);

    std::optional<std::string> deck_;
    StudyScope scope_;
    ReviewRecorder& model_;
    Clock clock_;
    fsrs::AnkiQueue::Session queue_;
    RunCards cards_;
    std::optional<BundleCard> current_;
    bool currentFromLearning_ = false;
    bool revealed_ = false;
    double shownAt_ = 0; // when the card on screen was shown, for its answer's time
    bool finished_ = false;
    int64_t reviewed_ = 0;
    std::vector<Undoable> undoable_; // the last element is undone first
    bool busy_ = false;
    bool refreshWhenRead_ = false;
};

class VisualSession::Ahead {
public:
    const std::optional<std::string>& deck() const { return deck_; }
    StudyScope scope() const { return scope_; }
    const BundleCard& first() const { return first_; }
    // Whether it was lined up from `store`.
    bool from(const Store* store) const;

private:
    friend class VisualSession;
    std::optional<std::string> deck_;
    StudyScope scope_{};
    StoreSnapshot::Mark of_;
    int64_t day_ = 0;
    std::vector<fsrs::AnkiQueue::Session::Entry> learning_;
    std::vector<int64_t> main_;
    RunCards cards_;
    BundleCard first_;
};

} // namespace vellorin
