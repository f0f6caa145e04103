// The content line's JSON coding: written through a sorted tree and the one
// JSON writer, read with strict On-Demand readers.
#include "core/content/ContentRecord.hpp"

#include "core/base/Json.hpp"
#include "core/base/Text.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/StrictOnDemand.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>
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

namespace {

// The line's keys and the fields they hold, the three required ones first:
// the writer and the reader both go by it, so a field added is one row here.
using Member = std::variant<double ContentRecord::*, std::string ContentRecord::*,
                            std::optional<int64_t> ContentRecord::*, std::optional<std::string> ContentRecord::*,
                            std::optional<bool> ContentRecord::*, std::optional<FieldMap> ContentRecord::*>;
struct Field {
    std::string_view key;
    Member member;
};
constexpr std::array<Field, 14> fields{{
    {"ts", &ContentRecord::ts},
    {"iso", &ContentRecord::iso},
    {"kind", &ContentRecord::kind},
    {"card_id", &ContentRecord::card_id},
    {"note_id", &ContentRecord::note_id},
    {"op", &ContentRecord::op},
    {"deck", &ContentRecord::deck},
    {"notetype_id", &ContentRecord::notetype_id},
    {"ord", &ContentRecord::ord},
    {"fields", &ContentRecord::fields},
    {"new_per_day", &ContentRecord::new_per_day},
    {"reviews_per_day", &ContentRecord::reviews_per_day},
    {"walk_new", &ContentRecord::walk_new},
    {"device", &ContentRecord::device},
}};
constexpr size_t requiredFields = 3;

nlohmann::json written(const FieldMap& fields) {
    nlohmann::json object = nlohmann::json::object();
    // Whatever the caller let through, no control character reaches the log.
    for (const auto& [name, value] : fields)
        object[name] = text::withoutControls(value);
    return object;
}
template <typename T> nlohmann::json written(const T& value) {
    return value;
}

template <typename T> void put(nlohmann::json& object, std::string_view key, const T& value) {
    object[std::string(key)] = written(value);
}
template <typename T> void put(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = written(*value);
}

} // namespace

nlohmann::json toJson(const ContentRecord& record) {
    // The tree sorts its keys, whatever the order of the rows.
    nlohmann::json object = nlohmann::json::object();
    for (const Field& field : fields)
        std::visit([&](auto member) { put(object, field.key, record.*member); }, field.member);
    return object;
}

std::string encodeJsonLine(const ContentRecord& record) {
    return writeJson(toJson(record), SlashEscaping::unescaped);
}

namespace {

namespace od = simdjson::ondemand;

ContentRecord decodeObject(od::object object) {
    ContentRecord record;
    // The required keys met, by row; a null one counts as missing.
    std::array<bool, requiredFields> met{};
    strict::forEachField(object, [&](std::string_view key, od::value& value) {
        const auto row = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
        if (row == fields.end()) return strict::skip(value);
        const auto index = static_cast<size_t>(row - fields.begin());
        if (index < requiredFields) {
            met[index] = !strict::takeNull(value, key);
            if (!met[index]) return;
        }
        std::visit([&](auto member) { strict::read(value, key, record.*member); }, row->member);
    });
    for (size_t i = 0; i < requiredFields; ++i)
        if (!met[i]) strict::missing(fields[i].key);
    // A field read as the writer would write it, so a line from elsewhere
    // with control characters reads as the record it writes back.
    if (record.fields)
        for (auto& [name, value] : *record.fields)
            if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                value = text::withoutControls(value);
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
    try {
        od::document document;
        const simdjson::padded_string_view input = strict::padded(line, readableAfter, state_->padded);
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
