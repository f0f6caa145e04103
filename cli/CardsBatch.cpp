// The JSON batch of `cards import`: read, each card checked, and written in
// one append. The parse counts depth itself and drops what lies past the
// limit, so a batch nested a hundred thousand levels deep costs no stack.
#include "cli/CardsCLI.hpp"
#include "cli/CardsRun.hpp"

#include "core/base/Json.hpp"
#include "core/content/Authoring.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <set>

namespace vellorin::CardsCLI {

using json = nlohmann::json;

// Turns the bytes of a JSON batch into cards in the collection and prints one answer with a result
// for each item. parseBatch() gives the items plus the indexes of those nested too deep, and
// importBatch() takes them in order: batchItem() checks one object against the store, the question
// is compared with existing cards, images are attached and new lines are queued. Queued lines are
// appended at the end, or earlier when a later item repeats a queued question. A bad item becomes
// an error result and the rest go on; a malformed batch stops everything before the first write.
ParsedBatch parseBatch(std::string_view bytes) {
    ParsedBatch batch;
    bool topArray = false, deepOutsideItems = false;
    size_t item = 0;
    const auto bounded = [&](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (depth == 0 && event == json::parse_event_t::array_start)
            topArray = true;
        if (opens && depth >= int(jsonDepthLimit)) {
            if (topArray)
                batch.tooDeep.insert(item);
            else
                deepOutsideItems = true;
            // Returning false drops this container but lets the parse go on, so the item keeps its
            // place and importBatch() can refuse it by index.
            return false;
        }
        // At depth 1 inside a top array these events each close one item, so `item` is the index
        // of the item being read: in [{}, 5, []] it goes from 0 to 3.
        if (depth == 1 && (event == json::parse_event_t::object_end ||
                           event == json::parse_event_t::array_end || event == json::parse_event_t::value))
            ++item;
        return true;
    };
    json parsed;
    try {
        parsed = json::parse(bytes, bounded);
    } catch (const json::exception&) { // a syntax error, or a number too large for a double
        throw CardsError("that is not JSON. Expected an array of card objects — see help.");
    }
    // Inside a {"cards": …} wrapper no item index is kept, so one place nested too deep refuses
    // the whole batch.
    if (deepOutsideItems)
        throw CardsError(vellorin::json::tooDeepText());
    if (parsed.is_array()) {
        batch.items = std::move(parsed);
    } else if (auto cards = parsed.is_object() ? parsed.find("cards") : parsed.end();
               parsed.is_object() && cards != parsed.end() && cards->is_array()) {
        batch.items = std::move(*cards);
    } else if (parsed.is_object()) {
        // A lone object is not a batch; taking it as one card hides a malformed batch.
        throw CardsError("expected an array of card objects — see help.");
    } else {
        throw CardsError("that is not JSON. Expected an array of card objects — see help.");
    }
    return batch;
}

// --- The batch written ------------------------------------------------------------

Run::BatchItem Run::batchItem(const json& object, const Store& store) {
    BatchItem made;
    auto deck = object.find("deck");
    if (deck == object.end() || !deck->is_string() || deck->get<std::string>().empty())
        throw CardsError("every card needs a \"deck\"");
    made.deck = deck->get<std::string>();
    std::optional<std::string> typeName;
    // `notetype` is read only when `type` is absent. With no name at all, notetype() looks for
    // Basic.
    if (auto type = object.find("type"); type != object.end()) {
        if (type->is_string()) typeName = type->get<std::string>();
    } else if (auto notetypeKey = object.find("notetype");
               notetypeKey != object.end() && notetypeKey->is_string()) {
        typeName = notetypeKey->get<std::string>();
    }
    std::tie(made.notetypeID, made.meta) = notetype(typeName, store);
    // All or nothing: one value that is not a string leaves the whole `fields` object unread.
    if (auto fields = object.find("fields");
        fields != object.end() && fields->is_object() &&
        std::all_of(fields->begin(), fields->end(), [](const json& v) { return v.is_string(); }))
        for (auto& [key, value] : fields->items())
            made.fields[key] = value.get<std::string>();
    const auto& names = made.meta.fields;
    // Runs after `fields`, so a shorthand replaces the same field given there, and `text` replaces
    // `front`. With the fields Front and Back, `back` sets Back; a type with one field ignores it.
    auto shorthand = [&](const char* key, size_t index) {
        auto found = object.find(key);
        if (found != object.end() && found->is_string() && index < names.size())
            made.fields[names[index]] = found->get<std::string>();
    };
    shorthand("front", 0);
    shorthand("back", 1);
    shorthand("text", 0);
    for (const auto& [key, value] : made.fields)
        if (std::find(names.begin(), names.end(), key) == names.end())
            throw CardsError(
                fmt::format("{} has no field \"{}\" — it has {}", made.meta.name, key, quotedList(names)));
    if (auto oversized = CSVImport::oversizedField(made.fields)) throw CardsError(*oversized);
    if (auto control = CSVImport::controlInField(made.fields)) throw CardsError(*control);
    // Must come before names.front(), which is undefined on an empty list. A question that was not
    // given is created empty by the next lookup and refused.
    if (names.empty()) throw CardsError("the first field cannot be empty");
    if (made.fields[names.front()].empty()) throw CardsError(names.front() + " cannot be empty");
    checkCloze(made.meta, made.fields);
    if (auto images = object.find("images");
        images != object.end() && images->is_object() &&
        std::all_of(images->begin(), images->end(), [](const json& v) { return v.is_string(); }))
        for (auto& [field, path] : images->items())
            made.images.emplace_back(field, path.get<std::string>());
    checkImageFields(made.images, made.meta);
    return made;
}

void Run::importBatch(const std::string& bytes, Store store) {
    ParsedBatch batch = parseBatch(bytes);
    json& items = batch.items;
    if (!std::all_of(items.begin(), items.end(), [](const json& item) { return item.is_object(); }))
        throw CardsError("expected an array of card objects — see help.");
    bool dryRun = options.flag("dry-run");
    int64_t added = 0, skipped = 0;
    json results = json::array();
    Authoring::DuplicateIndex asked = CSVImport::duplicateIndex(store);
    Authoring::TakenIDs taken = store.takenIDs();
    Authoring::Minter minter{taken};
    std::vector<ContentRecord> pending;
    // Question keys of the cards pending, by note type name.
    std::map<std::string, std::set<std::string>> pendingKeys;
    // Writes the queue early and rebuilds what was derived from the old store. Whatever a caller
    // keeps across this call must be its own copy, as `made` is.
    const auto writePending = [&] {
        if (pending.empty()) return;
        append(std::move(pending), store);
        pending.clear();
        pendingKeys.clear();
        store = load();
        asked = CSVImport::duplicateIndex(store);
        taken = store.takenIDs();
        minter.next = std::numeric_limits<int64_t>::min();
    };
    for (size_t index = 0; index < items.size(); ++index) {
        try {
            if (batch.tooDeep.count(index)) throw CardsError(vellorin::json::tooDeepText());
            BatchItem made = batchItem(items[index], store);
            const std::string& question = made.fields[made.meta.fields.front()];
            const std::string key = Authoring::questionKey(question);
            // A question queued earlier in this batch is not in `asked` yet. If items 0 and 1 both
            // ask "2+2?" with Basic, item 1 has item 0 written first, and the lookup below can
            // then find its card and name it.
            if (!key.empty() && pendingKeys[made.meta.name].contains(key)) writePending();
            std::vector<BundleCard> matches;
            for (int64_t id : asked.matchesKey(key, made.meta.name))
                if (const BundleCard* card = store.card(id)) matches.push_back(*card);
            if (!matches.empty() && !options.flag("force")) {
                json list = json::array();
                for (const auto& match : matches)
                    list.push_back(brief(match, store));
                results.push_back({{"index", index}, {"status", "duplicate"}, {"matches", list}});
                ++skipped;
                continue;
            }
            // A dry run stops here, before any file is attached or line queued, and counts as
            // neither added nor skipped, so the two may add up to less than the total.
            if (dryRun) {
                results.push_back(
                    {{"index", index}, {"status", "dry-run"}, {"deck", made.deck}, {"fields", made.fields}});
                continue;
            }
            // All paths are checked before the first is attached, so a second image refused here
            // leaves no first one behind.
            for (const auto& [field, path] : made.images)
                checkAttachable(expandHome(path));
            attachImages(made.images, made.fields, store);
            auto lines = Authoring::create(made.deck, made.notetypeID, made.meta, made.fields, minter,
                                           Authoring::nowSeconds());
            json ids = json::array();
            for (const auto& line : lines)
                ids.push_back(idText(*line.card_id));
            pending.insert(pending.end(), lines.begin(), lines.end());
            if (!key.empty()) pendingKeys[made.meta.name].insert(key);
            results.push_back(
                {{"index", index}, {"status", "added"}, {"deck", made.deck}, {"card_ids", ids}});
            ++added;
        } catch (const std::exception& error) {
            results.push_back({{"index", index}, {"status", "error"}, {"error", error.what()}});
            ++skipped;
        }
    }
    // Outside the loop's try: if this append fails, the exception leaves before emit(), so no item
    // is reported as added.
    if (!pending.empty()) append(std::move(pending), store);
    // Duplicates and dry runs do not count as failures, so a retried batch of cards already
    // present still ends with 0.
    const bool everyItemFailed =
        !results.empty() &&
        std::all_of(results.begin(), results.end(), [](const json& r) { return r["status"] == "error"; });
    emit({{"added", added},
          {"skipped", skipped},
          {"total", items.size()},
          {"results", results},
          {"sync", dryRun ? std::string("skipped (dry run)") : push()}});
    // The answer is already printed; ExitSilently gives status 1 without a second one.
    if (everyItemFailed) throw ExitSilently{};
}

} // namespace vellorin::CardsCLI
