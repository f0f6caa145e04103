/*
 * Turns an export plan into a complete Anki collection in a new database file. After creating the
 * tables, build works in one transaction: it prepares decks and note types as JSON in memory,
 * writes each note along with its first card, then the reviews, and last the single col row that
 * carries the JSON. That order matters, because the card loop needs the deck ids and also advances
 * the new-card position that the configuration stores. The small helpers produce the JSON objects
 * and convert units into the forms Anki expects. Counts go into the caller's report along the way
 * and after the commit.
 */
#include "core/anki/AnkiExportScratch.hpp"

#include "core/anki/ExportDatabase.hpp"
#include "core/anki/ExportFailure.hpp"
#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/content/AnkiText.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace vellorin::AnkiExportScratch {

namespace {

using Value = ExportDatabase::Value;

// The graves table stays empty, since nothing has been deleted from a new collection. The sfld
// column is declared integer although build binds text to it: SQLite keeps text there and turns
// purely numeric text into numbers, so such notes sort by value.
constexpr const char* schema = R"(
CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,
  ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,
  models text not null, decks text not null, dconf text not null, tags text not null);
CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,
  usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,
  flags integer not null, data text not null);
CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,
  mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,
  ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,
  left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null);
CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null,
  ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null,
  type integer not null);
CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);
CREATE INDEX ix_notes_usn ON notes (usn);
CREATE INDEX ix_cards_usn ON cards (usn);
CREATE INDEX ix_revlog_usn ON revlog (usn);
CREATE INDEX ix_cards_nid ON cards (nid);
CREATE INDEX ix_cards_sched ON cards (did, queue, due);
CREATE INDEX ix_revlog_cid ON revlog (cid);
CREATE INDEX ix_notes_csum ON notes (csum);
)";

// Used by model only when a note type's own CSS is blank; clozeCss is then added for cloze types.
constexpr const char* defaultCss = ".card {\n    font-family: arial;\n    font-size: 20px;\n    text-align: center;\n"
                                   "    color: black;\n    background-color: white;\n}\n";
constexpr const char* clozeCss = ".cloze {\n    font-weight: bold;\n    color: blue;\n}\n";

// Minutes west of UTC at `crt`, as Anki stores the creation offset.
int64_t creationOffset(double crt) {
    // The offset is the one in force at the creation moment, daylight saving included, not the one
    // of today.
    std::time_t at = static_cast<std::time_t>(crt);
    std::tm local{};
    if (!localtime_r(&at, &local)) return 0;
    // tm_gmtoff counts seconds east of UTC, hence the sign change: 3600 east becomes -60, and
    // 19800 becomes -330.
    return -static_cast<int64_t>(local.tm_gmtoff) / 60;
}

// The scheduler keeps steps in seconds and the preset wants minutes. Fractions survive: 30 and 600
// seconds become 0.5 and 10.
std::vector<double> minutes(const std::vector<double>& seconds) {
    std::vector<double> out;
    for (double step : seconds) out.push_back(step / 60.0);
    return out;
}

// Empty text counts as blank too. The unsigned char parameter matters, because isspace is
// undefined for the negative values that UTF-8 bytes can have as plain char.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

} // namespace

// The FSRS range of 1 to 10 maps to 100 to 1100, with 5.5 giving 600, so the 0 for a missing
// difficulty can't be mistaken for a real one.
int64_t difficultyFactor(const std::optional<double>& difficulty) {
    if (!difficulty) return 0;
    return std::llround(((*difficulty - 1.0) / 9.0 + 0.1) * 1000.0);
}

// Sorts its own copy, so the caller's list keeps its order. In build this order hands out the
// new-card positions, which puts the new cards of one note next to each other, by ordinal.
std::vector<const BundleCard*> writingOrder(std::vector<const BundleCard*> cards) {
    std::stable_sort(cards.begin(), cards.end(), [](const BundleCard* a, const BundleCard* b) {
        if (a->nid != b->nid) return a->nid < b->nid;
        return a->ord.value_or(0) < b->ord.value_or(0);
    });
    return cards;
}

// The conf value 1 points to the only options preset that build writes, under the key "1", and dyn
// 0 marks an ordinary deck rather than a filtered one. A usn of -1 marks the object as not yet
// synced.
nlohmann::json deck(int64_t id, const std::string& name, int64_t seconds) {
    return {{"id", id},
            {"mod", seconds},
            {"name", name},
            {"usn", -1},
            {"lrnToday", {0, 0}},
            {"revToday", {0, 0}},
            {"newToday", {0, 0}},
            {"timeToday", {0, 0}},
            {"collapsed", true},
            {"browserCollapsed", true},
            {"desc", ""},
            {"dyn", 0},
            {"conf", 1},
            {"extendNew", 0},
            {"extendRev", 0}};
}

nlohmann::json model(int64_t id, const NotetypeMeta& notetype, int64_t seconds) {
    const bool cloze = notetype.isCloze();
    std::string css = notetype.css;
    if (blank(css)) css = std::string(defaultCss) + (cloze ? clozeCss : "");
    nlohmann::json fields = nlohmann::json::array();
    // The ordinal is the place in the list, and build joins the field values of a note in the same
    // order. The two must stay in step, or values would show up under the wrong field.
    for (size_t index = 0; index < notetype.fields.size(); ++index)
        fields.push_back({{"name", notetype.fields[index]},
                          {"ord", static_cast<int64_t>(index)},
                          {"sticky", false},
                          {"rtl", false},
                          {"font", "Arial"},
                          {"size", 20},
                          {"media", nlohmann::json::array()}});
    // The note type is const, so a copy is sorted. Each template keeps its own ord rather than its
    // place in the list, because the ord of the cards refers to it.
    std::vector<TemplateMeta> templates = notetype.templates;
    std::stable_sort(templates.begin(), templates.end(),
                     [](const TemplateMeta& a, const TemplateMeta& b) { return a.ord < b.ord; });
    nlohmann::json tmpls = nlohmann::json::array();
    for (const auto& t : templates)
        tmpls.push_back({{"name", t.name},
                         {"ord", t.ord},
                         {"qfmt", t.qfmt},
                         {"afmt", t.afmt},
                         {"bqfmt", ""},
                         {"bafmt", ""},
                         {"did", nullptr},
                         {"bfont", ""},
                         {"bsize", 0}});
    // A sortf of 0 makes the first field the sort field, which agrees with build taking sfld from
    // the front field.
    return {{"id", id},
            {"name", notetype.name},
            {"type", cloze ? 1 : 0},
            {"mod", seconds},
            {"usn", -1},
            {"sortf", 0},
            {"did", 1},
            {"css", css},
            {"latexsvg", false},
            {"latexPre", "\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage[utf8]{inputenc}\n"
                         "\\usepackage{amssymb,amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n"
                         "\\begin{document}\n"},
            {"latexPost", "\\end{document}"},
            {"req", nlohmann::json::parse(R"([[0, "any", [0]]])")},
            {"tags", nlohmann::json::array()},
            {"vers", nlohmann::json::array()},
            {"flds", fields},
            {"tmpls", tmpls}};
}

// The report should arrive with zero counts: created_cards and veruduva_reviews are added to,
// while cards, notes, decks and new_decks are overwritten at the end. An exception on the way
// leaves the transaction uncommitted.
void build(const AnkiExport::Plan& plan, const std::filesystem::path& file, AnkiExport::Report& report) {
    const Store& store = plan.store;
    const int64_t seconds = static_cast<int64_t>(plan.now);
    ExportDatabase db(file, true);
    db.script(schema);
    db.script("BEGIN IMMEDIATE");

    nlohmann::json decks = nlohmann::json::object();
    decks["1"] = deck(1, "Default", seconds);
    // Keys are lowercased names. Entering "default" first makes a collection deck of that name, in
    // whatever case, share deck 1 instead of adding a second one.
    std::unordered_map<std::string, int64_t> deckIDs{{"default", 1}};
    const auto names = store.deckNames();
    for (size_t index = 0; index < names.size(); ++index) {
        const std::string key = text::lowercased(names[index]);
        // Names that differ only in case become one deck, spelled as the first one met.
        if (deckIDs.contains(key)) continue;
        // The index keeps ids distinct within the same second: at 1,700,000,000 seconds the name
        // at index 2 gets 1700000000002. A skipped name just leaves a gap.
        const int64_t id = seconds * 1000 + static_cast<int64_t>(index);
        decks[std::to_string(id)] = deck(id, names[index], seconds);
        deckIDs.emplace(key, id);
    }

    nlohmann::json models = nlohmann::json::object();
    for (const auto& [key, notetype] : store.notetypes) {
        int64_t id = 0;
        try {
            size_t used = 0;
            id = std::stoll(key, &used);
            // stoll stops quietly at the first character it can't use, so "12abc" would pass as
            // 12. Comparing the length used rejects such keys, and the catch handles keys without
            // a number or out of range.
            if (used != key.size()) continue;
        } catch (...) {
            continue;
        }
        models[key] = model(id, notetype, seconds);
    }

    // A home deck missing from the map sends the card to Default rather than stopping the export.
    auto deckID = [&](const std::string& name) {
        auto found = deckIDs.find(text::lowercased(name));
        return found == deckIDs.end() ? int64_t(1) : found->second;
    };
    // The next free place in the queue of new cards. Only new cards use one up, and the final
    // value becomes nextPos in the configuration.
    int64_t position = 1;
    int64_t written = 0;
    std::unordered_set<int64_t> notesWritten;
    const std::vector<const BundleCard*> live = plan.liveCards();
    for (const BundleCard* each : writingOrder(live)) {
        const BundleCard& card = *each;
        const NotetypeMeta* notetype = nullptr;
        if (card.notetype_id)
            if (auto found = store.notetypes.find(std::to_string(*card.notetype_id)); found != store.notetypes.end())
                notetype = &found->second;
        // Without the note type neither the field order nor the template of the card is known, so
        // the whole export stops before anything is committed.
        if (!notetype) throw ExportFailure("A card uses a notetype this collection does not have.");
        // True only for the first card of a note. Its siblings skip this block, so the note is
        // written once, with the field values held by its card of lowest ordinal.
        if (notesWritten.insert(card.nid).second) {
            // A control character in a value (a separator above all) would change the note's field count.
            std::string flds;
            // A field the card has no value for still gets its place: with Front and Extra filled
            // and Back missing, two separators stand side by side. The number of values then
            // always matches the note type.
            for (size_t index = 0; index < notetype->fields.size(); ++index) {
                if (index) flds += AnkiText::fieldSeparator;
                if (auto value = card.fields.find(notetype->fields[index]); value != card.fields.end())
                    flds += text::withoutControls(value->second);
            }
            // Cleaned in the same way as in flds, so that the sort field and the checksum describe
            // the text that is really stored.
            std::string first;
            if (!notetype->fields.empty())
                if (auto value = card.fields.find(notetype->fields.front()); value != card.fields.end())
                    first = text::withoutControls(value->second);
            db.run("INSERT INTO notes (id,guid,mid,mod,usn,tags,flds,sfld,csum,flags,data) "
                   "VALUES (?,?,?,?,-1,'',?,?,?,0,'')",
                   {card.nid, AnkiText::guid(card.nid), *card.notetype_id, seconds, flds, AnkiText::stripped(first),
                    AnkiText::checksum(first)});
            ++written;
        }
        const bool isNew = !plan.isReviewed(card);
        // The position is passed before it moves on. For a new, a reviewed and another new card,
        // the new ones get 1 and 2 and nextPos ends at 3.
        const AnkiExport::Schedule schedule = plan.schedule(card, position);
        if (isNew) ++position;
        std::string data = "{}";
        if (!isNew) {
            const fsrs::AnkiScheduler& scheduler = store.ankiSchedulerFor(card);
            // A reviewed card may have no stored state. The three values then stay empty and are
            // passed on as absent rather than as zeros.
            auto state = store.states.find(card.cid);
            std::optional<double> stability, difficulty, lastReview;
            if (state != store.states.end()) {
                stability = state->second.stability;
                difficulty = state->second.difficulty;
                lastReview = state->second.lastReview;
            }
            // Retention and parameters come from the scheduler that applies to this card, which
            // may differ from the default one in the preset. at(20) needs at least 21 parameters
            // and throws on a shorter list.
            data = AnkiText::cardData("", stability, difficulty, scheduler.desiredRetention, scheduler.parameters().at(20),
                                      lastReview, std::nullopt);
        }
        // The ease factor is 2500, or 250%, from type 2 upwards and 0 for new and learning cards.
        // The zeros for odue and odid say that no card sits in a filtered deck.
        db.run("INSERT INTO cards (id,nid,did,ord,mod,usn,type,queue,due,ivl,factor,reps,lapses,left,odue,odid,"
               "flags,data) VALUES (?,?,?,?,?,-1,?,?,?,?,?,?,?,?,0,0,0,?)",
               {card.cid, card.nid, deckID(card.home_deck), card.ord.value_or(0), seconds,
                schedule.type, schedule.queue, schedule.due, schedule.interval,
                static_cast<int64_t>(schedule.type >= 2 ? 2500 : 0), plan.answers(card.cid), plan.lapses(card.cid),
                schedule.left, data});
        report.created_cards += 1;
    }

    std::unordered_set<int64_t> reviewIDs;
    for (const auto& review : plan.reviews) {
        // The review time in milliseconds is the primary key, so two reviews in the same
        // millisecond would clash. The later one in the list moves up to the next free number: two
        // at 1000.5 seconds get 1000500 and 1000501.
        int64_t id = static_cast<int64_t>(std::floor(review.at * 1000.0));
        while (!reviewIDs.insert(id).second) ++id;
        db.run("INSERT INTO revlog (id,cid,usn,ease,ivl,lastIvl,factor,time,type) VALUES (?,?,-1,?,?,?,?,?,?)",
               {id, review.card, review.ease, review.interval, review.lastInterval.value_or(0),
                difficultyFactor(review.difficulty), review.milliseconds, review.kind});
        report.veruduva_reviews += 1;
    }

    const fsrs::AnkiScheduler& scheduler = store.ankiScheduler;
    // Must be built after the card loop, as nextPos takes the final position. A schedVer of 2
    // together with sched2021 selects the v3 scheduler, and rollover 0 starts the day at midnight.
    nlohmann::json conf = {{"activeDecks", nlohmann::json::array({1})},
                           {"curDeck", 1},
                           {"newSpread", 0},
                           {"collapseTime", 1200},
                           {"timeLim", 0},
                           {"estTimes", true},
                           {"dueCounts", true},
                           {"curModel", nullptr},
                           {"nextPos", position},
                           {"sortType", "noteFld"},
                           {"sortBackwards", false},
                           {"addToCur", true},
                           {"schedVer", 2},
                           {"sched2021", true},
                           {"fsrs", true},
                           {"rollover", 0},
                           {"creationOffset", creationOffset(store.crt)}};
    // Its id must stay 1, the value each deck names in conf. Only fsrsParams6 is filled, and the
    // lists for older FSRS versions stay empty.
    nlohmann::json preset = {
        {"id", 1},
        {"mod", seconds},
        {"name", "Default"},
        {"usn", -1},
        {"maxTaken", 60},
        {"autoplay", true},
        {"timer", 0},
        {"replayq", true},
        {"dyn", false},
        {"new",
         {{"bury", false}, {"delays", minutes(scheduler.learningSteps)}, {"initialFactor", 2500},
          {"ints", {1, 4, 0}}, {"order", 1}, {"perDay", 20}}},
        {"rev",
         {{"bury", false}, {"ease4", 1.3}, {"ivlFct", 1.0}, {"maxIvl", scheduler.maximumInterval}, {"perDay", 200},
          {"hardFactor", 1.2}}},
        {"lapse",
         {{"delays", minutes(scheduler.relearningSteps)}, {"leechAction", 1}, {"leechFails", 8}, {"minInt", 1},
          {"mult", 0.0}}},
        {"fsrsWeights", nlohmann::json::array()},
        {"fsrsParams5", nlohmann::json::array()},
        {"fsrsParams6", scheduler.parameters()},
        {"desiredRetention", scheduler.desiredRetention}};
    nlohmann::json dconf = {{"1", preset}};
    // The collection row counts its mod and scm in milliseconds, whereas crt and the mod of notes,
    // cards, decks and note types are in seconds.
    const int64_t millis = static_cast<int64_t>(plan.now * 1000.0);
    db.run("INSERT INTO col (id,crt,mod,scm,ver,dty,usn,ls,conf,models,decks,dconf,tags) "
           "VALUES (1,?,?,?,11,0,0,0,?,?,?,?,'{}')",
           {static_cast<int64_t>(store.crt), millis, millis, writeJson(conf), writeJson(models), writeJson(decks),
            writeJson(dconf)});
    db.script("COMMIT");

    report.cards = static_cast<int64_t>(live.size());
    report.notes = written;
    report.decks = static_cast<int64_t>(decks.size());
    // The Default deck is always present and is not counted as new: two named decks beside it give
    // 3 decks and 2 new ones.
    report.new_decks = report.decks - 1;
    db.settle();
}

} // namespace vellorin::AnkiExportScratch
