// The content self-test's own rows 1 to 18: a Basic card written, rendered,
// hinted, corrected and replayed; one cloze card per blank; delete and
// restore; a card from another device; deck limits; deck administration;
// duplicate questions.
#include "cli/selftest/AuthoringChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Files.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/Renderer.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/tutor/MnemonicText.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;
using namespace ContentRows;

// Failure messages print "nil" for an absent value, so an optional that was never set can be told
// from one holding 0.
std::string optionalNumber(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "nil";
}

// Spells out the whole card on one line for a failure message. Text goes through {:?}, which
// quotes and escapes it, so stray spaces, line breaks and markup in a field show up in the output.
std::string describeCard(const BundleCard& card) {
    std::vector<std::string> fields;
    for (const auto& [name, value] : card.fields) fields.push_back(fmt::format("{:?}: {:?}", name, value));
    return fmt::format("BundleCard(cid: {}, nid: {}, home_deck: {:?}, notetype: {:?}, notetype_id: {}, ord: {}, "
                       "position: {}, preset: {}, fields: [{}], spoken_question: {:?}, expected_answer: {:?}, "
                       "voice_eligible: {}, suspended: {}, reviews: {}, state: {}, deleted: {})",
                       card.cid, card.nid, card.home_deck, card.notetype, optionalNumber(card.notetype_id),
                       optionalNumber(card.ord), optionalNumber(card.position),
                       card.preset ? fmt::format("{:?}", *card.preset) : "nil", fmt::join(fields, ", "),
                       card.spoken_question, card.expected_answer, card.voice_eligible, card.suspended,
                       card.reviews, card.state.state, card.deleted);
}

// Same idea for the tutor's context. An image is given by its byte count only, since the picture
// itself would flood the message.
std::string describeContext(const MnemonicContext& context) {
    std::vector<std::string> fields;
    for (const auto& [name, value] : context.fields) fields.push_back(fmt::format("({:?}, {:?})", name, value));
    return fmt::format("MnemonicContext(deck: {:?}, notetype: {:?}, question: {:?}, answer: {:?}, fields: [{}], "
                       "lapses: {}, priorReviews: {}, avoid: {}, image: {}, isOcclusion: {}, language: {})",
                       context.deck, context.notetype, context.question, context.answer, fmt::join(fields, ", "),
                       context.lapses, context.priorReviews, context.avoid,
                       context.image ? fmt::format("{} bytes", context.image->size()) : "nil", context.isOcclusion,
                       context.language ? fmt::format("{:?}", *context.language) : "nil");
}

// Encodes each record as a JSON line, so a failed edit check shows exactly which fields the
// records carried.
std::string describeLines(const std::vector<ContentRecord>& records) {
    std::vector<std::string> lines;
    for (const ContentRecord& record : records) lines.push_back(encodeJsonLine(record));
    return fmt::format("[{}]", fmt::join(lines, ", "));
}

// Builds a card record that holds nothing but a time, a card id and an operation. It serves for
// "delete" and "restore", which change a card's standing without touching its fields or deck.
ContentRecord cardLine(int64_t card, const std::string& op) {
    ContentRecord line;
    line.ts = Authoring::nowSeconds();
    line.iso = ContentRecord::isoText(line.ts);
    line.kind = "card";
    line.card_id = card;
    line.op = op;
    return line;
}

bool hasCard(const std::vector<BundleCard>& cards, int64_t id) {
    return std::any_of(cards.begin(), cards.end(), [id](const BundleCard& card) { return card.cid == id; });
}

// Counts the cards of a note that are still live. The result includes the card passed in, which is
// why the cloze rows expect 3 for three blanks and not 2. Retired cards stay in the store with
// `deleted` set, so they have to be filtered out here.
size_t liveSiblings(const Store& store, const BundleCard& card) {
    const auto siblings = store.siblings(card);
    return static_cast<size_t>(
        std::count_if(siblings.begin(), siblings.end(), [](const BundleCard& sibling) { return !sibling.deleted; }));
}

// State shared by the rows, which run in a fixed order on one store. `store` is a reference to the
// caller's object and is replaced whole after each write, so a pointer or iterator into it must
// not be kept across a reload: look the card up again by id, or keep a copy. `card` gathers what
// later rows and the caller need.
struct Authored {
    Store& store;
    const ContentWrite& write;
    const ContentReload& reload;
    std::ostream& out;
    const ContentSubjects& subjects;
    WrittenCard card;

    // Goes through the log and back instead of patching the store in memory, so each check that
    // follows sees what a fresh load makes of the records. Replacing `store` ends the life of the
    // cards it held.
    void writeAndReload(const std::vector<ContentRecord>& records) {
        write(records);
        store = reload();
    }

    // Takes the time as an argument so that counts compared with each other can be read at the
    // same instant.
    std::vector<Store::DeckSummary> decks(double at) const {
        return StudyQueues(store).summaries(at, false, StudyScope::all);
    }

    void aCardWrittenHere(const fs::path& contentLog, const fs::path& localLog);
    void clozeCards();
    void deleteAndRestore(const fs::path& cloud);
    void deckLimits(double now2);
    void deckAdministration(double now2);
    void duplicates();
};

// Writes the card the later rows depend on and stores its id in `card.id`. It then renders it,
// asks for its hint, corrects its answer and grades it once, so on return the card has a changed
// Back and one review.
void Authored::aCardWrittenHere(const fs::path& contentLog, const fs::path& localLog) {
    const std::string& deck = card.deck;
    // The markup is deliberate: the bold tags must vanish and &nbsp; must become a space for the
    // derived question to read "Qui a peint Guernica ?", as checked below.
    const FieldMap fixture = {{"Front", "Qui a peint <b>Guernica</b>&nbsp;?"}, {"Back", painter}};
    const std::vector<ContentRecord> created = Authoring::create(deck, card.basic.id, card.basic.meta, fixture,
                                                                 cardIDs(store), Authoring::nowSeconds());
    // Also guards the next line, which reads the optional card id of the first record.
    require(created.size() == 1 && created.front().card_id, "a Basic note should make exactly one card");
    card.id = *created.front().card_id;
    writeAndReload(created);

    const BundleCard* written = cardOf(store, card.id);
    require(written, "the card he wrote is not in the collection");
    // The card must count as new here. The grading step at the end of this method relies on that
    // to show that a review changed it.
    require(written->home_deck == deck && written->notetype == "Basic" && store.isNew(*written) &&
                written->voice_eligible,
            "the created card is wrong: " + describeCard(*written));
    require(written->spoken_question == "Qui a peint Guernica ?" && written->expected_answer == painter,
            "question/answer not derived like the importer: " + written->spoken_question + " / " +
                written->expected_answer);
    // Two separate promises: the card comes first in the deck's own listing, and it is somewhere
    // in the new queue. The queue's order is not checked.
    const std::vector<BundleCard> inDeck = store.cardsIn(deck);
    require(!inDeck.empty() && inDeck.front().cid == card.id && hasCard(store.newQueue(deck, std::nullopt), card.id),
            "the new card is not at the top of its deck, or not queued");
    proved(out, "a card written here joins its deck, derived like an imported one");

    const std::string front = Renderer::html(*written, Renderer::Side::front, store);
    const std::string back = Renderer::html(*written, Renderer::Side::back, store);
    // The front must not give the answer away, and a "{{" left in the back would mean a template
    // field that was never filled in.
    require(contains(front, "Guernica") && !contains(front, surname) && contains(back, surname) &&
                !contains(back, "{{"),
            "the created card does not render from its template");
    proved(out, "…and renders front and back from that notetype's Anki template");

    const MnemonicContext context = MnemonicText::context(*written, store, {}, std::nullopt);
    require(context.question == "Qui a peint Guernica ?" && context.answer == painter && !context.isOcclusion,
            "the hint was not sent the card's own words: " + describeContext(context));
    // Picks the occlusion card with the longest question text, the one where leaked mask geometry
    // would be most visible. The comparison is strict, so the first of equally long ones is kept.
    // The pointer refers into `store.cards` and is used only before the next reload.
    const BundleCard* occlusion = nullptr;
    for (const BundleCard& candidate : store.cards)
        if (candidate.notetype == "Image Occlusion" &&
            (!occlusion || characterCount(candidate.spoken_question) > characterCount(occlusion->spoken_question)))
            occlusion = &candidate;
    // A collection without occlusion cards is not a failure: the half that was checked is reported
    // as proved and the other half as skipped.
    if (!occlusion) {
        proved(out, "a memory hook is asked with the card's words");
        SelfTest::skipped(out, {"an occlusion card's hook is sent its picture, not its mask geometry",
                                "no occlusion card here"});
    } else {
        // For such a card the question must be empty and neither the "Occlusion" nor the "Image"
        // field may be among the words sent. The `isOcclusion` flag tells the receiver why there
        // is no question.
        const MnemonicContext masked = MnemonicText::context(*occlusion, store, {}, std::nullopt);
        const bool wordsOnly = std::none_of(masked.fields.begin(), masked.fields.end(), [](const auto& entry) {
            return entry.first == "Occlusion" || entry.first == "Image";
        });
        require(masked.question.empty() && masked.isOcclusion && wordsOnly,
                "an occlusion card's mask geometry was sent as its question: " + firstCharacters(masked.question, 120));
        proved(out, fmt::format("a memory hook is asked with the card's words; an occlusion card sends its picture, "
                               "not {} characters of mask geometry",
                               characterCount(occlusion->spoken_question)));
    }

    // Front is copied back from the stored card, markup included, so only Back differs. The update
    // must then yield one record with the single field "Back"; a record carrying Front as well
    // would fail the check below.
    const FieldMap corrected = {{"Front", fieldOf(*written, "Front")}, {"Back", std::string(painter) + ", 1937"}};
    const std::vector<ContentRecord> edit =
        Authoring::update(*written, store.siblings(*written), corrected, deck, &card.basic.meta, cardIDs(store),
                          Authoring::nowSeconds());
    require(edit.size() == 1 && edit.front().fields && edit.front().fields->size() == 1 &&
                edit.front().fields->begin()->first == "Back",
            "an edit should carry only the fields that changed: " + describeLines(edit));
    // The log is read before and after the write, and the old bytes must be an exact prefix of the
    // new, longer ones. This is why the write and the reload are separate steps here instead of
    // one call to writeAndReload.
    const std::string before = readFile(contentLog);
    write(edit);
    const std::string after = readFile(contentLog);
    require(after.size() > before.size() && after.compare(0, before.size(), before) == 0,
            "the content log was rewritten instead of appended to");
    store = reload();
    const BundleCard* correctedCard = cardOf(store, card.id);
    require(correctedCard && correctedCard->expected_answer == corrected.at("Back"),
            "the correction did not reach the card");
    proved(out, "a correction is appended, and re-derives what the tutor asks");

    // A grade goes to the review log, not the content log. The reload must join the two by card
    // id: the card stops being new and gets a due time later than the moment it was graded,
    // `card.now`.
    ReviewLog::append(
        ReviewLogEntry::make(card.now, CardID(card.id), "visual", ReviewLogEntry::Source::self, Grade::good),
        localLog);
    store = reload();
    const BundleCard* reviewed = cardOf(store, card.id);
    const auto state = store.states.find(card.id);
    require(reviewed && !store.isNew(*reviewed) && state != store.states.end() && state->second.due > card.now,
            "grading a created card did not move it");
    proved(out, "its reviews replay through the same scheduler");
}

// Follows one note from two blanks to three and back to two, counting its live cards each time.
// Without a Cloze note type to create from, these rows are passed over and print nothing.
void Authored::clozeCards() {
    const std::optional<Store::CreatableNotetype> cloze = creatable(store, "Cloze");
    if (!cloze) return;
    // Blanks c1 and c2 should give two cards. The second text only appends a c3 blank, so the
    // first two blanks are unchanged when the third card appears.
    const std::string twoBlanks = std::string("Le {{c1::Discobole}} est une œuvre de {{c2::") + sculptor + "}}.";
    const FieldMap two = {{"Text", twoBlanks}, {"Back Extra", ""}};
    const FieldMap three = {{"Text", twoBlanks + " Vers {{c3::450 av. J.-C.}}"}, {"Back Extra", ""}};
    const std::vector<ContentRecord> created =
        Authoring::create(card.deck, cloze->id, cloze->meta, two, cardIDs(store), Authoring::nowSeconds());
    require(created.size() == 2, fmt::format("two blanks should make two cards, got {}", created.size()));
    writeAndReload(created);
    // Holds copies, not pointers, because the cards are still needed after the store has been
    // replaced.
    std::vector<BundleCard> cards;
    for (const ContentRecord& record : created)
        if (record.card_id)
            if (const BundleCard* found = cardOf(store, *record.card_id)) cards.push_back(*found);
    // The card for c1 should read "Le … est une œuvre de" followed by the sculptor: its own blank
    // hidden, the other shown. The sculptor must in turn be the expected answer of one of the
    // cards, the one for c2.
    const std::string masked = std::string("Le … est une œuvre de ") + sculptor;
    const bool masks = std::any_of(cards.begin(), cards.end(),
                                   [&](const BundleCard& c) { return contains(c.spoken_question, masked); });
    const bool answers =
        std::any_of(cards.begin(), cards.end(), [](const BundleCard& c) { return c.expected_answer == sculptor; });
    if (cards.size() != 2 || !masks || !answers) {
        std::vector<std::string> questions;
        for (const BundleCard& c : cards) questions.push_back(c.spoken_question);
        throw TestFailure("a cloze card should mask its own blank and reveal the others: " +
                          fmt::format("{}", fmt::join(questions, " | ")));
    }
    proved(out, "a cloze note makes one card per blank, each masking its own");

    // The arguments are worked out from the current store before writeAndReload replaces it, so
    // passing its siblings and ids is fine.
    const BundleCard first = cards.front();
    writeAndReload(Authoring::update(first, store.siblings(first), three, card.deck, &cloze->meta, cardIDs(store),
                                     Authoring::nowSeconds()));
    require(liveSiblings(store, first) == 3, "adding {{c3::…}} did not mint the third card");
    // The card is fetched again because `first` still holds the two-blank text. Compared with that
    // copy, going back to two blanks would look like no change, and the c3 card would not be
    // retired.
    const BundleCard* again = cardOf(store, first.cid);
    const BundleCard current = again ? *again : first;
    writeAndReload(Authoring::update(current, store.siblings(current), two, card.deck, &cloze->meta, cardIDs(store),
                                     Authoring::nowSeconds()));
    // The third card is not erased: it drops out of the count because it is now marked deleted.
    require(liveSiblings(store, current) == 2, "removing {{c3::…}} did not retire its card");
    proved(out, "a blank added mints a card, a blank removed retires one");
}

// Deletes and restores the card written and graded earlier, checking queues, history and deck
// count on the way, then merges in a card from a second device. It must leave the card restored,
// since the duplicate row looks for it afterwards.
void Authored::deleteAndRestore(const fs::path& cloud) {
    const std::string& deck = card.deck;
    // 34,560,000 seconds is 400 days. By then a card graded once would be due, so its absence from
    // the queues can only come from the deletion and not from the schedule.
    const double later = card.now + 34'560'000;
    writeAndReload({cardLine(card.id, "delete")});
    // A deleted card can still be looked up by id; it is only marked. What must change is that
    // neither the due queue nor the session queue offers it.
    const BundleCard* deleted = cardOf(store, card.id);
    require(deleted && deleted->deleted &&
                !hasCard(store.dueQueue(later, deck, false, 0, std::nullopt), card.id) &&
                !hasCard(StudyQueues(store).sessionQueue(deck, later, StudyScope::all), card.id),
            "a deleted card is still being served");
    const auto history = store.historyItems();
    require(std::any_of(history.begin(), history.end(),
                        [&](const Store::HistoryItem& item) { return item.root.card_id == CardID(card.id); }),
            "deleting a card erased its review history");
    // Counted a day on, when the restored card is due again whatever the hour:
    // near the end of a collection day its next step falls on the next one.
    const double dayAfter = card.now + 86'400;
    // Both summaries are taken for the same instant, `dayAfter`, so the restore is the only thing
    // that can move the total. If the deck counts 12 while the card is deleted, it must count 13
    // afterwards.
    const Store::DeckSummary whileDeleted = StudyQueues(store).deckSummary(deck, dayAfter, StudyScope::all);
    writeAndReload({cardLine(card.id, "restore")});
    const BundleCard* restored = cardOf(store, card.id);
    require(restored && !restored->deleted, "restore did not bring the card back");
    const Store::DeckSummary afterRestore = StudyQueues(store).deckSummary(deck, dayAfter, StudyScope::all);
    require(afterRestore.total() == whileDeleted.total() + 1,
            fmt::format("the deck count did not follow the card: {} deleted, {} restored", whileDeleted.total(),
                        afterRestore.total()));
    // Being served is not enough: a card that came back as new would have lost the review replayed
    // for it.
    require(hasCard(StudyQueues(store).sessionQueue(deck, dayAfter, StudyScope::all), card.id) &&
                !store.isNew(*restored),
            "a restored card is not being served again, with its history");
    proved(out, "delete stops the card and keeps its reviews; restore brings it back, and the deck count follows "
               "both ways");

    // This record is built by hand and does not go through `write`, because it has to arrive as
    // another device's file would.
    ContentRecord peer;
    peer.ts = Authoring::nowSeconds();
    peer.iso = ContentRecord::isoText(peer.ts);
    peer.kind = "card";
    // Minting against the ids in use and then adding 5000 keeps the peer's card well apart from
    // the id that this side would be given at the same moment.
    peer.card_id = Authoring::mintID(cardIDs(store), peer.ts) + 5000;
    peer.op = "create";
    peer.deck = deck;
    peer.notetype_id = card.basic.id;
    peer.ord = 0;
    peer.fields = FieldMap{{"Front", "Écrit sur le téléphone"}, {"Back", "et lu ici"}};
    {
        // Any earlier file of that name is emptied first, so the peer contributes exactly one
        // line. The inner block closes the stream before the reload reads the folder, and the
        // flush is tested so that a failed write is reported as such and not as a failed merge.
        std::ofstream file(cloud / "devices" / "phone-test.content.jsonl", std::ios::binary | std::ios::trunc);
        file << toJson(peer).dump() << '\n';
        if (!file.flush()) throw std::runtime_error("could not write the peer device's content file");
    }
    store = reload();
    const BundleCard* merged = cardOf(store, *peer.card_id);
    require(merged && merged->expected_answer == "et lu ici", "a card authored on a peer device did not merge in");
    proved(out, "a card written on the other device merges in, by union");
}

// Sets limits through deck records and reads the effect back from the counts. Comparisons before
// and after a change use the same `now2`, so that passing time does not alter them.
void Authored::deckLimits(double now2) {
    const std::vector<Store::DeckSummary> summaries = decks(now2);
    // A deck that still has new cards is preferred, since a limit of 0 shows little on a deck with
    // none to introduce. If there is no such deck, the first one is used.
    auto chosen = std::find_if(summaries.begin(), summaries.end(),
                               [](const Store::DeckSummary& summary) { return summary.new_ > 0; });
    if (chosen == summaries.end()) chosen = summaries.begin();
    require(chosen != summaries.end() && chosen->name, "no deck to set options on");
    const std::string limited = *chosen->name;

    // Clearing `op` leaves a line that carries settings and no operation on the deck. The record
    // is kept, because the reviews/day step below sends it again with a second limit added.
    ContentRecord settings = ContentRecord::deckLine(limited, "", Authoring::nowSeconds());
    settings.op.reset();
    settings.new_per_day = 0;
    const Store::DeckSummary before = StudyQueues(store).deckSummary(limited, now2, StudyScope::all);
    writeAndReload({settings});
    const Store::DeckSummary after = StudyQueues(store).deckSummary(limited, now2, StudyScope::all);
    require(after.new_ == 0 && after.review == before.review,
            fmt::format("new/day = 0 should stop new cards and leave reviews alone: {} new, {} vs {} due", after.new_,
                        after.review, before.review));
    // Only new/day was set, so reviews/day must still equal the imported number. The deck
    // therefore needs an entry among the imported limits, and that is tested before the entry is
    // read.
    const auto imported = store.importedLimits.find(limited);
    const DeckLimits limits = store.deckLimits(limited);
    require(imported != store.importedLimits.end() && limits.newPerDay == 0 &&
                limits.reviewsPerDay == imported->second.reviewsPerDay,
            "an unset half of the override should keep Anki's number");
    // His decks may have introduced a card today, and there 0 and 1 leave the same count: a deck of
    // two new cards, none of them introduced, tells the two apart.
    const std::string fresh = "Zzz Limits";
    writeAndReload(Authoring::createDeck(fresh, store.deckNames(), Authoring::nowSeconds()));
    for (const char* question : {"Combien de cartes nouvelles ?", "Et une seconde ?"}) {
        // Note ids too: two notes made in one millisecond would otherwise share one.
        writeAndReload(Authoring::create(fresh, card.basic.id, card.basic.meta, {{"Front", question}, {"Back", "une"}},
                                         store.takenIDs(), Authoring::nowSeconds()));
    }
    // Indexed by the limit itself: newUnder[1] is the count under new/day = 1. Starting at -1
    // keeps a slot that was never filled from passing as the expected 0.
    int64_t newUnder[2] = {-1, -1};
    for (int limit : {1, 0}) {
        ContentRecord line = ContentRecord::deckLine(fresh, "", Authoring::nowSeconds());
        line.op.reset();
        line.new_per_day = limit;
        writeAndReload({line});
        newUnder[limit] = StudyQueues(store).deckSummary(fresh, now2, StudyScope::all).new_;
    }
    require(newUnder[1] == 1 && newUnder[0] == 0,
            fmt::format("of two new cards, new/day = 1 should let one in and 0 none: {} and {}", newUnder[1],
                        newUnder[0]));
    proved(out, "new/day = 0 stops " + limited + " introducing cards, reviews untouched; of two new cards, 1 lets one "
                "in and 0 none");

    // Taken before the cap is written, as the baseline for the decks that must not change. The
    // deck made just above is among them.
    std::vector<Store::DeckSummary> others;
    for (const Store::DeckSummary& summary : decks(now2))
        if (summary.name != limited) others.push_back(summary);
    // Stamped again so that this line is later than the first one for the same deck. It still
    // carries new/day = 0, so the deck ends with both limits set.
    settings.ts = Authoring::nowSeconds();
    settings.iso = ContentRecord::isoText(settings.ts);
    settings.reviews_per_day = 1;
    writeAndReload({settings});
    for (const Store::DeckSummary& other : others) {
        // These counts come from `subjects`, not from StudyQueues directly, so they must also
        // agree with the summaries taken above.
        const Store::StudyCounts counts = subjects.studyCounts(store, other.name, now2);
        require(counts.review == other.review && counts.new_ == other.new_,
                fmt::format("capping {} changed {}: {} → {}", limited, other.label(), other.review, counts.review));
    }
    // At most 1, not exactly 1: the deck may have no review due at this time.
    require(StudyQueues(store).deckSummary(limited, now2, StudyScope::all).review <= 1,
            "reviews/day = 1 was not applied to " + limited);
    proved(out, "each deck has its own allowance — capping one leaves the others alone");

    // No deck name means the whole collection. Its totals must be the sum of the decks after their
    // own limits: a deck held to 0 new cards adds 0 here, however many it contains.
    const Store::DeckSummary whole = StudyQueues(store).deckSummary(std::nullopt, now2, StudyScope::all);
    int64_t newSum = 0, learningSum = 0, reviewSum = 0;
    for (const Store::DeckSummary& summary : decks(now2)) {
        newSum += summary.new_;
        learningSum += summary.learning;
        reviewSum += summary.review;
    }
    require(whole.new_ == newSum && whole.learning == learningSum && whole.review == reviewSum,
            fmt::format("the whole collection does not add up to its decks: {}/{}/{} vs ({}, {}, {})", whole.new_,
                        whole.learning, whole.review, newSum, learningSum, reviewSum));
    proved(out, "the whole collection adds up to exactly the sum of its decks");
    store = reload();
}

// Takes one deck through its life: made empty, given a card, refused deletion, renamed, emptied
// and deleted. Each step relies on the one before, so the order matters.
void Authored::deckAdministration(double now2) {
    const std::string test = "Zzz Test Deck";
    const std::string renamed = "Zzz Renamed";
    // The name must be free at the start; otherwise the checks for an empty deck and for a single
    // card would be counting someone else's.
    require(!store.deckExists(test), "test deck name already taken");
    writeAndReload(Authoring::createDeck(test, store.deckNames(), Authoring::nowSeconds()));
    const auto listed = decks(now2);
    const auto names = store.deckNames();
    const auto tops = store.topDecks();
    // The deck has no card to reveal it, so it must be known from its own record in four places:
    // the existence test, the top-level list, the summaries with a total of 0, and the list of
    // names.
    require(store.deckExists(test) && std::find(tops.begin(), tops.end(), test) != tops.end() &&
                std::any_of(listed.begin(), listed.end(),
                            [&](const Store::DeckSummary& s) { return s.label() == test && s.total() == 0; }) &&
                std::find(names.begin(), names.end(), test) != names.end(),
            "a deck he made is not in the deck list while it is empty");
    require(store.deckLimits(test).newPerDay == 20, "a new deck should start on Anki's default limits");
    proved(out, "an empty deck exists, is listed, and starts on Anki's default limits");

    // Only a DeckError counts as a refusal. Any other exception passes through and ends the run,
    // so an unrelated failure is not mistaken for a proper check of the name.
    const auto refused = [](const auto& attempt) {
        try {
            attempt();
        } catch (const Authoring::DeckError&) {
            return true;
        }
        return false;
    };
    // Covers three ways to be refused: a name in use, a "::" with nothing after it, and blanks
    // alone. The last case is a name that can be mended: " HdA :: Renaissance " loses the spaces
    // around each part and becomes "HdA::Renaissance".
    const bool taken = refused([&] { Authoring::createDeck(test, store.deckNames(), Authoring::nowSeconds()); });
    const bool emptyChild = refused([] { Authoring::cleanDeckName("HdA::"); });
    const bool blank = refused([] { Authoring::cleanDeckName("  "); });
    const std::string cleaned = Authoring::cleanDeckName(" HdA :: Renaissance ");
    require(taken && emptyChild && blank && cleaned == "HdA::Renaissance", "deck names are not being checked");
    proved(out, "duplicate and malformed deck names are refused");

    const FieldMap fields = {{"Front", "Dans le nouveau paquet"}, {"Back", "oui"}};
    Authoring::TakenIDs ids = cardIDs(store);
    const std::vector<ContentRecord> lines = noteLines(card.basic, test, fields, ids, Authoring::nowSeconds());
    require(!lines.empty(), "the card is not in it");
    const int64_t deckCard = *lines.front().card_id;
    writeAndReload(lines);
    require(store.cardCount(test) == 1, "the card is not in it");
    // The refusal must come while the records are being built. The call's result is not written,
    // so this probe leaves the log as it was.
    require(refused([&] {
                Authoring::deleteDeck(test, store.cards, Authoring::nowSeconds(), store.declaredDecks);
            }),
            "deleting a deck that still holds cards must be refused");
    proved(out, "a deck holding cards refuses to be deleted");

    // Renaming takes the cards as well as the two names, because each card records its home deck.
    // The same card id must afterwards be found under the new name, with the old name gone and
    // counting 0 cards.
    writeAndReload(Authoring::renameDeck(test, renamed, store.cards, Authoring::nowSeconds()));
    const BundleCard* moved = cardOf(store, deckCard);
    require(store.deckExists(renamed) && !store.deckExists(test) && store.cardCount(renamed) == 1 &&
                store.cardCount(test) == 0 && moved && moved->home_deck == renamed,
            "the rename did not move the deck and its card");
    proved(out, "renaming moves the cards and retires the old name");

    // The card goes first, because a deck with a live card refuses deletion, as shown above. It
    // stays in `store.cards` marked deleted, so this also shows that such cards do not hold a deck
    // back.
    writeAndReload({cardLine(deckCard, "delete")});
    writeAndReload(Authoring::deleteDeck(renamed, store.cards, Authoring::nowSeconds(), store.declaredDecks));
    const auto remaining = decks(now2);
    require(!store.deckExists(renamed) &&
                std::none_of(remaining.begin(), remaining.end(),
                             [&](const Store::DeckSummary& s) { return s.label() == renamed; }),
            "the empty deck was not removed");
    proved(out, "an emptied deck can be deleted, and then it is gone");
    store = reload();
}

// Compares against the Front written in the first row, which the later correction left alone.
// Differences in tags, capitals, outer spaces and &nbsp; must all be ignored. The result must be
// that one card id and nothing else, so a second card with the same question would also fail the
// row.
void Authored::duplicates() {
    std::vector<int64_t> found;
    for (const BundleCard& match : Authoring::duplicates("  qui a peint <b>GUERNICA</b> ?  ", card.basic.meta, store.cards))
        found.push_back(match.cid);
    require(found == std::vector<int64_t>{card.id},
            fmt::format("the same question in different markup, case and spacing should be caught as a duplicate, "
                        "got [{}]",
                        fmt::join(found, ", ")));
    require(Authoring::duplicates("Qui a peint Les Ménines ?", card.basic.meta, store.cards).empty(),
            "a different question is not a duplicate");
    proved(out, "a re-run finds its own card instead of writing a second one");
}

} // namespace

// Prepares the shared state, runs the rows in order and returns what the picture rows need. The
// first row must come first because it sets the card id used by the restore and duplicate rows. A
// broken property throws, so later rows do not run on a store in doubt.
WrittenCard authoringChecks(Store& store, const ContentWrite& write, const ContentReload& reload,
                            const fs::path& contentLog, const fs::path& localLog, const fs::path& cloud,
                            std::ostream& out, const ContentSubjects& subjects) {
    Authored run{store, write, reload, out, subjects, {}};
    run.card.now = Authoring::nowSeconds();
    const std::optional<Store::CreatableNotetype> basic = creatable(store, "Basic");
    // Unlike Cloze, Basic is required: every later row builds on the card made from it.
    if (!basic) throw TestFailure("no Basic notetype in the bundle to author into");
    run.card.basic = *basic;
    // The deck name and note type are copied into `card`, because the store they come from is
    // replaced at the first write.
    const auto summaries = StudyQueues(store).summaries(run.card.now, false, StudyScope::all);
    if (!summaries.empty() && summaries.front().name) {
        run.card.deck = *summaries.front().name;
    } else {
        // A collection just made has no deck yet: the first card written makes one in the sandbox.
        const auto names = store.deckNames();
        run.card.deck = names.empty() ? std::string("Zzz Content") : names.front();
    }
    run.aCardWrittenHere(contentLog, localLog);
    run.clozeCards();
    run.deleteAndRestore(cloud);
    // The time is read again because the rows above have written records stamped after `card.now`;
    // the deck counts should be taken at a moment no earlier than those.
    const double now2 = Authoring::nowSeconds();
    run.deckLimits(now2);
    run.deckAdministration(now2);
    run.duplicates();
    return run.card;
}

} // namespace vellorin::CLI
