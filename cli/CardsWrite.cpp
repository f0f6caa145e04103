// The words that write one note: add, edit, delete and restore.
#include "cli/CardsCLI.hpp"
#include "cli/CardsRun.hpp"

#include "core/content/Authoring.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace vellorin::CardsCLI {

namespace fs = std::filesystem;
using nlohmann::json;

// Refusals come first, the single append after them, and the answer last. A duplicate prints its
// own answer and then throws ExitSilently, so the run still ends as a failure.
void Run::add() {
    Store store = load();
    auto deck = options.string("deck");
    if (!deck) throw CardsError("--deck is required. `vellorin cards decks` lists them.");
    auto [notetypeID, meta] = notetype(options.string("type"), store);
    // Unknown names are refused here, so a mistyped field stops the run before a note is made
    // without it.
    FieldMap fields = options.fields(&meta, true);
    if (auto oversized = CSVImport::oversizedField(fields)) throw CardsError(*oversized);
    if (auto control = CSVImport::controlInField(fields)) throw CardsError(*control);
    // The subscript inserts an empty first field when none was given, and the test below then
    // refuses it.
    std::string question = meta.fields.empty() ? "" : fields[meta.fields.front()];
    if (meta.fields.empty() || question.empty())
        throw CardsError(fmt::format("the first field ({}) is what gets asked, so it cannot be empty",
                                     meta.fields.empty() ? "?" : meta.fields.front()));
    checkCloze(meta, fields);
    auto matches = Authoring::duplicates(question, meta, store.cards);
    if (!matches.empty() && !options.flag("force")) {
        json list = json::array();
        for (const auto& match : matches)
            list.push_back(brief(match, store));
        emit({{"status", "duplicate"},
              {"message", "a card with this question already exists — pass --force to add anyway"},
              {"matches", list}});
        throw ExitSilently{};
    }
    // A dry run comes after the duplicate test, so it can still answer "duplicate". It returns
    // before any picture is attached or any line appended.
    if (options.flag("dry-run")) {
        emit({{"status", "dry-run"},
              {"deck", *deck},
              {"notetype", meta.name},
              {"fields", fields},
              {"cards_would_be_created", Authoring::ordinals(meta, fields).size()}});
        return;
    }
    // Field names and paths are checked for every image before attachImages() is called, so a bad
    // second image is found while the first is still untouched.
    checkImageFields(options.images(), meta);
    for (const auto& [field, path] : options.images())
        checkAttachable(expandHome(path));
    attachImages(options.images(), fields, store);
    auto lines =
        Authoring::create(*deck, notetypeID, meta, fields, store.takenIDs(), Authoring::nowSeconds());
    append(lines, store);
    // The first store was read before the append, so the new cards are looked up in a fresh load.
    // One that is not found there still has its id listed.
    Store reloaded = load();
    json ids = json::array(), cards = json::array();
    for (const auto& line : lines) {
        ids.push_back(idText(*line.card_id));
        if (const BundleCard* made = reloaded.card(*line.card_id)) cards.push_back(full(*made, reloaded));
    }
    emit({{"status", "added"},
          {"card_ids", ids},
          {"deck", *deck},
          {"notetype", meta.name},
          {"cards", cards},
          {"sync", push()}});
}

// Starts from the stored fields and lays the given values over them, then takes pictures out and
// puts new ones in. Authoring::update() compares the result with the card and returns the lines to
// append.
void Run::edit() {
    Store store = load();
    BundleCard found = card(store);
    auto meta = store.notetypeFor(found);
    FieldMap fields = found.fields;
    const FieldMap given = options.fields(meta ? &*meta : nullptr, false);
    // Only the values given now are checked for control characters, so one already stored does not
    // block an unrelated edit. The size check further down sees the merged fields.
    if (auto control = CSVImport::controlInField(given)) throw CardsError(*control);
    for (auto& [name, value] : given)
        fields[name] = value;
    if (auto oversized = CSVImport::oversizedField(fields)) throw CardsError(*oversized);
    // Removal runs over every field and before attaching, so a picture can be taken out and
    // another put in during the same run.
    for (const std::string& name : options.all("remove-image"))
        for (auto& [field, value] : fields)
            value = UserMedia::removing(name, value);
    if (meta) checkImageFields(options.images(), *meta);
    for (const auto& [field, path] : options.images())
        checkAttachable(expandHome(path));
    attachImages(options.images(), fields, store);
    std::string deck = options.string("deck").value_or(found.home_deck);
    auto lines = Authoring::update(found, store.siblings(found), fields, deck, meta ? &*meta : nullptr,
                                   store.takenIDs(), Authoring::nowSeconds());
    // No lines means nothing differs, so the run ends without an append, a reload or a push.
    if (lines.empty()) {
        emit({{"status", "unchanged"}, {"card_id", idText(found.cid)}});
        return;
    }
    append(lines, store);
    Store reloaded = load();
    json touched = json::array();
    // Lists the other cards the edit wrote lines for; the edited card has its own entry, and lines
    // without a card id are passed over.
    for (const auto& line : lines)
        if (line.card_id && *line.card_id != found.cid) touched.push_back(idText(*line.card_id));
    const BundleCard* now = reloaded.card(found.cid);
    emit({{"status", "edited"},
          {"card_id", idText(found.cid)},
          {"card", now ? full(*now, reloaded) : json::object()},
          {"also_touched", touched},
          {"sync", push()}});
}

// Deleting and restoring are both one appended line that carries the card id and the operation,
// with no field texts. The present state of the card is not consulted here, and no reload follows
// because the answer needs only the id.
void Run::setDeleted(bool deleted) {
    Store store = load();
    const BundleCard& found = card(store);
    ContentRecord line;
    line.ts = Authoring::nowSeconds();
    line.iso = ContentRecord::isoText(line.ts);
    line.kind = "card";
    line.card_id = found.cid;
    line.op = deleted ? "delete" : "restore";
    append({line}, store);
    emit(
        {{"status", deleted ? "deleted" : "restored"},
         {"card_id", idText(found.cid)},
         {"note", deleted ? "the card stops coming up; its reviews are untouched and `restore` brings it back"
                          : "the card is back in the queues"},
         {"sync", push()}});
}

// Looks only at the first field and stops at the first complete deletion. In "{{c1::Paris}}" the
// opening is at 0, the digit at 3, "::" at 4 and the closing braces at 11. "{{c::Paris}}" fails
// for lack of a number.
void Run::checkCloze(const NotetypeMeta& meta, const FieldMap& fields) {
    if (!meta.isCloze() || meta.fields.empty()) return;
    auto found = fields.find(meta.fields.front());
    const std::string text = found == fields.end() ? "" : found->second;
    size_t at = text.find("{{c");
    bool any = false;
    while (at != std::string::npos && !any) {
        size_t digits = at + 3;
        // The cast matters because isdigit is undefined for negative values, which the bytes of
        // accented letters can be where char is signed.
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        any = digits > at + 3 && text.compare(digits, 2, "::") == 0 &&
              text.find("}}", digits) != std::string::npos;
        // The search resumes just past a failed opening, so "{{c::x}} {{c2::y}}" still passes on
        // its second one.
        at = text.find("{{c", at + 1);
    }
    if (!any) throw CardsError("a Cloze note needs at least one {{c1::…}} deletion");
}

// Names must match exactly, capitals included: "front" is refused when the field is "Front".
void Run::checkImageFields(const std::vector<std::pair<std::string, std::string>>& images,
                           const NotetypeMeta& meta) {
    for (const auto& [field, path] : images)
        if (std::find(meta.fields.begin(), meta.fields.end(), field) == meta.fields.end())
            throw CardsError(
                fmt::format("{} has no field \"{}\" — it has {}", meta.name, field, quotedList(meta.fields)));
}

} // namespace vellorin::CardsCLI
