// The decks and options presets of an Anki file while an export patches a
// working copy of it: which deck id a name has (case ignored), the decks and
// at most one preset that the collection needs and the file lacks, the first
// free new-card position, deck removal, and the legacy `col` JSON texts
// written back at the end. Works on both layouts Anki has used (modern
// tables with protobuf blobs; legacy JSON in the `col` row). It never changes
// a deck or preset the file already has, and never begins or ends a
// transaction: the caller's connection and transaction are used.
#pragma once

#include "core/anki/AnkiPresets.hpp"
#include "core/anki/ExportDatabase.hpp"
#include "core/store/DeckLimits.hpp"
#include "engine/AnkiScheduler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellorin {

struct AnkiBooks {
    // How decks made here are filed.
    struct Filing {
        std::function<std::optional<std::string>(const std::string& deck)> preset;
        std::optional<fsrs::AnkiScheduler> defaults;
        DeckLimits limits{20, 200};
    };

    // Reads the file's layout, presets, decks, FSRS switch and note types.
    // Throws ExportFailure "The Anki file has no collection row." (legacy
    // layout without one) and the database's errors.
    AnkiBooks(ExportDatabase& db, int64_t seconds, Filing filing);

    // The id of the deck with that name (case ignored), creating it and any
    // missing parent deck under the name as asked.
    int64_t deck(const std::string& name);
    // max(highest new-card position + 1, the stored counter, 1).
    int64_t nextPosition();
    void setNextPosition(int64_t position);
    std::vector<std::string> names(const std::unordered_set<int64_t>& ids) const;
    bool isFiltered(int64_t id) const { return filtered.contains(id); }
    void removeDeck(int64_t id);
    // Writes the legacy objects back when they changed; nothing in the modern layout.
    void flush();

    bool modern = false;
    int64_t seconds = 0;
    Filing filing;
    std::map<std::string, int64_t> presetIDs;
    std::map<int64_t, std::string> presetKeys;
    std::map<int64_t, std::string> presetNames;
    std::map<int64_t, AnkiImport::PresetSchedule> presetSchedules;
    std::optional<int64_t> defaultsPreset;
    std::optional<std::string> createdPreset;
    std::unordered_map<std::string, int64_t> ids; // lower-cased name to id
    std::map<int64_t, std::string> namesByID;
    std::unordered_set<int64_t> filtered;
    std::unordered_set<int64_t> taken;
    int64_t created = 0;
    bool fsrs = false;
    std::unordered_map<int64_t, int64_t> sortField;
    std::unordered_set<int64_t> notetypes;
    nlohmann::json legacyDecks = nlohmann::json::object();
    nlohmann::json legacyConf = nlohmann::json::object();
    nlohmann::json legacyPresets = nlohmann::json::object();
    bool legacyDirty = false;

private:
    int64_t presetID(const std::string& deck);
    std::optional<int64_t> existingPreset(const fsrs::AnkiScheduler& scheduling) const;
    int64_t makePreset(const fsrs::AnkiScheduler& scheduling);

    ExportDatabase& db;
};

// Whether a stored value is close to a wanted one: within a millionth,
// relative from 1 up; NaN never is.
bool closeTo(double stored, double wanted);

} // namespace vellorin
