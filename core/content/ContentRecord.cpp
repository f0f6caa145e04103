// The content line's JSON coding: written through a sorted tree and the one
// JSON writer, read with strict On-Demand readers.
#include "core/content/ContentRecord.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/StrictOnDemand.hpp"

#include <cstring>
#include <vector>

namespace vellorin {

ContentRecord ContentRecord::deckLine(std::string_view deck, std::string_view op, double at) {
    ContentRecord record;
    record.ts = at;
    record.iso = isoText(at);
    record.kind = "deck";
    record.op = std::string(op);
    record.deck = std::string(deck);
    return record;
}

ContentRecord ContentRecord::cardLine(int64_t card, std::string_view op, double at) {
    ContentRecord record;
    record.ts = at;
    record.iso = isoText(at);
    record.kind = "card";
    record.op = std::string(op);
    record.card_id = card;
    return record;
}

std::string ContentRecord::isoText(double ts) {
    return ISO::plain().format(ts);
}

nlohmann::json toJson(const ContentRecord& record) {
    nlohmann::json object = {{"ts", record.ts}, {"iso", record.iso}, {"kind", record.kind}};
    if (record.card_id) object["card_id"] = *record.card_id;
    if (record.note_id) object["note_id"] = *record.note_id;
    if (record.op) object["op"] = *record.op;
    if (record.deck) object["deck"] = *record.deck;
    if (record.notetype_id) object["notetype_id"] = *record.notetype_id;
    if (record.ord) object["ord"] = *record.ord;
    if (record.fields) {
        nlohmann::json fields = nlohmann::json::object();
        // Whatever the caller let through, no control character reaches the log.
        for (const auto& [name, value] : *record.fields)
            fields[name] = text::withoutControls(value);
        object["fields"] = std::move(fields);
    }
    if (record.new_per_day) object["new_per_day"] = *record.new_per_day;
    if (record.reviews_per_day) object["reviews_per_day"] = *record.reviews_per_day;
    if (record.walk_new) object["walk_new"] = *record.walk_new;
    if (record.device) object["device"] = *record.device;
    return object;
}

std::string encodeJsonLine(const ContentRecord& record) {
    return writeJson(toJson(record), SlashEscaping::unescaped);
}

namespace {

namespace od = simdjson::ondemand;

template <typename T, typename Read>
void optional(od::value& value, std::string_view key, std::optional<T>& out, Read read) {
    if (strict::takeNull(value, key)) {
        out.reset();
        return;
    }
    out = read(value, key);
}

std::string readText(od::value& value, std::string_view key) {
    return std::string(strict::string(value, key));
}

FieldMap fieldMap(od::value& value, std::string_view key) {
    FieldMap fields;
    strict::forEachField(strict::object(value, key), [&](std::string_view name, od::value& v) {
        fields.insert_or_assign(std::string(name), std::string(strict::string(v, name)));
    });
    return fields;
}

ContentRecord decodeObject(od::object object) {
    ContentRecord record;
    bool ts = false, iso = false, kind = false;
    strict::forEachField(object, [&](std::string_view key, od::value& value) {
        if (key == "ts") {
            ts = !strict::takeNull(value, key);
            if (ts) record.ts = strict::number(value, key);
        } else if (key == "iso") {
            iso = !strict::takeNull(value, key);
            if (iso) record.iso = readText(value, key);
        } else if (key == "kind") {
            kind = !strict::takeNull(value, key);
            if (kind) record.kind = readText(value, key);
        } else if (key == "card_id")
            optional(value, key, record.card_id, strict::int64);
        else if (key == "note_id")
            optional(value, key, record.note_id, strict::int64);
        else if (key == "op")
            optional(value, key, record.op, readText);
        else if (key == "deck")
            optional(value, key, record.deck, readText);
        else if (key == "notetype_id")
            optional(value, key, record.notetype_id, strict::int64);
        else if (key == "ord")
            optional(value, key, record.ord, strict::int64);
        else if (key == "fields")
            optional(value, key, record.fields, fieldMap);
        else if (key == "new_per_day")
            optional(value, key, record.new_per_day, strict::int64);
        else if (key == "reviews_per_day")
            optional(value, key, record.reviews_per_day, strict::int64);
        else if (key == "walk_new")
            optional(value, key, record.walk_new, strict::boolean);
        else if (key == "device")
            optional(value, key, record.device, readText);
        else
            strict::skip(value);
    });
    if (!ts) strict::missing("ts");
    if (!iso) strict::missing("iso");
    if (!kind) strict::missing("kind");
    return record;
}

} // namespace

struct ContentLineDecoder::State {
    od::parser parser;
    std::vector<char> padded;
    std::string repaired;
};

ContentLineDecoder::ContentLineDecoder() : state_(std::make_unique<State>()) {}
ContentLineDecoder::~ContentLineDecoder() = default;

std::optional<ContentRecord> ContentLineDecoder::decode(std::string_view line, size_t readableAfter) {
    if (!simdjson::validate_utf8(line.data(), line.size())) {
        // Bad bytes read as U+FFFD, as the file's text would show them.
        state_->repaired = text::fromScalars(text::toScalars(line));
        line = state_->repaired;
        readableAfter = 0;
    }
    const char* data = line.data();
    if (readableAfter < simdjson::SIMDJSON_PADDING) {
        state_->padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(state_->padded.data(), line.data(), line.size());
        std::memset(state_->padded.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
        data = state_->padded.data();
    }
    try {
        od::document document;
        const simdjson::padded_string_view input(data, line.size(), line.size() + simdjson::SIMDJSON_PADDING);
        if (auto error = state_->parser.iterate(input).get(document)) strict::fail(error, "line");
        od::object object;
        if (auto error = document.get_object().get(object)) strict::fail(error, "line");
        ContentRecord record = decodeObject(object);
        const char* rest = nullptr;
        if (document.current_location().get(rest) == simdjson::SUCCESS)
            strict::fail(simdjson::TRAILING_CONTENT, "line");
        return record;
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

} // namespace vellorin
