// The records of the review export: every review, the imported history and
// each card's current state, as one JSON document.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct CardExport {
    int64_t card_id = 0;
    std::string deck;
    std::string notetype;
    std::string question;
    std::string answer;
    std::optional<double> stability; // left out when absent
    std::optional<double> difficulty;
    std::string due_iso;
    int64_t anki_reviews = 0;

    bool operator==(const CardExport&) const = default;
};

struct Export {
    std::string exported_at;
    std::string app;
    std::string format;
    std::string device;
    std::vector<ReviewLogEntry> reviews;
    std::vector<std::map<std::string, int64_t>> anki_history;
    std::vector<CardExport> cards;
};

// Every key is written; a card's stability and difficulty only when present.
nlohmann::json toJson(const CardExport& card);
nlohmann::json toJson(const Export& document);

} // namespace vellorin

namespace vellorin {

struct Store;
class DeviceLogs;

namespace ReviewExport {

// The export document of `reviews` (merged, in time order) and the store's
// cards at `now`, pretty-printed with sorted keys and "/" unescaped.
// `bundle` is the collection file whose Anki history goes in; it is read and
// decoded (FileError, JsonReadError) when given.
std::string json(const std::vector<ReviewLogEntry>& reviews, const Store& store,
                 const std::optional<std::filesystem::path>& bundle, const std::string& deviceName, double now);

// The header line and one line per review; never fails.
std::string csv(const std::vector<ReviewLogEntry>& reviews, const Store& store);

// The same over every review the device logs merge, its located collection
// file, its device name and its clock's now.
std::string json(const DeviceLogs& logs, const Store& store);
std::string csv(const DeviceLogs& logs, const Store& store);

} // namespace ReviewExport
} // namespace vellorin
