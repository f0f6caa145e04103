/*
 * Turns conversations into JSON lines and back, merges this device's file with the other devices'
 * copies into per-card lists, and draws from them what the learner said. Loading decodes each file
 * into one list, sorts it by time, drops repeats by id and groups the rest by card. A finished
 * conversation enters through the library's record, which has the store append its line before the
 * list in memory changes, then tells its listeners. Lookups work on memory alone.
 */
#include "live/dive/DiveStore.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/dive/DivePhrases.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace vellorin {

namespace fs = std::filesystem;

// Identity for merging is time and card only: two copies with the same ts and card count as one
// conversation even if their turns differ.
std::string DiveRecord::id() const { return formatDouble(ts) + "|" + std::to_string(card_id); }

std::string DiveRecord::encoded() const {
    nlohmann::json out;
    out["card_id"] = card_id;
    out["ended_by"] = ended_by;
    out["iso"] = iso;
    // An unset model or walk leaves its key out, and decoded gives an absent key back as none, so
    // a record survives the round trip unchanged.
    if (model) out["model"] = *model;
    out["seconds"] = seconds;
    out["ts"] = ts;
    nlohmann::json list = nlohmann::json::array();
    for (const DiveTurn& turn : turns) list.push_back({{"role", turn.role}, {"text", turn.text}});
    out["turns"] = std::move(list);
    if (walk) out["walk"] = *walk;
    return writeJson(out);
}

DiveRecord DiveRecord::decoded(std::string_view line) {
    // The parser owns the text its strings point into and dies with this call, so every string
    // kept in the record is copied.
    simdjson::dom::parser parser;
    json::Object object = json::asObject(json::parse(parser, line), "dive");
    DiveRecord record;
    record.ts = json::requiredDouble(object, "ts");
    record.iso = std::string(json::requiredString(object, "iso"));
    record.card_id = json::requiredInt64(object, "card_id");
    record.seconds = json::requiredInt64(object, "seconds");
    for (json::Element element : json::requiredArray(object, "turns")) {
        json::Object turn = json::asObject(element, "turn");
        record.turns.push_back({std::string(json::requiredString(turn, "role")),
                                std::string(json::requiredString(turn, "text"))});
    }
    record.ended_by = std::string(json::requiredString(object, "ended_by"));
    if (auto model = json::optionalString(object, "model")) record.model = std::string(*model);
    record.walk = json::optionalBool(object, "walk");
    return record;
}

namespace {

std::vector<DiveRecord> decodeDiveFile(const fs::path& file, int64_t& unreadable) {
    std::ifstream in(file, std::ios::binary);
    // A file that can't be opened, such as before the first conversation, counts as empty and adds
    // nothing to the unreadable count.
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    // Invalid bytes become replacement characters, so damage inside a spoken text need not cost
    // the whole line.
    if (!text::isValidUtf8(bytes)) bytes = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    return json::decodedLines(bytes, DiveRecord::decoded, unreadable);
}

bool isHorizontallyBlank(const std::string& text) { return DivePhrases::trimmedHorizontally(text).empty(); }

} // namespace

DiveStore DiveStore::load(const SyncManager& sync) {
    fs::path own = sync.config.mnemonicsURL.parent_path() / "dives.jsonl";
    std::optional<fs::path> root = sync.currentRoot();
    std::optional<fs::path> devices;
    // Without a shared folder, only this device's own file is loaded.
    if (root) devices = *root / "devices";
    return load(own, devices);
}

DiveStore DiveStore::load(const fs::path& own, const std::optional<fs::path>& devices) {
    DiveStore store;
    store.url = own;
    std::vector<DiveRecord> records = decodeDiveFile(own, store.unreadableLines);
    if (devices) {
        std::error_code failed;
        // Errors go to the code instead of being thrown: a missing or failing folder ends the
        // loop, and what was read so far is kept.
        for (fs::directory_iterator it(*devices, failed), end; !failed && it != end; it.increment(failed)) {
            std::string name = it->path().filename().string();
            const std::string suffix = ".dives.jsonl";
            // The name needs something before the suffix: "ab.dives.jsonl" passes, while
            // "dives.jsonl" is one character too short and ".dives.jsonl" is hidden.
            if (name.starts_with(".") || name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::vector<DiveRecord> theirs = decodeDiveFile(it->path(), store.unreadableLines);
            records.insert(records.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
        }
    }
    // Stability matters: this device's records were put in first, so among copies with equal ts
    // its own stays ahead and is the one kept below.
    std::stable_sort(records.begin(), records.end(), [](const DiveRecord& a, const DiveRecord& b) { return a.ts < b.ts; });
    std::set<std::string> seen;
    for (DiveRecord& record : records)
        if (seen.insert(record.id()).second) store.byCard[record.card_id].push_back(std::move(record));
    return store;
}

void DiveStore::add(const DiveRecord& record) {
    // The append comes first: if it throws, the list in memory stays as it was.
    ReviewLog::appendRaw(record.encoded() + "\n", url);
    byCard[record.card_id].push_back(record);
}

const std::vector<DiveRecord>& DiveStore::conversations(int64_t cardID) const {
    // Shared empty list, so that a card without conversations can still be answered by reference.
    static const std::vector<DiveRecord> none;
    auto found = byCard.find(cardID);
    return found == byCard.end() ? none : found->second;
}

std::vector<std::string> DiveStore::memory(int64_t cardID) const {
    std::vector<std::string> kept;
    for (const DiveRecord& record : conversations(cardID)) {
        std::string joined;
        for (const DiveTurn& turn : record.turns) {
            if (turn.role != "learner") continue;
            // Spoken commands steer the session and say nothing about the card, so they are left
            // out.
            if (DivePhrases::isResume(turn.text) || DivePhrases::isGoodbye(turn.text) ||
                TutorRules::stopsTheWalk(turn.text) || TutorRules::isStopRequest(turn.text))
                continue;
            if (!joined.empty()) joined += ' ';
            joined += turn.text;
        }
        // Blank conversations drop out before the last two are chosen. If the last of three held
        // only a goodbye, the first two are kept.
        if (!isHorizontallyBlank(joined)) kept.push_back(std::move(joined));
    }
    if (kept.size() > 2) kept.erase(kept.begin(), kept.end() - 2);
    // Counted in graphemes, so the cut never splits a visible character; 700 become 600 plus the
    // ellipsis.
    for (std::string& text : kept)
        if (text::graphemeCount(text) > 600) text = text::graphemePrefix(text, 600) + "\u2026";
    return kept;
}

DiveLibrary::DiveLibrary(DiveStore store, QObject* parent) : QObject(parent), store_(std::move(store)) {}

std::shared_ptr<DiveLibrary> DiveLibrary::loaded() {
    return std::make_shared<DiveLibrary>(DiveStore::load(SyncManager::shared()));
}

void DiveLibrary::setStore(DiveStore store) {
    store_ = std::move(store);
    emit changed();
}

void DiveLibrary::record(const DiveRecord& record) {
    bool written = true;
    try {
        store_.add(record);
    } catch (const std::exception& error) {
        written = false;
        Diag::log(std::string("dive: couldn't save the conversation \u2014 ") + error.what());
    }
    // Listeners are told even after a failed write, but the hook runs only once the line is in the
    // file.
    emit changed();
    if (written && wrote) wrote();
}

} // namespace vellorin
