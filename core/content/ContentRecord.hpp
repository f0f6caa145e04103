// One line of a content log: one edit of a card or a deck.
//
// The field names are the JSON keys. A written line is one compact JSON object
// with its keys in byte order, "/" unescaped, absent optional fields left out
// (never null) and one LF after it. Reading skips a line that is not a JSON
// object, lacks `ts`, `iso` or `kind`, or holds a listed key with a value of
// the wrong type; other keys are ignored and null reads as absent.
#pragma once

#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vellorin {

struct ContentRecord {
    double ts = 0;    // seconds since 1970 with fraction; orders the fold
    std::string iso;  // the same instant, UTC to the second, for people reading the file
    std::string kind; // "card" or "deck"
    std::optional<int64_t> card_id;
    std::optional<int64_t> note_id;  // card "create" lines
    std::optional<std::string> op;   // card: create, update, delete, restore; deck: create, delete, or none
    std::optional<std::string> deck; // the deck concerned, or the card's (new) deck
    std::optional<int64_t> notetype_id; // card "create" lines
    std::optional<int64_t> ord;         // card "create" lines
    std::optional<FieldMap> fields;     // all fields on "create", the changed ones on "update"
    std::optional<int64_t> new_per_day;
    std::optional<int64_t> reviews_per_day;
    std::optional<bool> walk_new;
    std::optional<std::string> device; // the writing device; only the CSV import sets it

    // A deck line: `ts` as given, `iso` from it, kind "deck", the op and deck,
    // nothing else. (Not named `deck`: the field has that name.)
    static ContentRecord deckLine(std::string_view deck, std::string_view op, double at);
    // The same for one card: kind "card", the op and the card's id.
    static ContentRecord cardLine(int64_t card, std::string_view op, double at);

    // The `iso` text every writer puts beside a `ts`: UTC, whole seconds, "Z".
    static std::string isoText(double ts);

    friend bool operator==(const ContentRecord&, const ContentRecord&) = default;
};

// The record as a JSON tree (keys sorted), absent fields left out.
nlohmann::json toJson(const ContentRecord& record);

// One line without its LF. Throws JsonWriteError for a non-finite `ts` or a
// text that is not UTF-8.
std::string encodeJsonLine(const ContentRecord& record);

// Decodes lines one after another with one reused parser (not thread-safe).
class ContentLineDecoder {
public:
    ContentLineDecoder();
    ~ContentLineDecoder();
    ContentLineDecoder(const ContentLineDecoder&) = delete;
    ContentLineDecoder& operator=(const ContentLineDecoder&) = delete;

    // None for a line that does not decode. Invalid UTF-8 reads as U+FFFD.
    // `readableAfter` is how many bytes after the line may be read (never
    // interpreted); with fewer than simdjson's padding the line is copied.
    std::optional<ContentRecord> decode(std::string_view line, size_t readableAfter = 0);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vellorin
