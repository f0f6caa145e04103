/*
 * Keeps memory hooks as JSON lines on disk and as per-card maps in memory. A load decodes this
 * device's file and then the shared folder's copies into one list, which `fold` strips of repeats,
 * sorts by time and replays into the maps. `add` writes its line to disk before it touches the
 * maps, so a failed write leaves them as they were.
 */
#include "core/tutor/MnemonicStore.hpp"

#include "core/base/Json.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/Authoring.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/tutor/SideLines.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace vellorin {

namespace fs = std::filesystem;

std::string MnemonicRecord::encoded() const {
    nlohmann::json object = {{"ts", ts}, {"iso", iso}, {"card_id", card_id}, {"text", text}};
    if (model) object["model"] = *model;
    if (dismissed) object["dismissed"] = *dismissed;
    return writeJson(object);
}

std::optional<MnemonicRecord> MnemonicRecord::decoded(std::string_view line) {
    try {
        // The parser owns the memory that the parsed strings point into, so the texts are copied
        // into the record before it goes out of scope.
        simdjson::dom::parser parser;
        const json::Object object = json::asObject(json::parse(parser, line), "mnemonic");
        MnemonicRecord record;
        record.ts = json::requiredDouble(object, "ts");
        record.iso = std::string(json::requiredString(object, "iso"));
        record.card_id = json::requiredInt64(object, "card_id");
        record.text = std::string(json::requiredString(object, "text"));
        if (auto model = json::optionalString(object, "model")) record.model = std::string(*model);
        record.dismissed = json::optionalBool(object, "dismissed");
        return record;
    } catch (const JsonReadError&) {
        // A malformed line becomes none rather than an error, so `decode` drops it and goes on
        // with the rest of the file.
        return std::nullopt;
    }
}

std::vector<MnemonicRecord> MnemonicStore::decode(const fs::path& file) {
    std::vector<MnemonicRecord> records;
    for (const std::string& line : SideLines::read(file))
        if (auto record = MnemonicRecord::decoded(line)) records.push_back(std::move(*record));
    return records;
}

MnemonicStore MnemonicStore::fold(fs::path url, const std::vector<MnemonicRecord>& records) {
    // The first record read with a given time and card wins. If the local file and its shared copy
    // both hold ts 100.5 for card 7, the second is dropped and the history gets the text once.
    std::set<std::pair<double, int64_t>> seen;
    // These point into `records`, which must stay unchanged until the replay is done.
    std::vector<const MnemonicRecord*> kept;
    for (const MnemonicRecord& record : records)
        if (seen.emplace(record.ts, record.card_id).second) kept.push_back(&record);
    // Files are read one after another, so their records interleave only here. After the repeats
    // are gone, equal times belong to different cards and cannot affect each other.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MnemonicRecord* a, const MnemonicRecord* b) { return a->ts < b->ts; });
    MnemonicStore store{std::move(url), {}, {}};
    for (const MnemonicRecord* record : kept) {
        // Tested before the text, so a dismissed record's own text is ignored. With "a" at 1, a
        // dismissal at 2 and "b" at 3, the history is "a", "b" and the active hook is "b".
        if (record->dismissed.value_or(false)) {
            store.active.erase(record->card_id);
        } else if (!record->text.empty()) {
            store.history[record->card_id].push_back(record->text);
            store.active[record->card_id] = record->text;
        }
    }
    return store;
}

MnemonicStore MnemonicStore::load(const DeviceLogs& logs) {
    const SyncConfig& config = logs.config;
    std::vector<MnemonicRecord> records = decode(config.mnemonicsURL);
    const std::optional<fs::path> root = logs.currentRoot();
    if (root) {
        std::error_code error;
        std::vector<fs::path> copies;
        // A missing folder sets `error` and ends the loop at once; a failure midway keeps the
        // copies found so far.
        for (fs::directory_iterator it(*root / "devices", error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".mnemonics.jsonl") && !name.starts_with(".")) copies.push_back(it->path());
        }
        for (const fs::path& copy : copies) {
            std::vector<MnemonicRecord> more = decode(copy);
            records.insert(records.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
    }
    return fold(config.mnemonicsURL, records);
}

MnemonicRecord MnemonicStore::add(int64_t cardID, std::string_view text, std::string_view model, const Clock& clock) {
    const double now = clock ? clock() : Authoring::nowSeconds();
    MnemonicRecord record{now, ISO::plain().format(now), cardID, std::string(text), std::string(model), std::nullopt};
    // Encoding and appending can both throw, so they come before the maps change.
    ReviewLog::appendRaw(record.encoded() + "\n", url);
    // An empty text changes nothing when folded, so it changes nothing here.
    if (!record.text.empty()) {
        history[cardID].push_back(record.text);
        active[cardID] = record.text;
    }
    return record;
}

} // namespace vellorin
