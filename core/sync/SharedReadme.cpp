// The README the shared folder carries for whoever opens it without the program.
#include "core/sync/SharedReadme.hpp"

#include "core/base/Files.hpp"

namespace vellorin::SharedReadme {

namespace fs = std::filesystem;

// Keeps the shared folder's README in step with the text built into the program. The text is one
// constant, and the writer compares the file on disk with it byte for byte, replacing the file
// only when the two differ or the file cannot be read. Changing the constant is therefore enough
// to have the file rewritten at the next call. No state is kept between calls; the file itself is
// the record of what was last written.
std::string_view text() {
    // Static storage keeps the returned view valid for the whole run. The literal starts right
    // after the opening parenthesis and ends right before the closing one, so the text has neither
    // a leading nor a final line feed; a break added at either end would become part of the file.
    static constexpr std::string_view text = R"README(Veruduva — review data
======================

This folder is the off-machine backup and multi-device sync store for Veruduva,
a spaced-repetition app. Everything here is plain text (JSON Lines): one JSON
object per line, readable with any text editor, no app required.

devices/<id>.jsonl   Every review done on that device, in the order it happened.
                     Append-only: lines are never edited or deleted. A grade
                     correction is a NEW line carrying "overrides_ts", pointing
                     at the timestamp of the review it replaces.
devices/<id>.json    Which machine that is, and when it last backed up.
devices/<id>.mnemonics.jsonl
                     Memory hooks written by "Help me remember this", one per
                     line, keyed by card_id. A line with "dismissed": true
                     retires the hook above it. Losing this file costs
                     mnemonics and nothing else — no review history.
devices/<id>.variants.jsonl
                     Spoken rephrasings of questions. Also disposable.
devices/<id>.dives.jsonl
                     Deep dives: one line per spoken conversation about a
                     card, with what was said. Never read by grading or
                     scheduling; losing it costs the transcripts only.
devices/<id>.content.jsonl
                     Cards written or corrected inside the app, and each
                     deck's daily limits. One line per change, never edited:
                     "op":"create" is a new card (its fields, deck and
                     notetype), "op":"update" carries only the fields that
                     changed, "op":"delete" retires a card without touching
                     its reviews. A line with "kind":"deck" sets that deck's
                     new/day and reviews/day. NOT disposable: a card authored
                     here exists in no other file.
anki-history.jsonl   The review log of the Anki collection the cards were
                     imported from, as Anki wrote it: a first line saying so,
                     then one review per line — [id (milliseconds), card_id,
                     ease, interval, last interval, time taken (ms), type].
                     Read by Stats only, never replayed; a copy, not the
                     original, which stays in the Anki file on the computer.
media-user/          Pictures and sounds attached to those cards, under names
                     beginning "vd-". Also NOT disposable, and also in no
                     other file: everything else in this app's media came
                     from Anki and can be re-imported, these cannot.
snapshots/<date>/    Daily copies of the text files above, 30 most recent
                     kept. media-user/ is not snapshotted — it is already on
                     every device that has ever drawn one of those cards.

A card's scheduling state is not stored: it is recomputed by replaying these
reviews through the FSRS algorithm. The reviews are the irreplaceable part.

Fields: ts (unix seconds), iso, card_id (the Anki card id), mode (voice|visual),
grade_source (ai|self|override), final_grade (1=again 2=hard 3=good 4=easy),
plus, for voice reviews: transcript, verdict, confidence, onset_ms, total_ms.

Merging two devices is a union of their lines — reviews are facts, and facts
do not conflict.)README";
    return text;
}

// Reads first and writes last, so a folder whose README already matches sees no write and nothing
// new for a sync service to carry.
void writeIfNeeded(const fs::path& root, std::string_view owner) {
    const fs::path file = root / "README.txt";
    // Only the read is guarded. A FileError from it leads on to the write below, while a FileError
    // from the write itself lies outside the try and reaches the caller.
    try {
        // The test of `bytes` must come before the dereference, as there may be no file yet. The
        // comparison is exact: a copy with one extra line feed at its end counts as different and
        // is replaced.
        if (auto bytes = readFileIfExists(file, Links::refuse); bytes && *bytes == text()) return;
    } catch (const FileError&) {
        // Unreadable: write it again.
    }
    // A root that vanished since it was found is not made again here.
    writeFileAtomically(file, text(), WriteOptions{.mode = 0600, .makeFolders = false, .owner = owner});
}

} // namespace vellorin::SharedReadme
