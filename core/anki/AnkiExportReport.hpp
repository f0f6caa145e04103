// What an export reports, and the texts that offer the two formats, in the
// teacher language.
#pragma once

#include "core/anki/AnkiExportPlan.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellorin::AnkiExport {

// The outcome of an export; every key is always written.
struct Report {
    std::string format;
    std::string source = "snapshot"; // or "rebuilt"
    int64_t cards = 0;
    int64_t notes = 0;
    int64_t decks = 0;
    int64_t anki_reviews = 0;
    int64_t veruduva_reviews = 0;
    int64_t rescheduled = 0;
    int64_t created_cards = 0;
    int64_t edited_notes = 0;
    int64_t moved_cards = 0;
    int64_t removed_cards = 0;
    int64_t new_decks = 0;
    int64_t new_presets = 0;
    int64_t removed_decks = 0;
    int64_t media_files = 0;
    int64_t media_bytes = 0;
    int64_t bytes = 0;
    int64_t orphan_reviews = 0;
    std::vector<std::string> remarks;

    // One line for the backup pane, in the teacher language.
    std::string summary() const;
    nlohmann::json toJson() const;
};

// The texts that offer the two formats, in the teacher language.
namespace Copy {
std::string pitch();
std::string label(Format format);
std::string howTo(Format format);
} // namespace Copy

// A summary's size: decimal units in file style ("12.3 MB", "12,3 Mo").
std::string byteCount(int64_t bytes, bool french);

} // namespace vellorin::AnkiExport
