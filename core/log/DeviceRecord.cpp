// The device record's JSON form.
#include "core/log/DeviceRecord.hpp"

#include "core/base/Json.hpp"

namespace vellorin {

std::string encodeJson(const DeviceRecord& record) {
    nlohmann::json object = {
        {"deviceID", record.deviceID},     {"name", record.name},
        {"platform", record.platform},     {"lastPush", record.lastPush},
        {"entryCount", record.entryCount},
    };
    // An unset count adds no key at all, not a null; a set one is written even when it is 0.
    if (record.available) object["available"] = *record.available;
    if (record.unreadable) object["unreadable"] = *record.unreadable;
    return writeJson(object, SlashEscaping::escaped);
}

std::optional<DeviceRecord> decodeDeviceRecord(std::string_view text) {
    try {
        // The parser owns the parsed document that `object` points into, so it must stay alive
        // until the last field is read.
        simdjson::dom::parser parser;
        json::Object object = json::asObject(json::parse(parser, text));
        DeviceRecord record;
        record.deviceID = json::requiredString(object, "deviceID");
        record.name = json::requiredString(object, "name");
        record.platform = json::requiredString(object, "platform");
        record.lastPush = json::requiredDouble(object, "lastPush");
        record.entryCount = json::requiredInt64(object, "entryCount");
        record.available = json::optionalInt64(object, "available");
        record.unreadable = json::optionalBool(object, "unreadable");
        return record;
    } catch (const JsonReadError&) {
        // One bad field drops the whole record: a text with a deviceID but no entryCount gives
        // none, though four members were already filled by then.
        return std::nullopt;
    }
}

} // namespace vellorin
