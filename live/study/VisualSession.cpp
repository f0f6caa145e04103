/*
 * Moves one study run from card to card: make lines up a queue from the store, advance picks what
 * to show, and grade, a deletion or an undo leads on from there. An answer is recorded within the
 * call, while a deletion or an undo goes through readBack, which holds busy_ until the written
 * line has been read back. settle ends that wait, runs the continuation and then a postponed
 * refresh. Queue and cards travel together as a LinedUp, which lineUp may build on a pool thread
 * and lineUpAgain swaps in. Pool work gets copies of the run's fields, and its result is matched
 * to the model's collection before use.
 */
#include "live/study/VisualSession.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/store/DueQueries.hpp"
#include "core/store/StudyQueues.hpp"
#include "live/cards/ReleaseOnPool.hpp"
#include "live/study/ReviewRecorder.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace vellorin {

namespace {

// Where a run's queue is lined up off the main thread: one at a time, and not
// on the process-wide pool, which painting waits on.
QThreadPool& liningPool() {
    static QThreadPool* pool = lastingPool(1);
    return *pool;
}

} // namespace

std::unique_ptr<VisualSession> VisualSession::make(std::optional<std::string> deck, StudyScope scope,
                                                   ReviewRecorder& model, Clock clock) {
    const Store* store = model.store();
    if (!store) return nullptr;
    const double now = clock ? clock() : std::chrono::duration<double>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
    const Store::StudyQueueCards lists = StudyQueues(*store).studyQueueCards(deck, now, scope);
    if (lists.learning.empty() && lists.main.empty()) return nullptr;
    LinedUp linedUp = lineUp(lists, *store, now);
    std::unique_ptr<VisualSession> session(
        new VisualSession(std::move(deck), scope, model, std::move(clock), std::move(linedUp)));
    // advance emits no signal, so the caller reads the first card from current() once it has the
    // session.
    session->advance();
    return session;
}

// Does the work of make without a ReviewRecorder, so it can run on another thread. The queue is
// taken apart into its learning and main lists, because the run builds its queue again with its
// own start time. A queue that yields no first card gives null, as empty lists do.
std::shared_ptr<VisualSession::Ahead> VisualSession::lineUpAhead(std::optional<std::string> deck,
                                                                 StudyScope scope, StoreSnapshot collection,
                                                                 double now) {
    const std::shared_ptr<const Store> store = collection.take();
    if (!store) return nullptr;
    const Store::StudyQueueCards lists = StudyQueues(*store).studyQueueCards(deck, now, scope);
    if (lists.learning.empty() && lists.main.empty()) return nullptr;
    LinedUp linedUp = lineUp(lists, *store, now);
    auto pick = linedUp.queue.next(now);
    const BundleCard* first = pick ? linedUp.cards.find(pick->id) : nullptr;
    if (!first) return nullptr;
    auto ahead = std::make_shared<Ahead>();
    ahead->deck_ = std::move(deck);
    ahead->scope_ = scope;
    // The mark ties the result to this collection without holding it; with the collection day it
    // lets make tell later whether the lists still apply.
    ahead->of_ = collection.mark();
    ahead->day_ = collectionDay(now, store->crt);
    ahead->first_ = *first;
    ahead->learning_ = linedUp.queue.learning();
    ahead->main_ = linedUp.queue.main();
    ahead->cards_ = std::move(linedUp.cards);
    return ahead;
}

bool VisualSession::Ahead::from(const Store* store) const {
    return of_.of(store);
}

std::unique_ptr<VisualSession> VisualSession::make(std::optional<std::string> deck, StudyScope scope,
                                                   ReviewRecorder& model, Ahead&& ahead, Clock clock) {
    const Store* store = model.store();
    const double now = clock ? clock() : std::chrono::duration<double>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count();
    // The order of the tests matters: store->crt is read only after the mark has matched the
    // store. deck is compared before it is moved on to either path.
    if (!ahead.from(store) || ahead.deck_ != deck || ahead.scope_ != scope ||
        ahead.day_ != collectionDay(now, store->crt))
        return make(std::move(deck), scope, model, std::move(clock));
    // The queue's cut-off is the moment the run starts, as in a run lined up now.
    LinedUp linedUp{fsrs::AnkiQueue::Session(std::move(ahead.learning_), std::move(ahead.main_), now, learnAhead),
                    std::move(ahead.cards_)};
    std::unique_ptr<VisualSession> session(
        new VisualSession(std::move(deck), scope, model, std::move(clock), std::move(linedUp)));
    session->advance();
    return session;
}

// linedUp.at is not kept: the first queue needs nothing more from it, and only lineUpAgain reads
// that field.
VisualSession::VisualSession(std::optional<std::string> deck, StudyScope scope, ReviewRecorder& model,
                             Clock clock, LinedUp linedUp)
    : deck_(std::move(deck)), scope_(scope), model_(model), clock_(std::move(clock)),
      queue_(std::move(linedUp.queue)), cards_(std::move(linedUp.cards)) {
    // An answer's line is synced after the next card shows: a refusal comes later, and is told then.
    model_.whenSyncRefused(*this, [this] {
        // With no answer standing in this run there is nothing of it to warn about; answers taken
        // back by undo no longer count here.
        if (reviewed_ == 0) return;
        emit notice(inEnglish() ? QStringLiteral("Your latest answers are saved, but the disk did not confirm it "
                                                 "keeps them: a power cut now could lose them.")
                                : QStringLiteral("Tes dernières réponses sont enregistrées, mais le disque n’a pas "
                                                 "confirmé qu’il les garde\u00a0: une coupure de courant "
                                                 "maintenant pourrait les perdre."));
    });
}

VisualSession::~VisualSession() {
    // The run may hold the last of an earlier collection's cards: let go of off the main thread.
    releaseOnPool(liningPool(), std::make_shared<LinedUp>(LinedUp{std::move(queue_), std::move(cards_), 0}));
}

double VisualSession::now() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Adds the reviews counted through the store to the count the card carries itself: 3 there and 12
// on the card give 15. Without a store the result is 0, whatever the card carries.
int64_t VisualSession::repsOf(const BundleCard& card, const Store* store) {
    if (!store) return 0;
    return DueQueries(*store).reviewsHere(card) + card.reviews;
}

// Static and fed by its arguments alone, so it can run on a pool thread while the session goes on.
// `now` is both the queue's cut-off and the moment kept in `at`.
VisualSession::LinedUp VisualSession::lineUp(const Store::StudyQueueCards& lists, const Store& store, double now) {
    const DueQueries due(store);
    std::vector<fsrs::AnkiQueue::Session::Entry> entries;
    entries.reserve(lists.learning.size());
    for (const BundleCard* card : lists.learning) {
        const fsrs::FSRSCard* state = due.stateOf(*card);
        // An entry needs a due time, which comes from the state, so a learning card without one is
        // left out of the queue. RunCards still takes it, as it reads both lists in full.
        if (!state) continue;
        entries.push_back({card->cid, state->due, repsOf(*card, &store)});
    }
    std::vector<int64_t> main;
    main.reserve(lists.main.size());
    for (const BundleCard* card : lists.main)
        main.push_back(card->cid);
    return {fsrs::AnkiQueue::Session(std::move(entries), std::move(main), now, learnAhead), RunCards(store, lists),
            now};
}

// The collection may be read again under the run: the card list it shares
// stays as it was, as a Store changes its cards only in a list of its own.
VisualSession::RunCards::RunCards(const Store& store, const Store::StudyQueueCards& lists) : from_(store.cards) {
    places_.reserve(lists.learning.size() + lists.main.size());
    // A card is held as its offset in the shared array: one at first + 7 gets place 7. The
    // subtraction holds only for pointers into store.cards, which from_ shares. An id in both
    // lists keeps its first place.
    const BundleCard* first = from_.data();
    for (const auto* list : {&lists.learning, &lists.main})
        for (const BundleCard* card : *list)
            places_.try_emplace(card->cid, static_cast<uint32_t>(card - first));
}

// The run's own copies win over the shared list, and an id held in neither gives null. The pointer
// leads into own_ or from_, so don't keep it across takeIn or an assignment to these cards.
const BundleCard* VisualSession::RunCards::find(int64_t id) const {
    if (!own_.empty())
        if (auto own = own_.find(id); own != own_.end()) return &own->second;
    auto place = places_.find(id);
    return place == places_.end() ? nullptr : &from_[place->second];
}

void VisualSession::RunCards::keep(const BundleCard& card) { own_.insert_or_assign(card.cid, card); }

// Merges by precedence: what `fresh` holds, then the own copies here, then copies from the old
// shared list. With places {1, 2, 3} and own {4} here and places {1, 3, 5} in `fresh`, the result
// has places {1, 3, 5} and own {2, 4}. An id that dropped out of the new lists can thus still be
// found if it goes back into the queue.
void VisualSession::RunCards::takeIn(RunCards& fresh) {
    // Those `fresh` lacks are few: it lines up the same run again.
    std::unordered_map<int64_t, BundleCard> kept = std::move(fresh.own_);
    // An own copy whose id `fresh` places is passed over; kept, it would hide the newer value,
    // since find looks in own_ first.
    for (auto& [id, card] : own_)
        if (!fresh.places_.contains(id)) kept.try_emplace(id, std::move(card));
    // Must run before the swaps: the places index the old from_, and would point at other cards in
    // the new one.
    for (const auto& [id, place] : places_)
        if (!fresh.places_.contains(id) && !kept.contains(id)) kept.emplace(id, from_[place]);
    std::swap(from_, fresh.from_);
    std::swap(places_, fresh.places_);
    std::swap(own_, kept);
    fresh.own_ = std::move(kept);
}

VisualSession::RunCards VisualSession::RunCards::readIn(const Store& store) const {
    RunCards read;
    read.from_ = store.cards;
    const BundleCard* first = read.from_.data();
    // An id the store no longer has keeps its held value as a copy, so no id is lost. An id found
    // in both maps is read twice, and try_emplace makes the second time do nothing.
    const auto readOne = [&](int64_t id) {
        if (const BundleCard* card = store.card(id))
            read.places_.try_emplace(id, static_cast<uint32_t>(card - first));
        else if (const BundleCard* held = find(id))
            read.own_.try_emplace(id, *held);
    };
    read.places_.reserve(places_.size());
    for (const auto& [id, place] : places_)
        readOne(id);
    for (const auto& [id, card] : own_)
        readOne(id);
    return read;
}

void VisualSession::setRevealed(bool revealed) {
    // Refused while busy, since the outcome of the wait may change the card and its side; an
    // unchanged value emits nothing.
    if (revealed_ == revealed || busy_) return;
    revealed_ = revealed;
    emit changed();
}

// Shows the queue's next card with its question side up, or ends the run. It emits nothing:
// callers emit `changed` once their own fields are right too. finished_ is set only here, and
// cleared by restore and takeBack.
void VisualSession::advance() {
    revealed_ = false;
    const auto pick = queue_.next(now());
    // A pick whose card isn't held ends the run just as an empty queue does.
    const BundleCard* card = pick ? cards_.find(pick->id) : nullptr;
    if (card) {
        current_ = *card;
        currentFromLearning_ = pick->fromLearning;
        shownAt_ = now();
    } else {
        current_.reset();
        finished_ = true;
    }
}

// The log line carries the cause, the text is what the learner sees; the run's state isn't
// touched.
void VisualSession::fail(const std::string& logLine, const QString& text) {
    Diag::log(logLine);
    emit notice(text);
}

bool VisualSession::readBack(std::function<QCoro::Task<void>(ReviewRecorder::ReadAlong)> write, bool linesUp,
                             Then then, std::function<void(const std::string&)> failed) {
    // Set before the write starts, because `done` may run inside whenReadBack and settle clears
    // the flag. Set afterwards, it would stay true with nothing left to clear it.
    busy_ = true;
    // Becomes true only if the read is still going when whenReadBack returns. It tells `done`
    // whether it runs within the call or later, after the screen has been told of the wait.
    auto announced = std::make_shared<bool>(false);
    // The queue lined up beside the read, on the collection it publishes: no hand-off to another pool,
    // and none of the work its publication starts beside it.
    struct Beside {
        std::optional<LinedUp> linedUp;
        StoreSnapshot::Mark of;
    };
    // Shared by the work beside the read, which fills it, and `done`, which empties it; neither
    // has to outlive the other.
    auto beside = std::make_shared<Beside>();
    ReviewRecorder::ReadAlong along;
    if (linesUp) {
        // Deck, scope and time are copied here, on the main thread, so the work beside the read
        // touches no field of the session.
        along.run = [beside, deck = deck_, scope = scope_, at = now()](const Store& store) {
            try {
                // If this throws, linedUp stays empty and `done` turns to lineUpOnPool: the
                // written change stands, only the queue is built later.
                beside->linedUp = lineUp(StudyQueues(store).studyQueueCards(deck, at, scope), store, at);
            } catch (const std::exception& error) {
                Diag::log(std::string("visual queue failed beside the read: ") + error.what());
            }
        };
        along.published = [beside](const StoreSnapshot::Mark& of) { beside->of = of; };
    }
    auto done = [this, announced, linesUp, beside, then = std::move(then),
                 failed = std::move(failed)](std::optional<std::string> failure) {
        if (failure) {
            // `changed` follows a failure only when the busy state was announced, so that the
            // screen sees it end. A failure within the call was never preceded by that signal.
            const auto tell = [&](std::optional<LinedUp>) {
                failed(*failure);
                if (*announced) emit changed();
            };
            // A failure goes through settle too, which clears busy_ and runs a refresh that was
            // put off.
            settle(tell, std::nullopt);
        } else if (linesUp && *announced && beside->linedUp && beside->of.of(model_.store())) {
            // Reached only when the mark matches the collection the model holds now; a queue from
            // another one would be lined up again below.
            settle(then, std::exchange(beside->linedUp, std::nullopt));
        } else if (linesUp && *announced) {
            // Over a hundred milliseconds on a large collection: not on the main thread either.
            lineUpOnPool(then);
        } else {
            // Either no queue is wanted, or the read ended within the call. In the second case
            // `then` gets no queue, and lineUpAgain builds it at once on this thread.
            settle(then, std::nullopt);
        }
    };
    const bool written =
        whenReadBack(*this, [write = std::move(write), along = std::move(along)] { return write(along); }, std::move(done));
    // Still reading: the screen holds the run as it is till then.
    if (busy_) {
        *announced = true;
        emit changed();
    }
    return written;
}

// busy_ stays true during this work, so the run `then` will act on is the one left when the wait
// began.
void VisualSession::lineUpOnPool(Then then) {
    // Just after a publication the twin is still being copied: the run need not wait for it.
    StoreSnapshot collection = model_.briefSnapshot();
    // Taken before the collection is moved into the task: the task gives up the collection on the
    // pool, while the mark goes back to the main thread for the check.
    const StoreSnapshot::Mark read = collection.mark();
    liningPool().start([self = QPointer<VisualSession>(this), read, collection = std::move(collection),
                        deck = deck_, scope = scope_, at = now(), then = std::move(then)]() mutable {
        auto linedUp = std::make_shared<std::optional<LinedUp>>();
        try {
            // The collection is let go here, off the main thread.
            if (const std::shared_ptr<const Store> store = collection.take())
                *linedUp = lineUp(StudyQueues(*store).studyQueueCards(deck, at, scope), *store, at);
        } catch (const std::exception& error) {
            Diag::log(std::string("visual queue failed off the main thread: ") + error.what());
        }
        // Posted to the application object, so the rest runs on its thread. The QPointer is looked
        // into only there, not on the pool.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, read, linedUp, then = std::move(then)] {
                // The session may have been destroyed while the pool worked, and the QPointer is
                // null then.
                if (!self) return;
                // A load published meanwhile: lined up again from what it read.
                if (!read.of(self->model_.store())) linedUp->reset();
                // An empty result, after an exception, a missing store or a mismatch, is passed on
                // as it is: lineUpAgain then builds the queue itself.
                self->settle(then, std::move(*linedUp));
            },
            Qt::QueuedConnection);
    });
}

// busy_ falls first, since refreshFromStore would only put itself off again otherwise. The refresh
// comes after `then`, which still needs the card on screen that a refresh could drop. Several
// refreshes asked for during the wait run as one.
void VisualSession::settle(const Then& then, std::optional<LinedUp> linedUp) {
    busy_ = false;
    then(std::move(linedUp));
    if (std::exchange(refreshWhenRead_, false)) refreshFromStore();
}

void VisualSession::grade(Grade grade) {
    if (!revealed_ || !current_ || busy_) return;
    // A copy, because advance replaces current_ and the undo entry needs the card as it was before
    // the answer.
    const BundleCard card = *current_;
    const double at = now();
    // The same `at` stamps the entry, ends the answer time and goes to the queue, so the three
    // agree.
    ReviewLogEntry entry = ReviewLogEntry::make(at, card.id(), "visual", ReviewLogEntry::Source::self, grade);
    // From the question shown to the grade, as Anki's answer time counts it.
    if (at >= shownAt_)
        entry.total_ms = static_cast<int64_t>(std::min((at - shownAt_) * 1000, double(answerTimeCapMs)));
    fsrs::FSRSCard after;
    try {
        after = model_.record(entry);
    } catch (const std::exception& error) {
        fail(std::string("visual record failed: ") + error.what(),
             inEnglish() ? QStringLiteral("Your answer could not be saved: %1").arg(QString::fromUtf8(error.what()))
                       : QStringLiteral("Ta réponse n’a pas pu être enregistrée\u00a0: %1")
                             .arg(QString::fromUtf8(error.what())));
        // Nothing has changed yet: the card stays with its answer showing, and the grade can be
        // given again.
        return;
    }
    const Store* store = model_.store();
    const std::optional<double> requeueAt = store ? store->requeueTime(after, at) : std::nullopt;
    const BundleCard& fresh = store && store->card(card.cid) ? *store->card(card.cid) : card;
    // Must follow record, so that the counts read from the store come after the answer, and
    // precede advance, which asks this queue for the next card.
    queue_.answered(card.cid, requeueAt, repsOf(fresh, store), at);
    // Replaces the whole list: earlier deletions and the previous answer can no longer be undone.
    // currentFromLearning_ is read before advance overwrites it.
    undoable_.assign(1, Graded{card, entry, currentFromLearning_});
    reviewed_ += 1;
    advance();
    emit changed();
}

bool VisualSession::deleteCurrent() {
    if (!current_ || busy_) return false;
    // Taken before the write, since drop clears current_. The side shown is kept as well, so that
    // undo brings the card back just as it was.
    const Deleted deleted{*current_, currentFromLearning_, revealed_};
    return readBack([this, card = deleted.card.id()](ReviewRecorder::ReadAlong along) {
                        return model_.setRetiredThenRead(true, card, std::move(along));
                    },
                    true,
                    [this, deleted](std::optional<LinedUp> linedUp) {
                        // Listed only once the deletion is read back, and before drop, whose
                        // `changed` makes the screen ask what can be undone.
                        undoable_.push_back(deleted);
                        drop(std::move(linedUp));
                    },
                    [this](const std::string& failure) {
                        fail("card delete failed: " + failure,
                             inEnglish() ? QStringLiteral("The card could not be deleted.")
                                       : QStringLiteral("La carte n’a pas pu être supprimée."));
                    });
}

void VisualSession::dropCurrent() {
    if (!current_ || busy_) return;
    drop(std::nullopt);
}

// current_ is set on both ways in: dropCurrent tests it, and deleteCurrent tested it before a wait
// in which nothing may change it.
void VisualSession::drop(std::optional<LinedUp> linedUp) {
    const int64_t id = current_->cid;
    // Cleared before the queue is lined up again, because lineUpAgain puts the card on screen back
    // into the new queue.
    current_.reset();
    lineUpAgain(std::move(linedUp));
    // The new queue may still list the card, when it was dropped but not deleted; left in, it
    // could be picked again.
    queue_.remove(id);
    advance();
    emit changed();
}

// Swaps in a new queue and its cards, keeping the card on screen. Without a store the old queue
// stays. Without a ready queue, one is built here on the calling thread.
void VisualSession::lineUpAgain(std::optional<LinedUp> linedUp) {
    const Store* store = model_.store();
    if (!store) return;
    if (!linedUp) {
        const double at = now();
        linedUp = lineUp(StudyQueues(*store).studyQueueCards(deck_, at, scope_), *store, at);
    }
    LinedUp& fresh = *linedUp;
    const double at = fresh.at;
    queue_ = std::move(fresh.queue);
    // The values taken over go to `fresh`, freed with it.
    cards_.takeIn(fresh.cards);
    // The card on screen has to stay queued until it is answered, yet the new lists may lack it.
    // With no state in the store, it counts as due at the moment of lining up.
    if (current_) {
        auto state = store->states.find(current_->cid);
        const double due = state == store->states.end() ? at : state->second.due;
        queue_.restore(current_->cid, currentFromLearning_, due, repsOf(*current_, store));
    }
    // Thousands of cards on a large collection, or the last hold on an earlier
    // collection's cards: freed off the main thread.
    releaseOnPool(liningPool(), std::make_shared<LinedUp>(std::move(fresh)));
}

// The entry stays on the list until restore or takeBack removes it, after the write has succeeded.
// An undo that fails can therefore be tried again.
void VisualSession::undo() {
    if (undoable_.empty() || busy_) return;
    // Copied out: undoing changes the list.
    const Undoable last = undoable_.back();
    if (const auto* deleted = std::get_if<Deleted>(&last)) {
        undoDeletion(*deleted);
    } else {
        undoAnswer(std::get<Graded>(last));
    }
}

void VisualSession::undoDeletion(const Deleted& deleted) {
    readBack([this, card = deleted.card.id()](ReviewRecorder::ReadAlong along) {
                 return model_.setRetiredThenRead(false, card, std::move(along));
             },
             true,
             [this, deleted](std::optional<LinedUp> linedUp) { restore(deleted, std::move(linedUp)); },
             [this](const std::string& failure) {
                 fail("undo failed: the card could not be restored: " + failure,
                      inEnglish() ? QStringLiteral("The card could not be brought back.")
                                : QStringLiteral("La carte n’a pas pu être rétablie."));
             });
}

void VisualSession::restore(const Deleted& deleted, std::optional<LinedUp> linedUp) {
    const int64_t id = deleted.card.cid;
    // Still the entry being undone: the busy run took no other change meanwhile. `deleted` is the
    // continuation's own copy, so it outlives the entry.
    undoable_.pop_back();
    // Whatever card was on screen goes back into the queue here, so it isn't lost when the
    // restored one takes its place below.
    lineUpAgain(std::move(linedUp));
    const Store* store = model_.store();
    const BundleCard* stored = store ? store->card(id) : nullptr;
    const BundleCard fresh = stored ? *stored : deleted.card;
    // Comes after lineUpAgain so that this value stands over whatever takeIn left, and upcoming
    // can find the card later.
    cards_.keep(fresh);
    double due = now();
    if (store)
        if (auto state = store->states.find(id); state != store->states.end()) due = state->second.due;
    queue_.restore(id, deleted.fromLearning, due, repsOf(fresh, store));
    current_ = fresh;
    currentFromLearning_ = deleted.fromLearning;
    // The answer time starts afresh, leaving out the time the card was away.
    shownAt_ = now();
    revealed_ = deleted.revealed;
    finished_ = false;
    emit changed();
}

void VisualSession::undoAnswer(const Graded& graded) {
    // The undo is a further log entry, without a grade, that names the answer by its card id and
    // time.
    const ReviewLogEntry correction =
        ReviewLogEntry::correction(now(), graded.entry.card_id, "visual", std::nullopt, graded.entry.ts);
    // Asks for no new queue: takeBack only has to put this one card back, so the ReadAlong goes
    // unused.
    readBack([this, correction](ReviewRecorder::ReadAlong) { return model_.appendThenRead(correction); }, false,
             [this, graded](std::optional<LinedUp>) { takeBack(graded); },
             [this](const std::string& failure) {
                 const QString why = QString::fromUtf8(failure.c_str());
                 fail("undo failed: " + failure,
                      inEnglish()
                          ? QStringLiteral("The undo could not be saved: %1").arg(why)
                          : QStringLiteral("L’annulation n’a pas pu être enregistrée\u00a0: %1").arg(why));
             });
}

void VisualSession::takeBack(const Graded& graded) {
    const Store* store = model_.store();
    const int64_t id = graded.card.cid;
    // Used when the store has no state for the card: it then counts as due at the moment it was
    // answered. Otherwise the due time comes from the store, which by now has read the correction.
    double due = graded.entry.ts;
    if (store)
        if (auto state = store->states.find(id); state != store->states.end()) due = state->second.due;
    queue_.restore(id, graded.fromLearning, due, repsOf(graded.card, store));
    current_ = graded.card;
    currentFromLearning_ = graded.fromLearning;
    shownAt_ = now();
    // An answer can be given only with this side showing, so undo returns to that side, ready for
    // another grade.
    revealed_ = true;
    undoable_.pop_back();
    reviewed_ = std::max<int64_t>(reviewed_ - 1, 0);
    finished_ = false;
    emit changed();
}

std::optional<BundleCard> VisualSession::undoesDeletion() const {
    if (undoable_.empty()) return std::nullopt;
    if (const auto* deleted = std::get_if<Deleted>(&undoable_.back())) return deleted->card;
    return std::nullopt;
}

void VisualSession::refreshFromStore() {
    // Replacing the cards during a wait could drop the very card the continuation acts on, so the
    // request is only noted and settle carries it out.
    if (busy_) {
        refreshWhenRead_ = true;
        return;
    }
    const Store* store = model_.store();
    if (!store) return;
    if (current_)
        if (const BundleCard* fresh = store->card(current_->cid)) current_ = *fresh;
    // The earlier collection's cards may be held here alone: let go of off the main thread.
    releaseOnPool(liningPool(), std::make_shared<RunCards>(std::exchange(cards_, cards_.readIn(*store))));
    // dropCurrent lines up the queue and emits `changed` itself, so nothing more is due here.
    if (current_ && current_->deleted) {
        dropCurrent();
        return;
    }
    // A card the store doesn't have at all doesn't count as deleted.
    auto deletedInStore = [&](int64_t id) {
        const BundleCard* card = store->card(id);
        return card && card->deleted;
    };
    const bool anyDeleted =
        std::any_of(queue_.main().begin(), queue_.main().end(), deletedInStore) ||
        std::any_of(queue_.learning().begin(), queue_.learning().end(),
                    [&](const auto& entry) { return deletedInStore(entry.id); });
    // Other edits need only the new card values read above; the queue keeps its order and isn't
    // built again.
    if (anyDeleted) lineUpAgain();
    emit changed();
}

std::vector<BundleCard> VisualSession::upcoming(size_t n) const {
    std::vector<int64_t> ids;
    for (const auto& entry : queue_.learningDueSoon())
        ids.push_back(entry.id);
    ids.insert(ids.end(), queue_.main().begin(), queue_.main().end());
    std::vector<BundleCard> cards;
    for (int64_t id : ids) {
        // Checked against cards found, so the card on screen and ids without a card don't use up a
        // slot. With card 5 on screen, learning ids 5 and 8, main ids 2 and 3, and n = 2, the
        // result is 8 and 2.
        if (cards.size() >= n) break;
        if (current_ && id == current_->cid) continue;
        if (const BundleCard* card = cards_.find(id)) cards.push_back(*card);
    }
    return cards;
}

VisualSession::Kind VisualSession::kind(const BundleCard& card) const {
    const Store* store = model_.store();
    if (!store) return Kind::review;
    // The run's cards mostly lie in the collection's own list: read by place, as its queries read them.
    const DueQueries due(*store);
    // Tested before the state, so a card that counts as new is new whatever its state says. One
    // that isn't new and has no state counts as review.
    if (DueQueries::isNew(card, due.reviewsHere(card))) return Kind::new_;
    const fsrs::FSRSCard* state = due.stateOf(card);
    if (state && state->state != fsrs::FSRSState::review) return Kind::learning;
    return Kind::review;
}

// Learning cards come from two places: those due soon in the learning list, and cards in the main
// list whose kind is learning. Two due soon, with 3 new, 1 learning and 4 review in main, give 3
// new, 3 learning and 4 review. Learning entries outside learningDueSoon aren't counted.
VisualSession::Counts VisualSession::remainingCounts() const {
    Counts counts;
    counts.learning = static_cast<int64_t>(queue_.learningDueSoon().size());
    for (int64_t id : queue_.main()) {
        const BundleCard* card = cards_.find(id);
        if (!card) continue;
        switch (kind(*card)) {
            case Kind::new_: counts.new_ += 1; break;
            case Kind::learning: counts.learning += 1; break;
            case Kind::review: counts.review += 1; break;
        }
    }
    return counts;
}

} // namespace vellorin
