/*
 * Brings a working copy of the kept Anki database up to date with the collection, by changing rows
 * in place instead of rebuilding the file. The work comes in two steps: reading the card and note
 * rows into memory, which can run while the collection still loads, then applying the plan to the
 * same copy. The second step checks that the file belongs to the collection, and then, in one
 * transaction, adds cards, rewrites edited notes, reschedules or moves held cards, deletes removed
 * ones, appends reviews and drops emptied decks. The order matters: the card rows in memory keep
 * the file's former values throughout, while the note rows follow the changes, and the deck
 * clean-up looks at the database as the earlier steps left it.
 */
#include "core/anki/AnkiExportPatch.hpp"

#include "core/anki/AnkiBooks.hpp"
#include "core/anki/AnkiExportScratch.hpp"
#include "core/anki/ExportDatabase.hpp"
#include "core/anki/ExportFailure.hpp"
#include "core/base/Text.hpp"
#include "core/content/AnkiText.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace vellorin::AnkiExportPatch {

namespace {

using Value = ExportDatabase::Value;

// Empty fields are kept, so the result has one part more than there are separators, and an empty
// text gives one empty part. The edit step relies on this count to match parts with the note
// type's fields by place.
std::vector<std::string> splitFields(const std::string& flds) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = flds.find(AnkiText::fieldSeparator, start);
        parts.push_back(flds.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + AnkiText::fieldSeparator.size();
    }
}

// The inverse of splitFields as long as no part contains the separator itself, which is why values
// from the collection go through withoutControls before they get here.
std::string joinFields(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index) out += AnkiText::fieldSeparator;
        out += parts[index];
    }
    return out;
}

// The note type's sort index, lowered to its last field; a damaged negative index reads as the first field.
size_t sortIndex(const AnkiBooks& books, int64_t mid, size_t count) {
    // An unknown note type also sorts by its first field. With three fields, a stored index of 5
    // becomes 2 and -1 becomes 0. The callers use the result to index their values, so they must
    // hold at least one field.
    auto found = books.sortField.find(mid);
    int64_t index = found == books.sortField.end() ? 0 : found->second;
    if (index < 0 || count == 0) return 0;
    return std::min<size_t>(static_cast<size_t>(index), count - 1);
}

// A query without rows reads as 0.
int64_t firstInt(ExportDatabase& db, const std::string& sql) {
    auto rows = db.rows(sql);
    return rows.empty() || rows.front().empty() ? 0 : rows.front().front().integer();
}

} // namespace

// Errors from opening the file or reading crt leave at once, but an error in the card or note rows
// is kept in the result. That lets apply compare crt first and report a file of another collection
// as such, rather than as a read error.
Held read(const std::filesystem::path& workingCopy) {
    ExportDatabase db(workingCopy, false);
    Held held;
    auto crtRows = db.rows("SELECT crt FROM col");
    if (!crtRows.empty() && !crtRows.front().empty()) held.crt = crtRows.front().front().integer();
    try {
        db.each("SELECT id,nid,did,odid,type,due,ivl,factor,reps,lapses,odue,data FROM cards", {},
                [&held](const ExportDatabase::Row& row) {
                    // The values fill HeldCard by position, so the column list of the SELECT,
                    // these indexes and the order of the struct's fields have to change together.
                    held.cards[row[0].integer()] = HeldCard{row[1].integer(), row[2].integer(), row[3].integer(),
                                                            row[4].integer(), row[5].integer(), row[6].integer(),
                                                            row[7].integer(), row[8].integer(), row[9].integer(),
                                                            row[10].integer(), row[11].text()};
                });
        db.each("SELECT id, mid, flds FROM notes", {}, [&held](const ExportDatabase::Row& row) {
            held.notes[row[0].integer()] = NoteRow{row[1].integer(), row[2].text()};
        });
    } catch (...) {
        // The maps may be half filled at this point. apply rethrows the kept error before it looks
        // at either of them.
        held.failure = std::current_exception();
    }
    return held;
}

// The rows must have been read from this same working copy. They are taken by value because the
// note map is updated along the way. Both identity checks come before the transaction, so a
// refused file has had nothing written to it.
void apply(const AnkiExport::Plan& plan, const std::filesystem::path& workingCopy, Held rows,
           AnkiExport::Report& report) {
    const Store& store = plan.store;
    if (rows.crt != static_cast<int64_t>(store.crt))
        throw ExportFailure("The Anki file kept beside this collection is not the one it was imported from.");
    if (rows.failure) std::rethrow_exception(rows.failure);
    ExportDatabase db(workingCopy, false);
    // One time for the whole export: the changed notes and cards all carry this second as their
    // modification time.
    const int64_t seconds = static_cast<int64_t>(std::trunc(plan.now));

    const std::unordered_map<int64_t, HeldCard>& held = rows.cards;
    int64_t missing = 0;
    // Cards removed here since the import still have to be in the file: the test is whether it is
    // the one imported from, not whether the cards are still wanted.
    for (int64_t id : plan.imported)
        if (!held.contains(id)) ++missing;
    if (missing > 0)
        throw ExportFailure("The Anki file kept beside this collection is missing " + std::to_string(missing) +
                            " of its cards, so it is not the file it was imported from. Nothing was written.");

    // Takes the write lock up front. Everything down to COMMIT is one transaction, so an exception
    // on the way leaves no part of the changes committed.
    db.script("BEGIN IMMEDIATE");
    AnkiBooks::Filing filing;
    filing.preset = [&store](const std::string& deck) { return store.deckPresets.preset(deck); };
    filing.defaults = store.ankiScheduler;
    filing.limits = DeckLimits{20, 200};
    AnkiBooks books(db, seconds, std::move(filing));

    std::unordered_map<int64_t, int64_t> perHomeDeck;
    // A card sitting in a filtered deck has its home in odid, any other card in did. Since this is
    // taken from the rows as read, a deck that was already empty in the file has no entry and is
    // never considered for removal below.
    for (const auto& [id, card] : held) perHomeDeck[card.odid != 0 ? card.odid : card.did] += 1;

    for (const auto& name : store.deckNames()) books.deck(name);

    // A reference, not a copy: notes inserted for new cards are entered here too, so the next card
    // of the same note finds it.
    std::unordered_map<int64_t, NoteRow>& notes = rows.notes;

    const std::vector<const BundleCard*> live = plan.liveCards();
    // With FSRS off the memory is written only over a memory the card already
    // carries (left as it was, it would be read back as the card's memory) and
    // for a card answered here: rebuilt from the history on import, its memory
    // would count whole 24-hour periods where the replay here counts days.
    auto dataFor = [&](const BundleCard& card, const std::string& existing, std::optional<double> lastReview,
                       std::optional<int64_t> position) {
        const fsrs::AnkiScheduler& scheduler = store.ankiSchedulerFor(card);
        std::optional<double> stability, difficulty;
        // Looks for the quoted key in the raw text without parsing it. A card made here passes an
        // empty text, so its memory is written only when FSRS is on or the card was answered here.
        const bool carriesMemory = existing.find("\"s\"") != std::string::npos;
        const bool answeredHere = store.appReviews.contains(card.cid);
        if (auto state = store.states.find(card.cid);
            state != store.states.end() && (books.fsrs || carriesMemory || answeredHere)) {
            stability = state->second.stability;
            difficulty = state->second.difficulty;
        }
        return AnkiText::cardData(existing, stability, difficulty, scheduler.desiredRetention, scheduler.parameters().at(20),
                                  lastReview, position);
    };

    // Cards made here.
    const int64_t startPosition = books.nextPosition();
    int64_t position = startPosition;
    std::vector<const BundleCard*> made;
    for (const BundleCard* card : live)
        if (!held.contains(card->cid)) made.push_back(card);
    // This order decides which new card gets which position, and also which card of a new note
    // supplies the note's fields, since the first one met inserts it.
    for (const BundleCard* each : AnkiExportScratch::writingOrder(std::move(made))) {
        const BundleCard& card = *each;
        constexpr const char* unknownType = "A card written here uses a notetype the Anki file does not have.";
        if (!card.notetype_id) throw ExportFailure(unknownType);
        const int64_t mid = *card.notetype_id;
        auto notetype = store.notetypes.find(std::to_string(mid));
        // The note type has to be known on both sides, and must have a field, because the sort
        // field and the checksum below read from a list that would otherwise be empty.
        if (!books.notetypes.contains(mid) || notetype == store.notetypes.end() || notetype->second.fields.empty())
            throw ExportFailure(unknownType);
        const auto& names = notetype->second.fields;
        // The note may come from the file, when only the card is new, or from a sibling card
        // inserted a moment ago. In both cases it is not inserted again.
        if (!notes.contains(card.nid)) {
            std::vector<std::string> values;
            for (const auto& name : names) {
                auto value = card.fields.find(name);
                // A field the card does not carry is written empty rather than skipped, so the
                // note keeps as many fields as its note type and the later ones stay in their
                // places.
                values.push_back(value == card.fields.end() ? std::string() : text::withoutControls(value->second));
            }
            const std::string flds = joinFields(values);
            // A usn of -1 is Anki's mark for a row changed locally and not yet synced. The other
            // inserts and updates of notes, cards and reviews set it too.
            db.run("INSERT INTO notes (id,guid,mid,mod,usn,tags,flds,sfld,csum,flags,data) "
                   "VALUES (?,?,?,?,-1,'',?,?,?,0,'')",
                   {card.nid, AnkiText::guid(card.nid), mid, seconds, flds,
                    AnkiText::stripped(values[sortIndex(books, mid, values.size())]), AnkiText::checksum(values.front())});
            notes[card.nid] = NoteRow{mid, flds};
        }
        const bool isNew = !plan.isReviewed(card);
        const AnkiExport::Schedule schedule = plan.schedule(card, position);
        // Only cards never reviewed use up a position. Starting at 100 with a new, a reviewed and
        // another new card, the new ones get 100 and 101, and 102 is stored as the next position.
        if (isNew) ++position;
        std::string data = "{}";
        if (!isNew) {
            std::optional<double> lastReview;
            if (auto state = store.states.find(card.cid); state != store.states.end()) lastReview = state->second.lastReview;
            data = dataFor(card, "", lastReview, std::nullopt);
        }
        db.run("INSERT INTO cards (id,nid,did,ord,mod,usn,type,queue,due,ivl,factor,reps,lapses,left,odue,odid,flags,data)\n"
               "VALUES (?,?,?,?,?,-1,?,?,?,?,?,?,?,?,0,0,0,?)",
               {card.cid, card.nid, books.deck(card.home_deck), card.ord.value_or(0), seconds, schedule.type,
                schedule.queue, schedule.due, schedule.interval, static_cast<int64_t>(schedule.type >= 2 ? 2500 : 0),
                plan.answers(card.cid), plan.lapses(card.cid), schedule.left, data});
        report.created_cards += 1;
    }
    // Left alone when no new card took a position.
    if (position != startPosition) books.setNextPosition(position);

    // Notes edited here, each looked at once through its first held card.
    std::unordered_set<int64_t> looked;
    for (const BundleCard* each : live) {
        const BundleCard& card = *each;
        // The held test comes first on purpose: a card made here must not mark its note as looked
        // at, or a held card of the same note would then be passed over.
        if (!held.contains(card.cid) || !looked.insert(card.nid).second) continue;
        auto note = notes.find(card.nid);
        if (note == notes.end() || card.fields.empty()) continue;
        auto notetype = store.notetypes.find(std::to_string(note->second.mid));
        if (notetype == store.notetypes.end()) continue;
        const auto& names = notetype->second.fields;
        std::vector<std::string> parts = splitFields(note->second.flds);
        // Fields are matched by place, so a note whose field count differs from the collection's
        // note type is left exactly as the file has it.
        if (parts.size() != names.size()) continue;
        bool changed = false;
        for (size_t k = 0; k < names.size(); ++k) {
            // The card stores one value per field name. With the names Front, Back, Front, the
            // third is found at place 0 instead of 2 and skipped, so the first field's value does
            // not overwrite it.
            if (std::find(names.begin(), names.end(), names[k]) - names.begin() != static_cast<std::ptrdiff_t>(k)) continue;
            auto value = card.fields.find(names[k]);
            if (value != card.fields.end() && value->second != parts[k]) {
                // A control character (a separator above all) would change the note's field count.
                const std::string cleaned = text::withoutControls(value->second);
                // A value that differs from the file only by control characters equals the stored
                // part once cleaned, and does not count as an edit.
                changed = changed || cleaned != parts[k];
                parts[k] = cleaned;
            }
        }
        if (!changed) continue;
        const std::string flds = joinFields(parts);
        db.run("UPDATE notes SET flds=?, sfld=?, csum=?, mod=?, usn=-1 WHERE id=?",
               {flds, AnkiText::stripped(parts[sortIndex(books, note->second.mid, parts.size())]),
                AnkiText::checksum(parts.front()), seconds, card.nid});
        note->second.flds = flds;
        report.edited_notes += 1;
    }

    // The time of the file's last review of each card, needed only for cards answered here.
    std::unordered_map<int64_t, double> lastAnkiReview;
    // Must run before the reviews done here are inserted, or their ids would pass for the file's
    // own. A revlog id is a time in milliseconds, so 1700000000500 becomes 1700000000.5 seconds.
    if (!plan.answersHere.empty())
        db.each("SELECT cid, max(id) FROM revlog GROUP BY cid", {}, [&](const ExportDatabase::Row& row) {
            lastAnkiReview[row[0].integer()] = static_cast<double>(row[1].integer()) / 1000.0;
        });

    // Cards that were in the file.
    for (const BundleCard* each : live) {
        const BundleCard& card = *each;
        auto found = held.find(card.cid);
        if (found == held.end()) continue;
        const HeldCard& h = found->second;
        const int64_t d = books.deck(card.home_deck);
        const int64_t home = h.odid != 0 ? h.odid : h.did;
        auto state = store.states.find(card.cid);
        // Only a card answered here gets a new schedule. Any other keeps what Anki had for it, and
        // at most changes its home deck.
        if (plan.answers(card.cid) >= 1 && state != store.states.end()) {
            const AnkiExport::Schedule schedule = plan.schedule(card, h.newPosition());
            // The file's own ease factor is kept when it has one. Otherwise cards in review or
            // relearning (type 2 and up) start at 2500, which is Anki's 250 %.
            const int64_t factor = h.factor >= 1 ? h.factor : (schedule.type >= 2 ? 2500 : 0);
            std::optional<double> lastReview = state->second.lastReview;
            // The later of the two times counts, since the file's log may hold a review after the
            // one the replayed state ends on.
            if (auto anki = lastAnkiReview.find(card.cid); anki != lastAnkiReview.end())
                lastReview = lastReview ? std::max(*lastReview, anki->second) : anki->second;
            // The new-card position is handed on only for a card that was still new in the file.
            const std::string data =
                dataFor(card, h.data, lastReview, h.type == 0 ? std::optional<int64_t>(h.newPosition()) : std::nullopt);
            // Clearing odid and odue takes the card out of a filtered deck and puts it in its home
            // deck. Answers and lapses from here are added to the file's counts: 12 reps and 3
            // answers here give 15.
            db.run("UPDATE cards SET did=?, odid=0, odue=0, type=?, queue=?, due=?, ivl=?, factor=?,\n"
                   "    reps=?, lapses=?, left=?, data=?, mod=?, usn=-1 WHERE id=?",
                   {d, schedule.type, schedule.queue, schedule.due, schedule.interval, factor,
                    h.reps + plan.answers(card.cid), h.lapses + plan.lapses(card.cid), schedule.left, data, seconds,
                    card.cid});
            report.rescheduled += 1;
            if (home != d) report.moved_cards += 1;
        } else if (home != d) {
            // A card in a filtered deck stays there; only its home deck changes.
            db.run(std::string("UPDATE cards SET ") + (h.odid != 0 ? "odid" : "did") + "=?, mod=?, usn=-1 WHERE id=?",
                   {d, seconds, card.cid});
            report.moved_cards += 1;
        }
    }

    // Cards removed here; a note goes only with its last card.
    std::vector<int64_t> touchedNotes;
    for (const auto& card : store.cards) {
        if (!card.deleted) continue;
        auto found = held.find(card.cid);
        if (found == held.end()) continue;
        db.run("DELETE FROM cards WHERE id=?", {card.cid});
        // A note is listed once for each of its removed cards. The repeats do no harm, as a second
        // DELETE finds nothing.
        touchedNotes.push_back(found->second.nid);
        report.removed_cards += 1;
    }
    // Runs after all the card deletions, so a note whose cards were all removed here has none left
    // when it is tested.
    for (int64_t nid : touchedNotes)
        db.run("DELETE FROM notes WHERE id=? AND NOT EXISTS (SELECT 1 FROM cards WHERE nid=?)", {nid, nid});

    // Reviews done here, each under the first id from its time on that the file does not hold yet.
    report.anki_reviews = firstInt(db, "SELECT count(*) FROM revlog");
    // The count above is taken before this loop, so it covers only the reviews the file already
    // had.
    for (const auto& review : plan.reviews) {
        int64_t id = static_cast<int64_t>(std::floor(review.at * 1000.0));
        auto h = held.find(review.card);
        int64_t lastIvl = 0;
        // The first review of this kind here follows on from the interval the file had. Later ones
        // use the interval recorded with the review, then the file's, then 0. The held rows still
        // give the old interval although the card itself was updated above.
        if (h != held.end() && review.kind == 1 && review.firstHere) lastIvl = h->second.interval;
        else if (review.lastInterval) lastIvl = *review.lastInterval;
        else if (h != held.end()) lastIvl = h->second.interval;
        int64_t factor;
        // With FSRS on, the factor column of the log carries the difficulty; otherwise it carries
        // the ease factor.
        if (books.fsrs) factor = AnkiExportScratch::difficultyFactor(review.difficulty);
        else factor = h != held.end() && h->second.factor >= 1 ? h->second.factor : 2500;
        // An id already taken leaves the existing row untouched and changes nothing, so the next
        // millisecond is tried. Two answers at 1700000000.5 get the ids 1700000000500 and
        // 1700000000501.
        for (;; ++id) {
            db.run("INSERT INTO revlog (id,cid,usn,ease,ivl,lastIvl,factor,time,type) VALUES (?,?,-1,?,?,?,?,?,?) "
                   "ON CONFLICT(id) DO NOTHING",
                   {id, review.card, review.ease, review.interval, lastIvl, factor, review.milliseconds, review.kind});
            if (db.changes() == 1) break;
        }
        report.veruduva_reviews += 1;
    }

    // Decks the changes left empty.
    std::unordered_set<std::string> liveNames;
    for (const auto& name : store.deckNames()) liveNames.insert(text::lowercased(name));
    std::unordered_set<int64_t> used;
    // Read back from the database after the moves and deletions. Home decks of cards in filtered
    // decks count as used, although no card may lie in them directly.
    for (const auto& row : db.rows("SELECT DISTINCT did FROM cards UNION SELECT DISTINCT odid FROM cards WHERE odid != 0"))
        used.insert(row[0].integer());
    std::vector<std::string> usedNames;
    for (const auto& name : books.names(used)) usedNames.push_back(text::lowercased(name));
    for (const auto& [id, count] : perHomeDeck) {
        // Deck 1 is Anki's default deck, which has to exist even when empty.
        if (id == 1 || used.contains(id) || books.isFiltered(id)) continue;
        auto name = books.namesByID.find(id);
        if (name == books.namesByID.end()) continue;
        const std::string lower = text::lowercased(name->second);
        // A deck the collection still names stays, with or without cards. Names are compared in
        // lower case.
        if (liveNames.contains(lower)) continue;
        // A parent deck stays while a deck below it is in use: “French” is kept for the sake of
        // “French::Verbs”. The added separator keeps “Frenchman” from counting as a child.
        if (std::any_of(usedNames.begin(), usedNames.end(),
                        [&](const std::string& usedName) { return usedName.starts_with(lower + "::"); }))
            continue;
        books.removeDeck(id);
        report.removed_decks += 1;
    }

    report.new_decks = books.created;
    if (books.createdPreset) {
        report.new_presets = 1;
        report.remarks.push_back("Decks made here with no Anki options preset behind them were scheduled on FSRS's "
                                 "default parameters. They go back under a preset named “" +
                                 *books.createdPreset + "” that holds those, so Anki schedules them as they were "
                                 "scheduled here.");
    }
    // Has to come before COMMIT, so that the deck and preset changes gathered in books belong to
    // the same transaction as the cards that refer to them.
    books.flush();
    // The collection row keeps its modification time in milliseconds, unlike notes and cards,
    // which keep seconds.
    db.run("UPDATE col SET mod=?", {static_cast<int64_t>(plan.now * 1000.0)});
    db.script("COMMIT");

    // Counted after the commit, so the report gives the totals of the finished file rather than
    // sums of the changes.
    report.cards = firstInt(db, "SELECT count(*) FROM cards");
    report.notes = firstInt(db, "SELECT count(*) FROM notes");
    report.decks = static_cast<int64_t>(books.namesByID.size());
    db.settle();
}

} // namespace vellorin::AnkiExportPatch
