/*
 * Loads the decks, presets, note types and FSRS switch of an Anki collection into lookup tables
 * once, then answers from those tables while adding what an export needs. The constructor picks
 * one of two layouts, and later calls branch on that choice: in the modern one each change goes to
 * the database at once, in the legacy one it goes into JSON objects held in memory. Asking for a
 * deck drives the rest, since a missing deck needs a preset, which is looked up, matched against
 * existing ones or made. For the legacy layout flush has to run after the last change, or those
 * changes never reach the col row.
 */
#include "core/anki/AnkiBooks.hpp"

#include "core/anki/ExportFailure.hpp"
#include "core/anki/Proto.hpp"
#include "core/anki/ProtoWriter.hpp"
#include "core/base/Json.hpp"
#include "core/base/Text.hpp"

#include <charconv>
#include <cmath>

namespace vellorin {

namespace {

using Value = ExportDatabase::Value;

// Accepts a key only if the whole of it is a number that fits: "12" gives 12, while "12x", "" and
// an overflowing value give nullopt, so the caller skips that entry.
std::optional<int64_t> decimalID(const std::string& key) {
    int64_t id = 0;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (error != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
    return id;
}

// Anything that is not a JSON object becomes an empty object, so callers can use contains and
// items without checking the kind first.
nlohmann::json objectOf(const Value& value) {
    nlohmann::json parsed = json::parseTreeOrDiscarded(value.text());
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

// The search resumes after the inserted text, so a replacement is never itself replaced. An empty
// `from` would match at every position and never finish, so it must not be passed.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The span only borrows the bytes; the blob has to outlive it.
std::span<const std::uint8_t> bytesOf(const Value::Blob& blob) {
    return std::span(blob.data(), blob.size());
}

// Compares position by position, so the same values in another order do not match.
bool listsClose(const std::vector<double>& stored, const std::vector<double>& wanted) {
    if (stored.size() != wanted.size()) return false;
    for (size_t index = 0; index < stored.size(); ++index)
        if (!closeTo(stored[index], wanted[index])) return false;
    return true;
}

// Steps are held in seconds here and in minutes in the file: 90 becomes 1.5. This form is for the
// protobuf preset, the one with doubles for the JSON preset.
std::vector<float> minutes(const std::vector<double>& seconds) {
    std::vector<float> out;
    for (double step : seconds) out.push_back(static_cast<float>(step / 60.0));
    return out;
}

std::vector<double> minutesAsDoubles(const std::vector<double>& seconds) {
    std::vector<double> out;
    for (double step : seconds) out.push_back(step / 60.0);
    return out;
}

} // namespace

// Exact equality would fail on values that passed through a 32-bit float: 0.9 comes back about
// 0.00000002 lower, well inside the tolerance. For a wanted 20 the tolerance is 0.00002.
bool closeTo(double stored, double wanted) {
    if (std::isnan(stored) || std::isnan(wanted)) return false;
    const double tolerance = std::fabs(wanted) >= 1 ? 0.000001 * std::fabs(wanted) : 0.000001;
    return std::fabs(stored - wanted) <= tolerance;
}

AnkiBooks::AnkiBooks(ExportDatabase& db, int64_t seconds, Filing filing)
    : seconds(seconds), filing(std::move(filing)), db(db) {
    // The presence of a notetypes table decides the layout for the whole life of the object.
    modern = !db.rows("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {"notetypes"}).empty();
    if (modern) {
        for (const auto& row : db.rows("SELECT id, name, config FROM deck_config ORDER BY id")) {
            const int64_t id = row.at(0).integer();
            const std::string name = row.at(1).text();
            presetNames[id] = name;
            presetKeys[id] = name;
            // Names can repeat. Rows come in id order and try_emplace keeps the first, so a shared
            // name leads to the lowest id.
            presetIDs.try_emplace(name, id);
            try {
                // A config that cannot be read leaves the preset without a schedule: it can still
                // be found by name, but existingPreset passes over it.
                presetSchedules.insert_or_assign(id, AnkiImport::PresetSchedule(Proto(bytesOf(row.at(2).blob()))));
            } catch (...) {
                presetSchedules.erase(id);
            }
        }
        for (const auto& row : db.rows("SELECT id, name, kind FROM decks")) {
            const int64_t id = row.at(0).integer();
            // The modern layout separates deck levels with the byte 0x1f; in memory they are
            // joined with "::" as in the legacy layout, so deck() can treat both alike.
            const std::string name = replaced(row.at(1).text(), "\x1f", "::");
            ids[text::lowercased(name)] = id;
            namesByID[id] = name;
            taken.insert(id);
            try {
                Proto kind(bytesOf(row.at(2).blob()));
                // Field 2 of the kind message marks a filtered deck, whereas the decks made in
                // deck() fill field 1. A kind that cannot be read leaves the deck counted as not
                // filtered.
                auto field = kind.fields.find(2);
                if ((field != kind.fields.end() && !field->second.empty()) || kind.varints.contains(2))
                    filtered.insert(id);
            } catch (...) {
            }
        }
        auto flag = db.rows("SELECT val FROM config WHERE key='fsrs'");
        fsrs = !flag.empty() && !flag.front().empty() && flag.front().front().text() == "true";
        for (const auto& row : db.rows("SELECT id, config FROM notetypes")) {
            const int64_t id = row.at(0).integer();
            notetypes.insert(id);
            int64_t sort = 0;
            try {
                Proto config(bytesOf(row.at(1).blob()));
                // The stored number is unsigned; one too large for int64_t falls back to 0, the
                // same value used when the field is absent or the config unreadable.
                if (auto found = config.varints.find(2); found != config.varints.end())
                    sort = found->second > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(found->second);
            } catch (...) {
            }
            sortField[id] = sort;
        }
        return;
    }

    auto col = db.rows("SELECT decks, conf, models, dconf FROM col");
    if (col.empty()) throw ExportFailure("The Anki file has no collection row.");
    legacyDecks = objectOf(col.front().at(0));
    legacyConf = objectOf(col.front().at(1));
    nlohmann::json models = objectOf(col.front().at(2));
    legacyPresets = objectOf(col.front().at(3));
    // In this layout a preset is keyed by its id written as text, not by its name, so
    // filing.preset has to return that text to be matched.
    for (const auto& [key, value] : legacyPresets.items()) {
        auto id = decimalID(key);
        if (!id) continue;
        presetIDs[key] = *id;
        presetKeys[*id] = key;
        if (value.is_object()) {
            presetNames[*id] = value.contains("name") && value["name"].is_string() ? value["name"].get<std::string>() : "";
            try {
                presetSchedules.insert_or_assign(*id, AnkiImport::PresetSchedule(value));
            } catch (...) {
                presetSchedules.erase(*id);
            }
        }
    }
    for (const auto& [key, value] : legacyDecks.items()) {
        auto id = decimalID(key);
        if (!id || !value.is_object()) continue;
        const std::string name =
            value.contains("name") && value["name"].is_string() ? value["name"].get<std::string>() : "Default";
        ids[text::lowercased(name)] = *id;
        namesByID[*id] = name;
        taken.insert(*id);
        if (value.contains("dyn") && value["dyn"].is_number() && value["dyn"].get<double>() == 1.0) filtered.insert(*id);
    }
    // The switch may be stored as a boolean or as a number; any other kind leaves it off.
    if (legacyConf.contains("fsrs")) {
        const auto& flag = legacyConf["fsrs"];
        if (flag.is_boolean()) fsrs = flag.get<bool>();
        else if (flag.is_number()) fsrs = flag.get<double>() != 0;
    }
    for (const auto& [key, value] : models.items()) {
        auto id = decimalID(key);
        if (!id || !value.is_object()) continue;
        notetypes.insert(*id);
        sortField[*id] = value.contains("sortf") && value["sortf"].is_number_integer() ? value["sortf"].get<int64_t>() : 0;
    }
}

// Walks the name from the top level down, so a parent exists before its child. For "A::B::C" the
// prefixes are "A", "A::B" and "A::B::C"; those already known are only looked up, the others are
// created, and the id of the last one is returned.
int64_t AnkiBooks::deck(const std::string& name) {
    if (auto found = ids.find(text::lowercased(name)); found != ids.end()) return found->second;
    int64_t current = 1;
    std::string prefix;
    size_t start = 0;
    while (true) {
        const size_t end = name.find("::", start);
        prefix = name.substr(0, end);
        if (auto found = ids.find(text::lowercased(prefix)); found != ids.end()) {
            current = found->second;
        } else {
            // New ids start from the time in milliseconds plus the number of decks made so far,
            // then step past ids in use. With seconds at 1700000000 the first deck gets
            // 1700000000000 and the second 1700000000001, if both are free.
            int64_t id = seconds * 1000 + created;
            while (taken.contains(id)) ++id;
            const int64_t preset = presetID(prefix);
            if (modern) {
                ProtoWriter normal;
                // 0x08 is the protobuf tag for field 1 as a varint. A negative preset id would
                // turn into a huge unsigned number, so preset 1 is written instead.
                normal.byte(0x08);
                normal.varint(static_cast<std::uint64_t>(preset < 0 ? 1 : preset));
                ProtoWriter kind;
                kind.field(1, normal.buffer);
                db.run("INSERT INTO decks (id,name,mtime_secs,usn,common,kind) VALUES (?,?,?,-1,?,?)",
                       {id, replaced(prefix, "::", "\x1f"), seconds, Value::Blob{0x08, 0x01, 0x10, 0x01}, kind.buffer});
            } else {
                legacyDecks[std::to_string(id)] = {{"id", id},
                                                   {"mod", seconds},
                                                   {"name", prefix},
                                                   {"usn", -1},
                                                   {"lrnToday", nlohmann::json::array({0, 0})},
                                                   {"revToday", nlohmann::json::array({0, 0})},
                                                   {"newToday", nlohmann::json::array({0, 0})},
                                                   {"timeToday", nlohmann::json::array({0, 0})},
                                                   {"collapsed", true},
                                                   {"browserCollapsed", true},
                                                   {"desc", ""},
                                                   {"dyn", 0},
                                                   {"conf", preset},
                                                   {"extendNew", 0},
                                                   {"extendRev", 0}};
                legacyDirty = true;
            }
            // The new deck is registered at once, so a later name sharing this prefix, in whatever
            // case, finds it instead of making another.
            ids[text::lowercased(prefix)] = id;
            namesByID[id] = prefix;
            taken.insert(id);
            created += 1;
            current = id;
        }
        // On the last level `end` is npos, which also made substr return the whole name.
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return current;
}

// A key returned by filing.preset settles the matter: if the file has no such preset the deck gets
// preset 1, not the defaults. The defaults count only when no key comes back.
int64_t AnkiBooks::presetID(const std::string& deckName) {
    if (filing.preset)
        if (auto key = filing.preset(deckName)) {
            auto found = presetIDs.find(*key);
            return found == presetIDs.end() ? 1 : found->second;
        }
    if (!filing.defaults) return 1;
    // Remembering the answer keeps a second preset from being made, because makePreset does not
    // add its result to presetSchedules, where existingPreset looks.
    if (defaultsPreset) return *defaultsPreset;
    auto id = existingPreset(*filing.defaults);
    if (!id) id = makePreset(*filing.defaults);
    defaultsPreset = id;
    return *id;
}

// Tries preset 1 first, then those bearing the name makePreset gives, in id order. Parameters,
// retention, both step lists and the maximum interval must all match; the daily limits are not
// compared.
std::optional<int64_t> AnkiBooks::existingPreset(const fsrs::AnkiScheduler& wanted) const {
    std::vector<int64_t> candidates{1};
    for (const auto& [id, name] : presetNames)
        if (name == "Veruduva" || name.starts_with("Veruduva ")) candidates.push_back(id);
    for (int64_t id : candidates) {
        auto found = presetSchedules.find(id);
        if (found == presetSchedules.end()) continue;
        const auto& s = found->second;
        if (listsClose(s.parameters, wanted.parameters()) && closeTo(s.desiredRetention, wanted.desiredRetention) &&
            listsClose(s.learningSteps, wanted.learningSteps) && listsClose(s.relearningSteps, wanted.relearningSteps) &&
            s.maximumInterval == wanted.maximumInterval)
            return id;
    }
    return std::nullopt;
}

int64_t AnkiBooks::makePreset(const fsrs::AnkiScheduler& s) {
    auto nameTaken = [&](const std::string& name) {
        for (const auto& [id, existing] : presetNames)
            if (existing == name) return true;
        return false;
    };
    std::string name = "Veruduva";
    // If the plain name is taken, numbers are tried from 2 upwards until one is free.
    for (int number = 2; nameTaken(name); ++number) name = "Veruduva " + std::to_string(number);
    int64_t id = seconds * 1000 + 500;
    while (presetKeys.contains(id)) ++id;

    if (modern) {
        auto base = db.rows("SELECT config FROM deck_config WHERE id=1");
        Value::Blob config = base.empty() || base.front().empty() ? Value::Blob() : base.front().front().blob();
        // The new preset starts from the bytes of preset 1, or from nothing if that is absent. The
        // listed numbers include every field written below, so a field added there belongs in this
        // list too.
        ProtoWriter writer(config, {1, 2, 3, 4, 5, 6, 9, 10, 16, 37, 45, 46});
        const auto learning = minutes(s.learningSteps);
        const auto relearning = minutes(s.relearningSteps);
        std::vector<float> parameters(s.parameters().begin(), s.parameters().end());
        writer.field(1, learning);
        writer.field(2, relearning);
        writer.field(6, parameters);
        // Each tag is the field number times 8 plus the wire type: 0x48 is field 9 and 0x50 is
        // field 10, both varints.
        writer.byte(0x48);
        // Negative limits are raised to 0 before the cast, which would otherwise turn them into
        // enormous unsigned values.
        writer.varint(static_cast<std::uint64_t>(std::max<int64_t>(0, filing.limits.newPerDay)));
        writer.byte(0x50);
        writer.varint(static_cast<std::uint64_t>(std::max<int64_t>(0, filing.limits.reviewsPerDay)));
        // Tags above 127 take two bytes: 0x80 0x01 is 128, field 16 as a varint, and 0xAD 0x02 is
        // 301, field 37 as a 32-bit value.
        writer.byte(0x80);
        writer.byte(0x01);
        writer.varint(static_cast<std::uint64_t>(std::max<int64_t>(1, s.maximumInterval)));
        writer.byte(0xAD);
        writer.byte(0x02);
        writer.float32(static_cast<float>(s.desiredRetention));
        db.run("INSERT INTO deck_config (id,name,mtime_secs,usn,config) VALUES (?,?,?,-1,?)",
               {id, name, seconds, writer.buffer});
        presetKeys[id] = name;
    } else {
        nlohmann::json preset = legacyPresets.contains("1") && legacyPresets["1"].is_object() ? legacyPresets["1"]
                                                                                              : nlohmann::json::object();
        // Returns a copy, or an empty object if the section is missing, so the edited sections
        // have to be put back into the preset afterwards.
        auto member = [&](const char* key) {
            return preset.contains(key) && preset[key].is_object() ? preset[key] : nlohmann::json::object();
        };
        nlohmann::json fresh = member("new"), rev = member("rev"), lapse = member("lapse");
        fresh["delays"] = minutesAsDoubles(s.learningSteps);
        fresh["perDay"] = filing.limits.newPerDay;
        rev["maxIvl"] = s.maximumInterval;
        rev["perDay"] = filing.limits.reviewsPerDay;
        lapse["delays"] = minutesAsDoubles(s.relearningSteps);
        preset["new"] = fresh;
        preset["rev"] = rev;
        preset["lapse"] = lapse;
        preset["id"] = id;
        preset["name"] = name;
        preset["mod"] = seconds;
        preset["usn"] = -1;
        // The older parameter lists are emptied because the copy of preset 1 may carry its own;
        // only fsrsParams6 holds the wanted ones.
        preset["fsrsWeights"] = nlohmann::json::array();
        preset["fsrsParams5"] = nlohmann::json::array();
        preset["fsrsParams6"] = s.parameters();
        preset["desiredRetention"] = s.desiredRetention;
        for (const char* gone : {"easyDaysPercentages", "weightSearch", "paramSearch", "ignoreRevlogsBeforeDate"})
            preset.erase(gone);
        legacyPresets[std::to_string(id)] = preset;
        legacyDirty = true;
        presetKeys[id] = std::to_string(id);
    }
    presetNames[id] = name;
    createdPreset = name;
    return id;
}

int64_t AnkiBooks::nextPosition() {
    // Very large due values are left out so that they cannot push the next position up. With no
    // new cards the query gives 0.
    auto highest = db.rows("SELECT coalesce(max(due), 0) FROM cards WHERE type=0 AND due < 2000000000");
    const int64_t top = highest.empty() || highest.front().empty() ? 0 : highest.front().front().integer();
    int64_t counter = 0;
    if (modern) {
        auto stored = db.rows("SELECT val FROM config WHERE key='nextPos'");
        if (!stored.empty() && !stored.front().empty()) counter = Value(stored.front().front().text()).integer();
    } else if (legacyConf.contains("nextPos") && legacyConf["nextPos"].is_number()) {
        counter = legacyConf["nextPos"].is_number_integer() ? legacyConf["nextPos"].get<int64_t>()
                                                            : static_cast<int64_t>(legacyConf["nextPos"].get<double>());
    }
    // If the highest position is 41 and the counter 57, the result is 57; with a counter of 10 it
    // is 42. The final 1 covers negative values.
    return std::max({top + 1, counter, int64_t(1)});
}

void AnkiBooks::setNextPosition(int64_t position) {
    if (modern) {
        const std::string text = std::to_string(position);
        // The number is stored as its decimal digits in a blob, the form nextPosition reads back
        // as text.
        db.run("INSERT OR REPLACE INTO config (KEY, usn, mtime_secs, val) VALUES ('nextPos', -1, ?, ?)",
               {seconds, Value::Blob(text.begin(), text.end())});
    } else {
        legacyConf["nextPos"] = position;
        legacyDirty = true;
    }
}

// Ids with no known deck are skipped, and the order of the names is unspecified.
std::vector<std::string> AnkiBooks::names(const std::unordered_set<int64_t>& wanted) const {
    std::vector<std::string> out;
    for (int64_t id : wanted)
        if (auto found = namesByID.find(id); found != namesByID.end()) out.push_back(found->second);
    return out;
}

// Only the deck's own entry goes; its cards and child decks are left for the caller to deal with.
void AnkiBooks::removeDeck(int64_t id) {
    if (modern) {
        db.run("DELETE FROM decks WHERE id=?", {id});
    } else {
        legacyDecks.erase(std::to_string(id));
        legacyDirty = true;
    }
    // Forgetting the name lets deck() create it afresh. The id stays in `taken`, so that new deck
    // cannot receive the removed one's id.
    if (auto found = namesByID.find(id); found != namesByID.end()) {
        ids.erase(text::lowercased(found->second));
        namesByID.erase(found);
    }
}

// The three objects are written together, whichever of them changed. Note types are only read, so
// the models text is not written back.
void AnkiBooks::flush() {
    if (modern || !legacyDirty) return;
    db.run("UPDATE col SET decks=?, conf=?, dconf=?",
           {writeJson(legacyDecks), writeJson(legacyConf), writeJson(legacyPresets)});
}

} // namespace vellorin
