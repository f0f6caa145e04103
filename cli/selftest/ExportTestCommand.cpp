/*
 * Proves that a collection survives being exported as an Anki file and imported again. Small
 * collections are built in sandbox homes, packed, imported into a fresh home and compared card by
 * card. The order of the stages is fixed: trips leaves home B's source.anki2 on disk, and presets
 * and memoryTrip each copy that file, alter its options and pack it again. Work inside a home is
 * written as content and review log lines, so a Store loaded earlier does not show it until it is
 * loaded again. A broken property ends the run through an exception.
 */
#include "cli/selftest/ExportTestCommand.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/anki/AnkiPackage.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/ExportDatabase.hpp"
#include "core/anki/ExportFailure.hpp"
#include "core/anki/ImportDatabase.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/content/AnkiText.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <ostream>
#include <set>

namespace vellorin::ExportTestCommand {

namespace {

namespace fs = std::filesystem;
using SelfTest::check;
using Failure = CLI::TestFailure;

// Nineteen values, two short of the 21 an import must yield, so the presets checks can see the
// last two being filled in.
const std::vector<double> L19 = {0.5614, 1.2546, 3.5878, 7.9731, 5.1043, 1.1303, 0.823, 0.0465, 1.629, 0.135,
                                 1.0045, 2.132,  0.0839, 0.3204, 1.3547, 0.219,  2.7849, 0.4772, 0.6513};
// Another optimisation of 19 values, for the older slot beside L19: which slot is read shows.
const std::vector<double> L19older = {0.4, 1.1, 3.2, 8.6, 5.3, 1.05, 0.9, 0.03, 1.7, 0.15,
                                      0.95, 1.9, 0.1, 0.3, 1.5, 0.25, 2.8, 0.5, 0.6};
// Seventeen values for the fsrsWeights slot, four short of the 21 expected after import.
const std::vector<double> L17 = {0.62, 1.1, 2.4, 9.5, 4.6, 0.95, 1.2, 0.012, 1.45, 0.21, 0.9, 2.3, 0.05, 0.36, 1.2, 0.3, 2.4};
// A full set of 21, which needs no filling. The value at index 3, 3.1, is the stability presets
// expects after a single first answer of easy.
const std::vector<double> F21 = {0.05, 0.3, 0.9, 3.1, 6.6, 0.7, 3.0, 0.002, 1.6, 0.22, 0.6,
                                 1.6,  0.05, 0.25, 1.6, 0.6, 1.9, 0.58, 0.09, 0.08, 0.17};

// One review line in the home's log; it neither loads nor changes a store.
void answer(int64_t card, Grade grade, double at, const SyncConfig& config,
            std::optional<int64_t> milliseconds = {}) {
    // An answer with a duration is logged as "voice" and one without as "visual", so passing
    // milliseconds changes the mode as well as the time.
    ReviewLogEntry entry = ReviewLogEntry::make(at, CardID(card), milliseconds ? "voice" : "visual",
                                                ReviewLogEntry::Source::self, grade);
    entry.total_ms = milliseconds;
    ReviewLog::append(entry, config.localLogURL);
}

// The correction of the answer at `corrects`; with no grade it cancels it.
void correct(int64_t card, std::optional<Grade> grade, double at, double corrects, const SyncConfig& config) {
    // The original line stays in the log. The correction points at it by its timestamp, so
    // `corrects` has to be exactly the `at` given to answer for the same card.
    ReviewLog::append(ReviewLogEntry::correction(at, CardID(card), "visual", grade, corrects),
                      config.localLogURL);
}

// The "create" lines of one note; the ids minted join `taken`.
std::vector<ContentRecord> noteLines(const Store::CreatableNotetype& type, const FieldMap& fields,
                                     const std::string& deck, double at, Authoring::TakenIDs& taken) {
    auto lines = Authoring::create(deck, type.id, type.meta, fields, taken, at);
    // Recording both card and note ids here lets several notes be prepared from one set before any
    // of them reaches a store. Without it the next call would not know which ids are already in
    // use.
    for (const auto& line : lines) {
        if (line.card_id) taken.insert(*line.card_id);
        if (line.note_id) taken.insert(*line.note_id);
    }
    return lines;
}

// Matches the name exactly and returns the first hit. Callers turn an empty result into a test
// failure before dereferencing it.
std::optional<Store::CreatableNotetype> creatable(const Store& store, const std::string& name) {
    for (const auto& type : store.creatableNotetypes())
        if (type.meta.name == name) return type;
    return std::nullopt;
}

AnkiExport::Report exportTo(const fs::path& file, SelfTest::Home& home, AnkiExport::Format format) {
    return AnkiExport::write(file, *home.sync, {format, true});
}

// Takes a package through the whole import: prepare stages it under the home's support folder,
// install puts the staged collection in place, and only then can the store be loaded from it.
Store importInto(const fs::path& package, SelfTest::Home& home, PreparedCollection* prepared = nullptr) {
    PreparedCollection staged = AnkiImport::prepare(package, home.support);
    if (prepared) *prepared = staged;
    CollectionSetup::install(staged, home.support);
    return Store::load(*home.sync);
}

// --- The collection comparison ---------------------------------------------------------

bool isNewOn(const Store& store, const BundleCard& card) {
    // Reviews live in two places: the count that came with the bundle and the count from this
    // home's own log. A card is new when both are zero, and a missing log entry counts as zero.
    auto here = store.appReviews.find(card.cid);
    return card.reviews == 0 && (here == store.appReviews.end() || here->second == 0);
}

// Adds the bundle's count to the local one, because an export and import moves answers from the
// second to the first. A card with three local answers becomes one with three bundled answers, and
// the total stays 3.
int64_t answerCount(const Store& store, const BundleCard& card) {
    auto here = store.appReviews.find(card.cid);
    return card.reviews + (here == store.appReviews.end() ? 0 : here->second);
}

std::string optionalText(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "none";
}
std::string optionalText(const std::optional<double>& value) {
    return value ? formatDouble(*value) : "none";
}

std::string written(const BundleCard& card) {
    std::string fields;
    for (const auto& [name, value] : card.fields) fields += (fields.empty() ? "" : ", ") + name + ": " + value;
    // Doubled braces print as literal ones, so the field list appears in braces of its own inside
    // the card's.
    return fmt::format("{{cid {}, nid {}, deck {}, ord {}, notetype {}, fields {{{}}}}}", card.cid, card.nid,
                       card.home_deck, optionalText(card.ord), card.notetype, fields);
}

std::string written(const fsrs::FSRSCard& state) {
    return fmt::format("{{state {}, step {}, stability {}, difficulty {}, due {}, lastReview {}}}",
                       fsrs::rawValue(state.state), optionalText(state.step), optionalText(state.stability),
                       optionalText(state.difficulty), formatDouble(state.due), optionalText(state.lastReview));
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

// Throws at the first card that differs, with both versions in the message. Deleted cards are left
// out on both sides. Preset and last review time are not compared here; presets looks at the
// presets itself.
void same(std::ostream& out, const Store& before, const Store& after, const std::string& label) {
    auto live = [](const Store& store) {
        std::vector<const BundleCard*> cards;
        for (const auto& card : store.cards)
            if (!card.deleted) cards.push_back(&card);
        std::sort(cards.begin(), cards.end(), [](auto* a, auto* b) { return a->cid < b->cid; });
        return cards;
    };
    const auto xs = live(before), ys = live(after);
    // Both lists are sorted by card id, so equal sizes and equal ids at every position mean the
    // same set of cards. The size test comes first and keeps the loop from reading past the
    // shorter list.
    bool sameIDs = xs.size() == ys.size();
    for (size_t i = 0; sameIDs && i < xs.size(); ++i) sameIDs = xs[i]->cid == ys[i]->cid;
    check(out, label + ": the same cards", sameIDs, std::to_string(xs.size()) + " cards");

    // Indexing ys by the length of xs relies on the check above having ended the run if the two
    // lists differ.
    for (size_t i = 0; i < xs.size(); ++i) {
        const BundleCard& x = *xs[i];
        const BundleCard& y = *ys[i];
        const std::string id = std::to_string(x.cid);
        if (x.nid != y.nid || x.home_deck != y.home_deck || x.ord != y.ord || x.fields != y.fields ||
            x.notetype != y.notetype)
            throw Failure(label + ": card " + id + " changed: " + written(x) + " vs " + written(y));
        // Being new must agree on both sides. A card new on both has no answers to count and no
        // schedule worth comparing, so it is skipped after its content has been compared.
        const bool xNew = isNewOn(before, x), yNew = isNewOn(after, y);
        if (xNew != yNew) throw Failure(label + ": card " + id + " new on one side only");
        if (xNew) continue;
        auto s = before.states.find(x.cid);
        auto t = after.states.find(y.cid);
        if (s != before.states.end() && t != after.states.end()) {
            const fsrs::FSRSCard& a = s->second;
            const fsrs::FSRSCard& b = t->second;
            bool equal = a.state == b.state;
            // Anki keeps the due date of review and day-long learning cards as a day number, so
            // the time of day is lost on the trip. Two due times inside one collection day are
            // therefore equal, each measured from its own store's crt. Shorter learning steps are
            // compared by whole seconds: 1000.9 and 1000.2 match, 1000.9 and 1001.0 do not.
            if (a.state == fsrs::FSRSState::review || Store::isInterdayLearning(a, before.crt))
                equal = equal && collectionDay(a.due, before.crt) == collectionDay(b.due, after.crt);
            else
                equal = equal && std::floor(a.due) == std::floor(b.due);
            // The learning step is left out for cards in review and must match exactly in the
            // other states.
            if (a.state != fsrs::FSRSState::review) equal = equal && a.step == b.step;
            // The exported card data is rounded, so memory is compared within a tolerance. A
            // stability of 2.30654 is written as 2.3065, a difference of 0.00004, which is below
            // the 0.0001 allowed. A missing value counts as 0.
            equal = equal && std::fabs(a.stability.value_or(0) - b.stability.value_or(0)) < 0.0001;
            equal = equal && std::fabs(a.difficulty.value_or(0) - b.difficulty.value_or(0)) < 0.001;
            if (!equal)
                throw Failure(label + ": card " + id + " is scheduled differently: " + written(a) + " vs " + written(b));
        }
        // Compares totals rather than the two separate counts, since those shift between bundle
        // and log when a collection is exported and imported.
        if (answerCount(before, x) != answerCount(after, y))
            throw Failure(label + ": card " + id + " has " + std::to_string(answerCount(before, x)) +
                          " answers on one side, " + std::to_string(answerCount(after, y)) + " on the other");
    }
    check(out, label + ": same decks, fields, schedule, memory and answer counts", true);
    // Compared as sets, so the order of the names does not matter, but a deck without cards that
    // exists on one side only is still noticed.
    const auto a = before.deckNames(), b = after.deckNames();
    check(out, label + ": the same decks exist",
          std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end()), joined(a, ", "));
}

// --- Anki files ----------------------------------------------------------------------

using RevlogRow = std::vector<int64_t>;

// Reads the columns by name, so rows from two files compare equal whatever order their tables
// declare the columns in. The result keeps the order the query asks for.
std::vector<RevlogRow> revlogRows(ImportDatabase& db, const std::string& sql) {
    std::vector<RevlogRow> rows;
    const auto result = db.rows(sql);
    for (auto row : result) {
        RevlogRow values;
        for (const char* column : {"id", "cid", "usn", "ease", "ivl", "lastIvl", "factor", "time", "type"})
            values.push_back(row.integer(column));
        rows.push_back(std::move(values));
    }
    return rows;
}

// copy_file can carry over the mode of the source, and the copy is about to be edited. Replacing
// the permissions makes it writable by its owner whatever the source allowed.
void copyWithOwnerRights(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// Writes the given parameter slots into options preset "1" of a copied Anki file.
void editDefaultPreset(const fs::path& file, const nlohmann::json& slots, const std::string& refusal) {
    // The presets sit as one JSON object in the dconf column of the col row, keyed by preset id.
    // The object is read, changed in memory and written back whole, and the file is sealed before
    // it is packed.
    ExportDatabase db(file, false);
    auto rows = db.rows("SELECT dconf FROM col");
    if (rows.empty() || rows.front().empty()) throw Failure(refusal);
    nlohmann::json store = json::parseTree(rows.front().front().text());
    // A file without preset "1" would make the later checks meaningless, so the caller's message
    // is thrown instead of a preset being created.
    if (!store.is_object() || !store.contains("1") || !store["1"].is_object()) throw Failure(refusal);
    // Overwrites just the keys given and keeps the rest of the preset. A slot that should be empty
    // must therefore be passed as an empty array.
    for (const auto& [key, value] : slots.items()) store["1"][key] = value;
    db.run("UPDATE col SET dconf=?", {writeJson(store)});
    db.seal();
}

// The end is clamped to the list, so asking for more values than there are prints what exists, and
// an empty list gives an empty text.
std::string shortest(const std::vector<double>& values, size_t from, size_t count) {
    std::vector<std::string> parts;
    for (size_t i = from; i < std::min(values.size(), from + count); ++i) parts.push_back(formatDouble(values[i]));
    return joined(parts, ", ");
}

// --- The trips ---------------------------------------------------------------------------

struct Cards {
    // The ids are the same in every home, which lets later steps find a card after each import. s
    // is the Basic card retired in home B, c1 and c2 are the two cards of the cloze note, n is the
    // card whose first answer is cancelled, and w is written in B after the import.
    int64_t s = 0, c1 = 0, c2 = 0, n = 0, w = 0;
};

// Follows one collection through three homes: born in A, imported and worked in at B, imported
// again at C. Home B's source.anki2 must stay in place afterwards, because the later stages build
// on it.
void trips(std::ostream& out, SelfTest::Sandbox& sandbox, double now) {
    const fs::path root = sandbox.folder();

    // Home A: a collection started here.
    SelfTest::Home* a = &sandbox.enter("A");
    CollectionSetup::startEmpty(a->support);
    Store store = Store::load(*a->sync);
    auto basic = creatable(store, "Basic");
    auto cloze = creatable(store, "Cloze");
    if (!basic || !cloze) throw Failure("an empty collection should offer Basic and Cloze");

    const std::string sentence = "{{c1::Guernica}} est le tableau que {{c2::Picasso}} a peint pour Paris.";
    // One set of taken ids serves all three notes, which are prepared together before any line is
    // appended.
    Authoring::TakenIDs taken = store.takenIDs();
    std::vector<ContentRecord> lines = Authoring::createDeck("Histoire::Antiquité", store.deckNames(), now - 518'400);
    auto note1 = noteLines(*basic, {{"Front", "Qui a sculpté le <b>Discobole</b>&nbsp;?"}, {"Back", "Myron"}},
                           "Histoire::Antiquité", now - 518'400, taken);
    auto note2 = noteLines(*cloze, {{"Text", sentence}, {"Back Extra", "1937"}}, "Histoire", now - 518'399, taken);
    auto note3 = noteLines(*basic, {{"Front", "Jamais révisée"}, {"Back", "Non"}}, "Histoire", now - 518'398, taken);
    Cards cards;
    cards.s = *note1.at(0).card_id;
    // The cloze note yields one line per deletion. Ordinal 0, Guernica, goes to c1 and ordinal 1,
    // Picasso, to c2; a line without an ordinal would count as 0.
    for (const auto& line : note2) (line.ord.value_or(0) == 0 ? cards.c1 : cards.c2) = *line.card_id;
    cards.n = *note3.at(0).card_id;
    for (const auto* batch : {&lines, &note1, &note2, &note3})
        for (const auto& line : *batch) ContentStore::append(line, a->config.contentURL);
    // The offsets cover several states: two answers on one card 700 seconds apart followed by a
    // lapse an hour ago, an easy answer two days old, and a timed answer five minutes old.
    answer(cards.s, Grade::good, now - 432'000, a->config);
    answer(cards.s, Grade::good, now - 431'300, a->config);
    answer(cards.s, Grade::again, now - 3600, a->config);
    answer(cards.c1, Grade::easy, now - 172'800, a->config);
    answer(cards.c2, Grade::good, now - 300, a->config, 3100);
    answer(cards.n, Grade::good, now - 200, a->config);
    // Cancels the answer logged just above, so n must leave this home as a new card.
    correct(cards.n, std::nullopt, now - 190, now - 200, a->config);

    auto reportA = exportTo(root / "A.colpkg", *a, AnkiExport::Format::colpkg);
    // Loaded after the log lines were appended; the store from the start of this function still
    // describes an empty collection.
    const Store storeA = Store::load(*a->sync);
    // "rebuilt" means there was no Anki file to start from. The five reviews are three for s and
    // one each for c1 and c2; the cancelled answer of n does not count.
    check(out, "a collection born here exports from nothing",
          reportA.source == "rebuilt" && reportA.cards == 4 && reportA.veruduva_reviews == 5,
          fmt::format("{} cards, {} reviews, {} bytes", reportA.cards, reportA.veruduva_reviews, reportA.bytes));

    // Home B: A's package imported, then worked in.
    SelfTest::Home* b = &sandbox.enter("B");
    PreparedCollection staged = AnkiImport::prepare(root / "A.colpkg", b->support);
    check(out, "the importer reads the package back", staged.cards == 4 && staged.reviews == 5,
          fmt::format("{} cards, {} reviews, {} decks", staged.cards, staged.reviews, staged.decks));
    CollectionSetup::install(staged, b->support);
    Store storeB = Store::load(*b->sync);
    same(out, storeA, storeB, "born here → exported → imported");
    const fs::path keptB = b->support / "data" / "source.anki2";
    if (!fs::exists(keptB)) throw Failure("the import kept no Anki file to export from");

    // Three cards are answered here, one of them with a correction, so the export below must
    // report three added reviews and three rescheduled cards.
    answer(cards.c1, Grade::good, now - 100, b->config);
    answer(cards.n, Grade::hard, now - 90, b->config);
    answer(cards.c2, Grade::good, now - 80, b->config);
    // This correction carries a grade, so it replaces good with again and the answer still counts
    // once.
    correct(cards.c2, Grade::again, now - 70, now - 80, b->config);

    taken = storeB.takenIDs();
    auto note4 = noteLines(*basic, {{"Front", "Écrite après l'import"}, {"Back", "Oui"}}, "Nouveau", now - 60, taken);
    cards.w = *note4.at(0).card_id;
    // This pointer and c1Type lead into storeB, so both must be finished with before storeB is
    // loaded again further down.
    const BundleCard* c1 = storeB.card(cards.c1);
    if (!c1) throw Failure("lost a card on the way");
    const NotetypeMeta* c1Type = nullptr;
    if (c1->notetype_id)
        if (auto found = storeB.notetypes.find(std::to_string(*c1->notetype_id)); found != storeB.notetypes.end())
            c1Type = &found->second;
    auto edit = Authoring::update(*c1, storeB.siblings(*c1), {{"Text", sentence}, {"Back Extra", "1937, Paris"}},
                                  c1->home_deck, c1Type, storeB.takenIDs(), now - 50);
    // Retires a single card by its id, leaving the note's other lines in the log untouched.
    ContentRecord retire;
    retire.ts = now - 40;
    retire.iso = ContentRecord::isoText(retire.ts);
    retire.kind = "card";
    retire.card_id = cards.s;
    retire.op = "delete";
    std::vector<ContentRecord> work = note4;
    work.insert(work.end(), edit.begin(), edit.end());
    work.push_back(retire);
    ContentStore::append(work, b->config.contentURL);
    // The rename works from a list of cards, so the store is loaded again first to include the new
    // note and the retirement.
    storeB = Store::load(*b->sync);
    ContentStore::append(Authoring::renameDeck("Histoire", "Histoire de l'art", storeB.cards, now - 30),
                         b->config.contentURL);

    // Both files are read before the export and compared byte for byte afterwards, which shows
    // that exporting leaves the collection as it was.
    const std::string keptBytes = readFile(keptB);
    const std::string logBytes = readFile(b->config.localLogURL);
    auto reportB = exportTo(root / "B.colpkg", *b, AnkiExport::Format::colpkg);
    const Store storeB2 = Store::load(*b->sync);
    // "snapshot" means the export started from the kept Anki file. The counts follow from the work
    // above: five old reviews plus three new, note4 created, the cloze note edited, s removed. At
    // least one deck goes, since Histoire was renamed.
    check(out, "an imported collection exports by laying its work over Anki's own file",
          reportB.source == "snapshot" && reportB.anki_reviews == 5 && reportB.veruduva_reviews == 3 &&
              reportB.created_cards == 1 && reportB.edited_notes == 1 && reportB.removed_cards == 1 &&
              reportB.rescheduled == 3 && reportB.removed_decks >= 1,
          fmt::format("{}+{} reviews, {} rescheduled, {} written, {} edited, {} retired, {} deck(s) gone",
                      reportB.anki_reviews, reportB.veruduva_reviews, reportB.rescheduled, reportB.created_cards,
                      reportB.edited_notes, reportB.removed_cards, reportB.removed_decks));
    check(out, "exporting reads the collection and writes nothing into it",
          readFile(keptB) == keptBytes && readFile(b->config.localLogURL) == logBytes);
    auto reportBApkg = exportTo(root / "B.apkg", *b, AnkiExport::Format::apkg);
    check(out, "an .apkg is the same collection in the other wrapper", reportBApkg.cards == reportB.cards);

    // Home C: B's collection package imported.
    SelfTest::Home* c = &sandbox.enter("C");
    staged = AnkiImport::prepare(root / "B.colpkg", c->support);
    // Four cards less the retired one plus the new one is again 4, and 5 reviews plus 3 is 8.
    check(out, "the patched file imports again", staged.cards == 4 && staged.reviews == 8,
          fmt::format("{} cards, {} reviews", staged.cards, staged.reviews));
    CollectionSetup::install(staged, c->support);
    const Store storeC = Store::load(*c->sync);
    same(out, storeB2, storeC, "imported → worked in → exported → imported");
    check(out, "a card written after the import is there, a retired one is not",
          storeC.cardsByID.contains(cards.w) && !storeC.cardsByID.contains(cards.s));
    const BundleCard* c1Back = storeC.card(cards.c1);
    check(out, "an edit travels",
          c1Back && c1Back->fields.contains("Back Extra") && c1Back->fields.at("Back Extra") == "1937, Paris");
    // Antiquité held nothing but the retired card s, so it is expected to be gone rather than to
    // reappear beneath the new name.
    check(out, "a renamed deck arrives under its new name only",
          storeC.deckExists("Histoire de l'art") && !storeC.deckExists("Histoire") &&
              !storeC.deckExists("Histoire de l'art::Antiquité"));

    const fs::path keptC = c->support / "data" / "source.anki2";
    {
        // The block closes both databases before keptC is deleted further down.
        ImportDatabase first(keptB);
        ImportDatabase second(keptC);
        auto rows = revlogRows(first, "SELECT * FROM revlog ORDER BY id");
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(std::to_string(row[0]));
        // The second file also holds the reviews added in B, so just the ids found in the first
        // are fetched. Both queries sort by id, which allows the two lists to be compared row by
        // row.
        auto again = revlogRows(second, "SELECT * FROM revlog WHERE id IN (" + joined(ids, ",") + ") ORDER BY id");
        check(out, "reviews that came with the file go back unchanged", rows == again,
              std::to_string(rows.size()) + " rows");
        // Two reviews of c2 exist by now, the one from A and the one from B. The newest must have
        // ease 1, Anki's number for again, although the first entry in the log said good.
        auto last = second.rows("SELECT ease, type FROM revlog WHERE cid=" + std::to_string(cards.c2) +
                                " ORDER BY id DESC LIMIT 1");
        check(out, "a corrected answer is one review, with the grade that stands",
              !last.empty() && last[0].integer("ease") == 1);
        // The guid in the file must equal the one computed again from the note's id. That makes it
        // independent of the export that wrote it, so a later import can recognise the note.
        auto note = first.rows("SELECT id, guid FROM notes ORDER BY id LIMIT 1");
        const std::string guid = note.empty() ? std::string() : note[0].text("guid");
        const std::string one = AnkiText::guid(1);
        check(out, "a note written here is named the same way every time it is exported",
              !note.empty() && guid == AnkiText::guid(note[0].integer("id")) && one != AnkiText::guid(2) &&
                  one.size() >= 8 && one.size() <= 11,
              guid);
    }

    // Home C was imported, so its export depends on this file. With it gone, the export must throw
    // ExportFailure, report itself not ready and leave no package behind; any other exception goes
    // through and ends the run.
    fs::remove(keptC);
    bool refused = false;
    try {
        exportTo(root / "C.colpkg", *c, AnkiExport::Format::colpkg);
    } catch (const ExportFailure&) {
        refused = !AnkiExport::readiness().ready && !fs::exists(root / "C.colpkg");
    }
    check(out, "without the original Anki file, an imported collection refuses to export a lossy one", refused);
}

// --- Presets and FSRS parameter slots --------------------------------------------------

void presets(std::ostream& out, SelfTest::Sandbox& sandbox, double now) {
    const fs::path root = sandbox.folder();
    const fs::path keptB = root / "B" / "data" / "source.anki2";
    // `slots` is what gets written into the preset and `stored` is the list the importer is
    // expected to pick from it. The first case fills two slots with different values, so reading
    // the wrong one fails the comparison.
    struct Ageing {
        const char* label;
        // The nested braces used for these values become a JSON object, because each element is a
        // pair that starts with a string.
        nlohmann::json slots;
        std::vector<double> stored;
    };
    const Ageing cases[] = {
        {"19 values, in the FSRS-6 slot before other values in the FSRS-5 one",
         {{"fsrsParams6", L19}, {"fsrsParams5", L19older}}, L19},
        {"19 values, in the FSRS-5 slot only",
         {{"fsrsParams6", nlohmann::json::array()}, {"fsrsParams5", L19}}, L19},
        {"17 values, in the oldest slot",
         {{"fsrsParams6", nlohmann::json::array()}, {"fsrsParams5", nlohmann::json::array()}, {"fsrsWeights", L17}},
         L17},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const auto& ageing = cases[n];
        const fs::path copy = root / fmt::format("older-{}.anki2", n);
        // Works on a copy so that home B's own file stays unchanged for the next case and for
        // memoryTrip.
        copyWithOwnerRights(keptB, copy);
        editDefaultPreset(copy, ageing.slots, "the exported file has no options preset to age");
        const fs::path package = root / fmt::format("older-{}.colpkg", n);
        AnkiPackage::write(copy, {}, package, root);
        // The import is only staged, not installed, since the parameters can be read straight from
        // the bundle. The case number keeps the folders apart.
        PreparedCollection staged = AnkiImport::prepare(package, root / fmt::format("older-{}", n));
        ReviewBundle bundle = readBundle(staged.directory / "bundle.json");
        std::vector<double> imported;
        if (bundle.schedulers && bundle.schedulers->contains("1")) imported = bundle.schedulers->at("1").parameters;
        std::vector<std::vector<double>> stored{ageing.stored};
        std::vector<double> reference = fsrs::AnkiScheduler::parametersFromStored(stored).value_or(std::vector<double>());
        bool ok = imported.size() == 21 && reference.size() == 21;
        for (size_t i = 0; ok && i < 21; ++i) ok = std::fabs(imported[i] - reference[i]) < 1e-9;
        // Positions 19 and 20 lie beyond the end of both the 17 and the 19 stored values, so the
        // import has to supply them. They must be exactly 0.0 and 0.5, which is tested apart from
        // the reference conversion.
        ok = ok && imported[20] == 0.5 && imported[19] == 0.0;
        // A fallback to the default parameters would also give 21 values, so the result must
        // differ from them.
        ok = ok && !std::equal(imported.begin(), imported.end(), fsrs::FSRSScheduler::defaultParameters.begin(),
                               fsrs::FSRSScheduler::defaultParameters.end());
        for (const auto& card : bundle.cards) ok = ok && card.preset == std::optional<std::string>("1");
        check(out, std::string("a preset an older FSRS optimised imports as Anki schedules it: ") + ageing.label, ok,
              fmt::format("{} stored → {}, ending {}", ageing.stored.size(), imported.size(),
                          shortest(imported, imported.size() >= 2 ? imported.size() - 2 : 0, 2)));
    }

    const fs::path fitted = root / "fitted.anki2";
    copyWithOwnerRights(keptB, fitted);
    editDefaultPreset(fitted, {{"fsrsParams6", F21}}, "the exported file has no options preset to fit");
    AnkiPackage::write(fitted, {}, root / "fitted.colpkg", root);

    SelfTest::Home* d = &sandbox.enter("D");
    Store storeD = importInto(root / "fitted.colpkg", *d);
    auto basic = creatable(storeD, "Basic");
    if (!basic) throw Failure("an empty collection should offer Basic and Cloze");
    Authoring::TakenIDs taken = storeD.takenIDs();
    std::vector<int64_t> fresh;
    // Histoire comes with the file, Histoire::Moderne is new beneath it, and Tout nouveau has no
    // parent. These are the three ways a card written here can come by its preset, or by none.
    const char* decks[] = {"Histoire", "Histoire::Moderne", "Tout nouveau"};
    for (int i = 0; i < 3; ++i) {
        auto lines = noteLines(*basic, {{"Front", std::string("Écrite dans ") + decks[i]}, {"Back", "Oui"}}, decks[i],
                               now - 500 + i, taken);
        ContentStore::append(lines, d->config.contentURL);
        fresh.push_back(*lines.at(0).card_id);
        answer(fresh.back(), Grade::easy, now - 400 + i, d->config);
    }
    // The presets and stabilities read below depend on the notes and answers just appended, so the
    // store is loaded again.
    storeD = Store::load(*d->sync);
    auto presetsOf = [&](const Store& store) {
        std::vector<std::optional<std::string>> out;
        for (int64_t id : fresh) {
            const BundleCard* card = store.card(id);
            out.push_back(card ? card->preset : std::nullopt);
        }
        return out;
    };
    const auto written = presetsOf(storeD);
    std::vector<double> stabilities;
    for (int64_t id : fresh) {
        auto state = storeD.states.find(id);
        stabilities.push_back(state == storeD.states.end() ? 0 : state->second.stability.value_or(0));
    }
    const bool filed = written == std::vector<std::optional<std::string>>{"1", "1", std::nullopt};
    // FSRS takes the first stability directly from the parameters, and for easy it is the one at
    // index 3. The first two cards must therefore stand at 3.1 and the third at the default value,
    // compared exactly because no other arithmetic is involved.
    check(out,
          "a card written here is scheduled by its deck's preset — its parent's in a deck made here, FSRS's defaults "
          "in a deck with no family",
          filed && stabilities == std::vector<double>{F21[3], F21[3], fsrs::FSRSScheduler::defaultParameters[3]},
          fmt::format("{:.2f} / {:.2f} / {:.2f}", stabilities[0], stabilities[1], stabilities[2]));

    // Of the three decks only Tout nouveau ran on the defaults, so exactly one preset is added,
    // and a remark has to mention it.
    auto reportD = exportTo(root / "D.colpkg", *d, AnkiExport::Format::colpkg);
    bool named = std::any_of(reportD.remarks.begin(), reportD.remarks.end(),
                             [](const std::string& remark) { return remark.find("Veruduva") != std::string::npos; });
    check(out, "a deck that ran on FSRS's defaults goes back under a preset that holds them, and it is said",
          reportD.new_presets == 1 && named, fmt::format("{} new decks", reportD.new_decks));

    SelfTest::Home* e = &sandbox.enter("E");
    const Store storeE = importInto(root / "D.colpkg", *e);
    same(out, storeD, storeE, "written under three presets → exported → imported");
    const auto back = presetsOf(storeE);
    const auto& p = back[2];
    auto listOf = [](const std::vector<std::optional<std::string>>& presets) {
        std::vector<std::string> parts;
        for (const auto& preset : presets) parts.push_back(preset.value_or("nil"));
        return "[" + joined(parts, ", ") + "]";
    };
    // Stops here because the lines below dereference p and look its scheduler up. Landing on
    // preset "1" would reschedule the deck with the fitted values.
    if (!p || *p == "1" || !storeE.ankiSchedulers.contains(*p))
        throw Failure("the deck with no family came back on Anki's fitted Default preset: " + listOf(back));
    const auto& pParameters = storeE.ankiSchedulers.at(*p).parameters();
    const auto& defaults = fsrs::FSRSScheduler::defaultParameters;
    bool ok = back[0] == std::optional<std::string>("1") && back[1] == std::optional<std::string>("1") &&
              pParameters.size() == defaults.size();
    for (size_t i = 0; ok && i < defaults.size(); ++i) ok = std::fabs(pParameters[i] - defaults[i]) < 1e-9;
    // Stays empty if preset "1" is missing, and the size comparison then fails the check without
    // reading any element.
    std::vector<double> one;
    if (auto found = storeE.ankiSchedulers.find("1"); found != storeE.ankiSchedulers.end()) one = found->second.parameters();
    ok = ok && one.size() == F21.size();
    for (size_t i = 0; ok && i < F21.size(); ++i) ok = std::fabs(one[i] - F21[i]) < 1e-9;
    check(out, "every deck comes back under the preset that scheduled it here", ok,
          fmt::format("Histoire and Histoire::Moderne on {} and {}, Tout nouveau on {}: [{}] / preset 1: [{}]",
                      back[0].value_or("nil"), back[1].value_or("nil"), *p, shortest(pParameters, 0, 4),
                      shortest(one, 0, 4)));

    // The preset for the deck without a family now comes with the imported file, so exporting
    // again must find it there and add neither a preset nor a deck.
    auto reportE = exportTo(root / "E.colpkg", *e, AnkiExport::Format::colpkg);
    check(out, "a second trip makes no second preset", reportE.new_presets == 0 && reportE.new_decks == 0);
}

// With FSRS off in the Anki file, a card answered here on two days less than
// 24 hours apart: the export writes its memory, since rebuilt from the history
// on import it would count whole 24-hour periods where the replay counts days.
void memoryTrip(std::ostream& out, SelfTest::Sandbox& sandbox, double now) {
    const fs::path root = sandbox.folder();
    const fs::path off = root / "fsrs-off.anki2";
    copyWithOwnerRights(root / "B" / "data" / "source.anki2", off);
    {
        ExportDatabase db(off, false);
        // json('false') stores a JSON boolean; a plain 'false' would be stored as a string.
        db.run("UPDATE col SET conf = json_set(conf, '$.fsrs', json('false'))");
        db.seal();
    }
    AnkiPackage::write(off, {}, root / "fsrs-off.colpkg", root);

    SelfTest::Home* f = &sandbox.enter("F");
    const Store store = importInto(root / "fsrs-off.colpkg", *f);
    auto basic = creatable(store, "Basic");
    if (!basic) throw Failure("an imported collection should offer Basic");
    Authoring::TakenIDs taken = store.takenIDs();
    // Starting two collection days back keeps every time used here in the past, including the
    // answer one hour after the boundary.
    const double boundary = startOfCollectionDay(collectionDay(now, store.crt) - 2, store.crt);
    auto lines = noteLines(*basic, {{"Front", "Révisée de part et d'autre de minuit"}, {"Back", "Oui"}}, "Nouveau",
                           boundary - 7200, taken);
    ContentStore::append(lines, f->config.contentURL);
    // The answers lie two hours apart, one hour on either side of the boundary. Counted in
    // collection days the gap is 1, counted in whole 24-hour periods it is 0, and the two give
    // different memory.
    answer(*lines.at(0).card_id, Grade::good, boundary - 3600, f->config);
    answer(*lines.at(0).card_id, Grade::good, boundary + 3600, f->config);
    const Store before = Store::load(*f->sync);
    exportTo(root / "F.colpkg", *f, AnkiExport::Format::colpkg);

    SelfTest::Home* g = &sandbox.enter("G");
    same(out, before, importInto(root / "F.colpkg", *g), "FSRS off, answered here across midnight → exported → imported");
}

void textRules(std::ostream& out) {
    // Tags are dropped, but an image leaves its file name with a space on either side. The two
    // spaces after the question mark are the one from the text and the one from the image.
    const bool sortField = AnkiText::stripped("Qui a peint <b>l'œuvre</b>&nbsp;? <img src=\"a b.png\">") ==
                           "Qui a peint l'œuvre ?  a b.png ";
    const bool checksum = sortField && AnkiText::checksum("q0") == 0x2cc0a011;
    // Members the rules do not know come first, then the six in their fixed order.
    const bool data = checksum && AnkiText::cardData(R"({"pos":4,"cd":{"k":1}})", 2.30654, 1.0, 0.9, 0.1542,
                                                     1789912128.9, std::nullopt) ==
                                      R"({"cd":{"k":1},"pos":4,"s":2.3065,"d":1.0,"dr":0.9,"decay":0.154,"lrt":1789912128})";
    // The three results are chained, so this one check covers them all. In the card data,
    // stability is cut to four decimals, decay goes from 0.1542 to 0.154, and the time loses its
    // fraction.
    check(out, "Anki's text rules: sort field, checksum, card data", data);
}

} // namespace

void run(std::ostream& out) {
    SelfTest::Sandbox sandbox("exporttest", "Export");
    out << "export self-test (sandbox: " << sandbox.name() << ")\n";
    out.flush();
    // The clock is read once and shared, so the offsets used in the different stages refer to the
    // same moment.
    const double now = Authoring::nowSeconds();
    trips(out, sandbox, now);
    presets(out, sandbox, now);
    memoryTrip(out, sandbox, now);
    textRules(out);
    // Reached only if no stage has thrown, so this line is what tells a complete run from one that
    // stopped early.
    out << "export self-test passed\n";
    out.flush();
}

} // namespace vellorin::ExportTestCommand
