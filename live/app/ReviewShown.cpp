/*
 * Two sources fill the same record: a history entry, whose card is looked up by id and may have
 * left the collection, and a walk result, which brings its own copy of the card. Both take the
 * store and the thumbnails from the recorder and share one thumbnail lookup. What a source lacks
 * stays unset: history gives no interval or enrichment, a walk no time.
 */
#include "live/app/ReviewShown.hpp"

#include "live/app/CardThumbnails.hpp"
#include "live/study/ReviewRecorder.hpp"

namespace vellorin {

namespace {

std::optional<QByteArray> thumbnailOf(const BundleCard* card, ReviewRecorder& recorder) {
    const Store* store = recorder.store();
    CardThumbnails* thumbnails = recorder.thumbnails();
    // A missing card, a recorder with no collection and a recorder with no thumbnail cache all end
    // as a row without a picture.
    if (!card || !store || !thumbnails) return std::nullopt;
    return thumbnails->thumbnail(*card, *store);
}

} // namespace

ReviewShown ReviewShown::make(const Store::HistoryItem& item, ReviewRecorder& recorder) {
    const ReviewLogEntry& root = item.root;
    const Store* store = recorder.store();
    const BundleCard* card = store ? store->card(root.card_id.value) : nullptr;
    ReviewShown shown;
    if (card) shown.card = *card;
    shown.summary = CardSummary::make(card, root.card_id.value, root.question);
    shown.thumbnail = thumbnailOf(card, recorder);
    shown.facts.voice = root.mode == "voice";
    if (shown.facts.voice) shown.heard = root.transcript.value_or("");
    shown.facts.when = root.ts;
    shown.facts.verdict = root.verdict;
    shown.facts.confidence = root.confidence;
    shown.facts.corrected = item.effective.grade_source == "override";
    shown.grade = static_cast<int>(item.effective.final_grade);
    if (item.unheard) {
        // No review, no grade: what the walk said in its place.
        shown.facts.unheard = true;
        // Must come after the effective grade is copied above, which it overrides.
        shown.grade = 0;
        shown.feedback = item.unheard->said;
    }
    return shown;
}

ReviewShown ReviewShown::make(const TutorEngine::Result& result, ReviewRecorder& recorder) {
    const Store* store = recorder.store();
    // Edits made after the walk show; the walk's own copy stands in for a card that left.
    const BundleCard* current = store ? store->card(result.card.cid) : nullptr;
    // Refers into the store or into `result`; the record takes a copy, so it depends on neither
    // afterwards.
    const BundleCard& card = current ? *current : result.card;
    ReviewShown shown;
    shown.card = card;
    shown.summary = CardSummary::make(&card, card.cid, result.question);
    shown.thumbnail = thumbnailOf(&card, recorder);
    shown.heard = result.transcript;
    shown.facts.voice = true;
    shown.facts.verdict = result.outcome.verdict;
    shown.facts.confidence = result.outcome.confidence;
    shown.facts.interval = result.interval;
    // The walk knows a correction by the entry in force having another timestamp than the
    // original; history reads the grade source instead.
    shown.facts.corrected = result.entryTs != result.originalTs;
    shown.grade = gradeNumber(result.grade);
    // Empty feedback is left unset, so a reader need only test whether there is any.
    if (!result.outcome.feedback.empty()) shown.feedback = result.outcome.feedback;
    shown.enrichment = result.outcome.enrichment;
    return shown;
}

} // namespace vellorin
