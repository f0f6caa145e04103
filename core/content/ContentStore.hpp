// The content logs of every device merged into one list of edits, and the
// fold of those edits over the bundle's cards at each load.
//
// Each device appends its edits to its own "content.jsonl"; the sync manager
// publishes a copy as "devices/<id>.content.jsonl" in the shared folder. A
// load reads this device's log and every published one, drops duplicates
// (the first copy of a line wins, so the local one does) and sorts by `ts`,
// stably. Unreadable files and lines count as holding nothing; a load never
// fails. Nothing is cached between loads.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/content/DeckOverride.hpp"
#include "core/content/DeckPresets.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellorin {

class BackgroundSyncs;

class DeviceLogs;

struct ContentStore {
    std::filesystem::path url;          // this device's own log
    std::vector<ContentRecord> records; // de-duplicated, in `ts` order

    struct Folded {
        // The bundle's cards with the edits applied, then the created ones in log order.
        std::vector<BundleCard> cards;
        std::map<std::string, DeckOverride> deckOverrides;
        std::set<std::string> declaredDecks; // created in the app and not deleted since
        DeckPresets deckPresets;
        // Each card id's place in `cards`, the first card of a shared id winning.
        std::unordered_map<int64_t, size_t> places;
        // Every card and note id a line names, folded or not: none is minted again.
        std::unordered_set<int64_t> loggedIDs;
    };

    // Reads and merges the logs at `sync.config.contentURL` and under the
    // shared folder's "devices" (the configured root, else the one resolved now).
    static ContentStore load(const DeviceLogs& logs);

    // The records of one log file in file order; none when it cannot be read.
    static std::vector<ContentRecord> decode(const std::filesystem::path& file);

    // Appends the record as one line through ReviewLog::appendRaw. Throws
    // JsonWriteError (nothing written) or SyncError.
    static void append(const ContentRecord& record, const std::filesystem::path& file);
    // Appends the lines of one edit in one write: a record that cannot be
    // encoded writes none of them, and a write the disk refuses partway takes
    // back what it wrote when no other writer's lines came after it. With
    // `syncs`, the sync to the disk is handed to them, as appendRaw does.
    static void append(const std::vector<ContentRecord>& records, const std::filesystem::path& file,
                       BackgroundSyncs* syncs = nullptr);

    // Moves the lines of one edit after `latest`, the last `ts` of the log they
    // join, when the clock reads no later (set back, or another device's
    // ahead): the fold goes by `ts`, and an edit ordered before the lines it
    // follows would be undone by them. All move by one whole number of
    // seconds, keeping their order and their fractions of a second (which
    // tell two devices' edits apart); card "create" lines keep their time,
    // which is the new card's first due time (their fresh id has no earlier
    // line to follow). None moves when a date could not hold it (a `latest`
    // past every date). Returns the last `ts` of the lines, or `latest` when
    // it is later.
    static double orderAfter(std::vector<ContentRecord>& records, double latest);

    // Holds this device's writers of one collection to one at a time, from the
    // load an edit is planned on to its append, so two of them never mint the
    // same id or both miss each other's duplicate. Waits for the writer before.
    // Without a folder to lock in, nothing can be written either and it holds nothing.
    class WriteLock {
    public:
        explicit WriteLock(const std::filesystem::path& contentLog);
        ~WriteLock();
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

    private:
        int fd_ = -1;
    };

    // Replays `records` over the cards (already re-derived where their stored
    // texts needed it). Never fails; lines that name unknown cards, repeat a
    // card's "create" or lack what their kind needs are passed over. A "create"
    // of another note for an id already claimed keeps its card under a free id.
    Folded fold(std::vector<BundleCard> cards, const std::map<std::string, NotetypeMeta>& notetypes) const;
    // Folds `later`, lines ordered after every line `folded` holds (in `ts`
    // order), as a fold of the whole log would. False, `folded` as it was,
    // when the whole log must tell the outcome: a create of an id something
    // already holds (a contest), or two lines a merge would take for copies.
    static bool foldLater(Folded& folded, const std::vector<ContentRecord>& later,
                          const std::map<std::string, NotetypeMeta>& notetypes);
};

} // namespace vellorin
