// The one interface through which sessions and editors read the loaded
// collection and change it: the walk records each graded answer through it,
// editors write content lines through it, the history corrects grades through
// it. The application's app model implements it; self-tests have their own.
//
// Used on the main thread only; only the ...ThenRead calls suspend. Every change either
// reaches the logs and the published Store or throws, leaving both as they
// were; with no collection loaded nothing is ever written.
#pragma once

#include "core/collection/CardID.hpp"
#include "core/collection/Grade.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/Store.hpp"
#include "core/store/StoreSnapshot.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

class QObject;

namespace vellorin {

class CardThumbnails;

class ReviewRecorder {
public:
    virtual ~ReviewRecorder() = default;

    // The collection as loaded now; null before a load or without a collection.
    virtual const Store* store() const = 0;
    // The collection as it stands on disk now, for an edit to be planned on:
    // the loaded one while no other writer changed the files it was read
    // from, else read again and published first. By default the loaded one.
    // Throws what a load throws.
    virtual const Store* storeAsOnDisk() { return store(); }
    // The one thumbnail cache rows draw from; none for a recorder without pictures.
    virtual CardThumbnails* thumbnails() { return nullptr; }
    // The collection as it is now, for work off the main thread, which takes
    // it there; empty without one. By default a copy.
    virtual StoreSnapshot snapshot() const {
        const Store* now = store();
        return now ? StoreSnapshot(std::make_shared<const Store>(*now)) : StoreSnapshot();
    }
    // The same for work of a moment, which a recording waits for rather than
    // the reader for a copy of the collection. By default a snapshot.
    virtual StoreSnapshot briefSnapshot() const { return snapshot(); }
    // The same collection held beyond this call (a conversation reads it off
    // the main thread), taken at once; none without one.
    std::shared_ptr<const Store> sharedStore() const { return snapshot().take(); }
    // Schedules and appends one review; returns the card's state after it.
    // Throws StoreError (bundleNotFound) without a collection, or what recording throws.
    virtual fsrs::FSRSCard record(const ReviewLogEntry& entry) = 0;
    // Appends one review line, then reloads the whole collection.
    virtual void appendAndReload(const ReviewLogEntry& entry) = 0;
    // Appends content lines, then reloads the whole collection.
    virtual void appendContentAndReload(const std::vector<ContentRecord>& records) = 0;
    // The same with the collection read again off the main thread where the
    // recorder can, so the window goes on meanwhile; when the task ends the
    // published Store holds the lines. The write itself fails as above. By
    // default appendContentAndReload, done at once.
    virtual QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records);
    // Work a read back does beside it: `run` off the main thread on the collection it is about to
    // publish, then `published` with that collection's mark once it is published as `run` saw it.
    struct ReadAlong {
        std::function<void(const Store&)> run;
        std::function<void(const StoreSnapshot::Mark&)> published;
    };
    // appendContentThenRead with `along`; by default none runs.
    virtual QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records, ReadAlong along);
    // The same for one review line; by default appendAndReload.
    virtual QCoro::Task<void> appendThenRead(ReviewLogEntry entry);
    // Marks a backup as pending and starts one in the background.
    virtual void backUpSoon() = 0;
    // Keeps a walk's turn whose answer was not heard, which records no review,
    // beside the collection (its device filled in). By default nowhere.
    // Throws StoreError (bundleNotFound) without a collection, or what the append throws.
    virtual void recordUnheard(UnheardTurn) {}
    // Those turns kept, oldest first; by default none.
    virtual std::vector<UnheardTurn> unheardTurns() const { return {}; }
    // The syncs to the disk of lines written here that the disk refused so far: those lines are in
    // the logs and read back, yet a power cut may lose them. A ...ThenRead ends once its lines'
    // sync is made or refused. By default none.
    virtual uint64_t syncsRefused() const { return 0; }
    // `tell` follows on the main thread at each such refusal while `receiver` lives; by default never.
    virtual void whenSyncRefused(QObject& receiver, std::function<void()> tell) {
        (void)receiver;
        (void)tell;
    }

    // Retires (true) or restores (false) one card; false when the line could not be written.
    bool setRetired(bool retired, CardID card);
    // The same through appendContentThenRead; the write fails as it does.
    QCoro::Task<void> setRetiredThenRead(bool retired, CardID card, ReadAlong along = {});
    // Writes a correction of one history row as one line; false when the grade
    // is already in force or the line could not be written (`why` then says why).
    bool regrade(const Store::HistoryItem& item, Grade grade, std::string* why = nullptr);
    // The line that corrects `item` to `grade`; none when that grade is in
    // force, or when `item` is a turn not heard (there is no review to correct).
    std::optional<ReviewLogEntry> correction(const Store::HistoryItem& item, Grade grade) const;
    // Grade 1 to 4 to the caption of the delay that grade would give; empty
    // without a collection or for a card the store does not schedule.
    std::map<int, std::string> previewIntervals(const BundleCard& card, double now) const;

protected:
    // Unix seconds; replaced by tests.
    virtual double now() const;

private:
    ContentRecord retirement(bool retired, CardID card) const;
};

// Runs `write`, one of the ...ThenRead calls, to its end: the failure's text,
// or none. At once when the write fails or the recorder reads at once.
QCoro::Task<std::optional<std::string>> failureOf(std::function<QCoro::Task<void>()> write);

// Runs `write`, one of the ...ThenRead calls, and follows with `done`: the
// failure's text, or none once the published Store holds the lines. At once
// when the write fails or the recorder reads at once; not at all once `owner`
// is gone. False when the write failed at once, `done` having had the failure.
bool whenReadBack(QObject& owner, std::function<QCoro::Task<void>()> write,
                  std::function<void(std::optional<std::string> failure)> done);

} // namespace vellorin
