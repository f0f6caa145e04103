// The records of bundle.json, the collection as imported or created: cards,
// note types, scheduling presets and each card's imported scheduling state.
// The same plain values serve in memory under the file's own key names; the
// keys are in BundleFields, the reading in BundleRead.
#pragma once

#include "core/collection/CardID.hpp"
#include "engine/SchedulerConfig.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin {

// Field name to HTML text. Ordered, so that iteration and encoding are stable.
using FieldMap = std::map<std::string, std::string>;

struct TemplateMeta {
    int64_t ord = 0;
    std::string name;
    std::string qfmt; // question template
    std::string afmt; // answer template

    friend bool operator==(const TemplateMeta&, const TemplateMeta&) = default;
};

struct NotetypeMeta {
    std::string name;
    std::string css;
    std::vector<std::string> fields; // field names in the note type's order
    std::vector<TemplateMeta> templates;

    // Named exactly "Cloze", or some template's question holds "{{cloze:".
    bool isCloze() const;

    friend bool operator==(const NotetypeMeta&, const NotetypeMeta&) = default;
};

struct BundleCardState {
    int64_t state = 1; // 1 learning, 3 relearning, anything else review
    std::optional<int64_t> step;
    std::optional<double> stability;
    std::optional<double> difficulty;
    std::string due; // ISO-8601
    std::optional<std::string> last_review;

    friend bool operator==(const BundleCardState&, const BundleCardState&) = default;
};

struct BundleCard {
    int64_t cid = 0;
    int64_t nid = 0;
    std::string home_deck; // "Parent::Child"
    std::string notetype;
    std::optional<int64_t> notetype_id;
    std::optional<int64_t> ord;
    std::optional<int64_t> position;
    std::optional<std::string> preset;
    FieldMap fields; // an absent "fields" reads as empty
    std::string spoken_question;
    std::string expected_answer;
    bool voice_eligible = false;
    bool suspended = false;
    int64_t reviews = 0;
    BundleCardState state;
    bool deleted = false; // absent reads as false

    // The card's id as the review path carries it.
    CardID id() const { return CardID(cid); }
    // The text of home_deck before its first "::"; the whole name without one.
    std::string_view topDeck() const;

    friend bool operator==(const BundleCard&, const BundleCard&) = default;
};

// One review-log row of the source Anki collection: column name and value, in
// the file's order.
using AnkiHistoryRow = std::vector<std::pair<std::string, int64_t>>;

struct ReviewBundle {
    std::string deck;
    std::optional<std::vector<std::string>> decks;
    std::optional<std::string> source;        // "anki-export", "veruduva-empty"
    std::optional<std::string> collection_id; // upper-case UUID text
    std::optional<std::vector<AnkiHistoryRow>> anki_history;
    std::optional<int64_t> crt; // Unix seconds, the origin of collection days
    fsrs::SchedulerConfig scheduler;
    std::optional<std::map<std::string, fsrs::SchedulerConfig>> schedulers; // by preset name
    std::optional<std::map<std::string, NotetypeMeta>> notetypes;           // by note type id in decimal
    std::vector<BundleCard> cards;
};

} // namespace vellorin
